// Words for the updater's outcome.
#include "LaunchOutcome.h"

namespace ktlaunch {

std::string describe_outcome(const update_outcome::Outcome& outcome)
{
    // Only the device's own codes have the device's words; 1 and 127 are also the updater's.
    if (!outcome.device_answered)
        return outcome.meaning;
    const long long code = outcome.code;
    static const char* const kDeviceResults[] = {
        "update done",
        "data error: firmware too large",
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
    if (code >= 0 && code < static_cast<long long>(sizeof kDeviceResults / sizeof kDeviceResults[0]))
        return kDeviceResults[code];
    return "load error (device code " + std::to_string(code) + ")";
}

}  // namespace ktlaunch
