// The main window's taskbar progress behind mainwindow/TaskbarProgress.h.
#include "mainwindow/TaskbarProgress.h"

using platform::TaskbarState;

// Step 128 stands for position 500 of 1000. `of` must not be zero; the callers that store a total
// reject zero first. The product is formed in 64 bits so it cannot overflow.
std::uint64_t TaskbarProgress::step_of(std::uint32_t at, std::uint32_t of) { return std::uint64_t{at} * kSteps / of; }

void TaskbarProgress::button_created(const Factory& create)
{
    if (!button && create)
        button = create();
    if (button && state != TaskbarState::none)
        apply_all();
}

void TaskbarProgress::show_position(std::uint32_t at, std::uint32_t of)
{
    if (of == 0 || state == TaskbarState::error)
        return;
    const bool entering = state != TaskbarState::normal;
    // Of 1000, position 3 is step 0 and position 4 is step 1, so 4 is passed on. Position 999
    // shares step 255 with 997 and goes through only as the last one.
    const bool moved = entering || of != total || step_of(at, of) != shown_step || at + 1 == of;
    // Stored even without a button, so that button_created can show it later.
    position = at;
    total = of;
    state = TaskbarState::normal;
    if (!button || !moved)
        return;
    if (entering)
        apply_all();
    else
        apply_value();
}

void TaskbarProgress::show_error(std::uint32_t of)
{
    if (of == 0)
        return;
    total = of;
    state = TaskbarState::error;
    if (button)
        apply_all();
}

void TaskbarProgress::clear()
{
    if (state == TaskbarState::none)
        return;
    // Also ends the error state, which show_position leaves in place.
    state = TaskbarState::none;
    position = 0;
    if (button)
        apply_state();
}

void TaskbarProgress::release()
{
    clear();
    button.reset();
}

// The value first: from no progress it switches the button to the normal state, which the
// state call then sets to what is shown.
void TaskbarProgress::apply_all()
{
    // A failed value call has already dropped the button, so the state call must not follow it.
    if (apply_value())
        apply_state();
}

bool TaskbarProgress::apply_value()
{
    shown_step = step_of(position, total);
    return kept(button->set_progress_value(position, total));
}

bool TaskbarProgress::apply_state() { return kept(button->set_progress_state(state)); }

bool TaskbarProgress::kept(bool call_succeeded)
{
    if (!call_succeeded)
        button.reset();
    return call_succeeded;
}
