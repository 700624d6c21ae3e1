// The firmware image and display texts handed over by the parent program, and the pack
// arithmetic the protocol derives from the image length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Packs carry a 16-bit index and the pack count is 16-bit, so this is the largest image the
// device can be sent whole: 65,535 packs of 128 bytes.
constexpr std::uint32_t kPackSize = 128;
constexpr std::uint32_t kMaxImageLength = 65535u * kPackSize;

struct FirmwareImage {
    std::uint32_t comment_width = 0;  // width hint for the comment box, pixels
    std::uint32_t comment_lines = 0;  // height of the comment box, lines of text
    std::wstring title;               // window caption; UTF-16 code units, no embedded NUL
    std::wstring comment;             // text of the read-only comment box
    std::vector<unsigned char> bytes;
    std::uint32_t length = 0;
    std::uint16_t pack_count = 0;  // (length + 127) >> 7
    std::uint8_t remainder = 0;    // bytes in the last pack, 0 meaning a full pack
};

// The process-wide record. Written only by the start sequence, before any other thread exists.
FirmwareImage& firmware_image();

// Fills length, pack_count and remainder from an image length.
void set_image_length(FirmwareImage& image, std::uint32_t length);
