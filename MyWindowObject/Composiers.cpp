// Rows, columns and spacers: measurement with cached minimums, the sharing of extra space by
// stretch weights, and cross-axis alignment.
#include "MyWindowObject/Composiers.h"

#include <algorithm>

namespace MyWindowObject {

namespace {

Axis other(Axis a) { return a == Axis::horizontal ? Axis::vertical : Axis::horizontal; }

// Returns a reference because place() also writes through it, to collapse an empty composer.
std::uint32_t& size_of(CommonObject& o, Axis a) { return a == Axis::horizontal ? o.width : o.height; }
bool fixed_along(const CommonObject& o, Axis a)
{
    return a == Axis::horizontal ? o.is_width_fixed() : o.is_height_fixed();
}
std::uint32_t min_of(CommonObject& o, Axis a) { return a == Axis::horizontal ? o.min_width() : o.min_height(); }
std::uint32_t add_min_of(CommonObject& o, Axis a, std::uint32_t acc)
{
    return a == Axis::horizontal ? o.add_min_width(acc) : o.add_min_height(acc);
}
std::uint32_t take_share_of(CommonObject& o, Axis a, std::uint32_t& share)
{
    return a == Axis::horizontal ? o.take_width_share(share) : o.take_height_share(share);
}
std::uint32_t weight_of(const CommonObject& o, Axis a)
{
    return a == Axis::horizontal ? o.width_weight() : o.height_weight();
}
CommonObject::CacheSlot min_slot(Axis a)
{
    return a == Axis::horizontal ? CommonObject::min_width_cache : CommonObject::min_height_cache;
}
CommonObject::CacheSlot floored_slot(Axis a)
{
    return a == Axis::horizontal ? CommonObject::floored_width_cache : CommonObject::floored_height_cache;
}

}  // namespace

BaseComposier::BaseComposier()
{
    // Mode 1 makes a new composer stretch in both axes, with weight 2 inside its parent.
    width_mode = 1;
    height_mode = 1;
}

BaseComposier::~BaseComposier()
{
    // A child may outlive the composer through another shared_ptr, and its destructor and focus
    // calls follow `parent`; without this reset they would reach a destroyed object.
    for (auto& child : children)
        child->parent = nullptr;
}

void BaseComposier::add_children(const Ptr* list, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const Ptr& child = list[i];
        // Besides preventing double entries, this skip keeps set_parent() from being called with
        // the parent the child already has, which would remove it from this list.
        if (std::find(children.begin(), children.end(), child) != children.end())
            continue;
        // The list takes its reference before set_parent() makes the previous composer give up its
        // own, so the child stays alive during the move. Entries must not be null.
        children.push_back(child);
        child->set_parent(this);
    }
    size_to_minimum();
}

void BaseComposier::add_children(std::initializer_list<Ptr> list)
{
    add_children(list.begin(), static_cast<std::uint32_t>(list.size()));
}

// Leaves `child->parent` alone: set_parent(), which calls this, overwrites it straight afterwards.
// The composer is resized even when the child was not found.
void BaseComposier::remove_child(const Ptr& child)
{
    auto found = std::find(children.begin(), children.end(), child);
    if (found != children.end()) {
        children.erase(found);
        children.shrink_to_fit();
    }
    size_to_minimum();
}

void BaseComposier::remove_all_children()
{
    for (auto& child : children)
        child->parent = nullptr;
    children.clear();
    size_to_minimum();
}

void BaseComposier::size_to_minimum()
{
    // Must come before the two measurements, which would otherwise return the old cached values.
    // Ancestors lose their caches too, but their `width` and `height` stay as they are.
    invalidate_all();
    height = min_height();
    width = min_width();
}

void BaseComposier::collect_tab_stops(PtrList& out)
{
    for (auto& child : children)
        child->collect_tab_stops(out);
}

void BaseComposier::set_parent_enabled(bool on)
{
    for (auto& child : children)
        child->set_parent_enabled(on);
}

void BaseComposier::hide()
{
    for (auto& child : children)
        child->hide();
}

void BaseComposier::redraw()
{
    for (auto& child : children)
        child->redraw();
}

bool BaseComposier::apply_placement(bool update_now)
{
    bool all = true;
    // The call stands to the left of `&&` on purpose: with `all` first, one failure would keep the
    // remaining children from being applied.
    for (auto& child : children)
        all = child->apply_placement(update_now) && all;
    return all;
}

SingleSizeComposier::SingleSizeComposier(Axis main) : main_axis(main) {}

SingleSizeComposier::Margins SingleSizeComposier::margins(Axis a, bool alternative) const
{
    if (a == Axis::horizontal)
        return alternative ? Margins{alt_margin_left, alt_margin_right} : Margins{margin_left, margin_right};
    return alternative ? Margins{alt_margin_top, alt_margin_bottom} : Margins{margin_top, margin_bottom};
}

