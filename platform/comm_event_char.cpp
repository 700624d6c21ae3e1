// The event character by GetCommState / SetCommState and the event mask.
#include "platform/comm_event_char.h"

namespace platform {

bool set_event_char(void* port_handle, char flag, const CommStateCalls& calls)
{
    DCB state{};
    state.DCBlength = sizeof state;
    if (!calls.get_state(port_handle, &state))
        return false;
    state.EvtChar = flag;
    if (!calls.set_state(port_handle, &state))
        return false;
    DWORD mask = 0;
    if (!calls.get_mask(port_handle, &mask))
        return false;
    return calls.set_mask(port_handle, mask | EV_RXFLAG) != FALSE;
}

}  // namespace platform
