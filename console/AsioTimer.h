// The engine's time-outs in the console front end: a Boost.Asio steady timer on the front end's
// event loop, so every callback runs on the front end's own thread (the thread that runs the
// loop), as window timers run on the window's thread.
//
// start and stop may be called from any thread; `mutex` serialises them with each other and
// with a firing. A firing whose start has been overtaken by a later start or stop does nothing.
// Like a window timer it fires every period until stopped; the callback runs with no lock held.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

#include "protocol/EngineTimer.h"

class AsioTimer : public EngineTimer, public std::enable_shared_from_this<AsioTimer> {
public:
    static std::shared_ptr<AsioTimer> create(boost::asio::io_context& loop);

    void start(Callback callback, unsigned period_ms) override;
    void stop() override;

private:
    explicit AsioTimer(boost::asio::io_context& loop) : timer(loop) {}
    void wait_locked(std::uint64_t armed_as);
    void fire(std::uint64_t armed_as);

    std::mutex mutex;
    boost::asio::steady_timer timer;  // guarded by mutex
    Callback callback;                // guarded by mutex
    unsigned period_ms = 0;           // guarded by mutex
    std::uint64_t generation = 0;     // guarded by mutex; each start and stop makes a new one
    bool armed = false;               // guarded by mutex
};
