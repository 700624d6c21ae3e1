// The main window under Wine with real windows: what it shows in test mode and where, the COM
// port it chooses and opens, the status lines, the result boxes and closing, and how it reacts
// when the far end of the port vanishes. The rig backs COM3, COM5, COM7, COM8 and COM9 with
// pseudo-terminals; the probe reports only the ports a test names.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <utility>

#include "MyWindowObject/MyPanel.h"
#include "mainwindow/MyProcessContainer.h"
#include "mainwindow/MySettingsContainer.h"
#include "mainwindow/TMainWindow.h"
#include "mainwindow/tests/WindowTestSession.h"
#include "protocol/AlgorithmWork.h"
#include "serial/MyWorkTransport.h"
#include "startup/SessionSettings.h"
#include "tests/rig/RigCue.h"

using namespace window_test;

namespace {

const std::wstring kPressStart = L"Нажмите \"Cтарт\"";  // Latin C
const std::wstring kPortUnavailable = L"Порт занят или отсутствует";
const wchar_t* const kUnpackError =
    L"Ошибка в принятых данных.\r\nОшибка распаковки прошивки.\r\nОбновление не произведено.";

HWND find_child(HWND parent, const wchar_t* window_class, const std::wstring& text)
{
    HWND found = nullptr;
    for (HWND child = FindWindowExW(parent, nullptr, window_class, nullptr); child;
         child = FindWindowExW(parent, child, window_class, nullptr))
        if (text_of(child) == text)
            found = child;
    return found;
}

bool overlap(const RECT& a, const RECT& b)
{
    RECT common;
    return IntersectRect(&common, &a, &b) != FALSE;
}

class MainWindowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        close_and_release(window);
        session_settings().unattended = false;
        session_settings().silence_limit = SilenceLimit::Ms(0);
    }

    // As "--give_up SECONDS" sets it.
    static void unattended(SilenceLimit::Ms limit)
    {
        session_settings().unattended = true;
        session_settings().silence_limit = limit;
    }

    void open(bool test_gui, unsigned remembered, std::vector<unsigned> present, bool autostart = false)
    {
        prepare_session(test_gui, autostart);
        set_present_ports(std::move(present));
        window = open_window(remembered);
        ASSERT_TRUE(window->hwnd != nullptr && IsWindow(window->hwnd));
    }

    HWND button_get() const { return window->process->button_column->button_get->hwnd; }
    HWND button_start() const { return window->process->button_column->button_start->hwnd; }
    HWND bar_small() const { return window->process->progress_column->bar_small->hwnd; }
    HWND bar_normal() const { return window->process->progress_column->bar_normal->hwnd; }
    HWND combo() const { return window->settings->rs232->com_combo->hwnd; }
    HWND exit_button() const { return find_child(window->hwnd, L"Button", L"Выход"); }
    std::wstring status1() const { return text_of(window->status_line1.label->hwnd); }
    TComPort& port() const { return *window->engine->port(); }

    // The user opens the list with a click and takes the entry below the selected one.
    void pick_next_port() const
    {
        click(combo());
        for (WORD key : {VK_DOWN, VK_RETURN}) {
            keybd_event(static_cast<BYTE>(key), 0, 0, 0);
            keybd_event(static_cast<BYTE>(key), 0, KEYEVENTF_KEYUP, 0);
        }
    }

    bool action_buttons_usable() const
    {
        return IsWindowVisible(button_get()) && IsWindowEnabled(button_get()) && IsWindowVisible(button_start()) &&
               IsWindowEnabled(button_start());
    }

    std::shared_ptr<TMainWindow> window;
};

// ---- test mode: texts and layout ------------------------------------------------------------

TEST_F(MainWindowTest, TestModeShowsItsTextsAndEveryControl)
{
    open(true, 7, {3, 7, 9});
    EXPECT_EQ(text_of(window->hwnd), L"Test gui for updater");
    HWND comment = FindWindowExW(window->hwnd, nullptr, L"Edit", nullptr);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(text_of(comment), L"Проверка работы gui приложения.");
    EXPECT_NE(find_child(window->panel->hwnd, L"Static", L"COM-порт"), nullptr);
    EXPECT_EQ(combo_items(combo()), (std::vector<std::wstring>{L"COM3", L"COM7", L"COM9"}));
    EXPECT_EQ(status1(), kPressStart) << "the port opened, so the prompt to press start";
    EXPECT_EQ(text_of(window->status_line2.label->hwnd), L"");
    EXPECT_EQ(text_of(button_get()), L"Опросить");
    EXPECT_EQ(text_of(button_start()), L"СТАРТ");
    EXPECT_TRUE(action_buttons_usable());
    ASSERT_NE(exit_button(), nullptr);
    EXPECT_TRUE(IsWindowVisible(exit_button()) && IsWindowEnabled(exit_button()));
    EXPECT_FALSE(IsWindowVisible(bar_small()));
    EXPECT_FALSE(IsWindowVisible(bar_normal()));
    EXPECT_EQ(SendMessageW(bar_small(), PBM_GETRANGE, FALSE, 0), 15);
    EXPECT_EQ(SendMessageW(bar_normal(), PBM_GETRANGE, FALSE, 0), 0) << "test mode has no packs";
}

