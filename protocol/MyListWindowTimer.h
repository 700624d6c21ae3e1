// The process-wide list of window timers attached to the main window. It gives each timer the
// smallest free id and lets timer_proc find a timer from the window and the notified id.
//
// Locks: `mutex` guards `timers` and the creation of timers; timer_proc holds it while a
// callback runs, so it comes first in the lock order (README, "Threads and locks"). A callback
// must not create timers.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

#include "protocol/MyWindowTimer.h"

// The window property that holds the list's address.
constexpr const wchar_t* kTimerListProperty = L"MY_WINDOW_POINTER_DATA";

class MyListWindowTimer {
public:
    MyListWindowTimer() = default;
    // Drops the list's timer references and detaches the list from its window.
    ~MyListWindowTimer();
    MyListWindowTimer(const MyListWindowTimer&) = delete;
    MyListWindowTimer& operator=(const MyListWindowTimer&) = delete;

    // Binds the list to `window` once and stores its address in the window's property.
    void attach(HWND window);

    // A new unarmed timer of the list's window; empty while the list has no window.
    std::shared_ptr<MyWindowTimer> create_timer();

    // Runs the callback of the armed timer with `id`, if there is one (timer_proc's half).
    void dispatch(UINT_PTR id);

    // Window's thread: brings the platform timer `id` to the state its timer asked for last;
    // an id no timer of the list carries any more is killed.
    void apply_request(UINT_PTR id);

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<MyWindowTimer>> timers;
    HWND window = nullptr;
};

// For the window procedure of the list's window: handles kTimerRequestMessage and returns true,
// returns false for every other message.
bool handle_timer_request(HWND window, UINT message, WPARAM wparam);

// The process-wide owner of the one list. Releasing it (reset) destroys the list.
std::shared_ptr<MyListWindowTimer>& process_timer_list();

// Makes the process-wide list if there is none yet and attaches it to `window` if it has no
// window yet; returns the reference the main window keeps.
std::weak_ptr<MyListWindowTimer> attach_timer_list(HWND window);
