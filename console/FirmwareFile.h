// Reads the firmware file into the process-wide image record the engine sends from.
#pragma once

#include <string>

struct FirmwareImage;

struct FirmwareLoad {
    int exit_code = 0;  // 0 when the image is in place
    std::string message;
};

// Refuses a missing or unreadable file, an empty one and one over 65,535 packs.
FirmwareLoad load_firmware_file(const std::string& path, FirmwareImage& image);
