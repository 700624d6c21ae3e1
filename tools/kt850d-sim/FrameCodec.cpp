// Encoder and decoder of the line frame.
#include "FrameCodec.h"

#include "Crc16.h"

namespace ktsim {
namespace {

// Turns payloads into escaped frames and back. The CRC is taken over the unescaped payload, so the
// decoder strips escapes before checking it. push keeps its state between bytes and gathers the
// body; a flag then hands over to close_frame, which judges the body and resets for the next
// frame.
void append_escaped(Bytes& out, std::uint8_t byte)
{
    if (byte == kFlag || byte == kEscape)
        out.push_back(kEscape);
    out.push_back(byte);
}

}  // namespace

Bytes encode_frame(const Bytes& payload)
{
    const std::uint16_t crc = crc16_xmodem(payload.data(), payload.size());
    Bytes frame;
    // Worst case: every payload byte and both CRC bytes escaped, plus two flags.
    frame.reserve(payload.size() * 2 + 6);
    frame.push_back(kFlag);
    for (std::uint8_t b : payload)
        append_escaped(frame, b);
    append_escaped(frame, static_cast<std::uint8_t>(crc & 0xFF));
    append_escaped(frame, static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(kFlag);
    return frame;
}

const char* to_string(DecodedFrame::Kind kind)
{
    switch (kind) {
    case DecodedFrame::Kind::payload:
        return "payload";
    case DecodedFrame::Kind::bad_crc:
        return "bad_crc";
    case DecodedFrame::Kind::too_short:
        return "too_short";
    case DecodedFrame::Kind::too_long:
        return "too_long";
    }
    return "?";
}

std::optional<DecodedFrame> FrameDecoder::push(std::uint8_t byte)
{
    // Tested first, so 65 7E yields a 7E in the body instead of closing the frame.
    if (escape_pending_) {
        escape_pending_ = false;
    } else if (byte == kFlag) {
        // Opening and closing flags look alike: with nothing gathered, a flag is ignored. Noise
        // before an opening flag is therefore closed as a frame of its own.
        return in_frame_ ? close_frame() : std::nullopt;
    } else if (byte == kEscape) {
        in_frame_ = true;
        escape_pending_ = true;
        return std::nullopt;
    }
    in_frame_ = true;
    if (overflowed_)
        return std::nullopt;
    // A body of exactly 256 bytes still fits; the next byte discards it all, and the flag then
    // reports too_long.
    if (body_.size() == kMaxBody) {
        overflowed_ = true;
        body_.clear();
        return std::nullopt;
    }
    body_.push_back(byte);
    return std::nullopt;
}

std::optional<DecodedFrame> FrameDecoder::close_frame()
{
    DecodedFrame result{DecodedFrame::Kind::payload, {}};
    if (overflowed_) {
        result.kind = DecodedFrame::Kind::too_long;
    } else if (body_.size() < min_payload_ + 2) {
        result.kind = DecodedFrame::Kind::too_short;
        result.payload = body_;
    } else {
        // The length test above guarantees at least two bytes, so this cannot wrap.
        const std::size_t n = body_.size() - 2;
        const unsigned received = body_[n] | (body_[n + 1] << 8);
        if (crc16_xmodem(body_.data(), n) == received) {
            result.payload.assign(body_.begin(), body_.begin() + static_cast<std::ptrdiff_t>(n));
        } else {
            result.kind = DecodedFrame::Kind::bad_crc;
            result.payload = body_;
        }
    }
    // Comes last, since it clears the body that result was copied from.
    reset();
    return result;
}

void FrameDecoder::reset()
{
    body_.clear();
    in_frame_ = false;
    escape_pending_ = false;
    overflowed_ = false;
}

}  // namespace ktsim
