// Whether a COM port exists, asked of the system: the names the serial drivers register, and an
// attempt to open the port. Each is defined in a file of its own, so a test can stand in for
// either at link time.
#pragma once

#include <string>
#include <vector>

namespace platform {

// True when COM `number` can be opened, and also when opening fails for any reason but "file
// not found" (a port held by another program is present). The port is closed again at once.
bool com_port_present(unsigned number);

// The port names ("COM3") the serial drivers list under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, as
// they stand; empty when the key cannot be read. Nothing is opened.
std::vector<std::wstring> registered_com_port_names();

}  // namespace platform
