// The process-wide records of one session. Each is filled by the start sequence on the main
// thread before any other thread exists and only read afterwards, so none needs a lock.
#include "startup/FirmwareImage.h"
#include "startup/SessionSettings.h"
#include "startup/SystemMetrics.h"

SessionSettings& session_settings()
{
    static SessionSettings settings;
    return settings;
}

FirmwareImage& firmware_image()
{
    static FirmwareImage image;
    return image;
}

SystemMetrics& system_metrics()
{
    static SystemMetrics metrics;
    return metrics;
}
