// The top-level window: binding at WM_NCCREATE, message dispatch, resize to content and the
// memory of the focused control.
#include "MyWindowObject/MyWindow.h"

#include <algorithm>

namespace MyWindowObject {

// Connects native windows with their objects and runs the top-level window. The object pointer
// lives in the window's user data, set by subclass_window for controls and at WM_NCCREATE for
// MyWindow, and the window procedures read it back to find their object. From there handle_message
// passes notifications to the box's handler tables, moves the focus on Tab and leaves other
// messages to user_wnd_proc. `focused` remembers the last control weakly across activations, and
// resize fits the window to its content before the controls are moved.
WNDPROC subclass_window(HWND hwnd, WNDPROC proc, void* object)
{
    // The object goes in first, so the new procedure finds it from its first message on.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
    return reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

// Undoes subclass_window in reverse order: the procedure goes first, so the removed one is not
// called with the object pointer already cleared. Null arguments make it a no-op, which covers
// controls that were not created.
void unsubclass_window(HWND hwnd, WNDPROC saved)
{
    if (!hwnd || !saved)
        return;
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(saved));
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
}

LRESULT pass_on(WNDPROC saved, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    // The saved value can be a handle rather than a real address, so it has to go through
    // CallWindowProcW.
    return saved ? CallWindowProcW(saved, hwnd, msg, wparam, lparam) : 0;
}

MyWindow::~MyWindow()
{
    // The pointer is cleared only if it still refers to this object. Later messages then find no
    // object and get default processing.
    if (hwnd && attached && object_of_window<MyWindow>(hwnd) == this)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
}

LRESULT CALLBACK MyWindow::wnd_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept
{
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        // The creation parameter is the address of a MyWindow pointer, not the object itself.
        // Messages that arrive before this one find no object and take the default path below.
        auto* const* holder = static_cast<MyWindow* const*>(create->lpCreateParams);
        if (holder && *holder) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(*holder));
            (*holder)->attached = true;
        }
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
    MyWindow* self = object_of_window<MyWindow>(hwnd);
    if (!self)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    return self->handle_message(hwnd, msg, wparam, lparam);
}

LRESULT MyWindow::handle_message(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_NOTIFY:
        dispatch_notify(reinterpret_cast<NMHDR*>(lparam));
        return 0;
    case WM_COMMAND:
        dispatch_command(LOWORD(wparam), HIWORD(wparam), lparam);
        return 0;
    case WM_KEYDOWN:
        // A negative key state means that Shift is down. Tab still goes on to user_wnd_proc after
        // the focus has moved.
        if (wparam == VK_TAB)
            move_focus(GetKeyState(VK_SHIFT) < 0);
        return user_wnd_proc(window, msg, wparam, lparam);
    case WM_CTLCOLORSTATIC: {
        BrushHandle brush = nullptr;
        if (dispatch_ctl_color(reinterpret_cast<HWND>(lparam), reinterpret_cast<HDC>(wparam), brush))
            return reinterpret_cast<LRESULT>(brush);
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wparam) == WA_ACTIVE || LOWORD(wparam) == WA_CLICKACTIVE)
            restore_focus_on_activate();
        // Default processing would give the focus to the window itself, undoing the restored
        // control.
        return 0;
    case WM_MOVE:
        if (hwnd) {
            // lParam holds the position of the client area, while x and y describe the outer
            // frame.
            RECT outer{};
            GetWindowRect(hwnd, &outer);
            x = outer.left;
            y = outer.top;
        }
        return 0;
    case WM_MOUSEWHEEL:  // only the panel's scroll-bar variant would use it
    case WM_DRAWITEM:    // the panel paints itself
        return 0;
    default:
        return user_wnd_proc(window, msg, wparam, lparam);
    }
}

void MyWindow::restore_focus_on_activate()
{
    // A true result from on_activate() means that the focus has been dealt with, so the remembered
    // control is left alone.
    if (on_activate())
        return;
    Ptr last = focused.lock();
    if (!last) {
        bool entered = false;
        if (Ptr first = tab_first(false, entered)) {
            first->set_focus();
            focused = first;
        }
        return;
    }
    // A remembered control that cannot take the focus now still serves as the starting point for
    // finding the next one.
    if (last->can_focus_now())
        last->set_focus();
    else
        move_focus(false);
}

void MyWindow::focus_gained(const Ptr& obj) { focused = obj; }

void MyWindow::take_initial_focus()
{
    if (!focused.lock())
        restore_focus_on_activate();
}

void MyWindow::move_focus(bool backward) { move_focus_from(focused.lock(), backward); }

void MyWindow::move_focus_from(const Ptr& from, bool backward)
{
    bool entered = false;
    Ptr target;
    if (from)
        target = from->tab_neighbour(backward, entered);
    // With no starting object or no neighbour, the search restarts at the first stop, or at the
    // last when going backward, so Tab wraps round. If that fails too, the focus stays where it
    // is.
    if (!target)
        target = tab_first(backward, entered);
    if (target) {
        target->set_focus();
        focused = target;
    }
}

void MyWindow::focus_leaving(const Ptr& obj)
{
    if (focused.lock() == obj)
        move_focus(false);
}

// Each dimension is compared separately, so a change of width alone does not discard the cached
// heights.
void MyWindow::store_size(std::uint32_t w, std::uint32_t h)
{
    if (width != w) {
        width = w;
        invalidate_width();
    }
    if (height != h) {
        height = h;
        invalidate_height();
    }
}

void MyWindow::resize(std::uint32_t w, std::uint32_t h)
{
    bool adjust = false;
    if ((fixed_width || fixed_height) && hwnd) {
        const std::uint32_t cw = content ? content->min_width() : 0;
        const std::uint32_t ch = content ? content->min_height() : 0;
        // A fixed dimension follows the content: a requested width of 400 with a content minimum
        // of 300 becomes 300, and `adjust` records that the native window must be corrected.
        if ((fixed_width && w != cw) || (fixed_height && h != ch)) {
            if (fixed_width)
                w = cw;
            if (fixed_height)
                h = ch;
            adjust = true;
        }
    }
    store_size(w, h);
    // Without a window the size is just remembered.
    if (!hwnd)
        return;
    constexpr UINT size_only = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
    if (!content) {
        if (adjust) {
            SetWindowPos(hwnd, nullptr, 0, 0, static_cast<int>(w), static_cast<int>(h), size_only);
            UpdateWindow(hwnd);
        }
        return;
    }
    // A dimension that is not fixed can still be too small: 200 requested with a minimum of 300
    // becomes 300, which the comparison below notices.
    w = std::max(w, content->min_width());
    h = std::max(h, content->min_height());
    layout_content(0, w, h, ClipRect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), true});
    if (adjust || width != w || height != h) {
        // Stored first, because SetWindowPos sends its size messages before it returns.
        store_size(w, h);
        SetWindowPos(hwnd, nullptr, 0, 0, static_cast<int>(w), static_cast<int>(h), size_only);
    }
    // The controls are moved last, once the window has its final size.
    content->apply_placement(false);
    UpdateWindow(hwnd);
}

void MyWindow::layout_content(std::int32_t py, std::uint32_t w, std::uint32_t h, const ClipRect& clip)
{
    if (content)
        content->place(0, py, w, h, clip);
}

}  // namespace MyWindowObject
