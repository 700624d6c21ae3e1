// The exchange trace's file as others see it: its first line, which tells a trace from any other
// file (so a new trace replaces only an old one), and its last line, the outcome, which tells a
// trace that was written to its end from one whose writing failed or was cut off. The updater
// and kt850d-flash write the file; the launcher reads both ends back. Pure: no Windows header.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace exchange_trace {

// The programs that write traces, as their first lines name them.
constexpr std::string_view kUpdaterProgram = "kt850d-updater";
constexpr std::string_view kFlashProgram = "kt850d-flash";

// The first line without "# " and line end; `program` is one of the two above.
std::string header_text(std::string_view program, std::string_view version, std::string_view local_time, bool autostart,
                        bool reset_enabled);

// A local date and time to the millisecond, as the header names the start: "2026-12-21 04:10:00.123".
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
std::string local_time_text(const LocalTime& t);

// How much of a file's start `may_overwrite` needs to see: the header is well inside it.
constexpr std::size_t kFileStartCheckSize = 512;

// Whether a new trace may replace a file that begins with `file_start` (its first bytes, up to
// kFileStartCheckSize): only when it is empty or was written as a trace, by either program.
// Anything else (a firmware image given by mistake, a document) is kept.
bool may_overwrite(std::string_view file_start);

// The exit code the outcome line at the end of `file_end` names (the last bytes of a trace file,
// a few KiB are plenty); nothing when the text does not end with a whole outcome line.
std::optional<long long> final_outcome(std::string_view file_end);

}  // namespace exchange_trace
