// One update from the console: the engine on the opened line, driven from the front end's own
// event loop (its timers, the engine's reports, Ctrl-C and SIGTERM), to the exit code.
#pragma once

#include <memory>
#include <string>

#include "console/ConsoleDisplay.h"
#include "serial/WorkLink.h"

struct FlashOptions;

struct FlashOutcome {
    int exit_code = 0;
    bool succeeded = false;  // the device reported success
};

// Runs on the calling thread, which becomes the front end's thread. The line is closed when it
// returns.
FlashOutcome run_flash_session(std::shared_ptr<WorkLink> link, const std::string& port_name,
                               const FlashOptions& options, ConsoleDisplay::Mode mode);
