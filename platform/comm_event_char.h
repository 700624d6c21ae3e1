// The event character of an open COM port. USB-serial adapters hold received bytes back until
// their buffer fills or a latency timer runs out (16 ms by default) unless the event character
// arrives; with the frame flag as that character every answer is handed over as soon as its
// last byte is in.
#pragma once

#include <windows.h>

#include <optional>

namespace platform {

// The driver calls the step makes; a test replaces them, since Wine's driver reports no event
// character back.
struct CommStateCalls {
    BOOL(WINAPI* get_state)(HANDLE, LPDCB) = GetCommState;
    BOOL(WINAPI* set_state)(HANDLE, LPDCB) = SetCommState;
    BOOL(WINAPI* get_mask)(HANDLE, LPDWORD) = GetCommMask;
    BOOL(WINAPI* set_mask)(HANDLE, DWORD) = SetCommMask;
};

// The driver call that refused and the system's error it left (0 when it left none).
struct EventCharRefusal {
    const char* call;
    unsigned long error;
};

// Makes `flag` the port's event character (the line state read back, EvtChar changed, every
// other field written as it was) and adds EV_RXFLAG to its event mask. It changes no data; a
// driver without an event character only signals EV_RXFLAG, which nothing here waits for.
// Nothing when all was set; the refusal when the driver refused, after which the port works as
// before, only slower behind such an adapter (the caller traces it for support).
std::optional<EventCharRefusal> set_event_char(void* port_handle, char flag, const CommStateCalls& calls = {});

}  // namespace platform
