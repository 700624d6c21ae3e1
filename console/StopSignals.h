// The user's ways to stop a run of kt850d-flash, each taken to the same orderly stop (the line
// closed, the trace's outcome written): Ctrl-C, SIGTERM and SIGHUP on POSIX; Ctrl-C, Ctrl-Break
// and the console window's closing on Windows, which the C runtime's signals do not all reach
// (closing the window would end the process at once).
#pragma once

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// What one stop asks for; pure.
struct StopRequest {
    int exit_code = 0;
    std::string why;
    // The system ends the process as soon as the handler returns (the console window closed):
    // the handler waits for the run's end, within the little time the system grants.
    bool wait_for_end = false;
};

enum class ConsoleEvent {
    ctrl_c,
    ctrl_break,
    close,
    other  // log-off and shutdown: a service's business, left to the system
};

// What a Windows console control event asks for; nothing for one left to the system.
std::optional<StopRequest> stop_request(ConsoleEvent event);
// What a POSIX signal (SIGINT, SIGTERM, SIGHUP) asks for.
StopRequest stop_request_for_signal(int signal_number);

// Hands each stop to `stop` on the loop's thread while it lives. One at a time in a process.
class StopSignals {
public:
    using Stop = std::function<void(const StopRequest&)>;
    StopSignals(boost::asio::io_context& loop, Stop stop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Windows: calls `handler` for each console control event, on the thread the system makes for
// it; true when the handler took the event (platform/console_stop.cpp).
void watch_console_events(bool (*handler)(ConsoleEvent event));

// The run has ended and its trace has its outcome: a handler waiting for that (the console
// window closed) may let the system end the process now.
void stop_signals_run_ended();
