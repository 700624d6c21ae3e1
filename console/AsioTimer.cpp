// The engine's time-outs on the console's event loop.
#include "console/AsioTimer.h"

std::shared_ptr<AsioTimer> AsioTimer::create(boost::asio::io_context& loop)
{
    return std::shared_ptr<AsioTimer>(new AsioTimer(loop));
}

void AsioTimer::start(Callback new_callback, unsigned period)
{
    std::lock_guard<std::mutex> lock(mutex);
    callback = std::move(new_callback);
    period_ms = period;
    armed = true;
    timer.expires_after(std::chrono::milliseconds(period));
    wait_locked(++generation);
}

void AsioTimer::stop()
{
    std::lock_guard<std::mutex> lock(mutex);
    armed = false;
    ++generation;
    timer.cancel();
}

void AsioTimer::wait_locked(std::uint64_t armed_as)
{
    // Weak: a wait still pending when the engine lets the timer go must not keep it alive.
    timer.async_wait([weak = weak_from_this(), armed_as](const boost::system::error_code&) {
        if (const auto self = weak.lock())
            self->fire(armed_as);
    });
}

void AsioTimer::fire(std::uint64_t armed_as)
{
    Callback due;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!armed || armed_as != generation)
            return;
        due = callback;
        timer.expires_at(timer.expiry() + std::chrono::milliseconds(period_ms));
        wait_locked(armed_as);
    }
    due();
}