TEST_F(MainWindowTest, TestModeControlsStandWhereTheLayoutPutsThemWithoutOverlapOrClipping)
{
    open(true, 7, {3, 7, 9});
    HWND comment = FindWindowExW(window->hwnd, nullptr, L"Edit", nullptr);
    HWND status2 = window->status_line2.label->hwnd;
    const HWND column[] = {comment,        window->panel->hwnd, window->status_line1.label->hwnd, status2, button_get(),
                           button_start(), exit_button()};
    const MyWindowObject::WindowObject* objects[] = {nullptr,
                                                     window->panel.get(),
                                                     window->status_line1.label.get(),
                                                     window->status_line2.label.get(),
                                                     window->process->button_column->button_get.get(),
                                                     window->process->button_column->button_start.get(),
                                                     nullptr};

    RECT client;
    GetClientRect(window->hwnd, &client);
    for (std::size_t i = 0; i < std::size(column); ++i) {
        const RECT r = rect_in_parent(column[i]);
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
            << "control " << i << " lies inside the client area";
        if (objects[i]) {
            EXPECT_EQ(r.left, objects[i]->x) << i;
            EXPECT_EQ(r.top, objects[i]->y) << i;
            EXPECT_EQ(static_cast<std::uint32_t>(r.right - r.left), objects[i]->width) << i;
            EXPECT_EQ(static_cast<std::uint32_t>(r.bottom - r.top), objects[i]->height) << i;
        }
        if (i > 0) {
            EXPECT_GE(r.top, rect_in_parent(column[i - 1]).bottom) << "control " << i << " below control " << i - 1;
        }
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_FALSE(overlap(r, rect_in_parent(column[j]))) << i << " and " << j;
    }

    // The test content asks for 327 pixels: everything in the column but the exit button is 317
    // wide (when the prompt is narrower than that), and the comment box holds 11 lines.
    const RECT comment_rect = rect_in_parent(comment);
    const int prompt = text_width_in(window->status_line1.label->hwnd, L"Введите IP адрес и нажмите \"Cтарт\"");
    if (prompt + GetSystemMetrics(SM_CYFIXEDFRAME) <= 327) {
        for (HWND w : {comment, window->status_line1.label->hwnd, status2, button_get(), button_start()})
            EXPECT_EQ(rect_in_parent(w).right - rect_in_parent(w).left, 317);
    }
    TEXTMETRICW tm{};
    HDC dc = GetDC(comment);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(comment, WM_GETFONT, 0, 0)));
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(comment, dc);
    EXPECT_GE(comment_rect.bottom - comment_rect.top, 11 * (tm.tmHeight + tm.tmExternalLeading));

    // Inside the panel: the label left, the combo box right, neither clipped.
    HWND com_label = find_child(window->panel->hwnd, L"Static", L"COM-порт");
    const RECT label_rect = rect_in_parent(com_label);
    const RECT combo_rect = rect_in_parent(combo());
    RECT panel_client;
    GetClientRect(window->panel->hwnd, &panel_client);
    EXPECT_LT(label_rect.right, combo_rect.left);
    EXPECT_LE(combo_rect.right, panel_client.right);
    EXPECT_GE(label_rect.right - label_rect.left, text_width_in(com_label, L"COM-порт"));
    EXPECT_GT(combo_rect.right - combo_rect.left, text_width_in(combo(), L"COM255") + GetSystemMetrics(SM_CXVSCROLL))
        << "the widest port name fits beside the drop button";
    for (HWND b : {button_get(), button_start(), exit_button()})
        EXPECT_GT(rect_in_parent(b).right - rect_in_parent(b).left, text_width_in(b, text_of(b))) << text_of(b);
}

