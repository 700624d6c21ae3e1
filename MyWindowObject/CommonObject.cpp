// The window-less half of the object tree: sizing defaults, cache invalidation, tree and focus
// links, and the control identifier set.
#include "MyWindowObject/CommonObject.h"

#include "MyWindowObject/MyBaseGroupBox.h"

#include <algorithm>

namespace MyWindowObject {

namespace {

// Process-wide and unlocked: window objects are created and destroyed on the UI thread only.
// Never destroyed: an object that lives until process exit may release its id after every
// other static object is gone.
std::vector<std::int32_t>& identifiers_in_use()
{
    static auto* ids = new std::vector<std::int32_t>;  // sorted
    return *ids;
}

constexpr unsigned bit(CommonObject::CacheSlot s) { return 1u << s; }

std::shared_ptr<CommonObject> chain_step(CommonObject& from, bool backward)
{
    return (backward ? from.tab_prev : from.tab_next).lock();
}

}  // namespace

std::uint32_t stretch_weight(std::uint32_t mode)
{
    switch (mode) {
    case 0:
        return 0;
    case 3:
        return 1;
    case 4:
        return 4;
    // Modes 1 and 2 land here, and so does a number above 4. Modes 3, 1 and 4 side by side weigh
    // 1, 2 and 4, so 70 spare pixels split into 10, 20 and 40.
    default:
        return 2;
    }
}

std::int32_t allocate_control_id()
{
    auto& ids = identifiers_in_use();
    std::int32_t id = 1;
    // The scan for the first gap depends on ascending order: with 1, 2 and 4 in use, `id` climbs
    // to 3, the 4 ends the loop, and 3 is inserted before it. Without a gap `id` ends one past the
    // largest.
    for (std::int32_t used : ids) {
        if (used > id)
            break;
        if (used == id)
            ++id;
    }
    ids.insert(std::lower_bound(ids.begin(), ids.end(), id), id);
    return id;
}

void release_control_id(std::int32_t id)
{
    auto& ids = identifiers_in_use();
    // Erasing keeps the rest sorted, as allocation needs; an id that is not in the list changes
    // nothing.
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    ids.shrink_to_fit();
}

CommonObject::~CommonObject()
{
    // The links are weak, so a neighbour that is already destroyed locks to null. `owner_box` and
    // `parent` are raw pointers, followed when there is no predecessor, so they must be null or
    // point to live objects at this moment.
    auto prev = tab_prev.lock();
    auto next = tab_next.lock();
    if (prev)
        prev->tab_next = tab_next;
    else
        // The chain started here: the object's dynamic type is already gone, so the forwarding
        // base behaviour finds the box that holds the head.
        CommonObject::replace_tab_head(this, tab_next, next.get());
    if (next)
        next->tab_prev = tab_prev;
}

void CommonObject::replace_tab_head(CommonObject* old_head, std::weak_ptr<CommonObject> new_head,
                                    CommonObject* new_head_raw)
{
    // Hands the call upwards until an override handles it; an object with neither link drops it.
    if (owner_box)
        owner_box->replace_tab_head(old_head, std::move(new_head), new_head_raw);
    else if (parent)
        parent->replace_tab_head(old_head, std::move(new_head), new_head_raw);
}

CommonObject::Ptr CommonObject::tab_first(bool backward, bool& entered) { return tab_enter(backward, entered); }

CommonObject::Ptr CommonObject::tab_neighbour(bool backward, bool& entered)
{
    // Starts at the neighbour, not at this object, and steps past candidates that return null.
    // When the chain ends, the enclosing box decides where the search goes on; outside a box the
    // result is null.
    for (auto candidate = chain_step(*this, backward); candidate; candidate = chain_step(*candidate, backward)) {
        if (auto target = candidate->tab_enter(backward, entered))
            return target;
    }
    MyBaseGroupBox* box = chain_owner();
    return box ? box->tab_after_box(backward, entered) : nullptr;
}

CommonObject::Ptr CommonObject::tab_enter(bool, bool&) { return can_focus_now() ? shared_from_this() : nullptr; }

CommonObject::Ptr CommonObject::tab_after_box(bool, bool&) { return nullptr; }

namespace {

// The sizing policy of one axis as the default measurements read it: a fixed axis counts its
// size, a stretchable one its minimum when it has one.
std::uint32_t policy_minimum(bool fixed, std::uint32_t size, bool has_min, std::uint32_t minimum)
{
    if (fixed)
        return size;
    return has_min ? minimum : 0;
}

}  // namespace

std::uint32_t CommonObject::min_height()
{
    return policy_minimum(is_height_fixed(), height, has_min_height, minimum_height);
}

std::uint32_t CommonObject::min_width()
{
    return policy_minimum(is_width_fixed(), width, has_min_width, minimum_width);
}

std::uint32_t CommonObject::add_min_height(std::uint32_t acc)
{
    // Reads the fields, not the virtual min_height(): MyHorizontalSpring overrides min_height() to
    // return 0, yet still adds a fixed height here.
    return acc + policy_minimum(is_height_fixed(), height, has_min_height, minimum_height);
}

std::uint32_t CommonObject::add_min_width(std::uint32_t acc)
{
    return acc + policy_minimum(is_width_fixed(), width, has_min_width, minimum_width);
}

std::uint32_t CommonObject::take_height_share(std::uint32_t& share)
{
    if (is_height_fixed())
        return height;
    // A share of 30 and a minimum of 50 give 80. Zeroing the share tells the composer that it was
    // used; the fixed case above leaves it untouched.
    std::uint32_t taken = share + policy_minimum(false, height, has_min_height, minimum_height);
    share = 0;
    return taken;
}

std::uint32_t CommonObject::take_width_share(std::uint32_t& share)
{
    if (is_width_fixed())
        return width;
    std::uint32_t taken = share + policy_minimum(false, width, has_min_width, minimum_width);
    share = 0;
    return taken;
}

void CommonObject::set_parent(CommonObject* new_parent)
{
    // The old composer drops its reference here, so another must already exist; add_children()
    // puts the object in the new list first. Passing the current parent again would take the
    // object out of that parent's list.
    if (parent)
        parent->remove_child(shared_from_this());
    parent = new_parent;
}

CommonObject* CommonObject::top_object()
{
    CommonObject* current = this;
    for (;;) {
        if (current->owner_box) {
            current = current->owner_box;
            continue;
        }
        CommonObject* up = current->parent;
        while (up && !up->owner_box)
            up = up->parent;
        // No box further up: `current` is the last box reached, or the starting object when there
        // was none.
        if (!up)
            return current;
        current = up->owner_box;
    }
}

MyBaseGroupBox* CommonObject::chain_owner()
{
    for (CommonObject* o = this; o; o = o->parent) {
        if (o->owner_box)
            return o->owner_box;
    }
    return nullptr;
}

void CommonObject::notify_focus_gained()
{
    if (can_focus_now())
        top_object()->focus_gained(shared_from_this());
}

// Unlike the gain, this has no can_focus_now() test, so an object that can no longer take the
// focus still reports losing it.
void CommonObject::notify_focus_leaving() { top_object()->focus_leaving(shared_from_this()); }

void CommonObject::request_move_focus(bool backward) { top_object()->move_focus_from(shared_from_this(), backward); }

void CommonObject::invalidate_all()
{
    invalidate_upwards(bit(min_height_cache) | bit(min_width_cache) | bit(floored_height_cache) |
                       bit(floored_width_cache));
}

void CommonObject::invalidate_width() { invalidate_upwards(bit(min_width_cache) | bit(floored_width_cache)); }

void CommonObject::invalidate_height() { invalidate_upwards(bit(min_height_cache) | bit(floored_height_cache)); }

void CommonObject::invalidate_min_width() { invalidate_upwards(bit(min_width_cache)); }
void CommonObject::invalidate_min_height() { invalidate_upwards(bit(min_height_cache)); }
void CommonObject::invalidate_floored_width() { invalidate_upwards(bit(floored_width_cache)); }
void CommonObject::invalidate_floored_height() { invalidate_upwards(bit(floored_height_cache)); }

void CommonObject::invalidate_upwards(unsigned slot_mask)
{
    // Composer links are followed by recursion and box links by the loop. The walk does not stop
    // at a slot that is already invalid, so it reaches the top from wherever it starts.
    for (CommonObject* current = this; current;) {
        for (int slot = 0; slot < cache_slot_count; ++slot) {
            if (slot_mask & (1u << slot))
                current->caches[slot].valid = false;
        }
        if (current->parent)
            current->parent->invalidate_upwards(slot_mask);
        current = current->owner_box;
    }
}

}  // namespace MyWindowObject
