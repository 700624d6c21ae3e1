// The frame of the KT850D line, both directions: 0x7E, the body (payload, then its CRC-16 low
// byte first) with 0x65 put before every body byte equal to 0x7E or 0x65, then 0x7E.
// The decoder is an explicit state object fed one byte at a time, so input may arrive in any
// chunking; it includes no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ktsim {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kFlag = 0x7E;
constexpr std::uint8_t kEscape = 0x65;
// Longest body (payload and CRC, escapes removed) a receiver accepts.
constexpr std::size_t kMaxBody = 256;

Bytes encode_frame(const Bytes& payload);

// What one closing flag produced.
struct DecodedFrame {
    enum class Kind {
        payload,
        bad_crc,
        too_short,
        too_long
    };
    Kind kind;
    Bytes payload;  // the payload for Kind::payload, the raw body otherwise (empty for too_long)
};

const char* to_string(DecodedFrame::Kind kind);

class FrameDecoder {
public:
    // The updater takes no answer shorter than 2 bytes; the device takes 1-byte commands.
    static constexpr std::size_t kMinAnswer = 2;
    static constexpr std::size_t kMinCommand = 1;
    explicit FrameDecoder(std::size_t min_payload) : min_payload_(min_payload) {}

    // Returns a result when the byte closes a frame; flags between frames give nothing.
    std::optional<DecodedFrame> push(std::uint8_t byte);
    // Forgets a partly received frame.
    void reset();

private:
    std::optional<DecodedFrame> close_frame();

    std::size_t min_payload_;
    Bytes body_;
    bool in_frame_ = false;
    bool escape_pending_ = false;
    bool overflowed_ = false;  // the body passed kMaxBody; the rest up to the flag is discarded
};

}  // namespace ktsim