TEST_F(MainWindowTest, WindowIsCentredAndKeepsTheSizeOfItsContent)
{
    open(true, 7, {3, 7, 9});
    RECT outer;
    GetWindowRect(window->hwnd, &outer);
    RECT desktop;
    GetWindowRect(GetDesktopWindow(), &desktop);
    // Centred by the content's size, which the window keeps as its own (the frame is not in it).
    EXPECT_EQ(outer.left, (desktop.right - static_cast<int>(window->width)) / 2);
    EXPECT_EQ(outer.top, (desktop.bottom - static_cast<int>(window->height)) / 2);

    RECT client;
    GetClientRect(window->hwnd, &client);
    EXPECT_EQ(static_cast<std::uint32_t>(client.right), window->content->min_width());
    EXPECT_EQ(static_cast<std::uint32_t>(client.bottom), window->content->min_height());

    SetWindowPos(window->hwnd, nullptr, 0, 0, 700, 700, SWP_NOMOVE | SWP_NOZORDER);
    pump_for(50ms);
    RECT after;
    GetWindowRect(window->hwnd, &after);
    EXPECT_EQ(after.right - after.left, outer.right - outer.left) << "the user cannot resize the window";
    EXPECT_EQ(after.bottom - after.top, outer.bottom - outer.top);
}

// The window class exists already but its windows cannot be created: the session must learn it.
LRESULT CALLBACK refuse_creation(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    return msg == WM_NCCREATE ? FALSE : DefWindowProcW(hwnd, msg, wparam, lparam);
}

TEST_F(MainWindowTest, InitializeReportsAWindowThatCouldNotBeCreated)
{
    prepare_session(true, false);
    set_present_ports({3, 7, 9});
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = refuse_creation;
    wc.hInstance = nullptr;  // the module the window registers its class with in a test
    wc.lpszClassName = L"my_wnd_class_name_0";
    UnregisterClassW(wc.lpszClassName, nullptr);
    ASSERT_NE(RegisterClassExW(&wc), 0);
    auto refused = std::make_shared<TMainWindow>();
    EXPECT_FALSE(refused->Initialize(L"refused", 7));
    EXPECT_EQ(refused->hwnd, nullptr);
    EXPECT_FALSE(refused->Initialize(L"refused", 7)) << "a second call does nothing and says the same";
    refused.reset();
    EXPECT_TRUE(UnregisterClassW(wc.lpszClassName, nullptr));
}

// ---- the COM port chosen at start -----------------------------------------------------------

struct PortChoiceCase {
    const char* name;
    unsigned remembered;
    std::vector<unsigned> present;
    std::vector<std::wstring> listed;
    int selected;
    unsigned opened;  // 0: the port stays closed
};

class PortChoiceTest : public MainWindowTest, public ::testing::WithParamInterface<PortChoiceCase> {};

TEST_P(PortChoiceTest, SelectsAndOpensThePortOfTheRememberedNumber)
{
    const PortChoiceCase& c = GetParam();
    open(true, c.remembered, c.present);
    EXPECT_EQ(combo_items(combo()), c.listed);
    EXPECT_EQ(SendMessageW(combo(), CB_GETCURSEL, 0, 0), c.selected);
    if (c.opened != 0) {
        EXPECT_TRUE(port().running);
        EXPECT_EQ(port().PortNumber(), c.opened);
        EXPECT_EQ(status1(), kPressStart);
        EXPECT_TRUE(action_buttons_usable());
    } else {
        EXPECT_FALSE(port().running);
        EXPECT_EQ(status1(), kPortUnavailable);
        EXPECT_FALSE(IsWindowEnabled(button_get()));
        EXPECT_FALSE(IsWindowEnabled(button_start()));
        EXPECT_TRUE(IsWindowEnabled(combo())) << "another port can be chosen";
    }
}

// COM250 is neither mapped by Wine nor its own serial line, so opening it fails.
INSTANTIATE_TEST_SUITE_P(
    Start, PortChoiceTest,
    ::testing::Values(PortChoiceCase{"RememberedPresent", 7, {3, 7, 9}, {L"COM3", L"COM7", L"COM9"}, 1, 7},
                      PortChoiceCase{"RememberedAbsentTakesTheFirst", 4, {3, 7, 9}, {L"COM3", L"COM7", L"COM9"}, 0, 3},
                      PortChoiceCase{"OnlyPortCannotBeOpened", 250, {250}, {L"COM250"}, 0, 0}),
    [](const ::testing::TestParamInfo<PortChoiceCase>& param_info) { return std::string(param_info.param.name); });

// Regression: the settings group probed every number a second time a moment after the start-up's
// discovery, and a registered port (a Bluetooth link takes seconds to open) was opened too.
TEST_F(MainWindowTest, StartUpProbesEveryUnregisteredNumberOnceAndNoRegisteredOne)
{
    prepare_session(true, false);
    set_present_ports({3}, {L"COM7", L"COM200", L"COM0", L"LPT1"});
    window = open_window(7);
    ASSERT_TRUE(window->hwnd != nullptr);
    EXPECT_EQ(combo_items(combo()), (std::vector<std::wstring>{L"COM3", L"COM7", L"COM200"}));
    EXPECT_EQ(port().PortNumber(), 7u);
    for (unsigned n = 1; n <= 256; ++n)
        EXPECT_EQ(probes_of(n), n == 7 || n == 200 ? 0u : 1u) << "COM" << n;
}

