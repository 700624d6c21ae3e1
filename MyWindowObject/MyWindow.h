// The top-level window of the toolkit: its window procedure, which binds the native window to
// its object at WM_NCCREATE and dispatches child notifications to the handler tables; the
// resize-to-content rule; the memory of the focused control and Tab traversal; and the subclass
// procedures every control installs so Tab, Shift+Tab and Enter behave alike everywhere.
#pragma once

#include "MyWindowObject/MyBaseGroupBox.h"

#include <windows.h>

namespace MyWindowObject {

// Name under which the application registers the class of its top-level window.
inline constexpr wchar_t kWindowClassName[] = L"my_wnd_class_name_0";

class MyWindow : public MyBaseGroupBox {
public:
    // Detaches the object from a window that still exists, so the messages of its destruction
    // do not reach an object that is half gone.
    ~MyWindow() override;

    bool fixed_width = false;   // the window's width follows the content's minimum width
    bool fixed_height = false;  // the height follows the content's minimum height
    bool attached = false;      // the window procedure has bound this object to its window
    bool initialized = false;
    bool quit_on_destroy = false;
    bool ready = false;
    bool minimized = false;
    std::weak_ptr<CommonObject> focused;  // the object that last received the keyboard focus

    // Window procedure of the class. The creation parameter is the address of a variable that
    // holds the MyWindow*. Like every procedure the system calls here (the subclass procedures,
    // the panel's, the timers'), it is noexcept: an exception must not unwind through the
    // system's frames, so one that reaches a procedure ends the process there.
    static LRESULT CALLBACK wnd_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept;

    // Lays the window out for a client size; a fixed axis takes the content's minimum instead
    // and the window is resized to it (the outer size, the frame is not accounted for).
    void resize(std::uint32_t w, std::uint32_t h);
    void layout_content(std::int32_t py, std::uint32_t w, std::uint32_t h, const ClipRect& clip);

    void focus_gained(const Ptr& obj) override;
    // To the next (previous) control that can take the focus, wrapping around at the ends.
    void move_focus(bool backward) override;
    void move_focus_from(const Ptr& from, bool backward) override;
    // Gives the first control the focus unless one has it already. Windows gives a new window
    // its initial focus when it is activated, which happens during creation, before the
    // controls and their chain exist.
    void take_initial_focus();
    void focus_leaving(const Ptr& obj) override;
    WindowHandle child_parent_hwnd() override { return hwnd; }
    // The application may take over activation; true stops the toolkit's focus restoring.
    virtual bool on_activate() { return false; }
    // The application's message handling for everything the toolkit does not handle itself.
    virtual LRESULT user_wnd_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) = 0;

private:
    LRESULT handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    void restore_focus_on_activate();
    void store_size(std::uint32_t w, std::uint32_t h);
};

// The object a toolkit window belongs to, from the window's user data (null when none).
template <class T>
T* object_of_window(HWND hwnd)
{
    return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Installs `proc` on `hwnd`, stores `object` in its user data; returns the previous procedure.
WNDPROC subclass_window(HWND hwnd, WNDPROC proc, void* object);
// Undoes subclass_window when a procedure was saved.
void unsubclass_window(HWND hwnd, WNDPROC saved);
// Passes a message to a saved procedure; 0 when none was saved.
LRESULT pass_on(WNDPROC saved, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Subclass procedures of the controls (each reads its object from the window's user data).
LRESULT CALLBACK button_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept;
LRESULT CALLBACK edit_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept;
LRESULT CALLBACK combo_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept;
LRESULT CALLBACK combo_item_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept;

}  // namespace MyWindowObject
