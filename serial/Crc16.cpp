// Table-driven CRC-16/XMODEM.
#include "serial/Crc16.h"

namespace {

// Works out the effect of each possible top byte once, so that compute needs one lookup per data
// byte instead of eight shifts.
constexpr std::uint16_t polynomial = 0x1021;

std::uint16_t shift_through_polynomial(std::uint16_t c)
{
    for (int step = 0; step < 8; ++step) {
        c = (c & 0x8000) ? static_cast<std::uint16_t>((c << 1) ^ polynomial) : static_cast<std::uint16_t>(c << 1);
    }
    return c;
}

}  // namespace

Crc16Table::Crc16Table()
{
    for (unsigned i = 0; i < table_.size(); ++i) {
        table_[i] = shift_through_polynomial(static_cast<std::uint16_t>(i << 8));
    }
}

std::uint16_t Crc16Table::compute(const unsigned char* data, std::size_t size) const
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // For the single byte 0x01 the index is 1 and the result 0x1021; empty input leaves 0.
        crc = static_cast<std::uint16_t>((crc << 8) ^ table_[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}
