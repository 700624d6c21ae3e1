// Layout managers: rows and columns that own their children and place them side by side along
// their main axis, sharing out extra space by the children's stretch weights, and the spacer
// items (springs and a fixed separator) that fill gaps between children. Pure arithmetic over
// the objects' fields; no window is touched until `apply_placement`.
//
// Measurement contract: min_width()/min_height() of a composer is the space its children need
// plus its margins; along the main axis each child gets its minimum plus `per` times its weight,
// and the rounding rest goes to the child at which the unused space first drops below `per`.
#pragma once

#include "MyWindowObject/CommonObject.h"

#include <initializer_list>

namespace MyWindowObject {

// Owns the children in placement order and forwards the tree-wide operations to them.
class BaseComposier : public CommonObject {
public:
    BaseComposier();
    // Clears every child's `parent` before the list is released.
    ~BaseComposier() override;

    PtrList children;

    // Appends each object that is not yet a child (taking it from its previous composer), then
    // sets this composer's size to its new minimum.
    void add_children(const Ptr* list, std::uint32_t count);
    void add_children(std::initializer_list<Ptr> list);
    void remove_child(const Ptr& child) override;
    void remove_all_children();

    void collect_tab_stops(PtrList& out) override;
    void set_parent_enabled(bool on) override;
    void hide() override;
    void redraw() override;
    // Applies every child, with no short cut, and returns the AND of their results.
    bool apply_placement(bool update_now) override;

protected:
    void size_to_minimum();
};

enum class Axis {
    horizontal,
    vertical
};

// A single line of children along one axis, with margins. The row and the column are this class
// with the main axis fixed.
class SingleSizeComposier : public BaseComposier {
public:
    std::uint32_t margin_left = 5;
    std::uint32_t margin_right = 5;
    std::uint32_t margin_top = 5;
    std::uint32_t margin_bottom = 5;
    bool use_alt_margins = false;  // the second set, for one placement (the panel sets it)
    std::uint32_t alt_margin_left = 5;
    std::uint32_t alt_margin_right = 5;
    std::uint32_t alt_margin_top = 5;
    std::uint32_t alt_margin_bottom = 5;
    std::uint32_t fixed_width_value = 0;   // floor of the cross-axis minimum while the width is fixed
    std::uint32_t fixed_height_value = 0;  // the same for a fixed height

    void clear_margins();
    // Every margin of both sets to `margin` (the window scales its gaps with the display's DPI).
    void set_margins(std::uint32_t margin);

    std::uint32_t min_height() override;
    std::uint32_t min_width() override;
    std::uint32_t add_min_height(std::uint32_t acc) override;
    std::uint32_t add_min_width(std::uint32_t acc) override;
    std::uint32_t take_height_share(std::uint32_t& share) override;
    std::uint32_t take_width_share(std::uint32_t& share) override;
    void place(std::int32_t px, std::int32_t py, std::uint32_t w, std::uint32_t h, const ClipRect& clip) override;

protected:
    explicit SingleSizeComposier(Axis main);

private:
    struct Margins {
        std::uint32_t lead;   // left or top
        std::uint32_t trail;  // right or bottom
    };
    Margins margins(Axis a, bool alternative) const;
    std::uint32_t min_along(Axis a);
    std::uint32_t floored_min_along(Axis a);
    std::uint32_t take_share_along(Axis a, std::uint32_t& share);
    // Offset of a child with a fixed cross size inside the inner cross extent.
    std::uint32_t cross_offset(CommonObject& child, std::uint32_t inner) const;

    const Axis main_axis;
};

class HorisontalComposier : public SingleSizeComposier {
public:
    HorisontalComposier() : SingleSizeComposier(Axis::horizontal) {}
};

class VerticalComposier : public SingleSizeComposier {
public:
    VerticalComposier() : SingleSizeComposier(Axis::vertical) {}
};

// A gap without a window: nothing to show, hide, enable or focus.
class SpacerObject : public CommonObject {
public:
    bool apply_placement(bool) override { return true; }
};

// Stretchable gap in a column: takes the offered height, keeps its width.
class MyVerticalSpring : public SpacerObject {
public:
    std::uint32_t min_width() override { return 0; }
    void place(std::int32_t px, std::int32_t py, std::uint32_t w, std::uint32_t h, const ClipRect& clip) override;
};

// Stretchable gap in a row: takes the offered width, keeps its height.
class MyHorizontalSpring : public SpacerObject {
public:
    std::uint32_t min_height() override { return 0; }
    void place(std::int32_t px, std::int32_t py, std::uint32_t w, std::uint32_t h, const ClipRect& clip) override;
};

// Fixed-size gap: takes its position only; the builder sets its size.
class VerticalSeparator : public SpacerObject {
public:
    void place(std::int32_t px, std::int32_t py, std::uint32_t w, std::uint32_t h, const ClipRect& clip) override;
};

// A stretchable column gap of at least `min_height` pixels.
std::shared_ptr<MyVerticalSpring> make_vertical_spring(std::uint32_t min_height = 5);

}  // namespace MyWindowObject
