// Test helper: the updater's own session, started in test mode, with a fault planted once its
// main window is up: `window` throws from inside a noexcept window procedure of that window,
// `thread` from a thread of its own, `result` from a thread of its own once the device's result 5
// has come. Each reaches std::terminate; the session must turn that into the device's result when
// there is one, else into the exit code of "no result".
//
//     terminate-probe.exe window|thread|result --test_gui [--outcome PATH]
#include <windows.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "startup/Session.h"
#include "protocol/EndOnTerminate.h"
#include "startup/SessionRun.h"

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

void plant_fault(const char* where)
{
    HWND window = wait_for_main_window();
    if (window == nullptr)
        ExitProcess(200);  // the window never came: not the outcome under test
    if (std::strcmp(where, "result") == 0)
        end_on_terminate::note_device_result(5);
    if (std::strcmp(where, "window") != 0)
        fail();
    g_window_proc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&throwing_proc)));
    PostMessageW(window, kThrowNow, 0, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    std::thread(plant_fault, argc > 1 ? argv[1] : "thread").detach();
    return run_updater();
}