TEST_F(MainWindowTest, NoPresentPortOffersCom1AndCom2AndSelectsCom1)
{
    open(true, 7, {});
    EXPECT_EQ(combo_items(combo()), (std::vector<std::wstring>{L"COM1", L"COM2"}));
    EXPECT_EQ(SendMessageW(combo(), CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(port().PortNumber(), 1u);
    // Whether COM1 opens depends on the machine (Wine gives it the host's /dev/ttyS0).
}

TEST_F(MainWindowTest, PickingAnotherPortOpensIt)
{
    open(true, 7, {3, 7, 9});
    ASSERT_EQ(port().PortNumber(), 7u);
    pick_next_port();
    EXPECT_TRUE(pump_until([&] { return port().PortNumber() == 9; }));
    EXPECT_TRUE(port().running);
    EXPECT_EQ(status1(), kPressStart);
    EXPECT_TRUE(action_buttons_usable());
}

// ---- the dropped list -----------------------------------------------------------------------

// The combo box is created one row high; only its drop-down handling gives the list more room.
// (The system trims a list taller than its entries, so room beyond them cannot be seen here.)
TEST_F(MainWindowTest, DroppedListShowsAtMostEightEntries)
{
    struct Case {
        std::vector<unsigned> present;
        int visible_rows;
    };
    const Case cases[] = {{{3, 7}, 2}, {{3, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 8}};
    for (const Case& c : cases) {
        open(true, c.present.front(), c.present);
        // A second fill of the list must not count the first one's entries again.
        port().RefreshSelectors();
        EXPECT_EQ(window->settings->rs232->com_combo->item_count, c.present.size());
        SendMessageW(combo(), CB_SHOWDROPDOWN, TRUE, 0);
        pump_for(50ms);
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetComboBoxInfo(combo(), &info));
        RECT list;
        GetClientRect(info.hwndList, &list);
        const int item = static_cast<int>(SendMessageW(info.hwndList, LB_GETITEMHEIGHT, 0, 0));
        ASSERT_GT(item, 0);
        EXPECT_EQ(list.bottom / item, c.visible_rows) << c.present.size() << " ports";
        SendMessageW(combo(), CB_SHOWDROPDOWN, FALSE, 0);
        close_and_release(window);
    }
}

// ---- status lines ---------------------------------------------------------------------------

// Counts WM_SETTEXT reaching one window of this thread.
class SetTextCounter {
public:
    explicit SetTextCounter(HWND target)
    {
        watched = target;
        count = 0;
        hook = SetWindowsHookExW(WH_CALLWNDPROC, &SetTextCounter::proc, nullptr, GetCurrentThreadId());
    }
    ~SetTextCounter() { UnhookWindowsHookEx(hook); }
    int value() const { return count; }

private:
    static LRESULT CALLBACK proc(int code, WPARAM wparam, LPARAM lparam)
    {
        const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lparam);
        if (code == HC_ACTION && msg->hwnd == watched && msg->message == WM_SETTEXT)
            ++count;
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }
    static inline HWND watched = nullptr;
    static inline int count = 0;
    HHOOK hook;
};

// The engine leaves the same lower line ("Успешно" or the version) after every pack; under Wine
// each post is a wineserver request, so the text the line shows is not posted again. A text a
// time-out has shown at once in between is replaced all the same.
TEST_F(MainWindowTest, TheTextALineShowsIsNotPostedAgain)
{
    open(true, 7, {3, 7, 9});
    HWND line2 = window->status_line2.label->hwnd;
    window->post_status2(L"Успешно");
    pump_for(50ms);
    ASSERT_EQ(text_of(line2), L"Успешно");
    MSG queued;
    window->post_status2(L"Успешно");
    EXPECT_FALSE(
        PeekMessageW(&queued, window->hwnd, TMainWindow::msg_status_text, TMainWindow::msg_status_text, PM_NOREMOVE))
        << "posted a text the line shows";
    window->status_line2.set_now(L"Нет ответа");
    window->post_status2(L"Успешно");
    EXPECT_TRUE(
        PeekMessageW(&queued, window->hwnd, TMainWindow::msg_status_text, TMainWindow::msg_status_text, PM_NOREMOVE));
    pump_for(50ms);
    EXPECT_EQ(text_of(line2), L"Успешно");
}

TEST_F(MainWindowTest, StatusTextIsShownOnceAndAnOlderPendingTextNeverComesBack)
{
    open(true, 7, {3, 7, 9});
    HWND line1 = window->status_line1.label->hwnd;
    HWND line2 = window->status_line2.label->hwnd;
    {
        SetTextCounter counter(line1);
        window->post_status1(L"Ожидание");
        PostMessageW(window->hwnd, WM_USER + 2, 0, 0);  // a second notice for the same text
        pump_for(50ms);
        EXPECT_EQ(text_of(line1), L"Ожидание");
        EXPECT_EQ(counter.value(), 1) << "the second notice finds nothing new";
    }
    {
        SetTextCounter counter(line1);
        window->status_line1.set_now(L"Ожидание");
        EXPECT_EQ(counter.value(), 0) << "the text shown already is not set again";
    }
    window->post_status1(L"Старый текст");
    window->status_line1.set_now(L"Новый текст");
    pump_for(50ms);
    EXPECT_EQ(text_of(line1), L"Новый текст") << "set_now drops the text pending before it";

    window->post_status2(L"Нет ответа");
    pump_for(50ms);
    EXPECT_EQ(text_of(line2), L"Нет ответа");
    window->status_line2.set_pending(L"Не показан");
    PostMessageW(window->hwnd, WM_USER + 2, 2, 0);
    pump_for(50ms);
    EXPECT_EQ(text_of(line2), L"Нет ответа") << "wParam 2 names no line";
    EXPECT_EQ(text_of(line1), L"Новый текст");
}

TEST_F(MainWindowTest, StatusTextsPostedWhileTheWindowIsDestroyedAreDropped)
{
    open(true, 7, {3, 7, 9});
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) {
            window->post_status2(L"Обмен информацией");
            std::this_thread::sleep_for(1ms);
        }
    });
    pump_for(30ms);
    SendMessageW(window->hwnd, WM_CLOSE, 0, 0);
    pump_for(30ms);
    stop = true;
    worker.join();
    EXPECT_FALSE(IsWindow(window->hwnd));
}

