// The toolkit with real windows under Wine: a window built from rows, columns, a panel and every
// control type, read back from the native windows; keyboard focus traversal; the controls'
// subclass procedures and the handler tables. Also the window-less rules of boxes and panels
// (focus chain, panel minimums, identifiers), which need the Windows build's classes.
#include "MyWindowObject/Composiers.h"
#include "MyWindowObject/Controls.h"
#include "MyWindowObject/MyPanel.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

namespace MyWindowObject {
namespace {

// Lays itself out again on WM_SIZE, as the application's window does.
class TestWindow : public MyWindow {
public:
    LRESULT user_wnd_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) override
    {
        if (msg == WM_SIZE) {
            // WM_SIZE carries the client size, width in the low word and height in the high word,
            // which is what resize expects.
            resize(LOWORD(lparam), HIWORD(lparam));
            return 0;
        }
        return DefWindowProcW(window, msg, wparam, lparam);
    }
};

bool register_window_class()
{
    // The static makes registration run once per process; registering the same class name a second
    // time would fail. Later tests get the stored result.
    static const bool registered = [] {
        InitCommonControls();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = MyWindow::wnd_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // Windows takes a system colour index plus one in place of a brush handle, so that index 0
        // is not mistaken for a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kWindowClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered;
}

void pump_messages()
{
    MSG msg;
    // Runs until the queue is empty, without waiting. Messages that handlers post meanwhile are
    // processed too, so posted effects are visible once this returns.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A key as the focused control receives it; Shift is set in the thread's key state, where the
// procedures read it.
void press_key(WPARAM key, bool shift = false)
{
    BYTE keys[256];
    GetKeyboardState(keys);
    // GetKeyState reports a pressed key through the high bit, which makes its result negative;
    // that is the sign shift_down tests.
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    // The message is sent straight to the focused window and does not pass TranslateMessage, so
    // the key arrives without the WM_CHAR that typing would add. WM_KEYDOWN has been handled when
    // the call returns.
    SendMessageW(GetFocus(), WM_KEYDOWN, key, 1);
    // Shift is released again, or the next Tab would run backwards.
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    pump_messages();
}

// The window's position in its native parent's client area.
RECT rect_in_parent(HWND window)
{
    RECT r{};
    GetWindowRect(window, &r);
    // The rectangle is passed as two points, so both corners move from screen to parent
    // coordinates in one call.
    MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void expect_at(HWND window, int x, int y, int w, int h, const char* what)
{
    const RECT r = rect_in_parent(window);
    EXPECT_EQ(r.left, x) << what;
    EXPECT_EQ(r.top, y) << what;
    EXPECT_EQ(r.right - r.left, w) << what;
    EXPECT_EQ(r.bottom - r.top, h) << what;
}

// What the screen shows of `window`, as a 32-bit BMP file.
void save_screenshot(HWND window, const char* path)
{
    RECT r{};
    GetWindowRect(window, &r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    // Copied from the screen and not from the window's own DC, so another window lying on top
    // would appear in the picture.
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a device context, so it is taken out
    // first.
    SelectObject(memory, previous);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = w;
    // A positive height means rows from bottom to top, the usual order in a BMP file, so the
    // pixels can be written as they come.
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    // With 4 bytes per pixel each row already ends on a 4-byte boundary and needs no padding: a
    // width of 210 gives 840 bytes.
    std::vector<char> pixels(static_cast<std::size_t>(w) * h * 4);
    GetDIBits(memory, bitmap, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // The pixels follow the two headers directly, since a 32-bit BI_RGB image has no colour table.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
}

// Column: comment field, spring, panel {row: label, spring, combo box}, spring,
// row {two buttons}, progress bar, exit button. Every size is fixed but the combo box's field,
// which the system measures.
class ToolkitWindow : public ::testing::Test {
protected:
    // The order matters: the native window must exist before the controls that take it as their
    // parent, and the content must be complete before the tab chain is rebuilt and the window is
    // sized to it.
    void SetUp() override
    {
        ASSERT_TRUE(register_window_class());
        font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        window = std::make_shared<TestWindow>();
        window->width = 400;
        window->height = 500;
        MyWindow* holder = window.get();
        // The address of the local holder is enough, because the window procedure reads the
        // creation parameter at WM_NCCREATE, before CreateWindowExW returns.
        HWND hwnd = CreateWindowExW(0, kWindowClassName, L"toolkit", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS, 30, 30,
                                    400, 500, nullptr, nullptr, GetModuleHandleW(nullptr), &holder);
        ASSERT_NE(hwnd, nullptr);
        ASSERT_TRUE(window->attached);
        window->hwnd = hwnd;
        build_content();
        window->rebuild_tab_chain();
        // Set only now, after the content exists, so that resize takes both sizes from the
        // content's minimums and the 400 by 500 passed in has no effect on the result.
        window->fixed_width = true;
        window->fixed_height = true;
        window->resize(window->width, window->height);
        SetForegroundWindow(hwnd);
        pump_messages();
    }

    void build_content()
    {
        edit = std::make_shared<MyEdit>();
        edit->text = L"Комментарий к прошивке";
        edit->create(*window, font, 200, 60);

        panel = std::make_shared<MyPanel>();
        panel->draw_frame = true;
        panel->width_mode = 1;
        panel->height_mode = 1;
        panel->create(*window, font);
        label = std::make_shared<MyLabel>();
        label->text = L"COM-порт";
        label->create_centred(*panel, font, 60, 20);
        combo = std::make_shared<MyComboBox>();
        combo->create(*panel, font, 80, 150);
        // Three items make the indexes 0 to 2 valid, which the selection test uses.
        for (const wchar_t* item : {L"COM1", L"COM3", L"COM7"})
            SendMessageW(combo->hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        auto gap = std::make_shared<MyHorizontalSpring>();
        gap->width_mode = 1;
        // The minimum lets the row shrink to 10 + 60 + 5 + 80 = 155; the 200 wide column stretches
        // the panel, so the spring ends up at 50.
        gap->minimum_width = 5;
        gap->has_min_width = true;
        auto settings = std::make_shared<HorisontalComposier>();
        settings->add_children({label, gap, combo});
        panel->set_content(settings);

        button_get = make_button(L"Опросить", 90);
        button_start = make_button(L"СТАРТ", 90);
        auto buttons = std::make_shared<HorisontalComposier>();
        buttons->add_children({button_get, button_start});
        bar = std::make_shared<MyProgresBar>();
        bar->create(*window, font, 200, 10);
        button_exit = make_button(L"Выход", 80);

        auto column = std::make_shared<VerticalComposier>();
        // The column becomes the content while it is still empty; SetUp rebuilds the tab chain
        // once the children below are in place.
        window->set_content(column);
        column->add_children({edit, make_vertical_spring(), panel, make_vertical_spring(), buttons, bar, button_exit});
    }

    std::shared_ptr<MyButton> make_button(const wchar_t* caption, std::uint32_t w)
    {
        auto button = std::make_shared<MyButton>(caption);
        button->width = w;
        button->height = 25;
        // The parent is set before create; apply_placement, update_window_rect and set_visible
        // read it to convert coordinates and repaint.
        button->parent_hwnd = window->child_parent_hwnd();
        button->create(true, window->hwnd, font, true);
        return button;
    }

    void focus(const std::shared_ptr<WindowObject>& obj)
    {
        // A real focus change: the WM_SETFOCUS it sends passes through the control's subclass
        // procedure, so the window also remembers the control.
        SetFocus(obj->hwnd);
        pump_messages();
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(GetFocus(), obj->hwnd);
    }

    HFONT font = nullptr;
    std::shared_ptr<TestWindow> window;
    std::shared_ptr<MyEdit> edit;
    std::shared_ptr<MyPanel> panel;
    std::shared_ptr<MyLabel> label;
    std::shared_ptr<MyComboBox> combo;
    std::shared_ptr<MyButton> button_get;
    std::shared_ptr<MyButton> button_start;
    std::shared_ptr<MyProgresBar> bar;
    std::shared_ptr<MyButton> button_exit;
};

TEST_F(ToolkitWindow, ControlsSitAtTheComputedPositions)
{
    // The field's height depends on the system font, so the vertical positions are derived from it
    // and not written as numbers.
    const int field = static_cast<int>(combo->field_height);
    ASSERT_GT(field, 0);
    ASSERT_LT(field, 150) << "the closed field, not the dropped list";
    const int line = std::max(20, field);  // tallest child of the settings row
    const int panel_h = line + 10 + 2;     // row margins, top inset
    // Top margin, comment field, spring at its minimum 5, panel, second spring. For a field of 24
    // the panel is 24 + 10 + 2 = 36 high and the button row begins at 111.
    const int below_panel = 5 + 60 + 5 + panel_h + 5;

    expect_at(edit->hwnd, 5, 5, 200, 60, "comment field");
    expect_at(panel->hwnd, 5, 70, 200, panel_h, "panel");
    // Inside the panel: 2 below its top, row margins 5; the spring takes the width left over.
    expect_at(label->hwnd, 5, 2 + 5 + (line - 20) / 2, 60, 20, "label");
    // The coordinates are relative to the panel. Its row has 200 - 10 = 190 inside; label 60 and
    // combo box 80 leave 50 for the spring.
    expect_at(combo->hwnd, 5 + 60 + 50, 2 + 5 + (line - field) / 2, 80, field, "combo box");
    // The button row begins at 5 and adds its own margin of 5. With buttons of 25 it is 35 high,
    // so the bar follows at + 35 and the exit button, after the bar's 10, at + 45.
    expect_at(button_get->hwnd, 10, below_panel + 5, 90, 25, "first button");
    expect_at(button_start->hwnd, 100, below_panel + 5, 90, 25, "second button");
    expect_at(bar->hwnd, 5, below_panel + 35, 200, 10, "progress bar");
    expect_at(button_exit->hwnd, 5 + (200 - 80) / 2, below_panel + 45, 80, 25, "exit button");
    EXPECT_TRUE(IsWindowVisible(bar->hwnd)) << "the bar is shown once placed";

    RECT client{};
    GetClientRect(window->hwnd, &client);
    // The widest child, 200, plus two margins of 5. The popup style used here has no frame, so the
    // outer size set by resize equals the client size.
    EXPECT_EQ(client.right, 210);
    EXPECT_EQ(client.bottom, below_panel + 45 + 25 + 5);

    // Painting is forced before the picture is taken, since the copy shows only what has already
    // reached the screen.
    RedrawWindow(window->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    pump_messages();
    save_screenshot(window->hwnd, "toolkit_window.bmp");
}

TEST_F(ToolkitWindow, FixedSizeWindowReturnsToItsContentSize)
{
    RECT before{};
    GetClientRect(window->hwnd, &before);
    // The foreign size causes a WM_SIZE, which TestWindow passes to resize; as both axes are
    // fixed, that sets the window back to the content's minimums.
    SetWindowPos(window->hwnd, nullptr, 0, 0, 333, 444, SWP_NOMOVE | SWP_NOZORDER);
    pump_messages();
    RECT after{};
    GetClientRect(window->hwnd, &after);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);
    EXPECT_EQ(static_cast<std::uint32_t>(after.right), window->content->min_width());
}

TEST_F(ToolkitWindow, TabAndShiftTabVisitFocusableControlsAndWrapAround)
{
    focus(button_get);
    // The chain is combo box, first button, second button, exit button: the panel comes before the
    // button row in the column. Starting at the first button, the third Tab crosses the end and
    // lands on the combo box.
    const std::vector<HWND> forward{button_start->hwnd, button_exit->hwnd, combo->hwnd, button_get->hwnd};
    for (HWND expected : forward) {
        press_key(VK_TAB);
        EXPECT_EQ(GetFocus(), expected);
    }
    // The same chain in reverse, so the wrap from the first stop to the last comes on the second
    // key.
    const std::vector<HWND> backward{combo->hwnd, button_exit->hwnd, button_start->hwnd, button_get->hwnd};
    for (HWND expected : backward) {
        press_key(VK_TAB, true);
        EXPECT_EQ(GetFocus(), expected);
    }
}

TEST_F(ToolkitWindow, TabPassesOverHiddenAndDisabledControls)
{
    // Two different reasons to be passed over: one button is disabled, the other hidden. Either
    // makes can_focus_now false, and the two stand side by side in the chain, so one Tab must skip
    // both.
    button_get->set_parent_enabled(false);
    button_start->set_visible(false);
    focus(combo);
    press_key(VK_TAB);
    EXPECT_EQ(GetFocus(), button_exit->hwnd);
    press_key(VK_TAB);
    EXPECT_EQ(GetFocus(), combo->hwnd) << "wraps round, past the comment field that is no tab stop";
    press_key(VK_TAB, true);
    EXPECT_EQ(GetFocus(), button_exit->hwnd);
}

TEST_F(ToolkitWindow, FocusMovesOnWhenTheFocusedControlGoesAway)
{
    struct Case {
        const char* what;
        std::function<void(WindowObject&)> take_away;
    };
    // Each entry clears a different condition of can_focus_now: visible, in_view or enabled.
    const std::vector<Case> cases{
        {"set_visible(false)", [](WindowObject& o) { o.set_visible(false); }},
        {"hide()", [](WindowObject& o) { o.hide(); }},
        {"disabled", [](WindowObject& o) { o.set_parent_enabled(false); }},
    };
    for (const Case& c : cases) {
        focus(button_start);
        c.take_away(*button_start);
        pump_messages();
        // The exit button follows the second button in the chain, so the focus moves forward and
        // is not lost to the window.
        EXPECT_EQ(GetFocus(), button_exit->hwnd) << c.what;
        button_start->set_parent_enabled(true);
        button_start->set_visible(true);
        // Undoes hide(): in_view is set only by a new placement, and set_visible(true) returns
        // early there because visible was still true. The two calls above undo the other cases.
        window->resize(window->width, window->height);
    }
}

TEST_F(ToolkitWindow, ActivationRestoresTheRememberedFocus)
{
    // The memory is emptied and the focus put on the window itself, so the activation message has
    // neither a remembered nor a focused control to go by.
    window->focused.reset();
    SetFocus(window->hwnd);
    SendMessageW(window->hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(GetFocus(), combo->hwnd) << "with nothing remembered the first focusable control";

    focus(button_start);
    SetFocus(window->hwnd);
    SendMessageW(window->hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(GetFocus(), button_start->hwnd);

    SetFocus(window->hwnd);
    // The button is hidden while the window itself has the focus, so the replacement has to be
    // chosen at activation. WA_CLICKACTIVE checks that activation by mouse restores the focus like
    // WA_ACTIVE.
    button_start->set_visible(false);
    SendMessageW(window->hwnd, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    EXPECT_EQ(GetFocus(), button_exit->hwnd) << "the remembered control cannot take it: the next one does";
}

TEST_F(ToolkitWindow, ShownAgainAControlKeepsItsPlace)
{
    // Regression: showing again moved the window to `window_rect`, which is kept in the top
    // window's coordinates, so a control inside the panel jumped by the panel's offset.
    for (const auto& control : std::vector<std::shared_ptr<WindowObject>>{combo, button_exit}) {
        // The combo box has the panel as its native parent and the exit button the window, so the
        // loop covers both coordinate systems. Showing again must leave the position to the native
        // window, which still has it.
        const RECT placed = rect_in_parent(control->hwnd);
        control->set_visible(false);
        EXPECT_FALSE(IsWindowVisible(control->hwnd));
        control->set_visible(true);
        EXPECT_TRUE(IsWindowVisible(control->hwnd));
        const RECT shown = rect_in_parent(control->hwnd);
        EXPECT_EQ(shown.left, placed.left);
        EXPECT_EQ(shown.top, placed.top);
        EXPECT_EQ(shown.right, placed.right);
    }
}

TEST_F(ToolkitWindow, EnterInTheComboItemWindowReachesTheEnterCallback)
{
    // Wine reports no item window for a drop-down list, so an edit field stands in for one.
    HWND item = CreateWindowExW(0, L"Edit", L"", WS_CHILD, 0, 0, 10, 10, panel->hwnd, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    combo->item_hwnd = item;
    // subclass_window puts the combo box into the item's user data, where combo_item_proc looks it
    // up. The returned procedure must be stored, as pass_on needs it to reach the edit field.
    combo->item_prev_proc = subclass_window(item, combo_item_proc, combo.get());
    std::vector<MyComboBox*> entered;
    combo->enter_callback = [&](MyComboBox* box) { entered.push_back(box); };
    // The letter must not trigger the callback but must arrive in the field; Return triggers it
    // once and, though passed on as well, adds no text to a single-line field.
    SendMessageW(item, WM_CHAR, 'a', 0);
    SendMessageW(item, WM_CHAR, VK_RETURN, 0);
    EXPECT_EQ(entered, std::vector<MyComboBox*>{combo.get()});
    wchar_t text[8] = {};
    GetWindowTextW(item, text, 8);
    EXPECT_STREQ(text, L"a") << "other characters pass on to the item window";
}

TEST_F(ToolkitWindow, EnterOnAFocusedButtonClicksItOnce)
{
    std::vector<unsigned> codes;
    // The click travels from button_proc through BM_CLICK to the native button, which reports
    // BN_CLICKED to its parent by WM_COMMAND; the handler is found by control number.
    window->on_command(static_cast<unsigned>(button_get->control_id),
                       [&](unsigned code, std::intptr_t) { codes.push_back(code); });
    focus(button_get);
    press_key(VK_RETURN);
    // Exactly one code is expected: button_proc returns after sending BM_CLICK and does not pass
    // the key on.
    EXPECT_EQ(codes, std::vector<unsigned>{BN_CLICKED});
}

TEST_F(ToolkitWindow, CommandHandlerRegisteredTwiceKeepsOnlyTheSecond)
{
    int first = 0;
    int second = 0;
    const auto id = static_cast<unsigned>(button_start->control_id);
    window->on_command(id, [&](unsigned, std::intptr_t) { ++first; });
    // Registering for the same number replaces the earlier handler, so callers cannot chain two
    // handlers for one control this way.
    window->on_command(id, [&](unsigned, std::intptr_t) { ++second; });
    SendMessageW(button_start->hwnd, BM_CLICK, 0, 0);
    pump_messages();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(ToolkitWindow, ComboSelectionCallbackRunsBeforeTheSelectionChanges)
{
    // Sets a known starting selection before the callback is installed, so this change is not
    // among the recorded calls.
    SendMessageW(combo->hwnd, CB_SETCURSEL, 0, 0);
    std::vector<std::pair<int, LRESULT>> calls;  // requested index, selection at that moment
    combo->select_callback = [&](MyComboBox* box, int index) {
        // combo_proc runs the callback before it passes CB_SETCURSEL on, so a query from inside
        // still returns the old index 0 while the argument is already 2.
        calls.emplace_back(index, SendMessageW(box->hwnd, CB_GETCURSEL, 0, 0));
    };
    SendMessageW(combo->hwnd, CB_SETCURSEL, 2, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 2);
    EXPECT_EQ(calls[0].second, 0);
    EXPECT_EQ(SendMessageW(combo->hwnd, CB_GETCURSEL, 0, 0), 2);
}

TEST_F(ToolkitWindow, ControlsInsideThePanelReportToThePanelsHandlers)
{
    int on_panel = 0;
    int on_window = 0;
    const auto id = static_cast<unsigned>(combo->control_id);
    panel->on_command(id, [&](unsigned code, std::intptr_t) { on_panel += code == CBN_SELCHANGE; });
    // The same number is registered on the window too, so the test would notice a notification
    // that went on past the panel.
    window->on_command(id, [&](unsigned, std::intptr_t) { ++on_window; });
    SendMessageW(panel->hwnd, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo->hwnd));
    EXPECT_EQ(on_panel, 1);
    EXPECT_EQ(on_window, 0);
}

TEST_F(ToolkitWindow, NotifyAndColourHandlersAnswerForTheirControl)
{
    std::vector<unsigned> codes;
    // Handlers are looked up by the control number in the header, so the second notification, from
    // the exit button, must not add a code.
    window->on_notify(static_cast<unsigned>(button_get->control_id),
                      [&](unsigned code, NMHDR*) { codes.push_back(code); });
    NMHDR header{button_get->hwnd, static_cast<UINT_PTR>(button_get->control_id), NM_CLICK};
    SendMessageW(window->hwnd, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
    NMHDR other{button_exit->hwnd, static_cast<UINT_PTR>(button_exit->control_id), NM_CLICK};
    SendMessageW(window->hwnd, WM_NOTIFY, other.idFrom, reinterpret_cast<LPARAM>(&other));
    EXPECT_EQ(codes, std::vector<unsigned>{static_cast<unsigned>(NM_CLICK)});

    // A system colour brush belongs to Windows and is not to be deleted, so the test frees only
    // the device context.
    HBRUSH brush = GetSysColorBrush(COLOR_GRAYTEXT);
    // Colour handlers are keyed by window handle, not by control number. The brush they return
    // becomes the result of the message; the edit field, which has no handler, gets 0.
    window->on_ctl_color(label->hwnd, [&](HDC) { return brush; });
    HDC dc = GetDC(window->hwnd);
    EXPECT_EQ(SendMessageW(window->hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                           reinterpret_cast<LPARAM>(label->hwnd)),
              reinterpret_cast<LRESULT>(brush));
    EXPECT_EQ(SendMessageW(window->hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                           reinterpret_cast<LPARAM>(edit->hwnd)),
              0);
    ReleaseDC(window->hwnd, dc);
}

TEST_F(ToolkitWindow, CreatingALabelTwiceMakesOneWindow)
{
    HWND first = label->hwnd;
    // The label already has a window, so the second call must leave the handle alone. Searching
    // for a Static control after the first one proves that no second window was left in the panel.
    label->create(*panel, font, 20, 0);
    EXPECT_EQ(label->hwnd, first);
    HWND statics = FindWindowExW(panel->hwnd, nullptr, L"Static", nullptr);
    EXPECT_EQ(statics, first);
    EXPECT_EQ(FindWindowExW(panel->hwnd, statics, L"Static", nullptr), nullptr);
}

TEST_F(ToolkitWindow, ProgressRangeIsPostedWithTheMessageThatFitsIt)
{
    // 65535 is the largest limit that fits the 16-bit halves of PBM_SETRANGE; 65536 would be cut
    // to 0 there and needs PBM_SETRANGE32.
    for (std::uint32_t max : {0u, 65535u, 65536u}) {
        // A marker value, sent and therefore effective at once: reading 7 after set_range shows
        // that the new range is still waiting in the queue.
        SendMessageW(bar->hwnd, PBM_SETRANGE32, 0, 7);
        bar->set_range(max);
        EXPECT_EQ(SendMessageW(bar->hwnd, PBM_GETRANGE, FALSE, 0), 7) << "posted, not sent: " << max;
        pump_messages();
        EXPECT_EQ(static_cast<std::uint32_t>(SendMessageW(bar->hwnd, PBM_GETRANGE, FALSE, 0)), max);
        EXPECT_EQ(bar->range_max, max);
    }
}

// Window-less: the box rules only read the objects' fields.

std::shared_ptr<MyButton> loose_button() { return std::make_shared<MyButton>(); }

std::vector<CommonObject*> chain_of(MyBaseGroupBox& box)
{
    std::vector<CommonObject*> order;
    // The limit of 10 ends the walk if the chain has closed into a loop, so such an error shows as
    // a wrong list and not as a hang.
    for (auto obj = box.tab_head.lock(); obj && order.size() < 10; obj = obj->tab_next.lock())
        order.push_back(obj.get());
    return order;
}

TEST(FocusChain, RebuildLinksInLayoutOrderAndIsStable)
{
    auto box = std::make_shared<MyPanel>();
    auto a = loose_button();
    auto b = loose_button();
    auto c = loose_button();
    auto column = std::make_shared<VerticalComposier>();
    column->add_children({a, b, c});
    box->set_content(column);
    EXPECT_EQ(chain_of(*box), (std::vector<CommonObject*>{a.get(), b.get(), c.get()}));
    // Linking again over an unchanged tree must give the same chain, without repeated entries.
    box->rebuild_tab_chain();
    box->set_content(column);
    EXPECT_EQ(chain_of(*box), (std::vector<CommonObject*>{a.get(), b.get(), c.get()}));
    EXPECT_EQ(c->tab_prev.lock(), b);
}

TEST(FocusChain, ReorderedTreeDoesNotCloseALoop)
{
    // Regression: a child moved before an object already linked made the rebuild link the
    // chain's head after its end, and Tab ran round the loop for ever.
    auto box = std::make_shared<MyPanel>();
    auto a = loose_button();
    auto b = loose_button();
    auto column = std::make_shared<VerticalComposier>();
    column->add_children({a, b});
    box->set_content(column);
    column->remove_all_children();
    column->add_children({b, a});
    box->rebuild_tab_chain();
    // Objects that are already linked keep their order, so the chain stays a, b although the tree
    // now lists b first. What matters is that it ends after b and that the head has no
    // predecessor.
    EXPECT_EQ(chain_of(*box), (std::vector<CommonObject*>{a.get(), b.get()}));
    EXPECT_TRUE(a->tab_prev.expired());
}

TEST(FocusChain, DestroyedObjectsAreUnlinked)
{
    auto box = std::make_shared<MyPanel>();
    auto a = loose_button();
    auto b = loose_button();
    auto c = loose_button();
    auto d = loose_button();
    auto column = std::make_shared<VerticalComposier>();
    column->add_children({a, b, c, d});
    box->set_content(column);

    // The column shares ownership of the button, so it has to let go first; the reset then drops
    // the last reference and the destructor unlinks the object.
    column->remove_child(a);
    a.reset();
    EXPECT_EQ(box->tab_head.lock(), b) << "the head moves to the second";
    column->remove_child(c);
    c.reset();
    // Removing from the middle has to join both neighbours: b leads to d, and d points back to b.
    EXPECT_EQ(chain_of(*box), (std::vector<CommonObject*>{b.get(), d.get()}));
    EXPECT_EQ(d->tab_prev.lock(), b);
}

TEST(PanelMeasurement, FrameGapIsAddedOnlyWhereTheMarginsAreSmaller)
{
    struct Case {
        std::uint32_t margin;
        std::uint32_t extra_width;
        std::uint32_t extra_height;  // including the top inset 2
    };
    // Margins of 5 already exceed the frame gap of 2, so only the top inset is added. Margins of 0
    // get 2 on the left and right, 4 in width, and in height the inset plus 2 at the bottom, also
    // 4.
    for (const Case& c : {Case{5, 0, 2}, Case{0, 4, 4}}) {
        auto panel = std::make_shared<MyPanel>();
        panel->width_mode = 1;
        panel->height_mode = 1;
        auto row = std::make_shared<HorisontalComposier>();
        auto leaf = std::make_shared<MyLabel>();
        leaf->width = 50;
        leaf->height = 20;
        row->add_children({leaf});
        row->margin_left = row->margin_right = row->margin_top = row->margin_bottom = c.margin;
        // The margins were changed directly after add_children had measured the row, so the old
        // minimums must be dropped before the panel reads them.
        row->invalidate_all();
        panel->set_content(row);
        EXPECT_EQ(panel->min_width(), row->min_width() + c.extra_width) << "margins " << c.margin;
        EXPECT_EQ(panel->min_height(), row->min_height() + c.extra_height) << "margins " << c.margin;
        std::uint32_t share = 0;
        EXPECT_EQ(panel->take_width_share(share), panel->min_width());

        panel->place(0, 0, 0, 0, ClipRect{0, 0, 500, 500, true});
        // For margins of 5 the leaf sits at 5, 7; for margins of 0 the gap moves it to 2, 2.
        EXPECT_EQ(leaf->x, static_cast<std::int32_t>(std::max(c.margin, 2u)));
        EXPECT_EQ(leaf->y, static_cast<std::int32_t>(2 + c.margin)) << "top margin stays, below the inset";
        // The substitute margins may be in force only while the panel works; left on, they would
        // change what the row reports about itself.
        EXPECT_FALSE(row->use_alt_margins);
    }
}

TEST(PanelPlacement, OutOfViewPanelHidesItsContent)
{
    auto panel = std::make_shared<MyPanel>();
    panel->width_mode = 1;
    panel->height_mode = 1;
    auto row = std::make_shared<HorisontalComposier>();
    auto leaf = std::make_shared<MyLabel>();
    row->add_children({leaf});
    panel->set_content(row);
    panel->place(0, 0, 100, 50, ClipRect{0, 0, 500, 500, true});
    EXPECT_TRUE(panel->content_clip.valid);
    EXPECT_TRUE(leaf->in_view);
    // The corner at 600 lies past the clip's right edge of 500. The panel then invalidates the
    // clip for its content, and since an invalid clip contains no point, the leaf goes out of view
    // too.
    panel->place(600, 0, 100, 50, ClipRect{0, 0, 500, 500, true});
    EXPECT_FALSE(panel->in_view);
    EXPECT_FALSE(panel->content_clip.valid);
    EXPECT_FALSE(leaf->in_view);
}

TEST(CacheInvalidation, ReachesTheRootThroughABox)
{
    auto root = std::make_shared<VerticalComposier>();
    auto panel = std::make_shared<MyPanel>();
    panel->width_mode = 1;
    panel->height_mode = 1;
    auto row = std::make_shared<HorisontalComposier>();
    auto leaf = std::make_shared<MyLabel>();
    leaf->width = 40;
    leaf->height = 10;
    row->add_children({leaf});
    panel->set_content(row);
    root->add_children({panel});
    // Fills the caches on the way up. The tens are the margins of the row and of the root; the
    // panel adds no width because the row's margins are wider than the frame gap.
    ASSERT_EQ(root->min_width(), 40u + 10 + 10);

    leaf->width = 90;
    // The change has to climb from the leaf through the row, across the panel to the root, though
    // the panel is a box and not a composer.
    leaf->invalidate_all();
    EXPECT_EQ(root->min_width(), 90u + 10 + 10);
}

TEST(ControlIdentifiers, WindowObjectsTakeTheSmallestFreeNumber)
{
    auto first = std::make_shared<MyLabel>();
    auto second = std::make_shared<MyLabel>();
    auto third = std::make_shared<MyLabel>();
    // The number is taken in the constructor and given back in the destructor, so this holds only
    // if no control from an earlier test is still alive.
    EXPECT_EQ(first->control_id, 1);
    EXPECT_EQ(second->control_id, 2);
    EXPECT_EQ(third->control_id, 3);
    second.reset();
    auto fourth = std::make_shared<MyLabel>();
    // The destroyed label's 2 is the smallest free number; with 1, 2 and 3 taken again, the fifth
    // label gets 4.
    EXPECT_EQ(fourth->control_id, 2);
    auto fifth = std::make_shared<MyLabel>();
    EXPECT_EQ(fifth->control_id, 4);
}

}  // namespace
}  // namespace MyWindowObject
