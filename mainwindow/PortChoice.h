// Which COM port the window opens: the remembered number looked up in the list of present
// ports, and the entry a selection in the COM-port list stands for.
#pragma once

#include <cstddef>
#include <vector>

namespace port_choice {

// What the serial port object holds: an index into its present ports, or a port number.
struct PortRef {
    unsigned port = 0;
    bool use_index = false;
};

// The index of the first entry equal to `remembered`; the number itself when none matches.
PortRef choose_remembered(const std::vector<unsigned>& present, unsigned remembered);

// The list entry a selection means: the index itself, or 0 for anything outside the list
// (-1, no selection, included).
unsigned selected_entry(int index, std::size_t entry_count);

}  // namespace port_choice
