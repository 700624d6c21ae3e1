// Posting window messages through USER32.
#include "platform/window_messages.h"

namespace platform {

bool post_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return PostMessageW(window, message, wparam, lparam) != FALSE;
}

}  // namespace platform
