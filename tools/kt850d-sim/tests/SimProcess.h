// Test client for kt850d-sim: starts the simulator, opens the far end of its pseudo-terminal and
// talks frames to it, as the updater would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "FrameCodec.h"

namespace ktsim::testing {

using Ms = std::chrono::milliseconds;

struct Finished {
    int exit_code = -1;
    std::string stdout_text;
    std::string stderr_text;
};

// Runs the simulator to its end with the given arguments (for command-line errors).
Finished run_sim_to_end(const std::vector<std::string>& args);

std::string read_file(const std::string& path);
// A fresh directory for one test's output files.
std::string make_temp_dir();

class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& line_path() const { return line_path_; }
    void open_line(const std::string& path);  // by default the path the simulator printed
    void open_line() { open_line(line_path_); }
    void close_line();

    void send(const Bytes& payload) { send_raw(encode_frame(payload)); }
    void send_raw(const Bytes& bytes);
    // The next good payload within the time, if any.
    std::optional<Bytes> receive(Ms timeout);
    // Every byte that arrives within the time.
    Bytes receive_raw(Ms timeout);
    // True when the line reports a hang-up within the time.
    bool hung_up_within(Ms timeout);

    void terminate();
    // The exit code, or nothing if the simulator is still running after the time.
    std::optional<int> wait_exit(Ms timeout);

private:
    pid_t pid_ = -1;
    int line_fd_ = -1;
    std::string line_path_;
    std::optional<int> exit_code_;
    FrameDecoder decoder_{FrameDecoder::kMinAnswer};
};

}  // namespace ktsim::testing
