// The five standard controls the toolkit wraps: static text, push button, read-only edit field,
// drop-down list and progress bar. Each owns one native window of a fixed size; all but the
// label and the progress bar install a subclass procedure (MyWindow.h) so that Tab, Shift+Tab
// and Enter behave alike everywhere.
//
// Create contract: a create operation does nothing when `created` is set; otherwise it creates
// the window as a child of the enclosing box's window at `x`, `y`, with `control_id` as its
// identifier and `parent_hwnd` = the box's child_parent_hwnd(), sends WM_SETFONT and clears the
// cached sizes. The caller places the control afterwards.
#pragma once

#include "MyWindowObject/MyWindow.h"

#include <functional>
#include <string>
#include <utility>

namespace MyWindowObject {

// Width of `text` in `font` on a device context of `window`, plus `extra`.
std::int32_t text_width(HWND window, const std::wstring& text, HFONT font, std::int32_t extra);

class MyLabel : public WindowObject {
public:
    std::wstring text;
    HFONT font = nullptr;

    bool is_tab_stop() const override { return false; }
    // As wide as its text in `font` plus `extra`, left-aligned.
    void create(MyBaseGroupBox& box, HFONT font, std::uint32_t height, std::int32_t extra);
    // Of the given size, its text centred.
    void create_centred(MyBaseGroupBox& box, HFONT font, std::uint32_t width, std::uint32_t height);
    // Changes the text shown, not the width.
    void set_text(const std::wstring& t);

private:
    void create_window(MyBaseGroupBox& box, HFONT font, DWORD style);
};

class MyButton : public WindowObject {
public:
    explicit MyButton(std::wstring caption = {}) : text(std::move(caption)) {}
    ~MyButton() override;

    HFONT font = nullptr;
    std::wstring text;
    HBITMAP bitmap_enabled = nullptr;
    HBITMAP bitmap_disabled = nullptr;
    WNDPROC prev_proc = nullptr;

    // Uses the current `x`, `y`, `width`, `height`; the caller tests `created` and sets
    // `parent_hwnd` first. A button created invisible stays out of view until placed.
    void create(bool tab_stop, HWND parent_window, HFONT font, bool visible);
    void enable_changed(bool now_enabled) override;
};

class MyEdit : public WindowObject {
public:
    ~MyEdit() override;

    HFONT font = nullptr;
    // Sees every message but key-down and set-focus; (true, result) ends its processing.
    std::function<std::pair<bool, LRESULT>(MyEdit*, unsigned, WPARAM&, LPARAM&)> message_hook;
    WNDPROC prev_proc = nullptr;
    std::wstring text;

    // A read-only multi-line field; not reached by Tab.
    void create(MyBaseGroupBox& box, HFONT font, std::uint32_t width, std::uint32_t height);
};

class MyComboBox : public WindowObject {
public:
    ~MyComboBox() override;

    HWND item_hwnd = nullptr;  // the item window the system reports, when it is a window of its own
    HFONT font = nullptr;
    std::uint32_t field_height = 0;  // height of the closed box; `height` includes the list
    std::function<void(MyComboBox*)> enter_callback;
    // Called with the new index whenever CB_SETCURSEL reaches the window, before it takes effect.
    std::function<void(MyComboBox*, int)> select_callback;
    WNDPROC item_prev_proc = nullptr;
    WNDPROC prev_proc = nullptr;
    // Kept for the builder that fills the list and sizes the dropped list.
    std::uint32_t item_height = 0;
    std::uint32_t item_count = 0;
    std::uint32_t max_visible = 0;

    // `list_height` is the window's height with the list dropped.
    void create(MyBaseGroupBox& box, HFONT font, std::uint32_t width, std::uint32_t list_height);
    // A row measures and aligns the box by its closed field.
    std::uint32_t min_height() override { return field_height; }
    std::uint32_t visual_height() override { return field_height; }
};

class MyProgresBar : public WindowObject {
public:
    MyProgresBar();

    std::uint32_t range_min = 0;
    std::uint32_t range_max = 0;
    std::wstring caption;

    bool is_tab_stop() const override { return false; }
    // Created hidden; shown when placed and applied.
    void create(MyBaseGroupBox& box, HFONT font, std::uint32_t width, std::uint32_t height);
    // Posted, so the range takes effect when the message loop next runs.
    void set_range(std::uint32_t max);
};

}  // namespace MyWindowObject
