// Read time-outs of an open COM port that let a pending read complete as soon as bytes arrive.
#pragma once

namespace platform {

// Sets the read time-outs of an open COM port (its Win32 handle) so that a read completes as
// soon as any byte has arrived and keeps waiting while none has; write time-outs stay as they
// are. Without this, Boost's 1 ms read-interval time-out makes every read wait for a millisecond
// of silence after the last byte, which a stop-and-wait exchange pays once per pack. A driver
// that refuses keeps the time-outs the port had, which work, only slower.
void set_reads_complete_on_arrival(void* port_handle);

}  // namespace platform
