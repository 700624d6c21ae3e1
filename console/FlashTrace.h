// The exchange trace of one run of kt850d-flash (--log PATH): the updater's trace, with a first
// line that names this program.
#pragma once

#include <string>

struct FlashOptions;

// Starts the process-wide trace into `path`; false, with nothing started, when the file cannot
// be created.
bool open_flash_trace(const FlashOptions& options);
