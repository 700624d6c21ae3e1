// Table-driven CRC-16/XMODEM; the table is built once on first use.
#include "Crc16.h"

#include <array>

namespace ktsim {
namespace {

// Computes the CRC one byte at a time from a table whose entry i is what remains of i << 8 after
// eight polynomial steps.
std::array<std::uint16_t, 256> make_table()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        // The shifts above never mask c, so the cast drops what went past bit 15.
        table[i] = static_cast<std::uint16_t>(c);
    }
    return table;
}

}  // namespace

std::uint16_t crc16_xmodem(const std::uint8_t* data, std::size_t size)
{
    static const std::array<std::uint16_t, 256> table = make_table();
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

}  // namespace ktsim
