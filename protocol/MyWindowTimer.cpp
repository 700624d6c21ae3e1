// Window timers, their ids and the shared timer procedure.
#include "protocol/MyWindowTimer.h"

#include "platform/window_messages.h"
#include "platform/window_timer.h"
#include "protocol/MyListWindowTimer.h"
#include "protocol/TimerIds.h"

MyWindowTimer::MyWindowTimer(HWND owner, UINT_PTR timer_id) : id(timer_id), window(owner), proc(timer_proc) {}

MyWindowTimer::~MyWindowTimer()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (armed) {
            armed = false;
            if (platform::on_window_thread(window))
                platform::kill_window_timer(window, id);
            else
                // The list kills an id it no longer knows when the request arrives.
                platform::post_window_message(window, kTimerRequestMessage, id, 0);
        }
    }
    release_timer_id(static_cast<int>(id));
}

void MyWindowTimer::start(Callback new_callback, unsigned new_period_ms)
{
    if (window == nullptr || proc == nullptr)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    callback = std::move(new_callback);
    armed = true;
    period_ms = new_period_ms;
    if (platform::on_window_thread(window))
        arm_platform_timer();
    else
        request_from_window_thread();
}

void MyWindowTimer::stop()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!armed)
        return;
    armed = false;
    if (platform::on_window_thread(window))
        platform::kill_window_timer(window, id);
    else
        request_from_window_thread();
}

void MyWindowTimer::apply_requested_state()
{
    std::lock_guard<std::mutex> lock(mutex);
    request_pending = false;
    if (armed)
        arm_platform_timer();
    else
        platform::kill_window_timer(window, id);
}

void MyWindowTimer::arm_platform_timer() { platform::set_window_timer(window, id, period_ms, proc); }

void MyWindowTimer::request_from_window_thread()
{
    // One request on its way is enough: it applies the state asked for last. A request that
    // cannot be queued (the window is gone) leaves nothing to wait for.
    if (!request_pending)
        request_pending = platform::post_window_message(window, kTimerRequestMessage, id, 0);
}

MyWindowTimer::Callback MyWindowTimer::callback_for(UINT_PTR notified_id)
{
    if (notified_id != id)
        return {};
    std::lock_guard<std::mutex> lock(mutex);
    // While a request is on its way the platform timer still runs the period of an earlier
    // arming; a notification of it (one already taken from the queue before the request was
    // posted) must not run the callback of the start that is yet to be applied.
    if (!armed || request_pending)
        return {};
    return callback;
}

void CALLBACK timer_proc(HWND window, UINT, UINT_PTR id, DWORD) noexcept
{
    auto* list = static_cast<MyListWindowTimer*>(platform::window_property(window, kTimerListProperty));
    if (list != nullptr)
        list->dispatch(id);
}
