// The port on Windows: the updater's COM port behind its work transport, the updater's port
// list and its remembered port.
#include <cctype>
#include <ostream>
#include <sstream>

#include "console/ExitCodes.h"
#include "console/FlashPort.h"
#include "platform/registry.h"
#include "serial/MyWorkTransport.h"
#include "startup/SessionRun.h"

namespace {

// The line settings the main window gives the port: 57600 baud, 8 data bits, no parity, one
// stop bit.
void set_line_settings(TComPort& port)
{
    port.baud_index = 11;
    port.stop_bits = 0;
    port.char_size_index = 3;
    port.parity = 0;
}

// "COM5", "com5" -> 5; 0 for anything else.
unsigned com_number(const std::string& name)
{
    if (name.size() < 4 || name.size() > 6)
        return 0;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return 0;
    unsigned number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return 0;
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return number >= 1 && number <= 256 ? number : 0;
}

}  // namespace

std::string com_port_list_text(const std::vector<unsigned>& found)
{
    if (found.empty())
        return " none (no serial port was found on this PC)";
    std::ostringstream text;
    for (const unsigned number : found)
        text << " COM" << number;
    return text.str();
}

namespace {

// The ports present, without the fallback COM1 and COM2 the window offers when there is none.
std::vector<unsigned> found_ports(const TComPort& port)
{
    return port.ports_found ? port.ports : std::vector<unsigned>{};
}

bool listed(const std::vector<unsigned>& ports, unsigned number)
{
    for (const unsigned present : ports)
        if (present == number)
            return true;
    return false;
}

FlashPort failed(int exit_code, std::string message)
{
    FlashPort port;
    port.exit_code = exit_code;
    port.message = std::move(message);
    return port;
}

unsigned remembered_port() { return platform::read_user_dword(kSettingsKey, kComPortValue).value_or(1); }

}  // namespace

FlashPort choose_flash_port(const std::string& requested)
{
    const unsigned number = requested.empty() ? remembered_port() : com_number(requested);
    if (number == 0)
        return failed(flash_exit::no_such_port, "\"" + requested + "\" is not a COM port; name it as COM5");
    FlashPort chosen;
    chosen.name = "COM" + std::to_string(number);
    return chosen;
}

FlashPort open_flash_port(const std::string& chosen)
{
    const unsigned number = com_number(chosen);
    auto transport = std::make_shared<MyWorkTransport>(std::function<void(bool)>{});
    TComPort& port = *transport->port;
    port.GetComNumber();
    set_line_settings(port);
    port.port = number;
    port.use_index = false;
    // Binds no controls: only lets the port open, as the settings group's binding does.
    transport->attach_port_selector({});
    // As the port choice does: a second try for a port that is slow to let go.
    port.Open();
    if (!port.running)
        port.Open();
    const std::string name = "COM" + std::to_string(number);
    if (!port.running) {
        if (!listed(found_ports(port), number))
            return failed(flash_exit::no_such_port,
                          "no such port " + name + "; the ports present:" + com_port_list_text(found_ports(port)));
        return failed(flash_exit::port_busy, name + " cannot be opened: another program may hold it");
    }
    FlashPort opened;
    opened.link = std::move(transport);
    opened.name = name;
    opened.remember = [number] { platform::write_user_dword(kSettingsKey, kComPortValue, number); };
    return opened;
}

void list_flash_ports(std::ostream& out)
{
    TComPort port({}, {});
    port.GetComNumber();
    const unsigned remembered = remembered_port();
    if (!port.ports_found)
        out << "no serial port was found on this PC\n";
    for (const unsigned number : found_ports(port))
        out << "COM" << number << (number == remembered ? "  (remembered)" : "") << '\n';
}
