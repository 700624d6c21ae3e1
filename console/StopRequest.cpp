// What each way of stopping a run asks for.
#include <csignal>

#include "console/ExitCodes.h"
#include "console/StopSignals.h"

namespace {

std::string stopped(const char* what)
{
    return std::string(what) + ": the update was stopped and the port closed; run it again to update the device";
}

}  // namespace

std::optional<StopRequest> stop_request(ConsoleEvent event)
{
    switch (event) {
    case ConsoleEvent::ctrl_c:
        return StopRequest{flash_exit::interrupted, stopped("interrupted (Ctrl-C)"), false};
    case ConsoleEvent::ctrl_break:
        return StopRequest{flash_exit::interrupted, stopped("interrupted (Ctrl-Break)"), false};
    case ConsoleEvent::close:
        return StopRequest{flash_exit::hung_up, stopped("hung up (the console window was closed)"), true};
    // With no request, on_console_event returns false and the event is left to the system.
    case ConsoleEvent::other:
        break;
    }
    return std::nullopt;
}

// A number other than SIGINT or SIGHUP is reported as SIGTERM, so a signal added to the set in
// StopSignalsPosix.cpp needs its own case here.
StopRequest stop_request_for_signal(int signal_number)
{
    const char* what = signal_number == SIGINT ? "interrupted (Ctrl-C)" : "terminated (SIGTERM)";
    int exit_code = signal_number == SIGINT ? flash_exit::interrupted : flash_exit::terminated;
#ifdef SIGHUP
    // Replaces the SIGTERM values chosen above. The guard is needed because not every platform's
    // <csignal> defines SIGHUP.
    if (signal_number == SIGHUP) {
        what = "hung up (SIGHUP: the terminal went)";
        exit_code = flash_exit::hung_up;
    }
#endif
    // No waiting is asked for: the signal set delivers the signal within the loop, and a handler
    // blocking there would hold up the very stop it waits for.
    return {exit_code, stopped(what), false};
}