void SingleSizeComposier::set_margins(std::uint32_t margin)
{
    margin_left = margin_right = margin_top = margin_bottom = margin;
    alt_margin_left = alt_margin_right = alt_margin_top = alt_margin_bottom = margin;
    // Drops the caches but leaves `width` and `height` as they were, whereas clear_margins() also
    // measures again.
    invalidate_width();
    invalidate_height();
}

void SingleSizeComposier::clear_margins()
{
    // Each axis is handled separately, so one without margins keeps its cache and size. The
    // alternative set is not touched. A column with margins of 5 and 5 around a 40 pixel child
    // goes from 50 to 40.
    if (margin_top != 0 || margin_bottom != 0) {
        invalidate_height();
        margin_top = margin_bottom = 0;
        height = min_height();
    }
    if (margin_left != 0 || margin_right != 0) {
        invalidate_width();
        margin_left = margin_right = 0;
        width = min_width();
    }
}

std::uint32_t SingleSizeComposier::min_along(Axis a)
{
    // Sums along the main axis and takes the largest child across it. A row with margins of 5 all
    // round and children of 30x20 and 50x25 measures 90 by 35; an empty one measures its margins,
    // 10 by 10. The alternative margins never enter here, so switching to them needs no
    // invalidation.
    return cached(min_slot(a), [&] {
        const Margins m = margins(a, false);
        const std::uint32_t sides = m.lead + m.trail;
        if (a == main_axis) {
            std::uint32_t sum = sides;
            for (auto& child : children)
                sum += min_of(*child, a);
            return sum;
        }
        std::uint32_t largest = sides;
        for (auto& child : children)
            largest = std::max(largest, min_of(*child, a) + sides);
        // The fixed value is compared with a total that already includes the margins, so it bounds
        // the outer size.
        if (fixed_along(*this, a))
            largest = std::max(largest, a == Axis::horizontal ? fixed_width_value : fixed_height_value);
        return largest;
    });
}

std::uint32_t SingleSizeComposier::floored_min_along(Axis a)
{
    // Differs from min_along() in asking children through add_min_of(), which lets nested
    // composers apply their own floors, and in applying this composer's floor. With 10 of margins,
    // 60 of children and a floor of 100 the result is 100 where min_along() may give 70, hence the
    // separate cache slot.
    return cached(floored_slot(a), [&] {
        const Margins m = margins(a, false);
        std::uint32_t b = m.lead + m.trail;
        for (auto& child : children)
            b = add_min_of(*child, a, b);
        const bool has_floor = a == Axis::horizontal ? has_min_width : has_min_height;
        const std::uint32_t floor = a == Axis::horizontal ? minimum_width : minimum_height;
        if (!fixed_along(*this, a) && has_floor)
            b = std::max(b, floor);
        return b;
    });
}

std::uint32_t SingleSizeComposier::take_share_along(Axis a, std::uint32_t& share)
{
    // `a` is the axis the caller shares out, which need not be this composer's main axis: a row
    // inside a column is asked for its height. Across its main axis a fixed composer answers with
    // its measured minimum, not its stored size.
    if (fixed_along(*this, a))
        return a == main_axis ? size_of(*this, a) : min_along(a);
    const std::uint32_t taken = share + (a == main_axis ? floored_min_along(a) : min_along(a));
    share = 0;
    return taken;
}

std::uint32_t SingleSizeComposier::min_height() { return min_along(Axis::vertical); }
std::uint32_t SingleSizeComposier::min_width() { return min_along(Axis::horizontal); }

std::uint32_t SingleSizeComposier::add_min_height(std::uint32_t acc)
{
    // Picks the same minimum that take_share_along() adds to the share of a stretchable composer,
    // so what a parent reserves in its first pass matches what it hands out in the second.
    return acc + (main_axis == Axis::vertical ? floored_min_along(Axis::vertical) : min_along(Axis::vertical));
}

std::uint32_t SingleSizeComposier::add_min_width(std::uint32_t acc)
{
    return acc + (main_axis == Axis::horizontal ? floored_min_along(Axis::horizontal) : min_along(Axis::horizontal));
}

std::uint32_t SingleSizeComposier::take_height_share(std::uint32_t& share)
{
    return take_share_along(Axis::vertical, share);
}

std::uint32_t SingleSizeComposier::take_width_share(std::uint32_t& share)
{
    return take_share_along(Axis::horizontal, share);
}

std::uint32_t SingleSizeComposier::cross_offset(CommonObject& child, std::uint32_t inner) const
{
    // A row aligns by what the child shows (a combo box by its closed field).
    const bool row = main_axis == Axis::horizontal;
    const std::uint32_t extent = row ? child.visual_height() : child.width;
    const std::uint32_t align = row ? child.cross_align_v : child.cross_align_h;
    // A child larger than the inner extent starts at the leading edge.
    const std::uint32_t slack = inner > extent ? inner - extent : 0;
    // An inner extent of 50 and a child of 20 leave 30 of slack: offset 0 for 1, 30 for 2, and 15
    // for any other value.
    switch (align) {
    case 1:
        return 0;
    case 2:
        return slack;
    default:
        return slack / 2;
    }
}

