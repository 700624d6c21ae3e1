// The launcher's exit codes and the words it prints for the updater's outcome. The updater
// exits with the device's result code (0 success, 1-12 the device's errors), 1 when it could not
// take the image over and 127 when no result came; the launcher's own failures use codes the
// device does not define, so a script can tell them apart.
#pragma once

#include <string>

#include "protocol/UpdateOutcome.h"

namespace ktlaunch {

enum LaunchExitCode : int {
    kExitUsage = 120,           // bad command line
    kExitFileUnreadable = 121,  // the firmware file is missing or cannot be read
    kExitFileEmpty = 122,
    kExitFileTooLarge = 123,    // over 8,388,480 bytes
    kExitNoSharedMemory = 124,  // the named mapping could not be made
    kExitNotStarted = 125,      // the updater could not be started
    kExitNoOutcomeFile = 126,   // no file for the updater's outcome could be made
};

// The words for a run's outcome: the device's result in the launcher's words, or what the
// updater (or the judgement of a run without its outcome) said.
std::string describe_outcome(const update_outcome::Outcome& outcome);

}  // namespace ktlaunch
