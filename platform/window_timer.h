// Window timers and window properties: the Windows services the timer list stands on.
//
// SetTimer and KillTimer are documented to require that the calling thread owns the window; a
// timer installed from another thread is not driven by the window's message loop on Windows,
// although Wine accepts such a call. The timer calls here refuse a window of another thread,
// and when the environment variable KT_CHECK_WINDOW_THREADS is set (the test runs set it) the
// refusal ends the process with a message on stderr, so no test passes over such a call.
#pragma once

#include <windows.h>

namespace platform {

// True when the calling thread created `window`.
bool on_window_thread(HWND window);

// Arms (or re-arms, restarting the period) timer `id` of `window`; false when the timer could
// not be set (no window, a window of another thread).
bool set_window_timer(HWND window, UINT_PTR id, UINT period_ms, TIMERPROC proc);
// No further notification for `id`; a destroyed window or an unknown id is ignored.
void kill_window_timer(HWND window, UINT_PTR id);

void set_window_property(HWND window, const wchar_t* name, void* value);
// Null when the window has no such property (or is no longer a window).
void* window_property(HWND window, const wchar_t* name);
void remove_window_property(HWND window, const wchar_t* name);

}  // namespace platform
