// What the user of kt850d-flash sees while an update runs. On a terminal, one progress line
// redrawn in place; when the output is a file or a pipe, a line at each tenth and one for each
// event worth knowing (a repeat, a port failure); quiet, the result line alone. The progress and
// the device's result ("result CODE: TEXT", always the last line of `out` when there is one) go
// to `out`, why a run ended without a result to `messages`; runs on one thread at a time (console/DisplayThread.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "console/ProgressLine.h"

class ConsoleDisplay {
public:
    enum class Mode {
        Terminal,
        Lines,
        Quiet
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    ConsoleDisplay(std::ostream& out, std::ostream& messages, Mode mode, std::function<std::size_t()> columns,
                   Clock clock);

    void begin(std::uint32_t pack_count, std::uint32_t image_length);
    void status1(const std::string& text);
    void status2(const std::string& text);
    void pack_sent(std::uint32_t pack);
    void result(std::uint8_t code);
    // An event that ends the run without a result: the port failed, the user stopped it.
    void ended(const std::string& why);

    const ProgressState& state() const { return progress; }
    // Whether progress gives lines of its own (into a file or a pipe), not only a redraw.
    bool writes_lines() const { return mode == Mode::Lines; }

private:
    void redraw();
    void end_progress_line();
    void write_line(const std::string& line);
    std::chrono::milliseconds elapsed() const;

    std::ostream& out;
    std::ostream& messages;
    const Mode mode;
    const std::function<std::size_t()> columns;
    const Clock clock;
    std::chrono::steady_clock::time_point started;
    ProgressState progress;
    std::size_t drawn = 0;  // code points of the line on the terminal now; 0: none
    unsigned tenths_written = 0;
};
