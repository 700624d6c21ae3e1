// What the console shows of an update: the engine's status texts and bar positions gathered
// into one state, and the texts made of it: the progress line a terminal redraws in place, the
// lines written at each tenth when the output is a file or a pipe, and the result line.
// Pure: no output, no clock; the caller passes the time since the transfer began.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct ProgressState {
    std::uint32_t pack_count = 0;
    std::uint32_t image_length = 0;
    std::string version;                // the device's version text, once known
    std::string status1;                // the upper status line of the window
    std::string status2;                // the lower one
    std::optional<std::uint32_t> pack;  // the pack sent last (the transfer bar's position)
    std::uint32_t repeats = 0;          // packs sent again after a time-out
    bool finished = false;              // the final result arrived

    // The transfer bar moved to `position`; true when it is the same pack sent again.
    bool pack_sent(std::uint32_t position);
    // A lower-line text; a version text is also kept as the version.
    void set_status2(const std::string& text);
    // Packs the device has acknowledged.
    std::uint32_t packs_done() const;
    // Tenths of the transfer done, 0-10.
    unsigned tenths() const;
};

// One line of at most `columns` characters (counted as code points): the status texts, a bar,
// the per cent, packs done of all, bytes per second, time left (not guessed while no answer
// comes), repeats and the version.
std::string progress_line(const ProgressState& state, std::chrono::milliseconds elapsed, std::size_t columns);

// The line written at each tenth when the output is not a terminal.
std::string tenth_line(const ProgressState& state, std::chrono::milliseconds elapsed);

// "m:ss", or "h:mm:ss" from an hour on.
std::string duration_text(std::chrono::seconds duration);
