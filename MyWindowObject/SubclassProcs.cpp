// The subclass procedures of the controls: the same Tab, Shift+Tab and focus behaviour in every
// control, Enter on a button, and the combo box's selection and Enter callbacks.
#include "MyWindowObject/Controls.h"

namespace MyWindowObject {

namespace {

bool shift_down() { return GetKeyState(VK_SHIFT) < 0; }

// Tab moves the focus on (before the control sees the key), from any control that has it;
// gaining the focus is remembered.
void apply_focus_rules(WindowObject& obj, UINT msg, WPARAM wparam)
{
    if (msg == WM_KEYDOWN && wparam == VK_TAB)
        obj.request_move_focus(shift_down());
    else if (msg == WM_SETFOCUS)
        obj.notify_focus_gained();
}

}  // namespace

LRESULT CALLBACK button_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept
{
    auto* button = object_of_window<MyButton>(hwnd);
    if (!button)
        return 0;
    // Read before any callback runs: a click handler may destroy the button.
    const WNDPROC prev = button->prev_proc;
    if (msg == WM_KEYDOWN && wparam == VK_RETURN) {
        SendMessageW(hwnd, BM_CLICK, 0, 0);
        return 0;
    }
    apply_focus_rules(*button, msg, wparam);
    return pass_on(prev, hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK edit_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept
{
    auto* edit = object_of_window<MyEdit>(hwnd);
    if (!edit)
        return 0;
    const WNDPROC prev = edit->prev_proc;
    if (msg == WM_CHAR && wparam == VK_TAB)
        return 0;  // the Tab key already moved the focus
    if (msg != WM_KEYDOWN && msg != WM_SETFOCUS && edit->message_hook) {
        auto hook = edit->message_hook;
        const auto [handled, result] = hook(edit, msg, wparam, lparam);
        if (handled)
            return result;
    }
    apply_focus_rules(*edit, msg, wparam);
    return pass_on(prev, hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK combo_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept
{
    auto* combo = object_of_window<MyComboBox>(hwnd);
    if (!combo)
        return 0;
    const WNDPROC prev = combo->prev_proc;
    if (msg == CB_SETCURSEL && combo->select_callback) {
        auto callback = combo->select_callback;
        callback(combo, static_cast<int>(wparam));
    }
    apply_focus_rules(*combo, msg, wparam);
    return pass_on(prev, hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK combo_item_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept
{
    auto* combo = object_of_window<MyComboBox>(hwnd);
    if (!combo)
        return 0;
    const WNDPROC prev = combo->item_prev_proc;
    if (msg == WM_CHAR && wparam == VK_RETURN && combo->enter_callback) {
        auto callback = combo->enter_callback;
        callback(combo);
    }
    apply_focus_rules(*combo, msg, wparam);
    return pass_on(prev, hwnd, msg, wparam, lparam);
}

}  // namespace MyWindowObject
