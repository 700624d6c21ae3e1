// CRC-16/XMODEM as the KT850D line uses it: polynomial 0x1021, initial value 0, most significant
// bit first, no reflection, no final XOR. The table is built once and then only read, so one
// instance may serve any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class Crc16Table {
public:
    Crc16Table();

    std::uint16_t compute(const unsigned char* data, std::size_t size) const;

private:
    // Entry i is the register after shifting i << 8 through eight steps of the polynomial.
    std::array<std::uint16_t, 256> table_;
};
