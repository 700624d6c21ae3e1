// The exit codes of kt850d-flash. The device's result (0-255) is the exit code, as the updater's
// is; the program's own codes for failures before the exchange sit where scripts/flash.sh has
// them (the same code means the same thing), the interruptions at 128 + the signal number.
#pragma once

#include "protocol/SilenceLimit.h"

namespace flash_exit {

constexpr int success = 0;
constexpr int no_device = gave_up_exit::no_device;  // the query before the first pack went unanswered
constexpr int gave_up = gave_up_exit::silence;      // the device fell silent for --give-up seconds
constexpr int bad_command_line = 110;
constexpr int no_such_port = 111;  // also: no port given and not exactly one present
constexpr int port_denied = 112;
constexpr int firmware_missing = 113;
constexpr int firmware_empty = 114;
constexpr int firmware_too_large = 115;
constexpr int port_busy = 117;
constexpr int port_unusable = 118;                    // not a serial line, or its settings refused
constexpr int port_lost = gave_up_exit::port_failed;  // the port failed during the exchange (adapter unplugged)
constexpr int hung_up = 129;                          // SIGHUP (POSIX: the terminal went)
constexpr int interrupted = 130;                      // Ctrl-C (SIGINT)
constexpr int terminated = 143;                       // SIGTERM

}  // namespace flash_exit
