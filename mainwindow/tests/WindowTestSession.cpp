// Shared set-up and helpers of the main window tests.
#include "mainwindow/tests/WindowTestSession.h"

#include <algorithm>
#include <array>

#include "mainwindow/TMainWindow.h"
#include "platform/com_probe.h"
#include "platform/desktop.h"
#include "startup/FirmwareImage.h"
#include "startup/Fonts.h"
#include "startup/ImageHandover.h"
#include "startup/Session.h"
#include "startup/SessionSettings.h"

namespace {

std::vector<unsigned> g_present;
std::vector<std::wstring> g_registered;
// Probes per number; the two halves of a discovery run on two threads.
std::array<std::atomic<unsigned>, 258> g_probes{};

}  // namespace

// Stands in for the real port probe, answering from the list a test has set and counting each
// probe. Numbers of 258 and above are looked up but not counted.
bool platform::com_port_present(unsigned number)
{
    if (number < g_probes.size())
        ++g_probes[number];
    return std::find(g_present.begin(), g_present.end(), number) != g_present.end();
}

std::vector<std::wstring> platform::registered_com_port_names() { return g_registered; }

namespace window_test {

void set_present_ports(std::vector<unsigned> numbers, std::vector<std::wstring> registered)
{
    g_present = std::move(numbers);
    g_registered = std::move(registered);
    // Counting starts afresh, so probes_of reports the probes made since the latest call of this
    // function.
    for (std::atomic<unsigned>& count : g_probes)
        count = 0;
}

unsigned probes_of(unsigned number) { return number < g_probes.size() ? g_probes[number].load() : 0; }

void prepare_session(bool test_gui, bool autostart)
{
    // The static's initializer runs once per process, however many tests call this; the settings
    // below are written anew each time.
    static const bool once = [] {
        read_system_metrics();
        platform::init_common_controls();
        create_fonts();
        return true;
    }();
    (void)once;
    SessionSettings& s = session_settings();
    s.test_gui = test_gui;
    s.autostart = autostart;
    s.reset_enabled = true;
    if (test_gui) {
        load_test_content();
        return;
    }
    FirmwareImage& image = firmware_image();
    // Replaced as a whole, so nothing an earlier test put into the shared image survives.
    image = FirmwareImage{};
    image.title = L"KT850D window test";
    image.comment = L"Прошивка для проверки окна";
    image.comment_lines = 3;
    image.bytes.assign(1000, 0x5A);
    set_image_length(image, 1000);
}

std::shared_ptr<TMainWindow> open_window(unsigned remembered,
                                         const std::function<void(TMainWindow&)>& before_initialize)
{
    auto window = std::make_shared<TMainWindow>();
    window->autostart = session_settings().autostart;
    // The hook runs between construction and Initialize, the moment at which a test can still
    // replace taskbar_factory or post_message.
    if (before_initialize)
        before_initialize(*window);
    window->Initialize(firmware_image().title.c_str(), remembered);
    window->reset_enabled = session_settings().reset_enabled;
    pump_for(100ms);
    return window;
}

void close_and_release(std::shared_ptr<TMainWindow>& window)
{
    if (!window)
        return;
    // SendMessageW returns only after close_window has finished. The pumping that follows handles
    // what was still queued before the last reference held here is dropped.
    if (window->hwnd && IsWindow(window->hwnd))
        SendMessageW(window->hwnd, WM_CLOSE, 0, 0);
    pump_for(50ms);
    window.reset();
    pump_for(20ms);
}

void pump_for(std::chrono::milliseconds duration)
{
    // The condition never holds, so messages are handled for the whole duration.
    pump_until([] { return false; }, duration);
}

// Empties the queue, then tests the condition, then the deadline, so even a zero timeout handles
// what is waiting and tests once. WM_QUIT gets no special treatment: pumping goes on after the
// main window has posted it.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Wakes at once for a new message and after 5 ms at the latest, so a condition that
        // another thread fulfils without a message is noticed too.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// Uses real mouse input at the centre of the control, so the window must be in front and uncovered
// there. The input is only queued by SendInput; the pumping at the end lets the control react.
void click(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    SetForegroundWindow(GetAncestor(window, GA_ROOT));
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, input, sizeof(INPUT));
    pump_for(100ms);
}

std::wstring text_of(HWND window)
{
    wchar_t buffer[512] = {};
    GetWindowTextW(window, buffer, 512);
    return buffer;
}

RECT rect_in_parent(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    // A RECT is laid out as two POINTs, hence the count of 2.
    MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::vector<std::wstring> combo_items(HWND combo)
{
    std::vector<std::wstring> items;
    const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t buffer[64] = {};
        SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buffer));
        items.emplace_back(buffer);
    }
    return items;
}

int text_width_in(HWND window, const std::wstring& text)
{
    HDC dc = GetDC(window);
    // A fresh device context has the system font, so the control's own font is selected before
    // measuring and the old one put back before the release.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return size.cx;
}

// Dismisses a message box from a second thread, because the thread that opened it is held in the
// box's modal loop. It looks every 10 ms until the limit and takes only a visible dialog belonging
// to `owner`.
BoxCloser::BoxCloser(HWND owner, std::chrono::milliseconds limit)
    : thread([this, owner, limit] {
          const auto deadline = std::chrono::steady_clock::now() + limit;
          while (std::chrono::steady_clock::now() < deadline) {
              for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); box;
                   box = FindWindowExW(nullptr, box, L"#32770", nullptr)) {
                  if (GetWindow(box, GW_OWNER) != owner || !IsWindowVisible(box))
                      continue;
                  // Caption and text are read before the click, after which the box is gone.
                  shown.caption = text_of(box);
                  shown.text = text_of(GetDlgItem(box, 0xFFFF));
                  seen = true;
                  PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
                  return;
              }
              std::this_thread::sleep_for(10ms);
          }
      })
{}

// Waits for the thread, which can take the full limit when no box appears.
BoxCloser::~BoxCloser() { thread.join(); }

}  // namespace window_test
