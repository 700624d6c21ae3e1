// The exchange trace's file as others see it: its first line, which tells a trace from any other
// file (so a new trace replaces only an old one), and its last line, the outcome, which tells a
// trace that was written to its end from one whose writing failed or was cut off. The updater
// writes the file; the launcher reads both ends back. Pure: no Windows header.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace exchange_trace {

// The first line without "# " and line end.
std::string header_text(std::string_view version, std::string_view local_time, bool autostart, bool reset_enabled);

// How much of a file's start `may_overwrite` needs to see: the header is well inside it.
constexpr std::size_t kFileStartCheckSize = 512;

// Whether a new trace may replace a file that begins with `file_start` (its first bytes, up to
// kFileStartCheckSize): only when it is empty or was written as a trace. Anything else (a
// firmware image given by mistake, a document) is kept.
bool may_overwrite(std::string_view file_start);

// The exit code the outcome line at the end of `file_end` names (the last bytes of a trace file,
// a few KiB are plenty); nothing when the text does not end with a whole outcome line.
std::optional<long long> final_outcome(std::string_view file_end);

}  // namespace exchange_trace
