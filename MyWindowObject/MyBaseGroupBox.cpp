// Content, handler tables and the focus chain of a box.
#include "MyWindowObject/MyBaseGroupBox.h"

#include <windows.h>

#include <algorithm>

namespace MyWindowObject {

namespace {

// Keeps a box's content, its handler tables and its chain of tab stops. set_content attaches a
// tree and rebuilds the chain, which starts at tab_head and runs through the tab_next and tab_prev
// links of the objects themselves. Focus searches walk that chain from either end and ask each
// candidate for a target through tab_enter, which descends into nested boxes. The dispatch
// functions look up a handler by control identifier or child window and report whether one ran, so
// the caller can choose what happens otherwise.
CommonObject::Ptr first_of_chain(CommonObject::Ptr obj)
{
    while (auto prev = obj->tab_prev.lock())
        obj = std::move(prev);
    return obj;
}

// The links are weak, so a missing or destroyed neighbour gives null and ends the walk.
CommonObject::Ptr chain_step(CommonObject& from, bool backward)
{
    return (backward ? from.tab_prev : from.tab_next).lock();
}

}  // namespace

MyBaseGroupBox::~MyBaseGroupBox()
{
    if (content) {
        // Others may still share the content, so its pointer back to this box is cleared before
        // the box goes away.
        content->owner_box = nullptr;
        content.reset();
    }
}

void MyBaseGroupBox::set_content(Ptr root)
{
    // The old root is detached before the new one is attached, which also keeps this correct when
    // both are the same object. A null `root` leaves the box empty with no chain.
    if (content)
        content->owner_box = nullptr;
    content = std::move(root);
    if (content)
        content->owner_box = this;
    invalidate_all();
    tab_head.reset();
    tab_head_raw = nullptr;
    rebuild_tab_chain();
}

// Registering an empty function switches a handler off, because dispatch treats it as not found.
void MyBaseGroupBox::on_command(unsigned id, CommandHandler f) { command_handlers[id] = std::move(f); }
void MyBaseGroupBox::on_notify(unsigned id, NotifyHandler f) { notify_handlers[id] = std::move(f); }
void MyBaseGroupBox::on_ctl_color(WindowHandle child, ColorHandler f) { color_handlers[child] = std::move(f); }

bool MyBaseGroupBox::dispatch_command(unsigned id, unsigned code, std::intptr_t lparam)
{
    auto found = command_handlers.find(id);
    if (found == command_handlers.end() || !found->second)
        return false;
    CommandHandler handler = found->second;
    handler(code, lparam);
    return true;
}

bool MyBaseGroupBox::dispatch_notify(tagNMHDR* header)
{
    auto found = notify_handlers.find(static_cast<unsigned>(header->idFrom));
    if (found == notify_handlers.end() || !found->second)
        return false;
    NotifyHandler handler = found->second;
    handler(header->code, header);
    return true;
}

// `brush` is written only when a handler ran, so the caller should initialise it.
bool MyBaseGroupBox::dispatch_ctl_color(WindowHandle child, DeviceContext dc, BrushHandle& brush)
{
    auto found = color_handlers.find(child);
    if (found == color_handlers.end() || !found->second)
        return false;
    ColorHandler handler = found->second;
    brush = handler(dc);
    return true;
}

void MyBaseGroupBox::rebuild_tab_chain()
{
    if (!content)
        return;
    PtrList stops;
    content->collect_tab_stops(stops);
    // `tail` is the last stop handled. On a rebuild it starts at the existing head, so links
    // already made are found again rather than repeated.
    Ptr tail = tab_head.lock();
    for (const Ptr& obj : stops) {
        if (obj->chain_owner() != this)
            continue;
        if (!tail) {
            tail = first_of_chain(obj);
            tab_head = tail;
            tab_head_raw = tail.get();
            continue;
        }
        // The search below begins after `tail` and would not find `tail` itself.
        if (obj == tail)
            continue;
        Ptr end = tail;
        bool linked = false;
        while (Ptr next = end->tab_next.lock()) {
            end = std::move(next);
            if (end == obj) {
                linked = true;
                break;
            }
        }
        // An object may arrive with a chain of its own, which is joined by its head so that no
        // part is lost. New stops go to the end: if the chain is A, B, C and the layout is now A,
        // X, B, C, the result is A, B, C, X.
        Ptr first = linked ? nullptr : first_of_chain(obj);
        // An object already linked before `tail` (the tree's order changed since the last
        // rebuild) stays where it is: linking its chain's head after the end would close a
        // loop that Tab would run round forever.
        if (!linked && first != tab_head.lock()) {
            end->tab_next = first;
            first->tab_prev = end;
        }
        tail = obj;
    }
}

void MyBaseGroupBox::replace_tab_head(CommonObject* old_head, std::weak_ptr<CommonObject> new_head,
                                      CommonObject* new_head_raw)
{
    // The raw pointer is compared because a weak pointer can no longer be locked once its object
    // is being destroyed.
    if (tab_head_raw != old_head)
        return;
    tab_head = std::move(new_head);
    tab_head_raw = new_head_raw;
}

void MyBaseGroupBox::collect_tab_stops(PtrList& out)
{
    out.push_back(shared_from_this());
    rebuild_tab_chain();
}

CommonObject::Ptr MyBaseGroupBox::last_of_chain()
{
    Ptr last = tab_head.lock();
    if (!last)
        return nullptr;
    while (Ptr next = last->tab_next.lock())
        last = std::move(next);
    return last;
}

CommonObject::Ptr MyBaseGroupBox::tab_first(bool backward, bool& entered)
{
    // Candidates that offer no target, such as a box with nothing focusable inside, are skipped;
    // null means the whole chain has none.
    for (Ptr candidate = backward ? last_of_chain() : tab_head.lock(); candidate;
         candidate = chain_step(*candidate, backward)) {
        if (Ptr target = candidate->tab_enter(backward, entered))
            return target;
    }
    return nullptr;
}

CommonObject::Ptr MyBaseGroupBox::tab_enter(bool backward, bool& entered)
{
    // The box itself comes first. Otherwise the target lies inside it, and `entered` tells the
    // caller that the search went into a nested box.
    if (can_focus_now())
        return shared_from_this();
    Ptr target = tab_first(backward, entered);
    if (target)
        entered = true;
    return target;
}

CommonObject::Ptr MyBaseGroupBox::tab_after_box(bool backward, bool& entered)
{
    return tab_neighbour(backward, entered);
}

void MyBaseGroupBox::hide()
{
    if (content)
        content->hide();
    WindowObject::hide();
}

void MyBaseGroupBox::redraw()
{
    if (content)
        content->redraw();
    WindowObject::redraw();
}

}  // namespace MyWindowObject
