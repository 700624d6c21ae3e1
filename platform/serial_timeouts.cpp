// COM port read time-outs by SetCommTimeouts.
#include "platform/serial_timeouts.h"

#include <windows.h>

namespace platform {

namespace {

// Windows documents interval and multiplier MAXDWORD with a constant below MAXDWORD for exactly
// this ("returns immediately with the bytes in the buffer, or waits for a byte"); interval
// MAXDWORD with no total time-out returns at once even with nothing, so a read loop would poll.
// Wine (8.0) has it the other way round: it does not know the documented combination (such a
// read waits for the whole buffer), and keeps an overlapped read with interval MAXDWORD and no
// total time-out pending until the first byte, then returns what has come.
bool running_under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

void set_reads_complete_on_arrival(void* port_handle)
{
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(port_handle, &t))
        return;
    t.ReadIntervalTimeout = MAXDWORD;
    if (running_under_wine()) {
        t.ReadTotalTimeoutMultiplier = 0;
        t.ReadTotalTimeoutConstant = 0;
    } else {
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        // About 49 days; a read that does time out completes empty and counts as a port failure.
        t.ReadTotalTimeoutConstant = MAXDWORD - 1;
    }
    SetCommTimeouts(port_handle, &t);
}

}  // namespace platform
