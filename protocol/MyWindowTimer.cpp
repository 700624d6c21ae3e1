// Window timers, their ids and the shared timer procedure.
#include "protocol/MyWindowTimer.h"

#include "platform/window_timer.h"
#include "protocol/MyListWindowTimer.h"
#include "protocol/TimerIds.h"

MyWindowTimer::MyWindowTimer(HWND window, UINT_PTR id) : id(id), window(window), proc(timer_proc) {}

MyWindowTimer::~MyWindowTimer()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (armed) {
            armed = false;
            platform::kill_window_timer(window, id);
        }
    }
    release_timer_id(static_cast<int>(id));
}

void MyWindowTimer::start(Callback new_callback, unsigned period_ms)
{
    if (window == nullptr || proc == nullptr)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    callback = std::move(new_callback);
    armed = true;
    platform::set_window_timer(window, id, period_ms, proc);
}

void MyWindowTimer::stop()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!armed)
        return;
    armed = false;
    platform::kill_window_timer(window, id);
}

MyWindowTimer::Callback MyWindowTimer::callback_for(UINT_PTR notified_id)
{
    if (notified_id != id)
        return {};
    std::lock_guard<std::mutex> lock(mutex);
    return armed ? callback : Callback{};
}

void CALLBACK timer_proc(HWND window, UINT, UINT_PTR id, DWORD)
{
    auto* list = static_cast<MyListWindowTimer*>(platform::window_property(window, kTimerListProperty));
    if (list != nullptr)
        list->dispatch(id);
}
