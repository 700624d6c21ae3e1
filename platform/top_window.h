// The Windows services the main window needs for itself: its class and creation, its place on
// the desktop, its icon, its frame, closing, and the default handling of its messages.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

struct Size {
    int width = 0;
    int height = 0;
};

// Registers the application window class `name` unless this module has it already: arrow
// cursor, the standard application icon, the button-face background, redrawn on every resize.
// The result is not checked; a creation with the class fails later instead.
void register_app_window_class(HINSTANCE module, const wchar_t* name, WNDPROC proc);

// A visible top-level window of `name` with caption, system menu, sizing frame and minimise box
// (no maximise box). `creation_data` reaches WM_NCCREATE in CREATESTRUCT::lpCreateParams.
HWND create_app_window(HINSTANCE module, const wchar_t* name, const std::wstring& title, int x, int y, int width,
                       int height, void* creation_data);

// A rectangle of the virtual screen: its top-left corner and its size.
struct Area {
    int left = 0;
    int top = 0;
    Size size;
};

Size desktop_size();
// The work area (the screen less the taskbar and docked bars) of the monitor the window is on;
// the desktop when the monitor cannot be asked.
Area work_area(HWND window);
Size work_area_size(HWND window);
// Outer size minus client size of the window.
Size frame_size(HWND window);

// Moves the window to the top of the Z order at `x`, `y`, keeping its size.
void move_window(HWND window, int x, int y);
void show_window(HWND window);
// Sets icon resource `id` of `module` as the window's big icon; without it the class icon stays.
void set_big_icon(HWND window, HINSTANCE module, int id);

void destroy_window(HWND window);
void clear_window_user_data(HWND window);
void post_quit();
// Lays the window out again for a new client size, synchronously.
void send_restored_size(HWND window, unsigned width, unsigned height);
LRESULT default_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace platform
