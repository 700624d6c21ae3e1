// A value that any thread leaves for the window's thread, with at most one message on its way
// for it. A message queue holds at most 10,000 posted messages and the worker moves the bars
// several times per pack: posting each value would let a busy window's queue fill up and lose
// messages, among them the final result. The window applies whatever value is the latest when
// the one message arrives.
//
// Threads: offer() and post_failed() on any thread, take() on the window's thread. Lock-free.
#pragma once

#include <atomic>

class LatestValue {
public:
    // Stores the value; true when the caller must post the message (none is on its way).
    bool offer(unsigned value)
    {
        latest.store(value);
        return !on_its_way.exchange(true);
    }
    // The post that offer() asked for failed: the next offer posts again.
    void post_failed() { on_its_way.store(false); }
    // On the message: the latest value. Cleared first, so a value stored after the load is
    // posted anew rather than left behind.
    unsigned take()
    {
        on_its_way.store(false);
        return latest.load();
    }

private:
    std::atomic<unsigned> latest{0};
    std::atomic<bool> on_its_way{false};
};
