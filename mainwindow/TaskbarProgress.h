// What the main window shows on its taskbar button: the transfer bar's position in the normal
// state, the error state once the device has reported an error, nothing otherwise.
//
// How it works: the window hands over every position, the device's error and the end of the
// exchange, whether or not a taskbar object exists; the object comes only when the shell says
// the button exists, and is then given what is shown at that moment. A failing call drops the
// object until the shell announces the button again (after a restart of the shell the same
// message comes once more), so a system without a working taskbar costs one failed call.
//
// Threads: user-interface thread only, the thread whose apartment holds the object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/taskbar.h"

class TaskbarProgress {
public:
    using Factory = std::function<std::unique_ptr<platform::TaskbarButton>()>;

    // The shell announced the button: creates the object unless one exists, and shows the
    // current state on it.
    void button_created(const Factory& create);
    // The transfer bar moved to `position` of `total`: passed on when it reaches another of
    // kSteps steps, and for the last pack. An error already shown stays.
    void show_position(std::uint32_t position, std::uint32_t total);
    // The device reported an error: the error state at the last position.
    void show_error(std::uint32_t total);
    // The exchange ended: no progress on the button.
    void clear();
    // Clears and lets the object go (before the window goes).
    void release();

    bool has_button() const { return button != nullptr; }

private:
    // Steps of the value actually passed on: a taskbar button is far narrower than this many
    // pixels, and the largest image has 65,535 packs, each otherwise a call into the shell.
    static constexpr std::uint64_t kSteps = 256;

    static std::uint64_t step_of(std::uint32_t position, std::uint32_t total);
    void apply_all();
    bool apply_value();
    bool apply_state();
    // Drops the object when a call failed; false then.
    bool kept(bool call_succeeded);

    std::unique_ptr<platform::TaskbarButton> button;
    platform::TaskbarState state = platform::TaskbarState::none;
    std::uint32_t position = 0;
    std::uint32_t total = 0;
    std::uint64_t shown_step = 0;
};
