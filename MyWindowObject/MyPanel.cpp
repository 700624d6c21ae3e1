// The panel: its minimum size and placement around the content, its painting and its own
// dispatch of the notifications of the controls inside it.
#include "MyWindowObject/MyPanel.h"

#include "MyWindowObject/Composiers.h"

#include <algorithm>

namespace MyWindowObject {

namespace {

// Below this margin the content would touch the etched frame.
constexpr std::uint32_t kFrameGap = 2;

// A margin of 0 asks for 2 more pixels, while a margin of 2 or 5 asks for none.
std::uint32_t gap_needed(std::uint32_t margin) { return margin < kFrameGap ? kFrameGap : 0; }

// Null both for an empty panel and for content of another type, so callers test the result before
// reading margins.
SingleSizeComposier* content_layout(const CommonObject::Ptr& content)
{
    return dynamic_cast<SingleSizeComposier*>(content.get());
}

}  // namespace

// Takes panel_proc off the window while the handler tables, hook and content it uses still exist.
MyPanel::~MyPanel() { unsubclass_window(hwnd, prev_proc); }

// Must run before the controls inside are created, because they take this panel's `hwnd` as their
// native parent.
void MyPanel::create(MyBaseGroupBox& box, HFONT font)
{
    if (created)
        return;
    created = true;
    parent_hwnd = box.child_parent_hwnd();
    window_shown = in_view;
    // SS_OWNERDRAW leaves the drawing to paint(), and WS_CLIPCHILDREN keeps its background fill
    // from covering the controls.
    hwnd =
        CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_GROUP | SS_OWNERDRAW, x, y,
                        static_cast<int>(width), static_cast<int>(height), box.hwnd,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    invalidate_all();
    prev_proc = subclass_window(hwnd, panel_proc, this);
}

// `floored` selects which of the content's two measurements is used. Content needing 100 by 50
// with zero margins gives a width of 100 + 2 + 2 = 104 and, with the default top_inset, a height
// of 50 + 2 + 2 = 54. A minimum_width of 120 would raise the width to 120.
std::uint32_t MyPanel::stretchable_min(Extent e, bool floored)
{
    const SingleSizeComposier* layout = content_layout(content);
    // Content that is not a composer has no margins of its own.
    const auto margin = [&](std::uint32_t SingleSizeComposier::*m) { return layout ? layout->*m : 0; };
    std::uint32_t need = 0;
    if (e == Extent::width) {
        if (content)
            need = floored ? content->add_min_width(0) : content->min_width();
        need += gap_needed(margin(&SingleSizeComposier::margin_left)) +
                gap_needed(margin(&SingleSizeComposier::margin_right));
        return has_min_width ? std::max(need, minimum_width) : need;
    }
    if (content)
        need = floored ? content->add_min_height(0) : content->min_height();
    // The top needs no gap of its own, since place() moves the content down by top_inset.
    need += gap_needed(margin(&SingleSizeComposier::margin_bottom)) + top_inset;
    return has_min_height ? std::max(need, minimum_height) : need;
}

std::uint32_t MyPanel::min_width()
{
    if (is_width_fixed())
        return width;
    // A fixed size bypasses the caches. The plain and the floored measurement have separate caches
    // because they can differ.
    return cached(min_width_cache, [&] { return stretchable_min(Extent::width, false); });
}

std::uint32_t MyPanel::min_height()
{
    if (is_height_fixed())
        return height;
    return cached(min_height_cache, [&] { return stretchable_min(Extent::height, false); });
}

std::uint32_t MyPanel::add_min_width(std::uint32_t acc)
{
    if (is_width_fixed())
        return acc + width;
    return acc + cached(floored_width_cache, [&] { return stretchable_min(Extent::width, true); });
}

std::uint32_t MyPanel::add_min_height(std::uint32_t acc)
{
    if (is_height_fixed())
        return acc + height;
    return acc + cached(floored_height_cache, [&] { return stretchable_min(Extent::height, true); });
}

std::uint32_t MyPanel::take_width_share(std::uint32_t& share)
{
    if (is_width_fixed())
        return width;
    // A stretchable panel takes the entire share and leaves zero for whoever is asked next: a need
    // of 104 with a share of 30 returns 134. A fixed panel leaves the share untouched.
    const std::uint32_t taken = add_min_width(share);
    share = 0;
    return taken;
}

std::uint32_t MyPanel::take_height_share(std::uint32_t& share)
{
    if (is_height_fixed())
        return height;
    const std::uint32_t taken = add_min_height(share);
    share = 0;
    return taken;
}

void MyPanel::place(std::int32_t px, std::int32_t py, std::uint32_t w, std::uint32_t h, const ClipRect& clip)
{
    x = px;
    y = py;
    std::uint32_t mw = min_width();
    std::uint32_t mh = min_height();
    // A stretchable panel takes the offered size but does not go below its minimum: offered 80
    // with a minimum of 104, it becomes 104. A fixed one ignores the offer.
    if (!is_width_fixed())
        mw = std::max(mw, w);
    if (!is_height_fixed())
        mh = std::max(mh, h);
    content_width = mw;
    // The sizes are unsigned, so an inset larger than the panel must give 0 instead of wrapping to
    // a huge height.
    content_height = mh > top_inset ? mh - top_inset : 0;
    if (!is_width_fixed())
        width = mw;
    if (!is_height_fixed())
        height = mh;
    // Only the top left corner decides whether the panel counts as in view.
    in_view = clip.contains(px, py);
    // Expressed in the panel's own coordinates, since the controls are its native children. The
    // default rectangle of a hidden panel is not valid, which carries that state down to the
    // content.
    content_clip = in_view && visible
                       ? ClipRect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), true}
                       : ClipRect{};
    if (!content)
        return;

    // Margins below the frame gap are widened for this placement only.
    SingleSizeComposier* layout = content_layout(content);
    const bool widen = layout && (layout->margin_left < kFrameGap || layout->margin_right < kFrameGap ||
                                  layout->margin_bottom < kFrameGap);
    if (widen) {
        // Margins of 0 and 5 become 2 and 5. The top margin is copied as it is, because top_inset
        // already provides that distance.
        layout->alt_margin_left = std::max(layout->margin_left, kFrameGap);
        layout->alt_margin_right = std::max(layout->margin_right, kFrameGap);
        layout->alt_margin_top = layout->margin_top;
        layout->alt_margin_bottom = std::max(layout->margin_bottom, kFrameGap);
        layout->use_alt_margins = true;
    }
    content->place(0, static_cast<std::int32_t>(top_inset), content_width, content_height, content_clip);
    if (widen)
        layout->use_alt_margins = false;
}

