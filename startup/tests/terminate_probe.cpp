// Test helper: the updater's own session, started in test mode, with a fault planted once its
// main window is up: `window` throws from inside a noexcept window procedure of that window,
// `thread` from a thread of its own. Either reaches std::terminate; the session must turn that
// into the exit code of "no result".
//
//     terminate-probe.exe window|thread --test_gui
#include <windows.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "startup/Session.h"

namespace {

constexpr UINT kThrowNow = WM_APP + 77;
WNDPROC g_window_proc = nullptr;

[[noreturn]] void fail() { throw std::runtime_error("planted fault"); }

// Like every window procedure of the program: noexcept.
LRESULT CALLBACK throwing_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    if (message == kThrowNow)
        fail();
    return CallWindowProcW(g_window_proc, window, message, wparam, lparam);
}

HWND wait_for_main_window()
{
    for (int i = 0; i < 3000; ++i) {
        HWND window = FindWindowW(L"my_wnd_class_name_0", nullptr);
        if (window != nullptr && IsWindowVisible(window))
            return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

void plant_fault(bool in_window)
{
    HWND window = wait_for_main_window();
    if (window == nullptr)
        ExitProcess(200);  // the window never came: not the outcome under test
    if (!in_window)
        fail();
    g_window_proc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&throwing_proc)));
    PostMessageW(window, kThrowNow, 0, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool in_window = argc > 1 && std::strcmp(argv[1], "window") == 0;
    std::thread(plant_fault, in_window).detach();
    return run_updater();
}
