// Posting messages to windows, the only way worker threads reach the user interface.
#pragma once

#include <windows.h>

namespace platform {

// Queues the message for the window's thread and returns at once; false when it could not be
// queued (no window, a full queue).
bool post_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace platform
