// Overlapped writes by WriteFile.
#include "platform/overlapped_write.h"

#include <windows.h>

namespace platform {

std::uint32_t start_overlapped_write(void* handle, const void* data, std::uint32_t size, void* overlapped)
{
    if (WriteFile(handle, data, size, nullptr, static_cast<OVERLAPPED*>(overlapped)))
        return 0;
    // Read at once, before another call can replace the error; ERROR_IO_PENDING is the normal
    // result of a write still under way.
    const DWORD error = GetLastError();
    return error == ERROR_IO_PENDING ? 0 : error;
}

}  // namespace platform
