// The CRC, the frame encoder and the receiver, checked against the bytes the device puts on the
// line and against every chunking and single-bit corruption of a frame.
#include "serial/FrameCodec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Crc16Table crc;

struct FramingCase {
    const char* name;
    Bytes payload;
    Bytes frame;
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

Bytes from_hex(const char* text)
{
    Bytes out;
    for (std::istringstream in(text); in;) {
        unsigned byte = 0;
        if (in >> std::hex >> byte)
            out.push_back(static_cast<unsigned char>(byte));
    }
    return out;
}

// The one-byte payloads are below the receiver's two-byte minimum, so only the longer ones
// also make the round trip.
const FramingCase framing_cases[] = {
#define KT_FRAME(name, payload, line) {name, from_hex(payload), from_hex(line)},
#include "tests/data/known_frames.inc"
#undef KT_FRAME
};

TEST_P(Framing, EncodesToTheLineBytes)
{
    Bytes payload = GetParam().payload;
    EXPECT_EQ(frame::encode(payload, crc), GetParam().frame);
}

TEST_P(Framing, EncodeAppendsTheCrcLowByteFirst)
{
    Bytes payload = GetParam().payload;
    frame::encode(payload, crc);
    const std::uint16_t sum = crc.compute(GetParam().payload.data(), GetParam().payload.size());
    Bytes expected = GetParam().payload;
    expected.push_back(sum & 0xFF);
    expected.push_back(sum >> 8);
    EXPECT_EQ(payload, expected);
}

TEST_P(Framing, ReceiverDeliversWhatFitsTheMinimum)
{
    std::vector<Bytes> got;
    frame::Receiver rx(crc);
    const Bytes& line = GetParam().frame;
    rx.feed(line.data(), line.size(), [&](const Bytes& p) { got.push_back(p); });
    if (GetParam().payload.size() >= 2) {
        EXPECT_THAT(got, ElementsAre(GetParam().payload));
    } else {
        EXPECT_THAT(got, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(LineBytes, Framing, ::testing::ValuesIn(framing_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Crc16, CheckValueOfTheNineDigits)
{
    const std::string digits = "123456789";
    EXPECT_EQ(crc.compute(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()), 0x31C3);
}

// --- receiver -----------------------------------------------------------------------------

class ReceiverTest : public ::testing::Test {
protected:
    void feed(const Bytes& bytes)
    {
        rx.feed(bytes.data(), bytes.size(), [this](const Bytes& p) { delivered.push_back(p); });
    }
    static Bytes framed(Bytes payload) { return frame::encode(payload, crc); }
    static Bytes join(std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    frame::Receiver rx{crc};
    std::vector<Bytes> delivered;
};

const Bytes ack0 = {0x7E, 0x02, 0x00, 0x00, 0x60, 0x6E, 0x7E};
const Bytes result0 = {0x7E, 0x03, 0x00, 0x53, 0x55, 0x7E};

TEST_F(ReceiverTest, FrameSplitOverBlocksIsDeliveredOnceComplete)
{
    feed({0x7E, 0x03, 0x00});
    feed({0x53});
    EXPECT_THAT(delivered, IsEmpty());
    feed({0x55, 0x7E});
    EXPECT_THAT(delivered, ElementsAre(Bytes{0x03, 0x00}));
}

TEST_F(ReceiverTest, TwoFramesInOneBlockArriveInOrder)
{
    feed(join({ack0, result0}));
    EXPECT_THAT(delivered, ElementsAre(Bytes{0x02, 0x00, 0x00}, Bytes{0x03, 0x00}));
}

TEST_F(ReceiverTest, SharedFlagBetweenFramesIsEnough)
{
    feed({0x7E, 0x02, 0x00, 0x00, 0x60, 0x6E, 0x7E, 0x03, 0x00, 0x53, 0x55, 0x7E});
    EXPECT_THAT(delivered, ElementsAre(Bytes{0x02, 0x00, 0x00}, Bytes{0x03, 0x00}));
}

TEST_F(ReceiverTest, RunsOfFlagsAreIgnored)
{
    feed(join({{0x7E, 0x7E, 0x7E}, ack0, {0x7E, 0x7E}}));
    EXPECT_THAT(delivered, ElementsAre(Bytes{0x02, 0x00, 0x00}));
}

TEST_F(ReceiverTest, BadCrcIsDroppedAndTheNextFrameDelivered)
{
    Bytes bad = ack0;
    bad[4] ^= 0x01;
    feed(join({bad, result0}));
    EXPECT_THAT(delivered, ElementsAre(Bytes{0x03, 0x00}));
}

TEST_F(ReceiverTest, ThreeByteBodyIsDropped)
{
    feed({0x7E, 0x01, 0x21, 0x10, 0x7E});
    feed(result0);
    EXPECT_THAT(delivered, ElementsAre(Bytes{0x03, 0x00}));
}

TEST_F(ReceiverTest, NoiseBetweenFramesIsDropped)
{
    feed(join({ack0, {0x11, 0x22, 0x33, 0x44, 0x55}, result0}));
    EXPECT_THAT(delivered, ElementsAre(Bytes{0x02, 0x00, 0x00}, Bytes{0x03, 0x00}));
}

TEST_F(ReceiverTest, LongestBodyIsDelivered)
{
    Bytes payload(frame::max_body - 2, 0x02);
    feed(framed(payload));
    EXPECT_THAT(delivered, ElementsAre(payload));
}

// A body over 256 bytes is dropped as a whole. Regression: emptying the body at the limit and
// collecting on let the tail of an over-long frame be delivered when it held a good frame body.
TEST_F(ReceiverTest, OverlongBodyIsNeverDeliveredNotEvenItsTail)
{
    for (std::size_t filler : {frame::max_body + 1, frame::max_body + 200, 3 * frame::max_body}) {
        SCOPED_TRACE(filler);
        Bytes line = {0x7E};
        line.insert(line.end(), filler, 0x02);
        line.insert(line.end(), {0x02, 0x00, 0x00, 0x60, 0x6E, 0x7E});
        feed(line);
        EXPECT_THAT(delivered, IsEmpty());
    }
    feed(result0);
    EXPECT_THAT(delivered, ElementsAre(Bytes{0x03, 0x00}));
}

TEST_F(ReceiverTest, ResetInTheMiddleOfAFrameDropsItsRest)
{
    feed({0x7E, 0x02, 0x00});
    rx.reset();
    EXPECT_FALSE(rx.in_frame());
    // The rest, 00 60 6E 7E, is collected as a frame of its own and fails its CRC.
    feed({0x00, 0x60, 0x6E, 0x7E});
    EXPECT_THAT(delivered, IsEmpty());
    feed(result0);
    EXPECT_THAT(delivered, ElementsAre(Bytes{0x03, 0x00}));
}

TEST_F(ReceiverTest, ResetWithAnEscapePendingForgetsIt)
{
    feed({0x7E, 0x02, 0x65});
    rx.reset();
    feed(ack0);
    EXPECT_THAT(delivered, ElementsAre(Bytes{0x02, 0x00, 0x00}));
}

// The byte that opens a frame is data as it stands, never an escape. Regression: a lone 65 of
// line noise before an answer was read as an escape, took the answer's opening flag as data
// and lost the answer (then a repeat after a whole time-out).
struct OpeningByteCase {
    const char* name;
    Bytes line;
    std::vector<Bytes> delivered;
};

const OpeningByteCase opening_byte_cases[] = {
    {"lone_escape_before_an_answer", {0x65, 0x7E, 0x02, 0x00, 0x00, 0x60, 0x6E, 0x7E}, {{0x02, 0x00, 0x00}}},
    {"lone_escape_after_a_complete_frame",
     {0x7E, 0x03, 0x00, 0x53, 0x55, 0x7E, 0x65, 0x7E, 0x02, 0x00, 0x00, 0x60, 0x6E, 0x7E},
     {{0x03, 0x00}, {0x02, 0x00, 0x00}}},
    {"noise_without_flag_or_escape_between_frames",
     {0x7E, 0x03, 0x00, 0x53, 0x55, 0x7E, 0x11, 0x00, 0xFF, 0x7E, 0x02, 0x00,
      0x00, 0x60, 0x6E, 0x7E, 0x42, 0x7E, 0x03, 0x00, 0x53, 0x55, 0x7E},
     {{0x03, 0x00}, {0x02, 0x00, 0x00}, {0x03, 0x00}}},
    // Every payload begins with a command code (1 to 4): one that opens with 7E (sent as 65 7E)
    // is no payload of the protocol, and its frame falls apart at the escaped flag.
    {"payload_opening_with_a_flag_is_not_delivered", {0x7E, 0x65, 0x7E, 0x02, 0x14, 0x0B, 0x7E}, {}},
};

TEST_F(ReceiverTest, OpeningByteIsNeverAnEscape)
{
    for (const OpeningByteCase& c : opening_byte_cases) {
        SCOPED_TRACE(c.name);
        rx.reset();
        delivered.clear();
        feed(c.line);
        EXPECT_EQ(delivered, c.delivered);
    }
}

// --- every chunking and every corrupted byte of one frame ---------------------------------

struct FrameUnderTest {
    const char* name;
    Bytes payload;
};

const FrameUnderTest frames_under_test[] = {
    {"ack", {0x02, 0x00, 0x00}},
    {"escapes_everywhere", {0x02, 0x7E, 0x65, 0x7E, 0x65}},
    {"status_with_version", {0x01, 0x00, 'V', '1', '.', '2', 0x7E}},
};

class EveryPosition : public ::testing::TestWithParam<FrameUnderTest> {
protected:
    Bytes line() const
    {
        Bytes p = GetParam().payload;
        return frame::encode(p, crc);
    }
};

TEST_P(EveryPosition, SplitAtAnyBoundaryIsDeliveredOnce)
{
    const Bytes whole = line();
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        frame::Receiver rx(crc);
        std::vector<Bytes> got;
        const auto sink = [&](const Bytes& p) { got.push_back(p); };
        rx.feed(whole.data(), cut, sink);
        rx.feed(whole.data() + cut, whole.size() - cut, sink);
        EXPECT_THAT(got, ElementsAre(GetParam().payload));
    }
}

TEST_P(EveryPosition, ByteByByteIsDeliveredOnce)
{
    const Bytes whole = line();
    frame::Receiver rx(crc);
    std::vector<Bytes> got;
    for (unsigned char c : whole)
        rx.feed(&c, 1, [&](const Bytes& p) { got.push_back(p); });
    EXPECT_THAT(got, ElementsAre(GetParam().payload));
}

// A flipped bit anywhere in the body drops the frame, also where it turns a byte into a flag
// (which splits the frame) or into an escape (which swallows the closing flag); the frame after
// it is always received.
TEST_P(EveryPosition, FlippedBitInAnyBodyByteIsDropped)
{
    const Bytes whole = line();
    Bytes next = {0x04, 0x01};
    const Bytes follower = frame::encode(next, crc);
    for (std::size_t pos = 1; pos + 1 < whole.size(); ++pos) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE(::testing::Message() << "byte " << pos << " bit " << bit);
            Bytes corrupted = whole;
            corrupted[pos] ^= static_cast<unsigned char>(1u << bit);
            corrupted.insert(corrupted.end(), follower.begin(), follower.end());
            frame::Receiver rx(crc);
            std::vector<Bytes> got;
            rx.feed(corrupted.data(), corrupted.size(), [&](const Bytes& p) { got.push_back(p); });
            EXPECT_THAT(got, ElementsAre(Bytes{0x04, 0x01}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, EveryPosition, ::testing::ValuesIn(frames_under_test),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
