// Reading the shared-memory block in which the parent program hands over the firmware:
//   offset 0  u32 comment width      offset 12 u32 comment size B (bytes, even)
//   offset 4  u32 comment lines      offset 16 u32 image length L (not 0)
//   offset 8  u32 title size A (bytes, even)
//   then A bytes of UTF-16LE title, B bytes of UTF-16LE comment and L bytes of image,
// all numbers little-endian, with no padding. A text ends at its first NUL or at the end of
// its field. Pure byte handling: the caller maps the block and passes the bytes it can read.
#pragma once

#include "startup/FirmwareImage.h"

#include <cstddef>
#include <optional>

constexpr std::size_t kHandoverHeaderSize = 20;

// The record described by the block, or nothing when the block is malformed: a size odd,
// an empty image, an image too long for the protocol, or fields reaching past `size`.
std::optional<FirmwareImage> parse_handover_block(const unsigned char* data, std::size_t size);

// The built-in content shown by the test mode: texts only, no image.
FirmwareImage test_content();
