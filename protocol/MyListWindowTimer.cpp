// The process-wide timer list and its attachment to the main window.
#include "protocol/MyListWindowTimer.h"

#include "platform/window_timer.h"
#include "protocol/TimerIds.h"

// Owns the window timers and routes two kinds of message to them: a timer notification reaches a
// callback through dispatch, and a posted request reaches apply_request through
// handle_timer_request. Both paths find the list by the address that attach stored as a property
// of the window, so neither works before attach. The list holds a reference to each timer it
// makes, so a timer lives on after its creator lets go of it.
MyListWindowTimer::~MyListWindowTimer()
{
    timers.clear();
    if (window != nullptr)
        platform::remove_window_property(window, kTimerListProperty);
}

void MyListWindowTimer::attach(HWND new_window)
{
    // The first real window stays; a null one leaves the list unbound, so a later call can still
    // bind it.
    if (window != nullptr)
        return;
    window = new_window;
    if (window != nullptr)
        platform::set_window_property(window, kTimerListProperty, this);
}

std::shared_ptr<MyWindowTimer> MyListWindowTimer::create_timer()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (window == nullptr)
        return {};
    auto timer = std::make_shared<MyWindowTimer>(window, static_cast<UINT_PTR>(acquire_timer_id()));
    timers.push_back(timer);
    return timer;
}

void MyListWindowTimer::dispatch(UINT_PTR id)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& timer : timers) {
        // Ids are unique among live timers, so the first armed match is the only one.
        if (MyWindowTimer::Callback callback = timer->callback_for(id)) {
            callback(timer.get());
            return;
        }
    }
}

void MyListWindowTimer::apply_request(UINT_PTR id)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& timer : timers) {
        if (timer->timer_id() == id) {
            timer->apply_requested_state();
            return;
        }
    }
    // A timer destroyed off the window's thread cannot kill its platform timer itself; its last
    // request ends up here, unless a newer timer has taken the id.
    platform::kill_window_timer(window, id);
}

bool handle_timer_request(HWND window, UINT message, WPARAM wparam)
{
    if (message != kTimerRequestMessage)
        return false;
    auto* list = static_cast<MyListWindowTimer*>(platform::window_property(window, kTimerListProperty));
    if (list != nullptr)
        list->apply_request(static_cast<UINT_PTR>(wparam));
    return true;
}

std::shared_ptr<MyListWindowTimer>& process_timer_list()
{
    static std::shared_ptr<MyListWindowTimer> list;
    return list;
}

std::weak_ptr<MyListWindowTimer> attach_timer_list(HWND window)
{
    std::shared_ptr<MyListWindowTimer>& list = process_timer_list();
    if (!list)
        list = std::make_shared<MyListWindowTimer>();
    list->attach(window);
    return list;
}
