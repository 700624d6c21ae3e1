// Which COM port the window opens.
#include "mainwindow/PortChoice.h"

#include <algorithm>

namespace port_choice {

PortRef choose_remembered(const std::vector<unsigned>& present, unsigned remembered)
{
    const auto found = std::find(present.begin(), present.end(), remembered);
    if (found == present.end())
        return {remembered, false};
    // With ports 3, 5 and 7 present, remembering 5 gives index 1.
    return {static_cast<unsigned>(found - present.begin()), true};
}

unsigned selected_entry(int index, std::size_t entry_count)
{
    // As unsigned, -1 becomes the largest value, so one comparison rejects negative and too large
    // indices alike.
    const unsigned entry = static_cast<unsigned>(index);
    return entry < entry_count ? entry : 0;
}

}  // namespace port_choice
