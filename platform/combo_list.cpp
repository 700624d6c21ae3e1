// Win32 calls behind platform/combo_list.h.
#include "platform/combo_list.h"

namespace platform {

void combo_reset(HWND combo) { SendMessageW(combo, CB_RESETCONTENT, 0, 0); }

void combo_add(HWND combo, const std::wstring& text)
{
    // In a combo box with CBS_SORT the entry lands at its sorted place, so indexes then need not
    // follow the order of the calls.
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// An index of -1 clears the selection.
void combo_select(HWND combo, int index) { SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

int combo_selection(HWND combo) { return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)); }

void set_redraw(HWND window, bool on) { SendMessageW(window, WM_SETREDRAW, on ? TRUE : FALSE, 0); }

void resize_hidden_then_show(HWND window, int width, int height)
{
    const UINT keep = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
    // The size changes first, with the window hidden and nothing repainted.
    SetWindowPos(window, nullptr, 0, 0, width, height, keep | SWP_NOREDRAW | SWP_HIDEWINDOW);
    // SWP_NOSIZE makes the zero width and height ignored.
    SetWindowPos(window, nullptr, 0, 0, 0, 0, keep | SWP_NOSIZE | SWP_SHOWWINDOW);
}

}  // namespace platform
