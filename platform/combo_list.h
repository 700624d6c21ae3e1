// The list of a drop-down combo box: filling it, selecting an entry, and making room for the
// dropped list.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

void combo_reset(HWND combo);
void combo_add(HWND combo, const std::wstring& text);
// Sends CB_SETCURSEL, so a subclass procedure sees the selection being set.
void combo_select(HWND combo, int index);
// The selected entry, -1 when there is none.
int combo_selection(HWND combo);
void set_redraw(HWND window, bool on);
// Resizes the combo box's window while it is hidden, so the list about to drop takes the new
// height, then shows it again; nothing else about it changes.
void resize_hidden_then_show(HWND window, int width, int height);

}  // namespace platform
