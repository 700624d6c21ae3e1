// The frame every payload travels in, both directions: flag 0x7E, the body (payload, then its
// CRC-16 low byte first, with an escape byte 0x65 before every body byte equal to 0x7E or
// 0x65), flag 0x7E. No I/O here: bytes in, frames or payloads out.
#pragma once

#include "serial/Crc16.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace frame {

constexpr unsigned char flag = 0x7E;
constexpr unsigned char escape = 0x65;
// Longest body the receiver collects (escapes removed, CRC included); a longer one is dropped.
constexpr std::size_t max_body = 256;
// Shortest body that is delivered: a payload of two bytes and its CRC.
constexpr std::size_t min_body = 4;

// Appends the payload's CRC (low byte, then high byte) to `payload` and returns the whole frame.
std::vector<unsigned char> encode(std::vector<unsigned char>& payload, const Crc16Table& crc);

// Cuts frames out of received bytes that may arrive in any chunking, checks their CRC and hands
// each good payload to the sink. Not thread-safe: its owner serialises feed and reset.
//
// Anything that is not a good frame is dropped silently: a bad CRC, a body shorter than
// `min_body`, a body longer than `max_body` (then everything up to the next flag, so no tail of
// an over-long frame can pass for a frame of its own), and noise between frames, which opens a
// frame that fails its CRC at the next flag. Single and doubled flags between frames are alike.
// Only the exchange trace, when one runs, is told of each drop and why.
// The first byte of a frame is never an escape, so a lone 65 of noise cannot take the next flag.
class Receiver {
public:
    using PayloadSink = std::function<void(const std::vector<unsigned char>& payload)>;

    explicit Receiver(const Crc16Table& crc) : crc_(crc) {}

    void feed(const unsigned char* data, std::size_t size, const PayloadSink& sink);

    // Forgets a partly received frame and releases its storage.
    void reset();

    bool in_frame() const { return in_frame_; }

private:
    void append(unsigned char c);
    void end_frame(const PayloadSink& sink);

    const Crc16Table& crc_;
    std::vector<unsigned char> frame_;  // body collected so far, escapes removed
    bool in_frame_ = false;
    bool escape_pending_ = false;
    bool overflowed_ = false;  // the body passed max_body: discard up to the next flag
};

}  // namespace frame
