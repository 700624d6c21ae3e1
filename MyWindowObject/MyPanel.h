// A framed child window that hosts its own content tree: it keeps the content at least 2 pixels
// from its frame (and `top_inset` from its top), paints the button-face background with an
// etched frame, and dispatches the notifications of the controls inside it to its own handler
// tables, since those controls are native children of the panel.
#pragma once

#include "MyWindowObject/MyWindow.h"

#include <functional>
#include <utility>

namespace MyWindowObject {

class MyPanel : public MyBaseGroupBox {
public:
    ~MyPanel() override;

    std::function<std::pair<bool, LRESULT>(MyPanel*, unsigned, WPARAM&, LPARAM&)> message_hook;
    WNDPROC prev_proc = nullptr;
    std::uint32_t content_width = 0;  // size given to the content at the last placement
    std::uint32_t content_height = 0;
    ClipRect content_clip;  // (0, 0, width, height) while in view and visible, else not valid
    bool draw_frame = false;
    std::uint32_t top_inset = 2;

    // Creates the panel window inside `parent` at `x`, `y`, `width`, `height`.
    void create(MyBaseGroupBox& box, HFONT font);

    std::uint32_t min_width() override;
    std::uint32_t min_height() override;
    std::uint32_t add_min_width(std::uint32_t acc) override;
    std::uint32_t add_min_height(std::uint32_t acc) override;
    std::uint32_t take_width_share(std::uint32_t& share) override;
    std::uint32_t take_height_share(std::uint32_t& share) override;
    void place(std::int32_t px, std::int32_t py, std::uint32_t w, std::uint32_t h, const ClipRect& clip) override;
    // The panel window first, so it is shown before its controls.
    bool apply_placement(bool update_now) override;
    void set_parent_enabled(bool on) override;

    static LRESULT CALLBACK panel_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept;

private:
    enum class Extent {
        width,
        height
    };
    // The content's need plus what the frame adds, floored by the panel's own minimum.
    std::uint32_t stretchable_min(Extent e, bool floored);
    bool paint();
};

}  // namespace MyWindowObject
