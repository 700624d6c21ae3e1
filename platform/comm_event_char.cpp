// The event character by GetCommState / SetCommState and the event mask.
#include "platform/comm_event_char.h"

namespace platform {

namespace {

EventCharRefusal refused(const char* call) { return {call, GetLastError()}; }

}  // namespace

std::optional<EventCharRefusal> set_event_char(void* port_handle, char flag, const CommStateCalls& calls)
{
    DCB state{};
    state.DCBlength = sizeof state;
    // Cleared first, so a call that fails without setting an error is reported with 0 and not with
    // a code left by earlier work.
    SetLastError(ERROR_SUCCESS);
    if (!calls.get_state(port_handle, &state))
        return refused("GetCommState");
    state.EvtChar = flag;
    if (!calls.set_state(port_handle, &state))
        return refused("SetCommState");
    DWORD mask = 0;
    if (!calls.get_mask(port_handle, &mask))
        return refused("GetCommMask");
    // SetCommMask replaces the whole mask, so the bits just read go back in along with EV_RXFLAG.
    if (!calls.set_mask(port_handle, mask | EV_RXFLAG))
        return refused("SetCommMask");
    return std::nullopt;
}

}  // namespace platform
