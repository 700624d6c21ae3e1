// A re-armable window timer whose callback runs on the thread of the window's message loop.
//
// Timers are made by the timer list (MyListWindowTimer::create_timer), which finds them again
// when Windows notifies timer_proc. start and stop may be called from any thread; callbacks run
// only on the user-interface thread, inside timer_proc, with the list's mutex held.
//
// Locks: `mutex` guards `armed`, `callback` and the platform arm and kill calls of this timer.
// Lock order: timer list mutex -> engine mutex -> a timer's `mutex`. A callback is called with
// no timer mutex held, so it may stop and start any timer, its own included.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>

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
    // armed one with that id or has no callback. Taken as a copy, so a start on another thread may replace the
    // installed callback while this one runs.
    Callback callback_for(UINT_PTR notified_id);

private:
    bool armed = false;
    Callback callback;
    const UINT_PTR id;
    std::mutex mutex;
    const HWND window;
    const TIMERPROC proc;
};

// The one timer procedure of every MyWindowTimer: finds the timer list through the window's
// property and runs the callback of the armed timer with the notified id.
void CALLBACK timer_proc(HWND window, UINT message, UINT_PTR id, DWORD time);
