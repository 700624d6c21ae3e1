// Reading the firmware file.
#include "console/FirmwareFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "console/ExitCodes.h"
#include "startup/FirmwareImage.h"

namespace {

// The command line's UTF-8 text as a path: on Windows a narrow path would be read in the ANSI
// code page, which cannot name every file.
std::filesystem::path file_path(const std::string& path) { return std::filesystem::u8path(path); }

// Why `path` is no firmware file to read, said before anything opens it: opening a FIFO waits
// for a writer, and a device (/dev/zero) has no size, so it would pass for empty or endless.
std::string not_a_plain_file(const std::string& path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(file_path(path), ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return "there is no such file";
    if (ec)
        return ec.message();
    if (status.type() == std::filesystem::file_type::directory)
        return "it is a folder";
    if (status.type() == std::filesystem::file_type::fifo)
        return "it is a pipe (FIFO), not a file";
    if (status.type() != std::filesystem::file_type::regular)
        return "it is a device, not a file";
    return {};
}

FirmwareLoad cannot_read(const std::string& path, const std::string& why)
{
    return {flash_exit::firmware_missing, "cannot read the firmware file " + path + ": " + why};
}

}  // namespace

FirmwareLoad load_firmware_file(const std::string& path, FirmwareImage& image)
{
    if (const std::string why = not_a_plain_file(path); !why.empty())
        return cannot_read(path, why);
    errno = 0;
    std::ifstream file(file_path(path), std::ios::binary | std::ios::ate);
    if (!file)
        return cannot_read(path, errno == EACCES || errno == EPERM ? "no permission to read it"
                                                                   : std::string(std::strerror(errno)));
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
