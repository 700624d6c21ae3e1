// Whether a COM port exists, asked of the system by trying to open it.
#pragma once

namespace platform {

// True when COM `number` can be opened, and also when opening fails for any reason but "file
// not found" (a port held by another program is present). The port is closed again at once.
bool com_port_present(unsigned number);

}  // namespace platform
