// COM port probe by CreateFileW.
#include "platform/com_probe.h"

#include <windows.h>

#include "serial/PortDiscovery.h"

namespace platform {

bool com_port_present(unsigned number)
{
    const std::wstring name = port_discovery::probe_name(number);
    // A serial port cannot be shared, so the share mode must be 0; a port already open elsewhere
    // fails with ERROR_ACCESS_DENIED, which the final test counts as present.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return true;
    }
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

}  // namespace platform
