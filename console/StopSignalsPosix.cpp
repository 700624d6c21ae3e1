// The stops on POSIX: SIGINT, SIGTERM and SIGHUP through the loop's signal set.
#include <boost/asio/signal_set.hpp>

#include <csignal>

#include "console/StopSignals.h"

struct StopSignals::Impl {
    explicit Impl(boost::asio::io_context& loop) : signals(loop, SIGINT, SIGTERM, SIGHUP) {}
    boost::asio::signal_set signals;
};

StopSignals::StopSignals(boost::asio::io_context& loop, Stop stop) : impl(std::make_unique<Impl>(loop))
{
    // A closed terminal (SIGHUP) ends the run as SIGTERM does, the port closed and the trace ended.
    impl->signals.async_wait([stop = std::move(stop)](const boost::system::error_code& ec, int signal_number) {
        if (!ec)
            stop(stop_request_for_signal(signal_number));
    });
}

StopSignals::~StopSignals() = default;

// Nothing waits for the run's end on POSIX: a signal's handler never ends the process itself.
void stop_signals_run_ended() {}
