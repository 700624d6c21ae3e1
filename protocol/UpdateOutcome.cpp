// The outcome line's words, its reading, and the one rule for what a run's result is.
#include "protocol/UpdateOutcome.h"

#include "protocol/DevicePackets.h"
#include "protocol/ExchangeTrace.h"

namespace update_outcome {

namespace {

// Writes the outcome of a run as one line of text, reads such a line back, and decides whether it
// can be believed. The writing side goes from line through meaning to line_of; the reading side is
// judge, which strips the line end, calls parse_line and compares the code with the exit code. The
// line carries no separate flag for a device result, so these prefixes serve as one: writer and
// reader must share them.
constexpr std::string_view kWord = "outcome ";
constexpr std::string_view kSuccess = "success: ";
constexpr std::string_view kDeviceError = "the device's error: ";

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

std::optional<long long> code_of(std::string_view digits)
{
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative)
        digits.remove_prefix(1);
    // A lone "-" is empty by now and is refused. Twelve digits leave room for a status such as
    // -1073741819 and cannot overflow a long long.
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    long long value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return negative ? -value : value;
}

Outcome no_result(std::string reason) { return {kNoResult, false, "no result: " + std::move(reason)}; }

}  // namespace

std::string meaning(int exit_code, int device_result)
{
    // The first test keeps -1, which stands for no result, from matching an exit code of -1.
    if (device_result >= 0 && exit_code == device_result) {
        const std::string text = exchange_trace::one_line_utf8(result_text(static_cast<std::uint8_t>(device_result)));
        return std::string(exit_code == 0 ? kSuccess : kDeviceError) + text;
    }
    if (exit_code == kNoResult)
        return "no result: the window was closed before the device's result came";
    if (exit_code == 1)
        return "not started: no usable hand-over block, or the window could not be created";
    return "exit code without a device result";
}

std::string line(int exit_code, int device_result)
{
    return line_of({exit_code, device_result >= 0 && exit_code == device_result, meaning(exit_code, device_result)});
}

std::string line_of(const Outcome& outcome)
{
    return std::string(kWord) + std::to_string(outcome.code) + ' ' + outcome.meaning;
}

std::optional<Outcome> parse_line(std::string_view text)
{
    if (!starts_with(text, kWord))
        return std::nullopt;
    text.remove_prefix(kWord.size());
    const auto code_end = text.find(' ');
    // Without a space code_end is npos and substr takes the whole rest; the check below then
    // refuses the line, even if the code itself was readable.
    const auto code = code_of(text.substr(0, code_end));
    if (!code || code_end == std::string_view::npos || text.find('\n') != std::string_view::npos)
        return std::nullopt;
    Outcome outcome;
    outcome.code = *code;
    outcome.meaning = std::string(text.substr(code_end + 1));
    // Recovered from the wording alone: "outcome 127 success: x" would count as an answer,
    // "outcome 127 no result: x" does not.
    outcome.device_answered = starts_with(outcome.meaning, kSuccess) || starts_with(outcome.meaning, kDeviceError);
    return outcome;
}

Outcome judge(long long exit_code, const std::optional<std::string>& outcome_file)
{
    const std::string exited = "the updater ended with exit code " + std::to_string(exit_code);
    if (!outcome_file)
        return no_result(exited + ", and its outcome file could not be read");
    std::string_view text = *outcome_file;
    // Only a whole line counts: a process stopped while writing it leaves a part.
    if (text.empty() || text.back() != '\n')
        return no_result(exited + " without writing its outcome (stopped from outside, or it crashed)");
    // Only one line end is taken off, so a file of two lines still holds a line feed and
    // parse_line refuses it.
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    const auto outcome = parse_line(text);
    if (!outcome)
        return no_result(exited + ", and its outcome file holds something else");
    // An exit code of 0 beside a line that says 5 gives kNoResult, not either of the two codes.
    if (outcome->code != exit_code)
        return no_result(exited + " but wrote the outcome " + std::to_string(outcome->code));
    return *outcome;
}

}  // namespace update_outcome
