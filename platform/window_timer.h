// Window timers and window properties: the Windows services the timer list stands on.
#pragma once

#include <windows.h>

namespace platform {

// Arms (or re-arms, restarting the period) timer `id` of `window`; failures are not reported.
void set_window_timer(HWND window, UINT_PTR id, UINT period_ms, TIMERPROC proc);
// No further notification for `id`; a failure (destroyed window, unknown id) is ignored.
void kill_window_timer(HWND window, UINT_PTR id);

void set_window_property(HWND window, const wchar_t* name, void* value);
// Null when the window has no such property (or is no longer a window).
void* window_property(HWND window, const wchar_t* name);
void remove_window_property(HWND window, const wchar_t* name);

}  // namespace platform
