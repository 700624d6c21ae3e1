// Create operations and own behaviour of the five controls.
#include "MyWindowObject/Controls.h"

#include <commctrl.h>

namespace MyWindowObject {

namespace {

// Creates the native windows behind the five controls and ties them to their objects. A create
// operation settles size, font and style, then create_native makes the window; label, edit field
// and combo box share create_visible_child, while button and progress bar manage their own
// visibility state. Button, edit field and combo box finish by installing a subclass procedure and
// keeping the previous one in prev_proc, which their destructors hand back. A prev_proc that is
// still null tells the destructor that there is nothing to undo.
struct WindowClass {
    DWORD ex_style;
    const wchar_t* name;
    DWORD style;
};

// The window of `obj` at its position and size, identified by its control identifier.
HWND create_native(const WindowObject& obj, const WindowClass& cls, const std::wstring& text, HWND native_parent)
{
    // For a child window the menu argument carries the control identifier. WM_COMMAND and
    // WM_NOTIFY report the same number, which is the key the box's handler tables are searched by.
    return CreateWindowExW(cls.ex_style, cls.name, text.c_str(), cls.style, obj.x, obj.y, static_cast<int>(obj.width),
                           static_cast<int>(obj.height), native_parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(obj.control_id)), GetModuleHandleW(nullptr),
                           nullptr);
}

void set_font(HWND hwnd, HFONT font) { SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE); }

// The shared steps of a control created inside `parent`, visible from the start.
void create_visible_child(WindowObject& obj, MyBaseGroupBox& box, const WindowClass& cls, const std::wstring& text,
                          HFONT font)
{
    obj.created = true;
    obj.parent_hwnd = box.child_parent_hwnd();
    obj.window_shown = obj.in_view;
    obj.hwnd = create_native(obj, cls, text, box.hwnd);
    set_font(obj.hwnd, font);
    // The size may have been set just before creation, so minimums cached earlier no longer hold.
    obj.invalidate_all();
}

}  // namespace

// Measures the text as a single line. The font has to be selected first, because a fresh device
// context measures with its default font; the old object goes back before the release. Text 60
// pixels wide with an `extra` of 4 gives 64, and empty text gives just `extra`.
std::int32_t text_width(HWND window, const std::wstring& text, HFONT font, std::int32_t extra)
{
    HDC dc = GetDC(window);
    HGDIOBJ previous = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
    return extent.cx + extra;
}

void MyLabel::create(MyBaseGroupBox& box, HFONT label_font, std::uint32_t h, std::int32_t extra)
{
    if (created)
        return;
    width = static_cast<std::uint32_t>(text_width(box.hwnd, text, label_font, extra));
    height = h;
    create_window(box, label_font, WS_CHILD | WS_VISIBLE);
}

void MyLabel::create_centred(MyBaseGroupBox& box, HFONT label_font, std::uint32_t w, std::uint32_t h)
{
    if (created)
        return;
    width = w;
    height = h;
    create_window(box, label_font, WS_CHILD | WS_VISIBLE | SS_CENTER);
}

void MyLabel::create_window(MyBaseGroupBox& box, HFONT label_font, DWORD style)
{
    font = label_font;
    create_visible_child(*this, box, {0, L"Static", style}, text, font);
}

void MyLabel::set_text(const std::wstring& t)
{
    text = t;
    // Before creation the text is only stored; create_window passes it to the new window later.
    if (hwnd)
        SetWindowTextW(hwnd, text.c_str());
}

MyButton::~MyButton() { unsubclass_window(hwnd, prev_proc); }

void MyButton::create(bool with_tab_stop, HWND parent_window, HFONT button_font, bool shown)
{
    created = true;
    font = button_font;
    tab_stop = with_tab_stop;
    DWORD style = WS_CHILD | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER | BS_MULTILINE;
    if (shown)
        style |= WS_VISIBLE;
    if (tab_stop)
        style |= WS_TABSTOP;
    // The flags must agree with the style: a button made without WS_VISIBLE is recorded as neither
    // in view nor shown.
    if (shown) {
        window_shown = in_view;
    } else {
        in_view = false;
        window_shown = false;
    }
    hwnd = create_native(*this, {0, L"Button", style}, text, parent_window);
    set_font(hwnd, font);
    invalidate_all();
    prev_proc = subclass_window(hwnd, button_proc, this);
}

