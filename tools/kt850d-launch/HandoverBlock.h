// The block a parent program hands to the updater in a named mapping: a 20-byte header of five
// little-endian 32-bit words (comment width, comment lines, title size A, comment size B, image
// length L), then the UTF-16LE title (A bytes), the UTF-16LE comment (B bytes) and the image.
// Pure: no Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ktlaunch {

constexpr std::size_t kHeaderSize = 20;
// The data pack carries a 16-bit index: 65,535 packs of 128 bytes at most.
constexpr std::uint64_t kMaxImageLength = 65535ull * 128;

struct HandoverContent {
    std::uint32_t comment_width = 327;
    std::uint32_t comment_lines = 11;
    std::u16string title;
    std::u16string comment;
    std::vector<std::uint8_t> image;
};

// Texts go without a terminating NUL: the sizes bound them.
std::vector<std::uint8_t> build_handover_block(const HandoverContent& content);

}  // namespace ktlaunch
