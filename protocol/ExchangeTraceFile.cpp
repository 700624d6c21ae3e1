// The trace file's header and outcome lines, written and recognised in one place.
#include "protocol/ExchangeTraceFile.h"

#include "protocol/UpdateOutcome.h"

namespace exchange_trace {

namespace {

constexpr std::string_view kHeaderStart = "# kt850d-updater ";
constexpr std::string_view kHeaderMark = " exchange trace, started ";

bool all_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "<ms>.<three decimals>" as every event line begins.
bool is_time(std::string_view text)
{
    const auto dot = text.find('.');
    return dot != std::string_view::npos && all_digits(text.substr(0, dot)) && text.size() - dot == 4 &&
           all_digits(text.substr(dot + 1));
}

}  // namespace

std::string header_text(std::string_view version, std::string_view local_time, bool autostart, bool reset_enabled)
{
    std::string text(kHeaderStart.substr(2));
    text += version;
    text += kHeaderMark;
    text += local_time;
    text += " local time; times in ms since then; autostart ";
    text += autostart ? "on" : "off";
    text += ", reset ";
    text += reset_enabled ? "on" : "off";
    return text;
}

bool may_overwrite(std::string_view file_start)
{
    if (file_start.empty())
        return true;
    const std::string_view first_line = file_start.substr(0, file_start.find('\n'));
    return first_line.substr(0, kHeaderStart.size()) == kHeaderStart &&
           first_line.find(kHeaderMark, kHeaderStart.size()) != std::string_view::npos;
}

std::optional<long long> final_outcome(std::string_view file_end)
{
    if (file_end.empty() || file_end.back() != '\n')
        return std::nullopt;
    file_end.remove_suffix(1);
    // The header comes before any outcome, so a whole last line has a line end before it.
    const auto line_start = file_end.rfind('\n');
    if (line_start == std::string_view::npos)
        return std::nullopt;
    const std::string_view line = file_end.substr(line_start + 1);
    const auto time_end = line.find(' ');
    if (time_end == std::string_view::npos || !is_time(line.substr(0, time_end)))
        return std::nullopt;
    const auto outcome = update_outcome::parse_line(line.substr(time_end + 1));
    if (!outcome)
        return std::nullopt;
    return outcome->code;
}

}  // namespace exchange_trace
