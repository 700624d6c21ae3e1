// The command line of kt850d-flash:
//     kt850d-flash [--port PORT] [--no-reset] [--log PATH] [--quiet] FIRMWARE
//     kt850d-flash --list-ports
// parsed with Boost.Program_options. Unlike the updater's, this command line is strict: an
// unknown option, a missing value or a second firmware file is refused with a message.
#pragma once

#include <string>
#include <vector>

struct FlashOptions {
    std::string port;  // a tty path (POSIX) or COMn (Windows); empty: the default port
    bool reset = true;
    std::string log_path;
    bool quiet = false;
    bool list_ports = false;
    bool help = false;
    std::string firmware;
};

struct ParsedOptions {
    FlashOptions options;
    std::string error;  // empty when the command line is good
};

ParsedOptions parse_flash_options(const std::vector<std::string>& args);

// The --help text.
std::string flash_usage();
