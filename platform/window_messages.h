// Posting messages to windows, the only way worker threads reach the user interface, and
// sending them on the window's own thread.
#pragma once

#include <windows.h>

namespace platform {

// Queues the message for the window's thread and returns at once; false when it could not be
// queued (no window, a full queue).
bool post_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Calls the window's procedure with the message and returns its result. Only for a window of
// the calling thread here: the window's own thread applies what other threads posted.
LRESULT send_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace platform
