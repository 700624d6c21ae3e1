// The object tree every element of the toolkit belongs to: geometry and sizing policy, the links
// that join objects into a tree and into keyboard focus chains, cached minimum sizes with their
// upward invalidation, control identifiers, and WindowObject, the base of elements that own a
// native window.
//
// The layout side (measurement and `place`) reads only the fields of the objects, so this header
// includes no Windows header; a native window is an opaque handle here. WindowObject's window
// calls live in the Windows build only (WindowObject.cpp).
//
// Threads: everything here runs on the thread of the window message loop, except that worker
// threads read a WindowObject's `hwnd` (written once, before they start) and `enabled` flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct HWND__;  // what the Windows headers make HWND point to

namespace MyWindowObject {

using WindowHandle = HWND__*;

class MyBaseGroupBox;

// A rectangle handed down by placement; an object whose top-left corner lies outside it (or
// when it is not valid) is out of view. Both edges count as inside.
struct ClipRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool valid = false;

    bool contains(std::int32_t px, std::int32_t py) const
    {
        return valid && left <= px && px <= right && top <= py && py <= bottom;
    }
};

// Share of extra space a stretchable axis asks for. Mode 3 is the weak stretch.
std::uint32_t stretch_weight(std::uint32_t mode);

// Identifier of a native window among its siblings: the smallest number from 1 not in use.
std::int32_t allocate_control_id();
void release_control_id(std::int32_t id);

struct MeasureCache {
    bool valid = false;
    std::uint32_t value = 0;
};

class CommonObject : public std::enable_shared_from_this<CommonObject> {
public:
    using Ptr = std::shared_ptr<CommonObject>;
    using PtrList = std::vector<Ptr>;

    CommonObject() = default;
    CommonObject(const CommonObject&) = delete;
    CommonObject& operator=(const CommonObject&) = delete;
    // Unlinks the object from its focus chain; a box whose chain starts here moves its head on.
    virtual ~CommonObject();

    CommonObject* parent = nullptr;       // the composer whose child list holds this object
    MyBaseGroupBox* owner_box = nullptr;  // set only on the content root of a box
    std::int32_t x = 0;
    std::int32_t y = 0;
    // Mode 0 is a fixed size; 1 to 4 stretch with the weights of stretch_weight().
    std::uint32_t width = 0;
    std::uint32_t width_mode = 0;
    std::uint32_t minimum_width = 0;  // lower bound of a stretchable width, when has_min_width
    bool has_min_width = false;
    std::uint32_t height = 0;
    std::uint32_t height_mode = 0;
    std::uint32_t minimum_height = 0;
    bool has_min_height = false;
    std::wstring name;  // informative only ("button start"); nothing looks objects up by it

    enum CacheSlot {
        min_height_cache,
        min_width_cache,
        floored_height_cache,
        floored_width_cache,
        cache_slot_count
    };
    MeasureCache caches[cache_slot_count];

    std::weak_ptr<CommonObject> tab_prev;
    std::weak_ptr<CommonObject> tab_next;
    std::uint32_t cross_align_h = 0;  // in a column, fixed width: 0 centre, 1 left, 2 right
    std::uint32_t cross_align_v = 0;  // in a row, fixed height: 0 centre, 1 top, 2 bottom

    // Focus chain. The traversal operations return the object that takes the focus, or none;
    // `entered` is set when that object lies inside a box the search had to enter.
    virtual void replace_tab_head(CommonObject* old_head, std::weak_ptr<CommonObject> new_head,
                                  CommonObject* new_head_raw);
    virtual void set_focus() {}
    // First (backward: last) object of this element that can take the focus.
    virtual Ptr tab_first(bool backward, bool& entered);
    // The object after (before) this one in its chain, continuing after the enclosing box.
    virtual Ptr tab_neighbour(bool backward, bool& entered);
    // This object as a candidate: itself when it can take the focus; a box offers its chain.
    virtual Ptr tab_enter(bool backward, bool& entered);
    // Where the search goes once this box's own chain has ended.
    virtual Ptr tab_after_box(bool backward, bool& entered);
    virtual bool can_focus_now() const { return false; }
    virtual bool is_tab_stop() const { return false; }
    virtual void collect_tab_stops(PtrList& out) { (void)out; }
    virtual void focus_gained(const Ptr& obj) { (void)obj; }
    virtual void move_focus(bool backward) { (void)backward; }
    // To the next (previous) control after `from` that can take the focus.
    virtual void move_focus_from(const Ptr& from, bool backward) { (void)from, (void)backward; }
    virtual void focus_leaving(const Ptr& obj) { (void)obj; }

