// Any payload as a device answer: the parser never reads past it and classifies it by the
// answer rules (first byte, then length).
#include "protocol/DevicePackets.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Answer answer = parse_answer(data, size);
    using Kind = Answer::Kind;
    Kind expected = Kind::Ignored;
    if (size >= 2) {
        switch (data[0]) {
        case 0x01:
            expected = size <= 3 ? Kind::Status : Kind::Version;
            break;
        case 0x02:
            expected = size == 2 ? Kind::Ignored : Kind::PackAck;
            break;
        case 0x03:
            expected = Kind::FinalResult;
            break;
        default:
            break;
        }
    }
    if (answer.kind != expected)
        std::abort();
    if (answer.kind == Kind::PackAck && answer.index != (data[1] | data[2] << 8))
        std::abort();
    if (answer.kind == Kind::FinalResult && answer.code != data[1])
        std::abort();
    return 0;
}
