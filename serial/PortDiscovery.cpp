// Port discovery in two halves.
#include "serial/PortDiscovery.h"

#include <future>

namespace port_discovery {

void probe_range(const Probe& probe, int first, int last, std::vector<unsigned>* list)
{
    for (int i = first; i < last; ++i) {
        if (probe(static_cast<unsigned>(i)))
            list->push_back(static_cast<unsigned>(i));
    }
}

std::vector<unsigned> present_ports(const Probe& probe)
{
    std::vector<unsigned> upper;
    // Default launch policy: without a spare thread the task runs at get(), on this thread.
    auto upper_task = std::async(probe_range, std::cref(probe), static_cast<int>(upper_half_start),
                                 static_cast<int>(last_port + 1), &upper);
    std::vector<unsigned> ports;
    probe_range(probe, first_port, upper_half_start, &ports);
    upper_task.get();
    ports.insert(ports.end(), upper.begin(), upper.end());
    if (ports.empty())
        ports = {1, 2};
    return ports;
}

std::wstring probe_name(unsigned number)
{
    const std::wstring com = L"COM" + std::to_wstring(number);
    return number < 10 ? com : L"\\\\.\\" + com;
}

std::string open_name(unsigned number) { return "COM" + std::to_string(number); }

}  // namespace port_discovery
