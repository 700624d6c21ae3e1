// Posting window messages through USER32.
#include "platform/window_messages.h"

namespace platform {

bool post_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Anything the parameters point to must stay valid until the message is handled, after this
    // call has returned.
    return PostMessageW(window, message, wparam, lparam) != FALSE;
}

LRESULT send_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Returns only after the procedure has finished.
    return SendMessageW(window, message, wparam, lparam);
}

}  // namespace platform
