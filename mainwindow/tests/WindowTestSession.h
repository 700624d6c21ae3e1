// What the window tests share: the process-wide records a session would have prepared, a fake
// list of present COM ports, message pumping, real mouse clicks, and reading what a window shows.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TMainWindow;

namespace window_test {

using namespace std::chrono_literals;

// Which COM numbers the port probe reports present and which names the drivers' list of ports
// holds. Link-time stand-ins for the system's, because Wine always lists its own ports (COM1 and
// every mapped number). Also starts the count of probes afresh.
void set_present_ports(std::vector<unsigned> numbers, std::vector<std::wstring> registered = {});
// How often the probe was asked about `number` since set_present_ports.
unsigned probes_of(unsigned number);

// Prepares the records of a session: metrics, fonts, common controls; test_gui and autostart
// as given; the built-in test content in test mode, else a 1000-byte image of 8 packs.
void prepare_session(bool test_gui, bool autostart);

// A window built as the session builds it, with `remembered` as the remembered port;
// `before_initialize` may change the window object before its window exists.
std::shared_ptr<TMainWindow> open_window(unsigned remembered,
                                         const std::function<void(TMainWindow&)>& before_initialize = {});
// Closes it (if it is still open), lets its messages run and releases it.
void close_and_release(std::shared_ptr<TMainWindow>& window);

void pump_for(std::chrono::milliseconds duration);
// Runs messages until `done` holds or `timeout` passes; the last value of `done`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s);

// A left click in the middle of `window` through the system's input queue.
void click(HWND window);

std::wstring text_of(HWND window);
// The window's rectangle in the client coordinates of its parent.
RECT rect_in_parent(HWND window);
std::vector<std::wstring> combo_items(HWND combo);
int text_width_in(HWND window, const std::wstring& text);

// What a message box showed.
struct ShownBox {
    std::wstring caption;
    std::wstring text;
};

// Waits on a thread of its own, up to `limit`, for a message box owned by `owner`, reads it and
// presses OK (a message box runs a modal loop of its own, so the test's thread cannot).
class BoxCloser {
public:
    BoxCloser(HWND owner, std::chrono::milliseconds limit);
    ~BoxCloser();
    BoxCloser(const BoxCloser&) = delete;
    BoxCloser& operator=(const BoxCloser&) = delete;

    std::atomic<bool> seen{false};
    ShownBox shown;  // written before `seen` is set

private:
    std::thread thread;
};

}  // namespace window_test
