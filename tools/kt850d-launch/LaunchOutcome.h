// The launcher's exit codes and the words it prints for the updater's exit code. The updater
// exits with the device's result code (0 success, 1-12 the device's errors), 1 when it could not
// take the image over and 127 when no result came; the launcher's own failures use codes the
// device does not define, so a script can tell them apart.
#pragma once

#include <string>

namespace ktlaunch {

enum LaunchExitCode : int {
    kExitUsage = 120,           // bad command line
    kExitFileUnreadable = 121,  // the firmware file is missing or cannot be read
    kExitFileEmpty = 122,
    kExitFileTooLarge = 123,    // over 8,388,480 bytes
    kExitNoSharedMemory = 124,  // the named mapping could not be made
    kExitNotStarted = 125,      // the updater could not be started
};

std::string describe_updater_exit(unsigned long code);

}  // namespace ktlaunch
