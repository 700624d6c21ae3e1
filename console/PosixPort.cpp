// The port on Linux: a tty path, checked and opened by TtyLink.
#include <grp.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>

#include "console/ExitCodes.h"
#include "console/FlashPort.h"
#include "console/TtyLink.h"
#include "console/TtyPorts.h"

namespace {

// Each entry begins with its own line break, so the list can directly follow a message's colon.
// The by-id names are indented deeper than the path they belong to.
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

std::string group_name(gid_t id)
{
    // getgrgid returns null for an id without a group entry; the number then stands in for the
    // name. The name is copied out at once, because the next lookup may overwrite the library's
    // record.
    const group* owner = ::getgrgid(id);
    return owner ? owner->gr_name : std::to_string(id);
}

// Joining the tty's group helps only when the group may read and write it.
std::string denied_text(const std::string& path)
{
    struct stat info {};
    // Both group bits must be set. With mode 0620 the mask 0060 leaves 0020, so joining the group
    // is not advised; with 0660 it leaves 0060 and the advice below applies. A failed stat skips
    // this branch too.
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
        char mode[8];
        // The mask drops the file type bits, leaving at most four octal digits, which fit the
        // buffer with their terminator.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return "no permission to use " + path + ": its mode " + mode +
               " lets no group read and write it, so joining one does not help; its owner or root can change that";
    }
    // If the file cannot be examined, the message falls back on dialout, the usual group for
    // serial ports on many distributions.
    const std::string group = ::stat(path.c_str(), &info) == 0 ? group_name(info.st_gid) : "dialout";
    return "no permission to use " + path + ": it belongs to the group " + group + "; join it with 'sudo usermod -aG " +
           group + " $USER' and log in again";
}

FlashPort failed(int exit_code, std::string message)
{
    FlashPort port;
    port.exit_code = exit_code;
    port.message = std::move(message);
    return port;
}

// Turns a failed open into an exit code and a message. `system_error` is used only in the default
// case; the other cases have a text of their own.
FlashPort refusal(TtyLink::OpenError error, int system_error, const std::string& path)
{
    switch (error) {
    case TtyLink::OpenError::Missing:
        return failed(flash_exit::no_such_port,
                      "no such port " + path + "; the serial ports present:" + port_list_text(list_tty_ports()));
    case TtyLink::OpenError::Denied:
        return failed(flash_exit::port_denied, denied_text(path));
    case TtyLink::OpenError::Busy:
        return failed(flash_exit::port_busy,
                      path + " is in use by another program (another kt850d-flash?); end it and try again");
    default:
        return failed(flash_exit::port_unusable,
                      path + " cannot be used as a serial port: " + std::strerror(system_error));
    }
}

}  // namespace

// A requested name is handed back unchecked; whether it exists and can be used shows only in
// open_flash_port. Without a name, exactly one candidate must remain, since guessing between two
// adapters could send the firmware to the wrong device.
FlashPort choose_flash_port(const std::string& requested)
{
    FlashPort chosen;
    chosen.name = requested;
    if (!requested.empty())
        return chosen;
    const std::vector<TtyPort> present = list_tty_ports();
    const std::vector<TtyPort> ports = automatic_candidates(present);
    // Ports are present but none may be picked automatically. This is told apart from finding no
    // port at all, so that the user learns the console can still be named explicitly.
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
    // `remember` stays empty on Linux: no port is kept between runs, and each run without --port
    // searches again.
    port.link = std::move(link);
    port.name = path;
    return port;
}

void list_flash_ports(std::ostream& out)
{
    // Unlike port_list_text, the line breaks come last here, so the list stands alone as output.
    for (const auto& port : list_tty_ports()) {
        out << port.path << (port.system_console ? "  (the system's console: taken only with --port)" : "") << '\n';
        for (const auto& name : port.by_id)
            out << "  " << name << '\n';
    }
}
