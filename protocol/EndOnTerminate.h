// What std::terminate does in a program that reports a device's result as its exit code (the
// updater, kt850d-flash). An exception nobody catches (std::bad_alloc, a thread that cannot
// start, a throw out of a noexcept step) ends in std::terminate, whose default abort exits with
// 3 on Windows (SIGABRT, 134, on Linux): a caller would read that as the device's error 3. Here
// it ends the process at once with the device's result when one has come, else with "no result"
// (update_outcome::kNoResult), after the program's last words for that code (its outcome file,
// its trace's outcome line). Pure: no Windows header; the program passes how it ends at once.
#pragma once

#include <cstdint>

namespace end_on_terminate {

// Writes what the program leaves for an ending with `exit_code`; `device_result` is -1 when no
// result came. Runs once: a fault inside it ends the process without a second attempt.
using LastWords = void (*)(int exit_code, int device_result);
// Ends the process with `code` without running destructors or exit handlers, which may be
// stuck or be what failed.
using EndNow = void (*)(unsigned code);

void install(LastWords last_words, EndNow end_now);

// The device's result of this run, noted when it arrives (any thread); -1 until then.
void note_device_result(std::uint8_t code);
int device_result_so_far();

// The exit code std::terminate ends with now.
int exit_code_now();

}  // namespace end_on_terminate
