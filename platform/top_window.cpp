// Win32 calls behind platform/top_window.h.
#include "platform/top_window.h"

namespace platform {

void register_app_window_class(HINSTANCE module, const wchar_t* name, WNDPROC proc)
{
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // An existing class keeps the window procedure it was registered with; `proc` is then ignored.
    if (GetClassInfoExW(module, name, &existing))
        return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.hInstance = module;
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows expects a system colour index plus one here, so that index 0 differs from a null
    // brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

HWND create_app_window(HINSTANCE module, const wchar_t* name, const std::wstring& title, int x, int y, int width,
                       int height, void* creation_data)
{
    // CreateWindowExW calls the window procedure before it returns, so early messages arrive
    // before the caller has the handle.
    const DWORD style = WS_VISIBLE | WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
    return CreateWindowExW(WS_EX_WINDOWEDGE, name, title.c_str(), style, x, y, width, height, nullptr, nullptr, module,
                           creation_data);
}

Size desktop_size()
{
    RECT r{};
    GetWindowRect(GetDesktopWindow(), &r);
    return {r.right - r.left, r.bottom - r.top};
}

Area work_area(HWND window)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // The nearest monitor is taken even when the window lies outside every screen.
    if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info))
        return {0, 0, desktop_size()};
    const RECT& r = info.rcWork;
    // Left and top can be negative on a monitor beside the primary one: a work area from (-1920,
    // 0) to (0, 1040) gives left -1920, width 1920 and height 1040.
    return {r.left, r.top, {r.right - r.left, r.bottom - r.top}};
}

Size work_area_size(HWND window) { return work_area(window).size; }

Size frame_size(HWND window)
{
    RECT outer{};
    RECT client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    // For example, an outer size of 816 by 639 around a client area of 800 by 600 gives 16 by 39.
    return {(outer.right - outer.left) - (client.right - client.left),
            (outer.bottom - outer.top) - (client.bottom - client.top)};
}

// SWP_NOSIZE makes the two zeros ignored; without SWP_NOACTIVATE the window is activated too.
void move_window(HWND window, int x, int y) { SetWindowPos(window, HWND_TOP, x, y, 0, 0, SWP_NOSIZE); }

void show_window(HWND window)
{
    ShowWindow(window, SW_SHOWNORMAL);
    // Paints any pending region now instead of when the message queue runs empty.
    UpdateWindow(window);
}

void set_big_icon(HWND window, HINSTANCE module, int id)
{
    // LR_SHARED leaves the icon to the system, so it must not be destroyed here.
    HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, 0, 0, LR_SHARED);
    if (icon != nullptr)
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

// Works only on the thread that created the window.
void destroy_window(HWND window) { DestroyWindow(window); }

void clear_window_user_data(HWND window) { SetWindowLongPtrW(window, GWLP_USERDATA, 0); }

void post_quit() { PostQuitMessage(0); }

void send_restored_size(HWND window, unsigned width, unsigned height)
{
    // The window itself is not resized, only told so. MAKELPARAM keeps the low 16 bits of each
    // number, so a width of 70000 would arrive as 4464.
    SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
}

LRESULT default_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace platform
