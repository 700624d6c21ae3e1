// The port kt850d-flash updates through, per platform: a tty path on Linux (the one serial port
// present when none is given), a COM port on Windows (the updater's remembered one when none is
// given). Opening it refuses what cannot be used with a message that says what to do.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "serial/WorkLink.h"

struct FlashPort {
    std::shared_ptr<WorkLink> link;  // open, not yet receiving; empty when it failed
    std::string name;                // as the messages and the trace name it
    std::function<void()> remember;  // after a successful update; may be empty
    int exit_code = 0;               // when it failed
    std::string message;
};

// The port named (`requested`), or the default one when it is empty: `name` set and nothing
// opened, or the failure.
FlashPort choose_flash_port(const std::string& requested);
// Opens the port `choose_flash_port` named.
FlashPort open_flash_port(const std::string& name);

// Writes the serial ports present, one a line; says so when there is none.
void list_flash_ports(std::ostream& out);

#ifdef _WIN32
// The COM ports found, as a message lists them after a colon: " COM3 COM7", or that none was
// found (never the COM1 and COM2 the window offers then).
std::string com_port_list_text(const std::vector<unsigned>& found);
#endif
