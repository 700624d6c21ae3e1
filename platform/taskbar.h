// The progress display on the window's taskbar button (the shell's ITaskbarList3) and the COM
// apartment it needs. Every COM and shell call of the program is here.
//
// Threads: the object lives in the apartment of the thread that created it, which must be the
// window's thread with COM initialised (ComApartment); it is used and released on that thread.
//
// Errors: an older system, a shell without a taskbar or a Wine build without the class leaves
// no object, and a call that fails says so; the progress display is an extra the program does
// without, so nothing here reports to the user.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

namespace platform {

enum class TaskbarState {
    none,
    normal,
    error
};

// The progress shown on one window's taskbar button.
class TaskbarButton {
public:
    virtual ~TaskbarButton() = default;
    // `completed` of `total` in the current state (from `none`, the normal state); false on failure.
    virtual bool set_progress_value(std::uint64_t completed, std::uint64_t total) = 0;
    virtual bool set_progress_state(TaskbarState state) = 0;
};

// The shell's taskbar object for `window`, created on the calling thread; null when the class or
// its ITaskbarList3 interface is missing, COM is not initialised, or the object refuses to start.
std::unique_ptr<TaskbarButton> create_taskbar_button(HWND window);

// The id of the message the shell sends once the window's taskbar button exists (the same for
// every process of the session); 0 when it could not be registered.
UINT taskbar_button_created_message();

// Lets that message through to `window` when the process runs with higher rights than the
// shell, whose messages would otherwise be filtered out.
void accept_taskbar_button_created(HWND window);

// COM in a single-threaded apartment on the calling thread for the object's lifetime. A thread
// already in a multithreaded apartment keeps it; only a successful start is undone.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    bool initialised() const { return initialised_; }

private:
    bool initialised_ = false;
};

}  // namespace platform
