// Parser of the hand-over block; see HandoverBlock.h for the layout.
#include "startup/HandoverBlock.h"

#include <cstdint>

namespace {

std::uint32_t read_u32_le(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// A text field of `size` bytes: UTF-16LE code units up to the first NUL.
std::wstring read_text_field(const unsigned char* p, std::uint32_t size)
{
    std::wstring text;
    text.reserve(size / 2);
    for (std::uint32_t k = 0; k + 1 < size; k += 2) {
        const wchar_t unit = wchar_t(p[k] | p[k + 1] << 8);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

}  // namespace

void set_image_length(FirmwareImage& image, std::uint32_t length)
{
    image.length = length;
    image.pack_count = std::uint16_t((std::uint64_t(length) + kPackSize - 1) >> 7);
    image.remainder = std::uint8_t(length & 0x7F);
}

std::optional<FirmwareImage> parse_handover_block(const unsigned char* data, std::size_t size)
{
    if (data == nullptr || size < kHandoverHeaderSize)
        return std::nullopt;
    const std::uint32_t title_size = read_u32_le(data + 8);
    const std::uint32_t comment_size = read_u32_le(data + 12);
    const std::uint32_t length = read_u32_le(data + 16);
    if (title_size % 2 != 0 || comment_size % 2 != 0)
        return std::nullopt;
    // Summed in 64 bits: three 32-bit sizes may wrap a 32-bit total and pass a short block.
    const std::uint64_t needed = std::uint64_t(kHandoverHeaderSize) + title_size + comment_size + length;
    if (needed > size)
        return std::nullopt;
    // A longer image would wrap the 16-bit pack count and the device would get a truncated
    // image announced as complete.
    if (length == 0 || length > kMaxImageLength)
        return std::nullopt;

    FirmwareImage image;
    image.comment_width = read_u32_le(data);
    image.comment_lines = read_u32_le(data + 4);
    const unsigned char* title = data + kHandoverHeaderSize;
    const unsigned char* comment = title + title_size;
    const unsigned char* bytes = comment + comment_size;
    image.title = read_text_field(title, title_size);
    image.comment = read_text_field(comment, comment_size);
    image.bytes.assign(bytes, bytes + length);
    set_image_length(image, length);
    return image;
}

FirmwareImage test_content()
{
    FirmwareImage image;
    image.title = L"Test gui for updater";
    image.comment = L"Проверка работы gui приложения.";
    image.comment_width = 327;
    image.comment_lines = 11;
    return image;
}
