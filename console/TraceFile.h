// The file behind kt850d-flash's exchange trace, per platform (TraceFilePosix.cpp,
// TraceFileWindows.cpp). Both keep the rule the updater keeps (protocol/ExchangeTraceFile.h): a
// file already there is replaced only when it is empty or an earlier trace; devices and pipes are
// written as they are. What the flasher refuses on top: the firmware file itself, however it is
// spelt, and the port the update goes through, which would carry the trace to the device.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

struct TraceFile {
    enum class State {
        open,
        unopenable,
        not_a_trace
    };
    State state = State::unopenable;
    std::function<bool(const char* data, std::size_t size)> write;  // set while open
    std::string error;                                              // why it could not be opened
};

// Opens `path` for the trace, following the replacement rule.
TraceFile open_trace_file(const std::string& path);

// Why the trace may not go to `path` at all: it names the firmware file or the port (the port's
// name as the flasher opens it). Nothing when neither, or when `path` does not exist yet.
std::optional<std::string> trace_path_conflict(const std::string& path, const std::string& firmware,
                                               const std::string& port);

// Now, local time, for the trace's first line.
std::string trace_local_time();
