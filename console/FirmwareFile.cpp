// Reading the firmware file.
#include "console/FirmwareFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "console/ExitCodes.h"
#include "startup/FirmwareImage.h"

FirmwareLoad load_firmware_file(const std::string& path, FirmwareImage& image)
{
    std::error_code ignored;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file || std::filesystem::is_directory(path, ignored))
        return {flash_exit::firmware_missing, "cannot read the firmware file " + path + ": check the path"};
    const std::streamoff size = file.tellg();
    if (size == 0)
        return {flash_exit::firmware_empty, "the firmware file " + path + " is empty"};
    if (size > static_cast<std::streamoff>(kMaxImageLength))
        return {flash_exit::firmware_too_large, "the firmware file " + path + " has " + std::to_string(size) +
                                                    " bytes; the device takes at most " +
                                                    std::to_string(kMaxImageLength)};
    file.seekg(0);
    image.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (image.bytes.size() != static_cast<std::size_t>(size))
        return {flash_exit::firmware_missing, "reading the firmware file " + path + " failed"};
    set_image_length(image, static_cast<std::uint32_t>(size));
    return {};
}
