// The command line of kt850d-flash:
//     kt850d-flash [--port PORT] [--no-reset] [--log PATH] [--give-up SECONDS] [--quiet] FIRMWARE
//     kt850d-flash --list-ports | --version | --help
// parsed with Boost.Program_options. Unlike the updater's, this command line is strict: an
// unknown option, a missing value or a second firmware file is refused with a message.
#pragma once

#include <string>
#include <vector>

#include "protocol/SilenceLimit.h"

struct FlashOptions {
    std::string port;  // a tty path (POSIX) or COMn (Windows); empty: the default port
    bool reset = true;
    std::string log_path;
    SilenceLimit::Ms silence_limit = SilenceLimit::kUnattendedDefault;  // --give-up; zero: wait without end
    bool quiet = false;
    bool list_ports = false;
    bool help = false;
    bool version = false;
    std::string firmware;
};

struct ParsedOptions {
    FlashOptions options;
    std::string error;  // empty when the command line is good
};

ParsedOptions parse_flash_options(const std::vector<std::string>& args);

// The --help text.
std::string flash_usage();
