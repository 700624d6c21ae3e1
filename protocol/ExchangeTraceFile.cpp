// The trace file's header and outcome lines, written and recognised in one place.
#include "protocol/ExchangeTraceFile.h"

#include <cstdio>
#include "protocol/UpdateOutcome.h"

namespace exchange_trace {

namespace {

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

// "# PROGRAM ": the length of that start when `line` opens with it for one of the programs, else 0.
std::size_t program_start_length(std::string_view line)
{
    for (const std::string_view program : {kUpdaterProgram, kFlashProgram}) {
        const std::size_t length = 2 + program.size() + 1;
        if (line.size() >= length && line.substr(0, 2) == "# " && line.substr(2, program.size()) == program &&
            line[length - 1] == ' ')
            return length;
    }
    return 0;
}

}  // namespace

std::string header_text(std::string_view program, std::string_view version, std::string_view local_time, bool autostart,
                        bool reset_enabled)
{
    std::string text(program);
    text += ' ';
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
    const std::size_t start = program_start_length(first_line);
    return start != 0 && first_line.find(kHeaderMark, start) != std::string_view::npos;
}

std::string local_time_text(const LocalTime& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return text;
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
