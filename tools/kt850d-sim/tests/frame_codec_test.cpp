// The simulator's own CRC and frame codec against frames known from the line, in every
// chunking, and with every single-bit error.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Crc16.h"
#include "FrameCodec.h"

namespace ktsim {
namespace {

// The decoder is passed by reference and keeps its state, so one frame can be fed over several
// calls. Reports of dropped frames are collected along with payloads.
std::vector<DecodedFrame> decode_all(FrameDecoder& decoder, const Bytes& bytes)
{
    std::vector<DecodedFrame> out;
    for (std::uint8_t b : bytes)
        if (auto f = decoder.push(b))
            out.push_back(*f);
    return out;
}

std::vector<Bytes> payloads_of(const std::vector<DecodedFrame>& frames)
{
    std::vector<Bytes> out;
    for (const auto& f : frames)
        if (f.kind == DecodedFrame::Kind::payload)
            out.push_back(f.payload);
    return out;
}

TEST(Crc16, CheckValueOfTheNineDigits)
{
    const std::string digits = "123456789";
    // 0x31C3 is the published check value of CRC-16/XMODEM, so this ties the implementation to the
    // standard and not just to itself.
    EXPECT_EQ(crc16_xmodem(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0x31C3);
}

// The payload is without CRC and escapes, while frame holds the complete bytes on the line, flags
// included.
struct KnownFrame {
    const char* name;
    Bytes payload;
    Bytes frame;
};

Bytes from_hex(const char* text)
{
    Bytes out;
    for (std::istringstream in(text); in;) {
        unsigned byte = 0;
        // After the last number the next extraction fails. Checking it here keeps a stray zero
        // byte from being appended before the loop ends.
        if (in >> std::hex >> byte)
            out.push_back(static_cast<std::uint8_t>(byte));
    }
    return out;
}

// The frames the updater's and the rig's codecs are tested against as well.
const KnownFrame kKnownFrames[] = {
#define KT_FRAME(name, payload, line) {name, from_hex(payload), from_hex(line)},
#include "tests/data/known_frames.inc"
#undef KT_FRAME
};

class KnownFrames : public ::testing::TestWithParam<KnownFrame> {};

TEST_P(KnownFrames, EncodesToTheKnownBytes) { EXPECT_EQ(encode_frame(GetParam().payload), GetParam().frame); }

// The device's decoder takes 1-byte commands, so every known frame is delivered.
TEST_P(KnownFrames, DecodesWhateverTheSplitOfTheInput)
{
    const Bytes& frame = GetParam().frame;
    // The cut runs from 0 to the full size inclusive, so a frame of 7 bytes is tried in 8 splits,
    // two of them with one side empty. Both parts go through the same decoder.
    for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
        FrameDecoder decoder(FrameDecoder::kMinCommand);
        auto frames = decode_all(decoder, Bytes(frame.begin(), frame.begin() + cut));
        const auto rest = decode_all(decoder, Bytes(frame.begin() + cut, frame.end()));
        frames.insert(frames.end(), rest.begin(), rest.end());
        EXPECT_EQ(payloads_of(frames), std::vector<Bytes>{GetParam().payload}) << "cut at " << cut;
    }
}

TEST_P(KnownFrames, NoSingleBitErrorIsDelivered)
{
    const Bytes& frame = GetParam().frame;
    // The opening and closing flags are left out; everything between them is damaged, CRC and
    // escapes included. A flip can also create a flag: 6E with bit 4 changed is 7E, which ends the
    // body early, and neither piece may be delivered.
    for (std::size_t at = 1; at + 1 < frame.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes damaged = frame;
            damaged[at] ^= static_cast<std::uint8_t>(1u << bit);
            FrameDecoder decoder(FrameDecoder::kMinCommand);
            EXPECT_TRUE(payloads_of(decode_all(decoder, damaged)).empty()) << "byte " << at << " bit " << bit;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Line, KnownFrames, ::testing::ValuesIn(kKnownFrames), [](const auto& param_info) {
    std::string name;
    // GoogleTest takes only letters, digits and underscores in these names. Names that differ only
    // in other characters would become equal, and duplicates are refused.
    for (char c : std::string(param_info.param.name))
        name += std::isalnum(c) ? c : '_';
    return name;
});

TEST(FrameDecoder, SingleAndDoubledFlagsBetweenFrames)
{
    // The doubled flags enclose an empty body, which must not yield a payload. In the second input
    // one flag both closes the first frame and opens the next.
    const Bytes doubled = {0x7E, 0x02, 0x00, 0x00, 0x60, 0x6E, 0x7E, 0x7E, 0x03, 0x00, 0x53, 0x55, 0x7E};
    const Bytes shared = {0x7E, 0x02, 0x00, 0x00, 0x60, 0x6E, 0x7E, 0x03, 0x00, 0x53, 0x55, 0x7E};
    const std::vector<Bytes> expected = {{0x02, 0x00, 0x00}, {0x03, 0x00}};
    for (const Bytes& input : {doubled, shared}) {
        FrameDecoder decoder(FrameDecoder::kMinAnswer);
        EXPECT_EQ(payloads_of(decode_all(decoder, input)), expected);
    }
}

TEST(FrameDecoder, ReportsWhyAFrameWasDropped)
{
    struct Case {
        const char* name;
        std::size_t min_payload;
        Bytes input;
        DecodedFrame::Kind kind;
    };
    // The too-short cases carry a correct CRC (21 10 belongs to 01, and 00 00 to an empty
    // payload), so only the length can reject them. The five noise bytes are long enough to be a
    // body and therefore fail at the CRC.
    const Case cases[] = {
        {"1-byte payload as an answer",
         FrameDecoder::kMinAnswer,
         {0x7E, 0x01, 0x21, 0x10, 0x7E},
         DecodedFrame::Kind::too_short},
        {"empty payload as a command",
         FrameDecoder::kMinCommand,
         {0x7E, 0x00, 0x00, 0x7E},
         DecodedFrame::Kind::too_short},
        {"wrong CRC", FrameDecoder::kMinAnswer, {0x7E, 0x03, 0x00, 0x53, 0x56, 0x7E}, DecodedFrame::Kind::bad_crc},
        {"noise before a flag",
         FrameDecoder::kMinAnswer,
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x7E},
         DecodedFrame::Kind::bad_crc},
    };
    for (const auto& c : cases) {
        FrameDecoder decoder(c.min_payload);
        const auto frames = decode_all(decoder, c.input);
        // Exactly one report also means that the opening flag alone reports nothing. The assertion
        // stops the test before frames[0] could be read from an empty list.
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].kind, c.kind) << c.name;
    }
}