// ---- posts from the worker ------------------------------------------------------------------

// What reached this thread's queue for the window, counted by message and wParam, then handled.
std::map<std::pair<UINT, WPARAM>, int> drain_and_count(HWND window, const std::vector<HWND>& bars)
{
    std::map<std::pair<UINT, WPARAM>, int> counts;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        const bool for_a_bar = std::find(bars.begin(), bars.end(), msg.hwnd) != bars.end();
        if (msg.hwnd == window || for_a_bar)
            ++counts[{msg.message, for_a_bar ? 0 : msg.wParam}];
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return counts;
}

// Regression: every position and text was posted, six or so per pack, and a queue holds at most
// 10,000 posted messages on Windows: a window busy for a moment lost messages, the result too.
TEST_F(MainWindowTest, WorkerPostsAtMostOneMessageOfEachKindAndTheLatestValueIsShown)
{
    open(true, 7, {3, 7, 9});
    window->start_update();
    window->process->progress_column->bar_normal->set_range(5000);
    pump_for(50ms);
    std::thread worker([&] {
        for (unsigned i = 1; i <= 3000; ++i) {
            window->post_bar_position(true, i % 16);
            window->post_bar_position(false, i);
            window->post_status1(L"Обмен " + std::to_wstring(i));
            window->post_status2(L"Пакет " + std::to_wstring(i));
        }
    });
    worker.join();
    const auto counts = drain_and_count(window->hwnd, {bar_small(), bar_normal()});
    int total = 0;
    for (const auto& [kind, count] : counts) {
        EXPECT_EQ(count, 1) << "message " << kind.first << " wParam " << kind.second;
        total += count;
    }
    EXPECT_LE(total, 5) << "two bars, the taskbar and two status lines";
    EXPECT_EQ(SendMessageW(bar_small(), PBM_GETPOS, 0, 0), 3000 % 16);
    EXPECT_EQ(SendMessageW(bar_normal(), PBM_GETPOS, 0, 0), 3000);
    EXPECT_EQ(status1(), L"Обмен 3000");
    EXPECT_EQ(text_of(window->status_line2.label->hwnd), L"Пакет 3000");

    // Once handled, the next value is posted again.
    window->post_bar_position(false, 4000);
    pump_for(50ms);
    EXPECT_EQ(SendMessageW(bar_normal(), PBM_GETPOS, 0, 0), 4000);
}

TEST_F(MainWindowTest, FinalResultWhosePostFailedIsShownAtTheWindowsNextMessage)
{
    prepare_session(true, false);
    set_present_ports({3, 7, 9});
    std::atomic<bool> refuse_result{true};
    window = open_window(7, [&](TMainWindow& w) {
        w.post_message = [&](HWND target, UINT message, WPARAM wparam, LPARAM lparam) {
            if (message == TMainWindow::msg_final_result && refuse_result.exchange(false))
                return false;  // a full queue
            return PostMessageW(target, message, wparam, lparam) != FALSE;
        };
    });
    ASSERT_TRUE(window->hwnd != nullptr);
    BoxCloser closer(window->hwnd, 3s);
    std::thread([&] { window->report_result(11); }).join();
    EXPECT_FALSE(refuse_result.load()) << "the post was tried";
    // The window's next message, whatever it is, must not run the modal box inside itself.
    SendMessageW(window->hwnd, WM_NULL, 0, 0);
    EXPECT_FALSE(closer.seen.load()) << "the box ran inside another message";
    EXPECT_TRUE(pump_until([&] { return closer.seen.load(); }, 3s)) << "the result box appears all the same";
    EXPECT_EQ(closer.shown.text, kUnpackError);
    EXPECT_EQ(window->result_code.load(), 11);
}

