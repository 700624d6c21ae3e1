// For test executables run under Wine by `ktrig.py run`: cue the Linux-side rig and wait until
// it has acted. hang_up pulls the adapter (the pty behind the port is closed), replug gives the
// port a fresh pty; pause and resume
// stop and restart the far end's reading of a port of a back-to-back pair. Header-only so any
// test target can use it without linking anything.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace ktrig {

// The rig's cue folder, or "" when the test was not started by the rig.
inline std::string cue_folder()
{
    const char* folder = std::getenv("KT_RIG_CUES");
    return folder ? folder : "";
}

// True once the rig has acted on the cue (it renames the cue file to "...done").
inline bool cue(const char* action, unsigned number, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const std::string folder = cue_folder();
    if (folder.empty())
        return false;
    const std::string path = folder + "\\" + action + "-" + std::to_string(number);
    if (std::FILE* f = std::fopen(path.c_str(), "w")) {
        std::fclose(f);
    } else {
        return false;
    }
    const std::string done = path + ".done";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::FILE* f = std::fopen(done.c_str(), "r")) {
            std::fclose(f);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline bool hang_up(unsigned number) { return cue("hangup", number); }
inline bool replug(unsigned number) { return cue("replug", number); }
inline bool pause(unsigned number) { return cue("pause", number); }
inline bool resume(unsigned number) { return cue("resume", number); }

}  // namespace ktrig
