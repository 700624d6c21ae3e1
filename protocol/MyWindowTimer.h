// A re-armable window timer whose callback runs on the thread of the window's message loop.
//
// Timers are made by the timer list (MyListWindowTimer::create_timer), which finds them again
// when Windows notifies timer_proc. start and stop may be called from any thread; callbacks run
// only on the user-interface thread, inside timer_proc, with the list's mutex held.
//
// Windows arms and kills a window's timers only for the thread that owns the window. A start or
// stop on the window's thread makes the platform call at once; on any other thread it records
// the wanted state and posts kTimerRequestMessage to the window, whose thread then brings the
// platform timer to the state recorded last (MyListWindowTimer::apply_request). So the last call
// wins whichever thread made it: a stop made after a start from the worker leaves the timer
// stopped, even when the start's request is handled after the stop. Posted messages are taken
// before timer notifications, so a start from the worker restarts the period before the old
// arming could fire; and while a request is on its way no notification runs the callback (one
// taken from the queue just before the request was posted belongs to the old arming).
//
// Locks: `mutex` guards `armed`, `callback`, `period_ms`, `request_pending` and the platform arm
// and kill calls of this timer.
// A callback is called with no timer mutex held, so it may stop and start any timer, its own
// included. The lock order: README, "Threads and locks".
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>

// Posted to the timer's window by a start or stop made on another thread; wParam is the
// timer's id. The window procedure hands it to handle_timer_request (MyListWindowTimer.h).
constexpr UINT kTimerRequestMessage = WM_USER + 5;

class MyWindowTimer {
public:
    using Callback = std::function<void(MyWindowTimer*)>;

    MyWindowTimer(HWND window, UINT_PTR id);
    ~MyWindowTimer();
    MyWindowTimer(const MyWindowTimer&) = delete;
    MyWindowTimer& operator=(const MyWindowTimer&) = delete;

    // Replaces the callback and arms the timer; on an armed timer the period starts again.
    void start(Callback callback, unsigned period_ms);
    // Disarms the timer; the callback stays installed. Nothing happens on an unarmed timer.
    void stop();

    UINT_PTR timer_id() const { return id; }

    // The callback to run for a notification of `notified_id`, empty when this timer is not the
    // armed one with that id, has no callback or has a request on its way to the window. Taken
    // as a copy, so a start on another thread may replace the installed callback while this one
    // runs.
    Callback callback_for(UINT_PTR notified_id);

    // Window's thread: arms or kills the platform timer as the last start or stop asked.
    void apply_requested_state();

private:
    // Called with `mutex` held.
    void arm_platform_timer();
    void request_from_window_thread();

    bool armed = false;
    Callback callback;
    const UINT_PTR id;
    std::mutex mutex;
    const HWND window;
    const TIMERPROC proc;
    unsigned period_ms = 0;
    bool request_pending = false;  // a kTimerRequestMessage is on its way to the window
};

// The one timer procedure of every MyWindowTimer: finds the timer list through the window's
// property and runs the callback of the armed timer with the notified id.
void CALLBACK timer_proc(HWND window, UINT message, UINT_PTR id, DWORD time) noexcept;