void MyButton::enable_changed(bool now_enabled)
{
    // Both bitmaps are required, since with one alone the button would keep the wrong picture
    // after the opposite change.
    if (bitmap_enabled && bitmap_disabled)
        SendMessageW(hwnd, BM_SETIMAGE, IMAGE_BITMAP,
                     reinterpret_cast<LPARAM>(now_enabled ? bitmap_enabled : bitmap_disabled));
}

MyEdit::~MyEdit() { unsubclass_window(hwnd, prev_proc); }

void MyEdit::create(MyBaseGroupBox& box, HFONT edit_font, std::uint32_t w, std::uint32_t h)
{
    if (created)
        return;
    font = edit_font;
    tab_stop = false;
    width = w;
    height = h;
    create_visible_child(
        *this, box, {WS_EX_CLIENTEDGE, L"Edit", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | ES_WANTRETURN},
        text, font);
    prev_proc = subclass_window(hwnd, edit_proc, this);
}

MyComboBox::~MyComboBox()
{
    // item_prev_proc stays null when the combo box had no separate item window, and
    // unsubclass_window then does nothing.
    unsubclass_window(item_hwnd, item_prev_proc);
    unsubclass_window(hwnd, prev_proc);
}

void MyComboBox::create(MyBaseGroupBox& box, HFONT combo_font, std::uint32_t w, std::uint32_t list_height)
{
    if (created)
        return;
    font = combo_font;
    tab_stop = true;
    width = w;
    height = list_height;
    create_visible_child(
        *this, box,
        {0, L"ComboBox", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_HASSTRINGS},
        std::wstring(), font);
    // The window was created with the dropped height, but its rectangle covers the closed field.
    // With a `list_height` of 200 and a rectangle from 10 to 33, field_height becomes 23.
    RECT closed{};
    GetWindowRect(hwnd, &closed);
    field_height = static_cast<std::uint32_t>(closed.bottom - closed.top);
    // Needed a second time: min_height() returns field_height, which was not yet known when
    // create_visible_child cleared the caches.
    invalidate_all();
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    // A drop-down list may report the combo box itself as its item window; subclassing it a
    // second time would run every rule twice (one Tab would move the focus two steps).
    if (GetComboBoxInfo(hwnd, &info) && info.hwndItem && info.hwndItem != hwnd) {
        item_hwnd = info.hwndItem;
        item_prev_proc = subclass_window(item_hwnd, combo_item_proc, this);
    }
    prev_proc = subclass_window(hwnd, combo_proc, this);
}

MyProgresBar::MyProgresBar() : caption(std::to_wstring(100) + L" %") {}

void MyProgresBar::create(MyBaseGroupBox& box, HFONT bar_font, std::uint32_t w, std::uint32_t h)
{
    if (created)
        return;
    created = true;
    tab_stop = false;
    width = w;
    height = h;
    parent_hwnd = box.child_parent_hwnd();
    // The style lacks WS_VISIBLE, so the state starts as hidden too; create_visible_child would
    // record the opposite for a bar in view.
    in_view = false;
    window_shown = false;
    hwnd = create_native(*this, {WS_EX_STATICEDGE | WS_EX_NOPARENTNOTIFY, PROGRESS_CLASSW, WS_CHILD | PBS_SMOOTH},
                         L"test text", box.hwnd);
    set_font(hwnd, bar_font);
    invalidate_all();
}

// Call it after create: the message needs the bar's window, and create does not send a range
// stored earlier.
void MyProgresBar::set_range(std::uint32_t max)
{
    range_min = 0;
    range_max = max;
    // PBM_SETRANGE packs both limits into 16-bit halves of lParam. 65535 still fits, but 70000
    // would arrive as 4464, so larger limits use the 32-bit message.
    if (max <= 0xFFFF)
        PostMessageW(hwnd, PBM_SETRANGE, 0, MAKELPARAM(0, max));
    else
        PostMessageW(hwnd, PBM_SETRANGE32, 0, static_cast<LPARAM>(max));
}

}  // namespace MyWindowObject
