// Words for the updater's exit codes.
#include "LaunchOutcome.h"

#include "protocol/SilenceLimit.h"

namespace ktlaunch {

std::string describe_updater_exit(unsigned long code)
{
    static const char* const kDeviceResults[] = {
        "update done",
        "data error: firmware too large (or the updater could not take the image over)",
        "load error: flash write failed",
        "load error: flash erase failed",
        "data error: CRC check failed",
        "data error: firmware type not found",
        "load error: flash write-protected",
        "load error: flash busy",
        "load error",
        "load error: SPI busy",
        "load error: flash chip not recognised",
        "data error: firmware unpacking failed",
        "data error: firmware CRC check failed",
    };
    if (code < sizeof kDeviceResults / sizeof kDeviceResults[0])
        return kDeviceResults[code];
    if (code == 127)
        return "no result: the updater was closed before the device answered";
    if (code == gave_up_exit::silence)
        return "no result: the device stopped answering and the updater gave up (--give-up)";
    if (code == gave_up_exit::port_failed)
        return "no result: the port failed (Порт занят или отсутствует) and nobody was there to choose another";
    return "load error (device code " + std::to_string(code) + ")";
}

}  // namespace ktlaunch
