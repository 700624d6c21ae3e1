// Window timers and properties through USER32.
#include "platform/window_timer.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

bool strict_thread_checks()
{
    static const bool strict = std::getenv("KT_CHECK_WINDOW_THREADS") != nullptr;
    return strict;
}

// True when `window` is a window of another thread. A handle that is no longer a window has no
// owner; the timer calls on it fail harmlessly, so it does not count as foreign.
bool foreign_window(HWND window, const char* call)
{
    const DWORD owner = GetWindowThreadProcessId(window, nullptr);
    if (owner == 0 || owner == GetCurrentThreadId())
        return false;
    if (strict_thread_checks()) {
        std::fprintf(stderr, "%s called on a window of another thread (window %p, owner %lu, caller %lu)\n", call,
                     static_cast<void*>(window), static_cast<unsigned long>(owner),
                     static_cast<unsigned long>(GetCurrentThreadId()));
        std::fflush(stderr);
        std::abort();
    }
    return true;
}

}  // namespace

bool on_window_thread(HWND window) { return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId(); }

bool set_window_timer(HWND window, UINT_PTR id, UINT period_ms, TIMERPROC proc)
{
    if (foreign_window(window, "SetTimer"))
        return false;
    return SetTimer(window, id, period_ms, proc) != 0;
}

void kill_window_timer(HWND window, UINT_PTR id)
{
    if (!foreign_window(window, "KillTimer"))
        KillTimer(window, id);
}

void set_window_property(HWND window, const wchar_t* name, void* value)
{
    SetPropW(window, name, static_cast<HANDLE>(value));
}

void* window_property(HWND window, const wchar_t* name) { return GetPropW(window, name); }

void remove_window_property(HWND window, const wchar_t* name) { RemovePropW(window, name); }

}  // namespace platform