    // Layout. `place` computes positions only; `apply_placement` pushes them to the native
    // windows afterwards, so a whole tree is placed first and then shown.
    virtual void place(std::int32_t px, std::int32_t py, std::uint32_t w, std::uint32_t h, const ClipRect& clip) = 0;
    virtual bool apply_placement(bool update_now) = 0;
    bool is_height_fixed() const { return height_mode == 0; }
    bool is_width_fixed() const { return width_mode == 0; }
    virtual std::uint32_t min_height();
    virtual std::uint32_t min_width();
    virtual std::uint32_t visual_height() { return height; }
    virtual std::uint32_t add_min_height(std::uint32_t acc);
    virtual std::uint32_t add_min_width(std::uint32_t acc);
    // Size taken from a share of extra space; a stretchable object uses up the whole share.
    virtual std::uint32_t take_height_share(std::uint32_t& share);
    virtual std::uint32_t take_width_share(std::uint32_t& share);
    std::uint32_t height_weight() const { return stretch_weight(height_mode); }
    std::uint32_t width_weight() const { return stretch_weight(width_mode); }

    virtual void set_parent_enabled(bool on) { (void)on; }
    virtual void hide() {}
    virtual void redraw() {}
    // Composers drop `child` from their list; other objects have no children.
    virtual void remove_child(const Ptr& child) { (void)child; }

    // Leaves the previous composer (needs the object held by a shared_ptr), then joins `p`.
    void set_parent(CommonObject* new_parent);
    // The top-level window this object is shown in (the outermost box), or the tree's root.
    CommonObject* top_object();
    // The box whose focus chain this object belongs to, or null.
    MyBaseGroupBox* chain_owner();
    void notify_focus_gained();
    void notify_focus_leaving();
    // Tab on this object, which has the focus: on to the next (previous) control from here. The
    // object need not be a tab stop itself; a click gives the read-only comment box the focus.
    void request_move_focus(bool backward);

    // Each clears its caches on this object and every ancestor, through composers and boxes.
    void invalidate_all();
    void invalidate_width();
    void invalidate_height();
    void invalidate_min_width();
    void invalidate_min_height();
    void invalidate_floored_width();
    void invalidate_floored_height();

protected:
    // The cached value of `slot`, computed by `compute` when the slot is not valid.
    template <class Compute>
    std::uint32_t cached(CacheSlot slot, Compute compute)
    {
        MeasureCache& c = caches[slot];
        if (!c.valid) {
            c.value = compute();
            c.valid = true;
        }
        return c.value;
    }

private:
    void invalidate_upwards(unsigned slot_mask);
};

// Last known rectangle of a native window, in the client coordinates of `parent_hwnd`.
struct WindowRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// An element that owns one native window: its identifier, handle and show, hide and enable
// state. Controls have a fixed size in both axes unless their builder says otherwise.
class WindowObject : public CommonObject {
public:
    WindowObject();
    // Releases the identifier, then destroys the native window.
    ~WindowObject() override;

    const std::int32_t control_id;
    WindowHandle hwnd = nullptr;
    bool in_view = true;  // top-left corner inside the clip of the last placement
    // Read without a lock by the engine's worker before it posts to a progress bar.
    std::atomic<bool> enabled{true};
    bool self_enabled = true;    // the object's own wish
    bool parent_enabled = true;  // handed down by the enclosing box or composer
    bool created = false;
    bool visible = true;  // the object's own wish
    // Window repainted when this one moves, shows or hides; `window_rect` is in its client
    // coordinates. For controls inside a panel it is the panel's parent, not the panel.
    WindowHandle parent_hwnd = nullptr;
    WindowRect window_rect;
    bool window_shown = false;
    bool tab_stop = false;

    void set_focus() override;
    bool can_focus_now() const override;
    bool is_tab_stop() const override { return true; }
    void collect_tab_stops(PtrList& out) override;
    // Fixed axes keep their size whatever is offered; stretchable ones take the offer.
    void place(std::int32_t px, std::int32_t py, std::uint32_t w, std::uint32_t h, const ClipRect& clip) override;
    // False only when the window is shown and has no `parent_hwnd` to repaint.
    bool apply_placement(bool update_now) override;
    void set_parent_enabled(bool on) override;
    void hide() override;
    void redraw() override;

    virtual void enable_changed(bool now_enabled) { (void)now_enabled; }
    virtual void update_window_rect();
    virtual void set_visible(bool on);
    // The `parent_hwnd` that controls created inside this object take.
    virtual WindowHandle child_parent_hwnd() { return parent_hwnd; }

    void disable_now();

protected:
    // Shows the window where it was last placed and repaints that area of `parent_hwnd` at once.
    void show_in_place_and_repaint();
    void hide_native_window();
    void repaint_parent_area(bool update_now);
};

}  // namespace MyWindowObject