// ---- result boxes and the end of a run ------------------------------------------------------

struct ResultCase {
    const char* name;
    bool test_gui;
    unsigned code;
    const wchar_t* box_text;
    const wchar_t* caption;  // null: the system's error caption
    bool closes;
};

class ResultTest : public MainWindowTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultTest, ShowsTheResultAndEndsTheRun)
{
    const ResultCase& c = GetParam();
    open(c.test_gui, 7, {3, 7, 9});
    HWND hwnd = window->hwnd;
    BoxCloser closer(hwnd, 3s);
    PostMessageW(hwnd, WM_USER + 3, c.code, 0);
    ASSERT_TRUE(pump_until([&] { return closer.seen.load(); }, 3s)) << "a result box appears";
    EXPECT_EQ(closer.shown.text, c.box_text);
    if (c.caption)
        EXPECT_EQ(closer.shown.caption, c.caption);
    else
        EXPECT_FALSE(closer.shown.caption.empty()) << "the system's error caption";
    // Closing a top-level window takes Wine about 2 s here, hence the generous wait.
    EXPECT_EQ(pump_until([&] { return !IsWindow(hwnd); }, c.closes ? 5s : 500ms), c.closes);
}

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const PortChoiceCase& c, std::ostream* os) { *os << c.name; }

const wchar_t* const kSharedError = L"Ошибка загрузки прошивки.\r\nОбновление не произведено.";
const wchar_t* const kSuccess = L"Обновление ПО произведено успешно.";

INSTANTIATE_TEST_SUITE_P(
    Final, ResultTest,
    ::testing::Values(ResultCase{"SuccessShowsTheInformationBox", false, 0, kSuccess, L"Информация", true},
                      ResultCase{"DeviceError11", false, 11, kUnpackError, nullptr, true},
                      ResultCase{"Code13SharesTheLastText", false, 13, kSharedError, nullptr, true},
                      ResultCase{"Code200SharesTheLastText", false, 200, kSharedError, nullptr, true},
                      ResultCase{"TestModeKeepsTheWindowOpen", true, 11, kUnpackError, nullptr, false}),
    [](const ::testing::TestParamInfo<ResultCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(MainWindowTest, SuccessWithAutostartClosesAbout100MillisecondsLater)
{
    open(false, 7, {3, 7, 9}, true);
    HWND hwnd = window->hwnd;
    using Clock = std::chrono::steady_clock;
    const auto posted = Clock::now();
    PostMessageW(hwnd, WM_USER + 3, 0, 0);
    // A plain 100 ms timer of this thread, armed at the same moment: what a loaded machine does
    // to a 100 ms wait in this run, the yardstick for the window's own.
    const UINT_PTR reference = SetTimer(nullptr, 0, 100, nullptr);
    ASSERT_NE(reference, 0u);
    // The times at which the close command and the yardstick's tick are taken from the queue.
    Clock::time_point close_seen{}, reference_seen{};
    const auto deadline = posted + 30s;
    while ((IsWindow(hwnd) || reference_seen == Clock::time_point{}) && Clock::now() < deadline) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == hwnd && msg.message == WM_CLOSE && close_seen == Clock::time_point{})
                close_seen = Clock::now();
            if (msg.hwnd == nullptr && msg.message == WM_TIMER && msg.wParam == reference) {
                if (reference_seen == Clock::time_point{})
                    reference_seen = Clock::now();
                KillTimer(nullptr, reference);
                continue;
            }
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    ASSERT_FALSE(IsWindow(hwnd)) << "no box holds the window open";
    ASSERT_NE(close_seen, Clock::time_point{});
    ASSERT_NE(reference_seen, Clock::time_point{});
    const auto ms = [&](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - posted).count();
    };
    EXPECT_GE(ms(close_seen), 90);
    EXPECT_LT(ms(close_seen), ms(reference_seen) + 900);
}

TEST_F(MainWindowTest, ClosingDuringATransferStopsTheExchangeAndKeepsNoResult)
{
    open(false, 7, {3, 7, 9});
    click(button_start());
    ASSERT_EQ(window->engine->current_state(), AlgorithmWork::Transfer);
    SendMessageW(window->hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window->hwnd));
    EXPECT_EQ(window->engine->current_state(), AlgorithmWork::Idle);
    EXPECT_EQ(window->result_code, TMainWindow::no_result);
}

