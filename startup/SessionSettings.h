// The settings of one run of the updater: what the command line asked for and the COM port
// remembered from the last successful update. Filled once at start, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/SilenceLimit.h"

struct SessionSettings {
    bool autostart = false;     // start the update by itself once the window is open
    bool reset_enabled = true;  // send the reset command at the end (cleared by "dis_res")
    bool test_gui = false;      // built-in texts, no image, no protocol work
    std::string shared_name;    // name of the parent's shared-memory block
    std::wstring log_path;      // file of the exchange trace ("log"); empty: no trace
    std::wstring outcome_path;  // file the outcome line goes to at the end ("outcome"); empty: none
    std::uint32_t comport = 1;  // COM port number (1 is COM1), not an index
    // Nobody may be watching ("give_up"): the exchange gives up after this silence (zero: never)
    // and the window closes at a port failure or a silence instead of waiting for the user.
    bool unattended = false;
    SilenceLimit::Ms silence_limit{0};
};

// The process-wide record. Written only by the start sequence, before any other thread exists.
SessionSettings& session_settings();
