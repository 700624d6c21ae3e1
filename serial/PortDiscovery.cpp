// Port discovery in two halves.
#include "serial/PortDiscovery.h"

#include <bitset>
#include <future>

namespace port_discovery {

// Splits the port numbers at 129 and probes both halves concurrently, each into its own vector, so
// the results need no lock and joining lower then upper keeps them ascending. The overloads that
// take registered names turn them into one bit per number and wrap the probe so that a set bit
// answers first. Both present_ports forms add only the fallback.
void probe_range(const Probe& probe, int first, int last, std::vector<unsigned>* list)
{
    for (int i = first; i < last; ++i) {
        if (probe(static_cast<unsigned>(i)))
            list->push_back(static_cast<unsigned>(i));
    }
}

std::vector<unsigned> fallback_ports() { return {1, 2}; }

std::vector<unsigned> present_ports(const Probe& probe)
{
    std::vector<unsigned> ports = found_ports(probe);
    return ports.empty() ? fallback_ports() : ports;
}

std::vector<unsigned> found_ports(const Probe& probe)
{
    // Declared before the future so that it outlives it: if a lower probe throws, the future's
    // destructor waits for a running task that writes here.
    std::vector<unsigned> upper;
    // Default launch policy: without a spare thread the task runs at get(), on this thread.
    auto upper_task = std::async(probe_range, std::cref(probe), static_cast<int>(upper_half_start),
                                 static_cast<int>(last_port + 1), &upper);
    std::vector<unsigned> ports;
    probe_range(probe, first_port, upper_half_start, &ports);
    // Must come before `upper` is read: it waits for the task's last write.
    upper_task.get();
    ports.insert(ports.end(), upper.begin(), upper.end());
    return ports;
}

std::vector<unsigned> present_ports(const std::vector<std::wstring>& registered, const Probe& probe)
{
    std::vector<unsigned> ports = found_ports(registered, probe);
    return ports.empty() ? fallback_ports() : ports;
}

std::vector<unsigned> found_ports(const std::vector<std::wstring>& registered, const Probe& probe)
{
    // One bit more than last_port, so that 256 is a valid index; bit 0 stays clear. A name
    // registered twice sets the same bit and yields one entry.
    std::bitset<last_port + 1> listed;
    for (const std::wstring& name : registered)
        if (const std::optional<unsigned> number = registered_number(name))
            listed.set(*number);
    // Written before the probing threads start and only read by them.
    return found_ports([&listed, &probe](unsigned number) { return listed.test(number) || probe(number); });
}

std::optional<unsigned> registered_number(const std::wstring& name)
{
    const std::wstring prefix = L"COM";
    // At most three digits and no leading zero: "COM007" is not the name COM7 is opened by.
    const std::size_t digits = name.size() - prefix.size();
    // The size test comes first: for a name shorter than the prefix, `digits` has wrapped round.
    if (name.size() <= prefix.size() || digits > 3 || name.compare(0, prefix.size(), prefix) != 0 ||
        name[prefix.size()] == L'0')
        return std::nullopt;
    // "COM12" gives 1, then 1 * 10 + 2 = 12. Three digits reach 999 at most, so "COM300" gets this
    // far and fails the range test.
    unsigned number = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9')
            return std::nullopt;
        number = number * 10 + static_cast<unsigned>(name[i] - L'0');
    }
    if (number < first_port || number > last_port)
        return std::nullopt;
    return number;
}

std::wstring probe_name(unsigned number)
{
    const std::wstring com = L"COM" + std::to_wstring(number);
    // Windows opens COM10 and above only through the device prefix.
    return number < 10 ? com : L"\\\\.\\" + com;
}

// No prefix is needed from 10 on: Boost.Asio's serial port adds it when opening.
std::string open_name(unsigned number) { return "COM" + std::to_string(number); }

}  // namespace port_discovery
