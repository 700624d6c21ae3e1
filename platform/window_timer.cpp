// Window timers and properties through USER32.
#include "platform/window_timer.h"

namespace platform {

void set_window_timer(HWND window, UINT_PTR id, UINT period_ms, TIMERPROC proc)
{
    SetTimer(window, id, period_ms, proc);
}

void kill_window_timer(HWND window, UINT_PTR id) { KillTimer(window, id); }

void set_window_property(HWND window, const wchar_t* name, void* value)
{
    SetPropW(window, name, static_cast<HANDLE>(value));
}

void* window_property(HWND window, const wchar_t* name) { return GetPropW(window, name); }

void remove_window_property(HWND window, const wchar_t* name) { RemovePropW(window, name); }

}  // namespace platform