bool MyPanel::apply_placement(bool update_now)
{
    // Both results are computed before they are combined; calling inside the && would skip the
    // content whenever the panel's own step returned false.
    const bool own = WindowObject::apply_placement(update_now);
    const bool inner = content ? content->apply_placement(update_now) : true;
    return own && inner;
}

void MyPanel::set_parent_enabled(bool on)
{
    WindowObject::set_parent_enabled(on);
    // The content receives the panel's own `enabled` as it stands after the base call, not `on`.
    if (content)
        content->set_parent_enabled(enabled);
}

bool MyPanel::paint()
{
    // Returning before BeginPaint leaves the update region untouched, so the previous procedure
    // can still process this WM_PAINT.
    if (!in_view || !visible)
        return false;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT area{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
    if (draw_frame)
        DrawEdge(dc, &area, EDGE_ETCHED, BF_RECT | BF_MIDDLE | BF_ADJUST);
    EndPaint(hwnd, &ps);
    if (content)
        content->redraw();
    return true;
}

// The handler tables come first, then the hook, then the previous procedure; a message stops at
// the first that handles it. Being noexcept, it ends the program if a handler throws.
LRESULT CALLBACK MyPanel::panel_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) noexcept
{
    auto* panel = object_of_window<MyPanel>(hwnd);
    if (!panel)
        return 0;
    switch (msg) {
    case WM_COMMAND:
        if (panel->dispatch_command(LOWORD(wparam), HIWORD(wparam), lparam))
            return 0;
        break;
    case WM_NOTIFY:
        if (panel->dispatch_notify(reinterpret_cast<NMHDR*>(lparam)))
            return 0;
        break;
    case WM_CTLCOLORSTATIC: {
        BrushHandle brush = nullptr;
        if (panel->dispatch_ctl_color(reinterpret_cast<HWND>(lparam), reinterpret_cast<HDC>(wparam), brush))
            return reinterpret_cast<LRESULT>(brush);
        break;
    }
    case WM_PAINT:
        if (panel->paint())
            return 0;
        break;
    default:
        break;
    }
    if (panel->message_hook) {
        // The copy lets the hook replace message_hook while it runs. It receives wparam and lparam
        // by reference, so its changes reach the previous procedure when it declines the message.
        auto hook = panel->message_hook;
        const auto [handled, result] = hook(panel, msg, wparam, lparam);
        if (handled)
            return result;
    }
    return pass_on(panel->prev_proc, hwnd, msg, wparam, lparam);
}

}  // namespace MyWindowObject
