// Which COM ports 1 to 256 exist. The decision for one number is left to a probe, so the
// ordering and the fallback can be exercised with any set of ports; the Windows probe is
// platform::com_port_present.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace port_discovery {

using Probe = std::function<bool(unsigned number)>;

constexpr unsigned first_port = 1;
constexpr unsigned last_port = 256;
// The upper half, 129-256, is probed by a task of its own at the same time as the lower half:
// each probe is an open attempt, and 256 of them one after the other are slow at start-up.
constexpr unsigned upper_half_start = 129;

// Probes first <= i < last in ascending order and appends every present number to `list`.
void probe_range(const Probe& probe, int first, int last, std::vector<unsigned>* list);

// Ascending numbers of the present ports; {1, 2} when none is present. An exception raised by
// the probe of the upper half propagates. `probe` is called from two threads at once.
std::vector<unsigned> present_ports(const Probe& probe);

// The name under which number i is probed: "COM5" for 1 to 9, "\\.\COM12" from 10 on.
std::wstring probe_name(unsigned number);

// The name under which the port is opened: "COM5", "COM12".
std::string open_name(unsigned number);

}  // namespace port_discovery
