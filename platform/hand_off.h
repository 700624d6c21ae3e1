// A mutex and a condition variable for handing work from one thread to another: the port's
// thread to the transport's receive thread, that one to the engine's worker.
//
// The MinGW runtime's std::mutex and std::condition_variable (winpthreads) wait and wake through
// semaphore and event objects, a kernel call each; under Wine every one of those is a request to
// the wineserver, which serves all of the process's threads one at a time. One wake of a waiting
// thread took about 100 us under Wine 8 on the bench machine, against about 10 us with the
// system's slim reader/writer lock and condition variable, which Wine waits on with a futex. So
// on Windows these are the system's (SRWLOCK, CONDITION_VARIABLE); elsewhere they are the
// standard ones, which ThreadSanitizer knows.
//
// Both meet the standard's requirements as far as std::unique_lock and a wait with a predicate
// need them. Not recursive; neither is copied or moved.
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

#ifdef _WIN32

class HandOffMutex {
public:
    HandOffMutex() = default;
    HandOffMutex(const HandOffMutex&) = delete;
    HandOffMutex& operator=(const HandOffMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    friend class HandOffCondition;
    void* srw_lock = nullptr;  // an SRWLOCK: one pointer, zero when free (SRWLOCK_INIT)
};

class HandOffCondition {
public:
    HandOffCondition() = default;
    HandOffCondition(const HandOffCondition&) = delete;
    HandOffCondition& operator=(const HandOffCondition&) = delete;

    void notify_one();
    void notify_all();
    // Releases the lock while it waits and holds it again when it returns, woken or not.
    void wait(std::unique_lock<HandOffMutex>& lock);
    template <class Predicate>
    void wait(std::unique_lock<HandOffMutex>& lock, Predicate ready)
    {
        while (!ready())
            wait(lock);
    }

private:
    void* condition = nullptr;  // a CONDITION_VARIABLE: one pointer, zero at the start
};

#else

using HandOffMutex = std::mutex;
using HandOffCondition = std::condition_variable;

#endif

}  // namespace platform
