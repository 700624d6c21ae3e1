// The window side of WindowObject: moving, showing, hiding, enabling and focusing its native
// window as the placed object says.
#include "MyWindowObject/CommonObject.h"

#include <windows.h>

namespace MyWindowObject {

namespace {

RECT to_rect(const WindowRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

}  // namespace

WindowObject::WindowObject() : control_id(allocate_control_id()) {}

WindowObject::~WindowObject()
{
    release_control_id(control_id);
    if (hwnd)
        DestroyWindow(hwnd);
}

void WindowObject::set_focus()
{
    // The remembered focus is not written here: SetFocus sends WM_SETFOCUS, and the control's
    // subclass procedure answers it with notify_focus_gained.
    if (can_focus_now())
        SetFocus(hwnd);
}

bool WindowObject::can_focus_now() const { return hwnd && in_view && visible && enabled && tab_stop; }

void WindowObject::collect_tab_stops(PtrList& out)
{
    if (is_tab_stop())
        out.push_back(shared_from_this());
}

// Records position, size and view state; the native window moves in apply_placement. Only the
// top-left corner is tested, so a control that starts inside the clip but reaches past it still
// counts as in view.
void WindowObject::place(std::int32_t px, std::int32_t py, std::uint32_t w, std::uint32_t h, const ClipRect& clip)
{
    x = px;
    y = py;
    if (!is_width_fixed())
        width = w;
    if (!is_height_fixed())
        height = h;
    in_view = clip.contains(px, py);
}

bool WindowObject::apply_placement(bool update_now)
{
    if (in_view && visible) {
        SetWindowPos(hwnd, nullptr, x, y, static_cast<int>(width), static_cast<int>(height),
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        window_shown = true;
        update_window_rect();
    } else {
        if (window_shown) {
            // The focus is handed on before the window is hidden. By now in_view or visible is
            // false, so can_focus_now already refuses this control.
            notify_focus_leaving();
            hide_native_window();
        }
        update_window_rect();
    }
    if (!window_shown)
        return true;
    if (!parent_hwnd)
        return false;
    repaint_parent_area(update_now);
    return true;
}

void WindowObject::hide()
{
    // Cleared before the focus is handed on, so can_focus_now is false for this control by then. A
    // later place call can set it again; set_visible does not.
    in_view = false;
    if (window_shown) {
        notify_focus_leaving();
        hide_native_window();
    }
}

void WindowObject::set_visible(bool on)
{
    if (visible == on)
        return;
    visible = on;
    if (on && in_view) {
        show_in_place_and_repaint();
        return;
    }
    if (window_shown) {
        notify_focus_leaving();
        hide_native_window();
    }
    if (!on && in_view && parent_hwnd)
        repaint_parent_area(true);
}

void WindowObject::set_parent_enabled(bool on)
{
    parent_enabled = on;
    // Only a change of the combined state acts. With self_enabled false, turning the parent on
    // gives wanted == false and the window stays disabled.
    const bool wanted = on && self_enabled;
    if (!enabled && wanted) {
        enable_changed(true);
        EnableWindow(hwnd, TRUE);
        enabled = true;
    } else if (enabled && !wanted) {
        disable_now();
    }
}

void WindowObject::disable_now()
{
    enable_changed(false);
    // A disabled window receives no keyboard input, so the focus leaves while the window can still
    // give it up.
    notify_focus_leaving();
    EnableWindow(hwnd, FALSE);
    enabled = false;
}

void WindowObject::redraw()
{
    if (window_shown)
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
}

void WindowObject::update_window_rect()
{
    if (!parent_hwnd)
        return;
    RECT screen{};
    GetWindowRect(hwnd, &screen);
    POINT corner{screen.left, screen.top};
    ScreenToClient(parent_hwnd, &corner);
    // Only the corner is converted and the size is added. A screen span of 130 to 210 under a
    // parent whose client area begins at 30 becomes 100 to 180.
    window_rect = WindowRect{corner.x, corner.y, corner.x + (screen.right - screen.left),
                             corner.y + (screen.bottom - screen.top)};
}

void WindowObject::show_in_place_and_repaint()
{
    // Shown where it was last placed: `window_rect` is in `parent_hwnd` coordinates, which for a
    // control inside a panel are not those of its native parent.
    window_shown = true;
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    if (parent_hwnd)
        repaint_parent_area(true);
}

void WindowObject::hide_native_window()
{
    window_shown = false;
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
}

void WindowObject::repaint_parent_area(bool update_now)
{
    const RECT area = to_rect(window_rect);
    InvalidateRect(parent_hwnd, &area, TRUE);
    // UpdateWindow paints at once; without it the invalidated area waits for the next WM_PAINT
    // from the message loop.
    if (update_now)
        UpdateWindow(parent_hwnd);
}

}  // namespace MyWindowObject
