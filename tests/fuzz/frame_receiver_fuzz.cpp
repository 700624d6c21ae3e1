// Any byte stream from the line: the receiver never crashes, delivers only payloads of a
// sane size whose frame re-encodes to a valid frame, and delivers the same payloads however
// the stream is cut into blocks (the first input byte chooses the cut). A payload that opens
// with the escape byte is no payload of the protocol (the receiver takes a frame's opening byte
// as it stands), so only the others must survive the round trip.
#include "serial/FrameCodec.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Payloads = std::vector<std::vector<unsigned char>>;

Payloads receive(const Crc16Table& crc, const std::uint8_t* data, std::size_t size, std::size_t block)
{
    frame::Receiver receiver(crc);
    Payloads out;
    for (std::size_t at = 0; at < size; at += block) {
        const std::size_t n = size - at < block ? size - at : block;
        receiver.feed(data + at, n, [&](const std::vector<unsigned char>& p) { out.push_back(p); });
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const Crc16Table crc;
    const std::size_t block = 1 + data[0] % 64;
    const Payloads whole = receive(crc, data + 1, size - 1, size);
    const Payloads split = receive(crc, data + 1, size - 1, block);
    if (whole != split)
        std::abort();
    for (const auto& payload : whole) {
        if (payload.size() + 2 < frame::min_body || payload.size() + 2 > frame::max_body)
            std::abort();
        if (payload.front() == frame::escape)
            continue;
        std::vector<unsigned char> copy = payload;
        const std::vector<unsigned char> again = frame::encode(copy, crc);
        const Payloads round = receive(crc, again.data(), again.size(), again.size());
        if (round.size() != 1 || round[0] != payload)
            std::abort();
    }
    return 0;
}
