// Finding the serial ports in sysfs.
#include "console/TtyPorts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A tty of the serial core names its UART type; 0 is a line with no UART.
bool placeholder_uart(const fs::path& tty)
{
    std::ifstream type(tty / "type");
    int value = -1;
    return type >> value && value == 0;
}

bool backed_by_device(const fs::path& tty)
{
    std::error_code ec;
    return fs::exists(tty / "device", ec);
}

void add_by_id_names(const fs::path& dev, std::vector<TtyPort>& ports)
{
    std::error_code ec;
    for (const auto& link : fs::directory_iterator(dev / "serial" / "by-id", ec)) {
        const fs::path target = fs::weakly_canonical(link.path().parent_path() / fs::read_symlink(link.path(), ec), ec);
        for (auto& port : ports)
            if (target.filename() == fs::path(port.path).filename())
                port.by_id.push_back(link.path().string());
    }
    for (auto& port : ports)
        std::sort(port.by_id.begin(), port.by_id.end());
}

}  // namespace

std::vector<TtyPort> list_tty_ports(const std::string& sys_class_tty, const std::string& dev)
{
    std::vector<TtyPort> ports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sys_class_tty, ec)) {
        if (!backed_by_device(entry.path()) || placeholder_uart(entry.path()))
            continue;
        ports.push_back({(fs::path(dev) / entry.path().filename()).string(), {}});
    }
    std::sort(ports.begin(), ports.end(), [](const TtyPort& a, const TtyPort& b) { return a.path < b.path; });
    add_by_id_names(dev, ports);
    return ports;
}