void SingleSizeComposier::place(std::int32_t px, std::int32_t py, std::uint32_t w, std::uint32_t h,
                                const ClipRect& clip)
{
    x = px;
    y = py;
    width = w;
    height = h;
    const Axis cross = other(main_axis);
    if (children.empty()) {
        // An empty row or column keeps its main size but has no thickness, so an empty row inside
        // a column takes up no height.
        size_of(*this, cross) = 0;
        return;
    }

    const bool horizontal = main_axis == Axis::horizontal;
    const std::uint32_t offered_main = horizontal ? w : h;
    const std::uint32_t offered_cross = horizontal ? h : w;
    // Narrower than its margins: the children keep the whole extent and start at the edge.
    auto inner_and_offset = [](std::uint32_t offered, Margins m) {
        // The comparison is strict: with margins of 5 and 5, an offer of 11 gives an inner extent
        // of 1 at offset 5, while an offer of 10 gives 10 at offset 0.
        if (offered > m.lead + m.trail)
            return std::pair<std::uint32_t, std::uint32_t>{offered - m.lead - m.trail, m.lead};
        return std::pair<std::uint32_t, std::uint32_t>{offered, 0};
    };
    const auto [inner_main, offset_main] = inner_and_offset(offered_main, margins(main_axis, use_alt_margins));
    const auto [inner_cross, offset_cross] = inner_and_offset(offered_cross, margins(cross, use_alt_margins));

    std::uint32_t total = 0;
    std::uint32_t need = 0;
    // This first pass must finish before any child is placed, because `per` depends on the weights
    // and minimums of the whole line.
    for (auto& child : children) {
        total += weight_of(*child, main_axis);
        need = add_min_of(*child, main_axis, need);
    }
    // The test prevents unsigned wrap-around. When space is short, stretchable children still get
    // their minimum and the line runs past the inner extent.
    const std::uint32_t extra = inner_main > need ? inner_main - need : 0;
    // A line of fixed children has a total of 0, which must not be divided by; `per` then goes
    // unused because their weights are 0.
    const std::uint32_t per = total > 1 ? extra / total : extra;
    std::uint32_t remaining = extra;

    std::int32_t along = (horizontal ? px : py) + static_cast<std::int32_t>(offset_main);
    const std::int32_t cross_start = (horizontal ? py : px) + static_cast<std::int32_t>(offset_cross);
    for (auto& child : children) {
        std::int32_t across = cross_start;
        if (fixed_along(*child, cross))
            across += static_cast<std::int32_t>(cross_offset(*child, inner_cross));

        const std::uint32_t allotted = per * weight_of(*child, main_axis);
        std::uint32_t share = allotted;
        std::uint32_t extent = take_share_of(*child, main_axis, share);
        // Extra space of 103 over weights 1 and 4 gives `per` 20. The first child gets 20 and
        // leaves 83; the second gets 80 and leaves 3, which is below 20 and is added to it. A
        // fixed child also gets here, since its allotment is 0, but subtracts nothing.
        if (share == 0) {
            remaining -= allotted;
            if (remaining < per) {
                extent += remaining;
                remaining = 0;
            }
        }
        if (horizontal)
            child->place(along, across, extent, inner_cross, clip);
        else
            child->place(across, along, inner_cross, extent, clip);
        // Read after place(), which may have settled on a size other than the offered extent, as a
        // fixed control or an empty composer does.
        along += static_cast<std::int32_t>(size_of(*child, main_axis));
    }
}

void MyVerticalSpring::place(std::int32_t px, std::int32_t py, std::uint32_t, std::uint32_t h, const ClipRect&)
{
    // The width keeps its built value, and min_width() reports 0, so a spring does not widen the
    // column that holds it.
    x = px;
    y = py;
    height = h;
}

void MyHorizontalSpring::place(std::int32_t px, std::int32_t py, std::uint32_t w, std::uint32_t, const ClipRect&)
{
    x = px;
    y = py;
    width = w;
}

void VerticalSeparator::place(std::int32_t px, std::int32_t py, std::uint32_t, std::uint32_t, const ClipRect&)
{
    // Both offered sizes are ignored, so the gap neither grows nor shrinks with the line.
    x = px;
    y = py;
}

std::shared_ptr<MyVerticalSpring> make_vertical_spring(std::uint32_t min_height)
{
    auto spring = std::make_shared<MyVerticalSpring>();
    // Mode 1 gives weight 2, so the spring competes with the stretchable children for extra space.
    // With the default minimum of 5 and a share of 20 it becomes 25 high.
    spring->height_mode = 1;
    spring->minimum_height = min_height;
    // Without this flag the minimum would count as 0 and the gap could close completely.
    spring->has_min_height = true;
    return spring;
}

}  // namespace MyWindowObject