TEST(FrameDecoder, OverlongBodyIsDroppedWholeAndTheNextFrameStillArrives)
{
    // kMaxBody - 1 payload bytes and 2 of CRC make kMaxBody + 1.
    Bytes payload(kMaxBody - 1, 0x11);  // with its CRC one byte over the limit
    payload[0] = 0x02;
    Bytes input = encode_frame(payload);
    const Bytes next = encode_frame({0x03, 0x07});
    input.insert(input.end(), next.begin(), next.end());
    FrameDecoder decoder(FrameDecoder::kMinAnswer);
    const auto frames = decode_all(decoder, input);
    // One report for the long body and one for the next frame: the excess must not turn up as a
    // further, separate frame.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].kind, DecodedFrame::Kind::too_long);
    EXPECT_EQ(payloads_of(frames), (std::vector<Bytes>{{0x03, 0x07}}));
}

TEST(FrameDecoder, LongestBodyIsDelivered)
{
    // With its CRC this is exactly kMaxBody. Since nearly every byte takes two on the line, it
    // also shows that the limit counts bytes after unescaping.
    Bytes payload(kMaxBody - 2, 0x7E);  // every byte escaped on the line
    payload[0] = 0x02;
    FrameDecoder decoder(FrameDecoder::kMinAnswer);
    EXPECT_EQ(payloads_of(decode_all(decoder, encode_frame(payload))), std::vector<Bytes>{payload});
}

TEST(FrameDecoder, ResetInTheMiddleOfAFrameLosesOnlyThatFrame)
{
    const Bytes first = encode_frame({0x02, 0x05, 0x00});
    const Bytes second = encode_frame({0x03, 0x00});
    FrameDecoder decoder(FrameDecoder::kMinAnswer);
    // Stops after the flag and two payload bytes. After the reset the rest of the first frame
    // arrives without its start, and its closing flag ends that remainder, so the second frame is
    // decoded normally.
    decode_all(decoder, Bytes(first.begin(), first.begin() + 3));
    decoder.reset();
    Bytes rest(first.begin() + 3, first.end());
    rest.insert(rest.end(), second.begin(), second.end());
    EXPECT_EQ(payloads_of(decode_all(decoder, rest)), (std::vector<Bytes>{{0x03, 0x00}}));
}

}  // namespace
}  // namespace ktsim
