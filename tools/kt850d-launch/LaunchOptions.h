// The launcher's command line, parsed from wide arguments. Pure: no Windows header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ktlaunch {

struct LaunchOptions {
    std::wstring firmware_path;
    std::optional<std::wstring> title;  // default: the firmware file's name
    std::optional<std::wstring> comment;
    std::optional<std::wstring> comment_file;  // UTF-8 text, read instead of --comment
    std::uint32_t comment_width = 327;
    std::uint32_t comment_lines = 11;
    std::optional<std::wstring> updater_path;  // default: kt850d-updater.exe beside the launcher
    bool autostart = false;
    bool disable_reset = false;
    std::optional<std::wstring> log_path;  // passed on: the updater's exchange trace
    std::optional<std::wstring> give_up;   // passed on: unattended, the seconds of silence to give up after
    // Where the outcome goes (the updater's, or "no result" when it wrote none); default: a file
    // of the launcher's own in the temporary folder, removed at the end.
    std::optional<std::wstring> outcome_path;
};

struct ParsedLaunchLine {
    std::optional<LaunchOptions> options;  // empty on error or after --help
    std::string message;                   // the error, or the help text
    bool is_error = false;
};

ParsedLaunchLine parse_launch_line(const std::vector<std::wstring>& args);

// The file name part of a path (after the last \ or /).
std::wstring file_name_of(const std::wstring& path);

}  // namespace ktlaunch
