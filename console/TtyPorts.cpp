// Finding the serial ports in sysfs.
#include "console/TtyPorts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A tty of the serial core names its UART type; 0 is a line with no UART.
bool placeholder_uart(const fs::path& tty)
{
    std::ifstream type(tty / "type");
    int value = -1;
    // The read has to succeed as well as give 0: a tty with no type file, as a USB adapter's may
    // be, is no placeholder and stays in the list.
    return type >> value && value == 0;
}

// Virtual consoles such as tty1 have no device entry and drop out here. A query that fails counts
// as no device instead of throwing.
bool backed_by_device(const fs::path& tty)
{
    std::error_code ec;
    return fs::exists(tty / "device", ec);
}

void add_by_id_names(const fs::path& dev, std::vector<TtyPort>& ports)
{
    std::error_code ec;
    // Without a by-id folder the iterator starts at its end, and the ports keep empty by_id lists.
    for (const auto& link : fs::directory_iterator(dev / "serial" / "by-id", ec)) {
        // The link's text is relative to its own folder: ../../ttyUSB0 under /dev/serial/by-id
        // becomes /dev/ttyUSB0. Only the last part is then compared with the ports' names.
        const fs::path target = fs::weakly_canonical(link.path().parent_path() / fs::read_symlink(link.path(), ec), ec);
        for (auto& port : ports)
            if (target.filename() == fs::path(port.path).filename())
                port.by_id.push_back(link.path().string());
    }
    for (auto& port : ports)
        std::sort(port.by_id.begin(), port.by_id.end());
}

// The first word of each line of /proc/consoles is a tty's name ("ttyS0 -W- (EC p a) 4:64").
std::set<std::string> console_names(const std::string& proc_consoles)
{
    std::set<std::string> names;
    std::ifstream consoles(proc_consoles);
    for (std::string line; std::getline(consoles, line);) {
        std::string name;
        if (std::istringstream(line) >> name)
            names.insert(name);
    }
    return names;
}

}  // namespace

// Keeps the order of the list: ttyACM1, ttyS0 as console and ttyUSB0 give ttyACM1 and ttyUSB0.
std::vector<TtyPort> automatic_candidates(const std::vector<TtyPort>& ports)
{
    std::vector<TtyPort> candidates;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(candidates),
                 [](const TtyPort& port) { return !port.system_console; });
    return candidates;
}

std::vector<TtyPort> list_tty_ports(const std::string& sys_class_tty, const std::string& dev,
                                    const std::string& proc_consoles)
{
    const std::set<std::string> consoles = console_names(proc_consoles);
    std::vector<TtyPort> ports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sys_class_tty, ec)) {
        if (!backed_by_device(entry.path()) || placeholder_uart(entry.path()))
            continue;
        const std::string name = entry.path().filename().string();
        ports.push_back({(fs::path(dev) / name).string(), {}, consoles.count(name) != 0});
    }
    // Directory order is unspecified, so the list is sorted, as text: ttyUSB10 comes before
    // ttyUSB2.
    std::sort(ports.begin(), ports.end(), [](const TtyPort& a, const TtyPort& b) { return a.path < b.path; });
    // Needs the finished list, since it only adds names to ports already there.
    add_by_id_names(dev, ports);
    return ports;
}