// ---- buttons --------------------------------------------------------------------------------

TEST_F(MainWindowTest, StartShowsTheProgressColumnAndLocksThePortChoice)
{
    open(false, 7, {3, 7, 9});
    const RECT exit_before = rect_in_parent(exit_button());
    click(button_start());
    EXPECT_FALSE(window->process->buttons_shown);
    EXPECT_FALSE(IsWindowVisible(button_get()));
    EXPECT_FALSE(IsWindowVisible(button_start()));
    EXPECT_TRUE(IsWindowVisible(bar_small()));
    EXPECT_TRUE(IsWindowVisible(bar_normal()));
    EXPECT_FALSE(IsWindowEnabled(combo()));
    EXPECT_EQ(SendMessageW(bar_normal(), PBM_GETRANGE, FALSE, 0), 8) << "1000 bytes make 8 packs";
    const RECT exit_after = rect_in_parent(exit_button());
    EXPECT_EQ(exit_after.top, exit_before.top) << "the row keeps its height, the exit button stays";
    EXPECT_TRUE(IsWindowVisible(exit_button()));
}

TEST_F(MainWindowTest, ExitButtonClosesTheWindow)
{
    open(true, 7, {3, 7, 9});
    HWND hwnd = window->hwnd;
    click(exit_button());
    EXPECT_TRUE(pump_until([&] { return !IsWindow(hwnd); }, 1s));
    EXPECT_EQ(window->result_code, TMainWindow::no_result);
}

// ---- keyboard focus -------------------------------------------------------------------------

void press(WORD key, bool shift = false)
{
    if (shift)
        keybd_event(VK_SHIFT, 0, 0, 0);
    keybd_event(static_cast<BYTE>(key), 0, 0, 0);
    keybd_event(static_cast<BYTE>(key), 0, KEYEVENTF_KEYUP, 0);
    if (shift)
        keybd_event(VK_SHIFT, 0, KEYEVENTF_KEYUP, 0);
    pump_for(50ms);
}

// Windows gives a new window its first focus when it is activated, inside its creation and
// before the controls exist. Regression: nothing had the focus, so the keyboard did nothing
// until the user clicked a control.
TEST_F(MainWindowTest, AControlHasTheFocusAtOnceAndEnterPressesTheFocusedButton)
{
    open(true, 7, {3, 7, 9});
    HWND focus = GetFocus();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(IsChild(window->hwnd, focus));
    EXPECT_EQ(focus, combo()) << "the first tab stop";
    press(VK_TAB, true);  // backwards from the first: round to the last, the exit button
    ASSERT_EQ(GetFocus(), exit_button());
    HWND hwnd = window->hwnd;
    press(VK_RETURN);
    EXPECT_TRUE(pump_until([&] { return !IsWindow(hwnd); }, 1s)) << "Enter pressed the exit button";
}

// A click puts the focus into the read-only comment box, which is no tab stop. Regression: Tab
// and Shift+Tab did nothing there.
TEST_F(MainWindowTest, TabAndShiftTabLeaveTheCommentBox)
{
    for (const bool backward : {false, true}) {
        SCOPED_TRACE(backward ? "Shift+Tab" : "Tab");
        open(true, 7, {3, 7, 9});
        HWND comment = FindWindowExW(window->hwnd, nullptr, L"Edit", nullptr);
        ASSERT_NE(comment, nullptr);
        click(comment);
        pump_until([&] { return GetFocus() == comment; }, 1s);
        ASSERT_EQ(GetFocus(), comment);
        press(VK_TAB, backward);
        EXPECT_EQ(GetFocus(), backward ? exit_button() : combo())
            << "focus on " << testing::PrintToString(text_of(GetFocus()));
        EXPECT_EQ(text_of(comment), L"Проверка работы gui приложения.") << "no Tab typed into the box";
        close_and_release(window);
    }
}

TEST_F(MainWindowTest, ButtonsDoNothingWhileThePortIsClosed)
{
    open(false, 250, {250});
    SendMessageW(window->hwnd, WM_COMMAND,
                 MAKEWPARAM(window->process->button_column->button_start->control_id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button_start()));
    pump_for(50ms);
    EXPECT_TRUE(window->process->buttons_shown);
    EXPECT_EQ(window->engine->current_state(), AlgorithmWork::Idle);
    EXPECT_EQ(status1(), kPortUnavailable);
}

// ---- the far end vanishes -------------------------------------------------------------------

