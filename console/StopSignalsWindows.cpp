// The stops of kt850d-flash on Windows: the console's control events (platform/console_stop.cpp).
// The C runtime's signals give Ctrl-C alone as SIGINT; Ctrl-Break and the window's closing would
// end the process with no trace outcome and no message.
//
// The system runs the handler on a thread it makes for each event. The handler hands the stop to
// the front end's loop (boost::asio::post is safe from any thread) and returns; for a closing
// window the system ends the process as soon as the handler returns, or once its time-out has
// passed, so that handler waits for the run's end (the line closed, the trace's outcome written)
// within a bound shorter than that time-out.
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "console/StopSignals.h"

namespace {

// The system ends a process whose console closes a few seconds after the event at most;
// the orderly stop takes far less: it closes the line and writes a trace's last lines.
constexpr std::chrono::milliseconds kCloseWaitBound{4000};

// Lock order: g_mutex alone. g_loop and g_stop are set by the run's thread while its loop lives;
// the handler's threads read them.
std::mutex g_mutex;
std::condition_variable g_ended_changed;  // with g_mutex
boost::asio::io_context* g_loop = nullptr;
StopSignals::Stop g_stop;
bool g_ended = false;

bool on_console_event(ConsoleEvent event)
{
    const auto request = stop_request(event);
    if (!request)
        return false;
    std::unique_lock<std::mutex> lock(g_mutex);
    // After the loop the run is ending by itself; a closing window still waits for that end.
    if (g_loop != nullptr)
        boost::asio::post(*g_loop, [stop = g_stop, stop_asked = *request] { stop(stop_asked); });
    if (request->wait_for_end)
        g_ended_changed.wait_for(lock, kCloseWaitBound, [] { return g_ended; });
    return true;
}

}  // namespace

struct StopSignals::Impl {};

StopSignals::StopSignals(boost::asio::io_context& loop, Stop stop)
{
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_loop = &loop;
        g_stop = std::move(stop);
    }
    watch_console_events(on_console_event);
}

// The handler stays registered: a close between the loop's end and the trace's outcome waits
// for stop_signals_run_ended as well.
StopSignals::~StopSignals()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_loop = nullptr;
    g_stop = nullptr;
}

void stop_signals_run_ended()
{
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_ended = true;
    }
    g_ended_changed.notify_all();
}
