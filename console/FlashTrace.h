// The exchange trace of one run of kt850d-flash (--log PATH): the updater's trace in a file the
// updater's rule lets it replace, with a first line that names this program.
#pragma once

#include <string>

struct FlashOptions;

struct FlashTraceStart {
    enum class State {
        started,
        refused,  // the path is the firmware file or the port: the run must not go on
        without,  // the file cannot be used: the update runs without a trace
    };
    State state = State::started;
    std::string message;  // for the two others
};

// Starts the process-wide trace into the options' log path, before `port` is opened.
FlashTraceStart start_flash_trace(const FlashOptions& options, const std::string& port);
