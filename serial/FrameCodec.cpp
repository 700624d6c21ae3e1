// Frame encoder and the receiver's byte-by-byte state machine.
#include "serial/FrameCodec.h"

#include "protocol/ExchangeTrace.h"

namespace frame {

namespace {

bool needs_escape(unsigned char c) { return c == flag || c == escape; }

}  // namespace

std::vector<unsigned char> encode(std::vector<unsigned char>& payload, const Crc16Table& crc)
{
    const std::uint16_t sum = crc.compute(payload.data(), payload.size());
    payload.push_back(static_cast<unsigned char>(sum & 0xFF));
    payload.push_back(static_cast<unsigned char>(sum >> 8));

    std::vector<unsigned char> out;
    out.reserve(payload.size() * 2 + 2);
    out.push_back(flag);
    for (unsigned char c : payload) {
        if (needs_escape(c))
            out.push_back(escape);
        out.push_back(c);
    }
    out.push_back(flag);
    return out;
}

void Receiver::feed(const unsigned char* data, std::size_t size, const PayloadSink& sink)
{
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        if (escape_pending_) {
            escape_pending_ = false;
            append(c);
        } else if (c == flag) {
            if (in_frame_)
                end_frame(sink);
        } else if (!in_frame_) {
            // The byte that opens a frame is taken as it stands, never as an escape: every
            // payload begins with a command code, so a 65 here is line noise, and read as an
            // escape it would swallow the flag of the answer that follows.
            in_frame_ = true;
            append(c);
        } else if (c == escape) {
            escape_pending_ = true;
        } else {
            append(c);
        }
    }
}

void Receiver::append(unsigned char c)
{
    // Past max_body everything is dropped up to the next flag: collecting on from an emptied
    // body would let the tail of an over-long frame pass for a frame of its own.
    if (overflowed_)
        return;
    frame_.push_back(c);
    if (frame_.size() > max_body) {
        frame_.clear();
        overflowed_ = true;
    }
}

void Receiver::end_frame(const PayloadSink& sink)
{
    in_frame_ = false;
    const bool deliverable = !overflowed_ && frame_.size() >= min_body;
    if (!deliverable)
        exchange_trace::frame_rejected(overflowed_ ? "longer than 256 bytes" : "shorter than 4 bytes", frame_);
    overflowed_ = false;
    if (deliverable) {
        const std::size_t n = frame_.size() - 2;
        const unsigned received = frame_[n] + 256u * frame_[n + 1];
        if (crc_.compute(frame_.data(), n) == received) {
            frame_.resize(n);
            sink(frame_);
        } else {
            exchange_trace::frame_rejected("bad CRC", frame_);
        }
    }
    frame_.clear();
}

void Receiver::reset()
{
    frame_.clear();
    frame_.shrink_to_fit();
    in_frame_ = false;
    escape_pending_ = false;
    overflowed_ = false;
}

}  // namespace frame
