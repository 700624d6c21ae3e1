// The simulated device's protocol rules: what it answers and what it stores.
#include <gtest/gtest.h>

#include "DeviceModel.h"

namespace ktsim {
namespace {

// The index goes low byte first: 258 becomes 02 01 after the type byte. The resize fills only the
// data area, because the three header bytes already exist.
Bytes pack(unsigned index, std::uint8_t fill)
{
    Bytes p = {0x02, static_cast<std::uint8_t>(index & 0xFF), static_cast<std::uint8_t>(index >> 8)};
    p.resize(3 + kPackDataSize, fill);
    return p;
}

// The length is four bytes, low byte first: 257 gives 03 01 01 00 00.
Bytes gogogo(std::uint32_t length)
{
    return {0x03, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

// An acknowledgement repeats the pack's three header bytes without its data.
Bytes ack(unsigned index) { return {0x02, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8)}; }

TEST(DeviceModel, RequestIsAnsweredInTheConfiguredForm)
{
    DeviceConfig with_version;
    with_version.version_major = 2;
    // The two bytes of the minor version differ, so the expected answer 0A 01 also pins their
    // order, low byte first.
    with_version.version_minor = 0x010A;
    DeviceConfig short_form;
    short_form.short_status = true;
    EXPECT_EQ(DeviceModel(with_version).handle({0x01}).answer, (Bytes{0x01, 0x02, 0x0A, 0x01}));
    EXPECT_EQ(DeviceModel(short_form).handle({0x01}).answer, (Bytes{0x01, 0x00}));
}

TEST(DeviceModel, PacksInOrderAreStoredAndARepeatIsAcknowledgedAgainButNotStored)
{
    DeviceModel device({});
    EXPECT_EQ(device.handle(pack(0, 0xA0)).answer, ack(0));
    const Reaction repeat = device.handle(pack(0, 0xA0));
    EXPECT_TRUE(repeat.repeat);
    EXPECT_FALSE(repeat.problem);
    EXPECT_EQ(repeat.answer, ack(0));
    EXPECT_EQ(device.handle(pack(1, 0xA1)).answer, ack(1));
    EXPECT_EQ(device.packs_stored(), 2u);
    // Three packs were handled but two are expected: the second resize keeps the first 128 bytes
    // and appends only the new ones as 0xA1.
    Bytes expected(kPackDataSize, 0xA0);
    expected.resize(2 * kPackDataSize, 0xA1);
    EXPECT_EQ(device.image(), expected);
}

TEST(DeviceModel, PackAheadOfTheNextExpectedIsNeitherStoredNorAcknowledged)
{
    DeviceModel device({});
    device.handle(pack(0, 1));
    // Pack 1 is due here, so pack 2 leaves a gap. Without an answer the sender can't take it for
    // stored.
    const Reaction skipped = device.handle(pack(2, 3));
    EXPECT_TRUE(skipped.problem);
    EXPECT_FALSE(skipped.answer);
    EXPECT_EQ(device.packs_stored(), 1u);
}

// A repeat counts as one only if its data agrees too. The same index with other bytes is reported
// and doesn't overwrite what was stored.
TEST(DeviceModel, RepeatWithOtherDataIsAViolation)
{
    DeviceModel device({});
    device.handle(pack(0, 1));
    const Reaction r = device.handle(pack(0, 2));
    EXPECT_TRUE(r.problem);
    EXPECT_EQ(device.image(), Bytes(kPackDataSize, 1));  // the first copy stays
}

TEST(DeviceModel, GogogoAnswersTheResultOnlyWhenTheLengthMatchesThePacks)
{
    struct Case {
        std::uint32_t length;
        bool matches;
    };
    // Two packs received: lengths 129..256 need exactly two.
    const Case cases[] = {{129, true}, {256, true}, {128, false}, {257, false}, {0, false}};
    // Each length gets a fresh device holding two packs. 128 would need one pack, 257 three and 0
    // none, so those are mismatches. The result code 9 shows that a match returns the configured
    // value.
    for (const auto& c : cases) {
        DeviceConfig config;
        config.result_code = 9;
        DeviceModel device(config);
        device.handle(pack(0, 5));
        device.handle(pack(1, 0));  // zero-filled, so every matching length has clean padding
        const Reaction r = device.handle(gogogo(c.length));
        EXPECT_EQ(r.length_matches, c.matches) << c.length;
        EXPECT_EQ(r.answer, (Bytes{0x03, c.matches ? std::uint8_t{9} : kLengthMismatchResult})) << c.length;
        EXPECT_EQ(r.problem.has_value(), !c.matches) << c.length;
    }
}

TEST(DeviceModel, ImageIsCutToTheAnnouncedLength)
{
    DeviceModel device({});
    device.handle(pack(0, 7));
    Bytes last = pack(1, 0);
    // Index 3 is the first data byte after the header, so this pack carries one real byte and 127
    // zeros. Length 129 = 128 + 1 must cut those zeros off.
    last[3] = 8;
    device.handle(last);
    device.handle(gogogo(129));
    Bytes expected(kPackDataSize, 7);
    expected.push_back(8);
    EXPECT_EQ(device.image(), expected);
}

TEST(DeviceModel, LastPackNotFilledWithZerosIsAViolationButStillAnswered)
{
    DeviceModel device({});
    device.handle(pack(0, 0xFF));
    // One pack covers 100 bytes, so the length matches, but the remaining 28 bytes are 0xFF
    // instead of zero. That is noted as a problem while the result is still sent.
    const Reaction r = device.handle(gogogo(100));
    EXPECT_TRUE(r.length_matches);
    EXPECT_TRUE(r.problem);
    EXPECT_EQ(r.answer, (Bytes{0x03, 0x00}));
}

TEST(DeviceModel, MalformedCommandsAreViolationsWithoutAnswer)
{
    // In order: nothing at all, a request with an extra byte, a pack without data, a length cut to
    // two bytes, a reset with an extra byte, and an unknown type.
    const Bytes cases[] = {{}, {0x01, 0x00}, {0x02, 0x00, 0x00}, {0x03, 0x10, 0x00}, {0x04, 0x04}, {0x09}};
    for (const Bytes& payload : cases) {
        DeviceModel device({});
        const Reaction r = device.handle(payload);
        EXPECT_EQ(r.kind, Reaction::Kind::violation) << payload.size();
        EXPECT_FALSE(r.answer);
    }
}

TEST(DeviceModel, ResetIsRecognised)
{
    DeviceModel device({});
    const Reaction r = device.handle({0x04});
    EXPECT_EQ(r.kind, Reaction::Kind::reset);
    EXPECT_FALSE(r.answer);
}

}  // namespace
}  // namespace ktsim
