// The console's control events on Windows, for kt850d-flash's stops (console/StopSignals.h).
#include <windows.h>

#include <atomic>

#include "console/StopSignals.h"

namespace {

std::atomic<bool (*)(ConsoleEvent)> g_handler{nullptr};

ConsoleEvent event_of(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
        return ConsoleEvent::ctrl_c;
    case CTRL_BREAK_EVENT:
        return ConsoleEvent::ctrl_break;
    case CTRL_CLOSE_EVENT:
        return ConsoleEvent::close;
    default:
        return ConsoleEvent::other;
    }
}

// On a thread the system makes for the event. FALSE passes it on to the system's own handler.
BOOL WINAPI on_control(DWORD type)
{
    const auto handler = g_handler.load();
    return handler != nullptr && handler(event_of(type)) ? TRUE : FALSE;
}

}  // namespace

void watch_console_events(bool (*handler)(ConsoleEvent))
{
    if (g_handler.exchange(handler) == nullptr)
        SetConsoleCtrlHandler(on_control, TRUE);
}
