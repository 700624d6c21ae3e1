// The port on Linux: a tty path, checked and opened by TtyLink.
#include <grp.h>
#include <sys/stat.h>

#include <cstring>
#include <ostream>
#include <sstream>

#include "console/ExitCodes.h"
#include "console/FlashPort.h"
#include "console/TtyLink.h"
#include "console/TtyPorts.h"

namespace {

std::string port_list_text(const std::vector<TtyPort>& ports)
{
    std::ostringstream text;
    for (const auto& port : ports) {
        text << "\n  " << port.path << (port.system_console ? "  (the system's console)" : "");
        for (const auto& name : port.by_id)
            text << "\n    " << name;
    }
    return text.str();
}

std::string group_of(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return "dialout";
    const group* owner = ::getgrgid(info.st_gid);
    return owner ? owner->gr_name : std::to_string(info.st_gid);
}

FlashPort failed(int exit_code, std::string message)
{
    FlashPort port;
    port.exit_code = exit_code;
    port.message = std::move(message);
    return port;
}

FlashPort refusal(TtyLink::OpenError error, int system_error, const std::string& path)
{
    switch (error) {
    case TtyLink::OpenError::Missing:
        return failed(flash_exit::no_such_port,
                      "no such port " + path + "; the serial ports present:" + port_list_text(list_tty_ports()));
    case TtyLink::OpenError::Denied: {
        const std::string group = group_of(path);
        return failed(flash_exit::port_denied, "no permission to use " + path + ": it belongs to the group " + group +
                                                   "; join it with 'sudo usermod -aG " + group +
                                                   " $USER' and log in again");
    }
    case TtyLink::OpenError::Busy:
        return failed(flash_exit::port_busy,
                      path + " is in use by another program (another kt850d-flash?); end it and try again");
    default:
        return failed(flash_exit::port_unusable,
                      path + " cannot be used as a serial port: " + std::strerror(system_error));
    }
}

}  // namespace

FlashPort choose_flash_port(const std::string& requested)
{
    FlashPort chosen;
    chosen.name = requested;
    if (!requested.empty())
        return chosen;
    const std::vector<TtyPort> present = list_tty_ports();
    const std::vector<TtyPort> ports = automatic_candidates(present);
    if (ports.empty() && !present.empty())
        return failed(flash_exit::no_such_port,
                      "no serial port found but the system's console, which is never taken by itself; name the "
                      "port with --port if the device is there:" +
                          port_list_text(present));
    if (ports.empty())
        return failed(flash_exit::no_such_port,
                      "no serial port found: connect the adapter, or name the port with --port");
    if (ports.size() > 1)
        return failed(flash_exit::no_such_port,
                      "several serial ports; choose one with --port:" + port_list_text(ports));
    chosen.name = ports.front().path;
    return chosen;
}

FlashPort open_flash_port(const std::string& path)
{
    auto link = std::make_shared<TtyLink>(path);
    int system_error = 0;
    const TtyLink::OpenError error = link->open(&system_error);
    if (error != TtyLink::OpenError::None)
        return refusal(error, system_error, path);
    FlashPort port;
    port.link = std::move(link);
    port.name = path;
    return port;
}

void list_flash_ports(std::ostream& out)
{
    for (const auto& port : list_tty_ports()) {
        out << port.path << (port.system_console ? "  (the system's console: taken only with --port)" : "") << '\n';
        for (const auto& name : port.by_id)
            out << "  " << name << '\n';
    }
}
