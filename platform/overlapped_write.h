// Starting an overlapped write on an open handle from whichever thread has the bytes.
#pragma once

#include <cstdint>

namespace platform {

// Starts writing `size` bytes to the handle, which must be open for overlapped input-output and
// bound to a completion port; the completion arrives there with `overlapped`. Zero when the
// write has started (or already completed, whose completion is queued all the same); otherwise
// the system's error, and no completion comes.
std::uint32_t start_overlapped_write(void* handle, const void* data, std::uint32_t size, void* overlapped);

}  // namespace platform
