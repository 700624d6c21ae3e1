// The progress display on a thread of its own. The front end's thread hands each event over and
// goes on at once: a terminal that does not take output (Ctrl-S, a Windows console with a
// selection in it, a pipe nobody reads) holds back only this thread, never the exchange, its
// timers and repeats or the steps that end the run. An event that only changes what the
// progress line shows replaces one of its kind still waiting behind the last event that writes
// a line, so a display that was held back shows the latest state when it can, not every state in
// between; what must all be seen (a tenth's line, a notice, the result, why the run ended) all
// comes, in order.
//
// Threads: the operations may be called from any thread; the display is used on the display
// thread only (after `begin`, which the caller makes first). `mutex` is a leaf lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "console/ConsoleDisplay.h"

class DisplayThread {
public:
    explicit DisplayThread(ConsoleDisplay& shown);
    // Shows everything handed over, then ends the thread.
    ~DisplayThread();
    DisplayThread(const DisplayThread&) = delete;
    DisplayThread& operator=(const DisplayThread&) = delete;

    void status1(std::string text);
    void status2(std::string text);
    void pack_sent(std::uint32_t pack);
    void result(std::uint8_t code);
    void ended(std::string why);

    // Waits until everything handed over has been shown.
    void finish();

private:
    // What an event does besides the redraw: the kinds but `writes` may be replaced while waiting.
    enum class Kind {
        status1,
        status2,
        pack,
        writes
    };
    using Step = std::function<void(ConsoleDisplay&)>;

    void hand_over(Kind kind, Step step);
    void run();

    ConsoleDisplay& display;
    std::mutex mutex;
    std::condition_variable changed;            // waits on `mutex`
    std::deque<std::pair<Kind, Step>> waiting;  // guarded by mutex
    bool showing = false;                       // guarded by mutex: a step is being shown
    bool stopping = false;                      // guarded by mutex
    std::thread thread;
};
