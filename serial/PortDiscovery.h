// Which COM ports 1 to 256 exist. The names the serial drivers register count as present as
// they stand; every other number is left to a probe, so the ordering and the fallback can be
// exercised with any set of ports. The Windows sources are platform::registered_com_port_names
// and platform::com_port_present.
#pragma once

#include <functional>
#include <optional>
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
// The same without the fallback: empty when none is present (a console says so).
std::vector<unsigned> found_ports(const Probe& probe);
// What a list offers when none was found: COM1 and COM2, the numbers a PC's own ports have.
std::vector<unsigned> fallback_ports();

// The same, where a number named in `registered` is present without being probed: opening a
// port can take seconds (a Bluetooth link waits for its radio connection), and a registered
// port is there whatever the open would say. Names that are not a port number are ignored.
std::vector<unsigned> present_ports(const std::vector<std::wstring>& registered, const Probe& probe);
std::vector<unsigned> found_ports(const std::vector<std::wstring>& registered, const Probe& probe);

// The number of a registered name "COMn" with n from 1 to 256 in plain decimal; nothing else.
std::optional<unsigned> registered_number(const std::wstring& name);

// The name under which number i is probed: "COM5" for 1 to 9, "\\.\COM12" from 10 on.
std::wstring probe_name(unsigned number);

// The name under which the port is opened: "COM5", "COM12".
std::string open_name(unsigned number);

}  // namespace port_discovery
