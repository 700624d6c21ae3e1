// CRC-16/XMODEM (polynomial 0x1021, initial value 0, no reflection, no final XOR) as the KT850D
// line uses it. Written separately from the updater's transport so the simulator checks it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktsim {

std::uint16_t crc16_xmodem(const std::uint8_t* data, std::size_t size);

}  // namespace ktsim
