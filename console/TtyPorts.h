// The serial ports of a Linux machine, read from sysfs: the ttys backed by a device (USB
// adapters ttyUSB*/ttyACM*, real UARTs), without the kernel's placeholder ttyS* (a serial8250
// line with no UART behind it reports type 0, PORT_UNKNOWN), each with its /dev/serial/by-id
// names, and whether the kernel writes its console there (/proc/consoles): such a tty looks like
// the one serial port present, but a device is rarely behind it. The roots are parameters so
// tests can lay out a machine of their own.
#pragma once

#include <string>
#include <vector>

struct TtyPort {
    std::string path;                // /dev/ttyUSB0
    std::vector<std::string> by_id;  // /dev/serial/by-id/usb-...-port0, the stable names
    bool system_console = false;
};

std::vector<TtyPort> list_tty_ports(const std::string& sys_class_tty = "/sys/class/tty",
                                    const std::string& dev = "/dev",
                                    const std::string& proc_consoles = "/proc/consoles");

// The ports an update without --port may take by itself: all but the system's consoles.
std::vector<TtyPort> automatic_candidates(const std::vector<TtyPort>& ports);