TEST_F(MainWindowTest, PortFailureDisablesTheButtonsUntilAWorkingPortIsChosen)
{
    open(true, 5, {5, 9});
    ASSERT_TRUE(port().running);
    ASSERT_TRUE(ktrig::hang_up(5)) << "the test runs under the rig";
    EXPECT_TRUE(pump_until([&] { return status1() == kPortUnavailable; }));
    EXPECT_FALSE(port().running);
    EXPECT_TRUE(IsWindowVisible(button_get()) && !IsWindowEnabled(button_get()));
    EXPECT_TRUE(IsWindowVisible(button_start()) && !IsWindowEnabled(button_start()));
    EXPECT_TRUE(IsWindowEnabled(combo()));

    pick_next_port();
    EXPECT_TRUE(pump_until([&] { return status1() == kPressStart; }));
    EXPECT_EQ(port().PortNumber(), 9u);
    EXPECT_TRUE(action_buttons_usable());
}

// A failure whose post is refused (a full queue) is still taken, or the update would stall on
// "Нет ответа" with the port gone.
TEST_F(MainWindowTest, PortFailureWhosePostFailedIsTakenAllTheSame)
{
    prepare_session(true, false);
    set_present_ports({3, 9});
    std::atomic<int> refused{0};
    window = open_window(3, [&](TMainWindow& w) {
        w.post_message = [&](HWND target, UINT message, WPARAM wparam, LPARAM lparam) {
            if (message == TMainWindow::msg_port_failed) {
                ++refused;
                return false;
            }
            return PostMessageW(target, message, wparam, lparam) != FALSE;
        };
    });
    ASSERT_TRUE(window->hwnd != nullptr);
    ASSERT_TRUE(port().running);
    ASSERT_TRUE(ktrig::hang_up(3)) << "the test runs under the rig";
    ASSERT_TRUE(pump_until([&] { return refused.load() > 0; })) << "the failure was reported";
    PostMessageW(window->hwnd, WM_NULL, 0, 0);  // the next message a full queue would bring
    EXPECT_TRUE(pump_until([&] { return status1() == kPortUnavailable; }));
    EXPECT_FALSE(port().running);
    EXPECT_TRUE(ktrig::replug(3)) << "COM3 back for the tests after this one";
}

TEST_F(MainWindowTest, PortFailureDuringATransferBringsTheButtonsBack)
{
    open(false, 8, {8, 9});
    click(button_start());
    ASSERT_FALSE(window->process->buttons_shown);
    ASSERT_TRUE(ktrig::hang_up(8));
    EXPECT_TRUE(pump_until([&] { return status1() == kPortUnavailable; }));
    EXPECT_TRUE(window->process->buttons_shown);
    EXPECT_FALSE(IsWindowVisible(bar_small()));
    EXPECT_FALSE(IsWindowVisible(bar_normal()));
    EXPECT_TRUE(IsWindowVisible(button_get()) && !IsWindowEnabled(button_get()));
    EXPECT_TRUE(IsWindowVisible(button_start()) && !IsWindowEnabled(button_start()));
    EXPECT_TRUE(IsWindowEnabled(combo()));
    EXPECT_EQ(window->engine->current_state(), AlgorithmWork::Idle);
}

// ---- unattended (--give_up): nobody is there to choose a port or close the window -----------

// Without a display (scripts/flash.sh) a silent device and a failed port left the window waiting
// for ever; unattended it closes with the codes kt850d-flash gives for the same endings.
TEST_F(MainWindowTest, UnattendedWindowClosesOnASilentDevice)
{
    open(false, 7, {3, 7, 9});
    unattended(SilenceLimit::Ms(2000));
    click(button_start());
    ASSERT_EQ(window->engine->current_state(), AlgorithmWork::Transfer);
    EXPECT_TRUE(pump_until([&] { return !IsWindow(window->hwnd); }, 15s));
    EXPECT_EQ(window->result_code, gave_up_exit::silence);
}

TEST_F(MainWindowTest, UnattendedWindowOnAPortThatCannotBeOpenedCloses)
{
    unattended(SilenceLimit::Ms(30000));
    prepare_session(false, true);
    set_present_ports({250});
    window = open_window(250);
    EXPECT_TRUE(pump_until([&] { return !IsWindow(window->hwnd); }, 5s));
    EXPECT_EQ(window->result_code, gave_up_exit::port_failed);
}

TEST_F(MainWindowTest, UnattendedWindowClosesOnAPortFailure)
{
    ASSERT_TRUE(ktrig::replug(8)) << "the test before pulled it";
    open(false, 8, {8, 9});
    unattended(SilenceLimit::Ms(0));
    click(button_start());
    ASSERT_TRUE(ktrig::hang_up(8));
    EXPECT_TRUE(pump_until([&] { return !IsWindow(window->hwnd); }, 10s));
    EXPECT_EQ(window->result_code, gave_up_exit::port_failed);
}

}  // namespace
