// The simulator's command line.
#pragma once

#include <optional>
#include <string>

#include "DeviceModel.h"
#include "FaultPlan.h"

namespace ktsim {

// Exit codes, for scripts.
enum ExitCode : int {
    kExitClean = 0,       // the session ended and the far end kept to the protocol
    kExitViolations = 1,  // the session ended; protocol violations are listed in the report
    kExitUsage = 2,       // bad command line
    kExitOpenFailed = 3,  // the line or an output file could not be opened
};

struct SimOptions {
    std::optional<std::string> device;  // talk on this tty instead of an own pseudo-terminal
    std::optional<std::string> link;    // symlink to the own pseudo-terminal's slave
    unsigned baud = 0;                  // 0: no pacing
    DeviceConfig device_config;
    FaultConfig faults;
    std::optional<std::string> image_path;
    std::optional<std::string> report_path;
    bool exit_after_result = false;
    bool hangup_on_reset = false;  // close the line at the reset, like an adapter powered by the device
    std::optional<double> idle_exit_s;
};

struct ParsedCommandLine {
    std::optional<SimOptions> options;  // empty on error or after --help
    std::string message;                // the error, or the help text
    int exit_code = kExitClean;
};

ParsedCommandLine parse_command_line(int argc, char** argv);

}  // namespace ktsim
