// When an exchange gives up on a silent device, for every way of running an update: kt850d-flash,
// and the window updater when nobody watches it (its --give_up, which the launcher passes on and
// scripts/flash.sh gives without a display). One rule, so each front end gives up alike:
// - the silence is what the engine's answer time-outs waited in a row without any answer (each
//   time-out adds the time it waited, every answer clears it): the same count on a slow machine
//   and under a test's manual clock, as no wall clock is read;
// - a limit of zero is the window's own endless wait, for someone who watches and decides;
// - the wait for the final answer counts alike, so a lost result ends the run as well.
// A query before the first pack (kt850d-flash) has a bound of its own: a few unanswered requests
// mean no device is there, and nothing of the image is sent.
// Pure: no clock, no I/O, no Windows header.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

class SilenceLimit {
public:
    using Ms = std::chrono::milliseconds;

    // Long enough for a device that is busy writing its flash, short enough for a script.
    static constexpr Ms kUnattendedDefault{30000};

    explicit SilenceLimit(Ms limit = Ms::zero()) : limit_(limit) {}

    bool endless() const { return limit_ == Ms::zero(); }
    Ms limit() const { return limit_; }
    Ms silence() const { return silence_; }

    // The device answered: the silence starts again from nothing.
    void answered() { silence_ = Ms::zero(); }
    // A wait of `waited` ended without an answer; whether the silence has now reached the limit.
    bool waited_in_vain(Ms waited);
    // How long a wait that would take `wanted` may take before the limit is reached: `wanted`, or
    // what is left of the limit when that is shorter (never less than 1 ms).
    Ms next_wait(Ms wanted) const;

private:
    Ms limit_;
    Ms silence_{0};
};

// Status requests a query makes before it counts as unanswered: one and its repeats, 500 ms each.
constexpr unsigned kQueryTries = 4;

// The exit codes of a run that gave up, the same for every front end.
namespace gave_up_exit {
constexpr int no_device = 108;    // the query before the first pack was never answered
constexpr int silence = 109;      // the device fell silent for the limit (or the final answer never came)
constexpr int port_failed = 119;  // the port failed and nobody is there to choose another
}  // namespace gave_up_exit

// The value of a give-up option: whole seconds, 0 for an endless wait; nothing when it is not
// such a number (or above a day, which no one means).
std::optional<SilenceLimit::Ms> parse_silence_seconds(std::string_view text);

// What a run that gave up says, in the trace's outcome and on a console: "no answer from the
// device for 30 s".
std::string silence_text(SilenceLimit::Ms limit);
