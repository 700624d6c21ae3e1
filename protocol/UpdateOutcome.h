// What counts as the device's result of one run of the updater, for everything that runs it as
// another process (the launcher, and flash.sh through the launcher). An exit code alone is not
// the device's word: Wine reports 0 for a killed process, and on Windows a forced end gives
// whatever code the killer chose (1 from the task manager, which reads as device error 1). So the
// updater also writes its outcome, the same line that ends its exchange trace, into a file the
// caller names (--outcome), as the very last thing before it exits, and a caller takes a result
// only when that line is there, whole, and names the code the process exited with. Every other
// ending is "no result". Pure: no Windows header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace update_outcome {

// The exit code of "no result": the updater's own when no result came, and the one a caller
// gives a run whose outcome the updater did not write.
constexpr int kNoResult = 127;

// The words for an exit code, given the device's result code if one came (-1: none). 127 is
// also a code the device may answer, so only a result that came tells the two apart.
std::string meaning(int exit_code, int device_result);

// "outcome CODE MEANING", without a line end: the last line of a trace and the content of an
// outcome file (with a line end).
std::string line(int exit_code, int device_result);

struct Outcome {
    long long code = kNoResult;    // a Windows status, 0xC0000005 say, is negative as an int
    bool device_answered = false;  // the code is the device's result, not the updater's own
    std::string meaning;
};

// The line that says `outcome`, without a line end: what parse_line reads back.
std::string line_of(const Outcome& outcome);

// An outcome line (without a line end), or nothing when the text is not one.
std::optional<Outcome> parse_line(std::string_view text);

// The outcome of a run of the updater that exited with `exit_code`, after which its outcome file
// held `outcome_file` (nothing: it could not be read). The updater's own outcome when the file
// holds one whole outcome line of that code; "no result" (kNoResult) with the reason otherwise.
Outcome judge(long long exit_code, const std::optional<std::string>& outcome_file);

}  // namespace update_outcome
