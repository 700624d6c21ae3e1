// Laying out the hand-over block byte by byte, so the host's byte order does not matter.
#include "HandoverBlock.h"

namespace ktlaunch {
namespace {

// The shift runs through 0, 8, 16 and 24, so the lowest byte goes out first: 327 (0x147) becomes
// 47 01 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Code units are split as they stand, so a character outside the basic plane takes two units and
// four bytes. The output is exactly twice text.size() bytes, which the size words in the header
// rely on.
void put_utf16le(std::vector<std::uint8_t>& out, const std::u16string& text)
{
    for (char16_t unit : text) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
}

}  // namespace

std::vector<std::uint8_t> build_handover_block(const HandoverContent& content)
{
    std::vector<std::uint8_t> block;
    block.reserve(kHeaderSize + 2 * (content.title.size() + content.comment.size()) + content.image.size());
    put_u32(block, content.comment_width);
    put_u32(block, content.comment_lines);
    // Sizes count bytes, not characters: a five-unit title is announced as 10, which puts the
    // comment at offset 30.
    put_u32(block, static_cast<std::uint32_t>(2 * content.title.size()));
    put_u32(block, static_cast<std::uint32_t>(2 * content.comment.size()));
    put_u32(block, static_cast<std::uint32_t>(content.image.size()));
    put_utf16le(block, content.title);
    put_utf16le(block, content.comment);
    block.insert(block.end(), content.image.begin(), content.image.end());
    return block;
}

}  // namespace ktlaunch
