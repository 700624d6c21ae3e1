// The device payloads: command layouts, the cutting of an image into packs, the answer table
// and the texts shown to the user.
#include "protocol/DevicePackets.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Checks that the byte payloads are built and parsed exactly as laid out, and that user texts
// match word for word. Commands and data packs are compared byte by byte, with multi-byte numbers
// low byte first. Images from a repeating pattern are cut with make_data_pack and joined again, so
// a lost, shifted or repeated pack shows up. Answers go the other way: a table of raw bytes runs
// through parse_answer, and only the fields that belong to the resulting kind are compared. The
// tests share no state and can run in any order.
std::vector<unsigned char> counting_image(std::size_t length)
{
    std::vector<unsigned char> image(length);
    for (std::size_t i = 0; i < length; ++i)
        image[i] = static_cast<unsigned char>(i * 7 + 3);  // no two neighbouring packs alike
    return image;
}

// Rounds up to whole packs of 128 bytes: 128 gives 255 >> 7 = 1, 129 gives 256 >> 7 = 2, and 0
// gives 0. The sum is 32-bit, so lengths within 127 of the type's maximum would wrap.
std::uint32_t pack_count(std::uint32_t length) { return (length + 127) >> 7; }

TEST(Commands, FixedLayouts)
{
    EXPECT_EQ(make_request(), Payload({0x01}));
    EXPECT_EQ(make_reset(), Payload({0x04}));
    // 70000 is 0x00011170, so its bytes follow the type byte as 70 11 01 00.
    EXPECT_EQ(make_gogogo(70000), Payload({0x03, 0x70, 0x11, 0x01, 0x00}));
    // Four different bytes, so any swap in their order fails; the top bit is set as well.
    EXPECT_EQ(make_gogogo(0xA1B2C3D4), Payload({0x03, 0xD4, 0xC3, 0xB2, 0xA1}));
}

TEST(DataPack, IndexIsLittleEndian)
{
    // 301 full packs make index 300 the last one, still inside the image. 300 is 0x012C, which
    // needs both index bytes.
    const auto image = counting_image(301 * 128);
    const Payload pack = make_data_pack(300, image.data(), static_cast<std::uint32_t>(image.size()));
    // One type byte, two index bytes and 128 data bytes. The assertion stops the test before a
    // short payload is indexed.
    ASSERT_EQ(pack.size(), 131u);
    EXPECT_EQ(pack[0], 0x02);
    EXPECT_EQ(pack[1], 0x2C);
    EXPECT_EQ(pack[2], 0x01);
}

// Joining the data of every pack must give the image followed by zero padding only.
struct CutCase {
    std::uint32_t length;
    std::uint32_t packs;
    // Image bytes in the last pack, from 1 to 128; the rest of that pack is padding.
    std::size_t last_image_bytes;
};

class ImageCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(ImageCut, PacksCarryTheImageAndZeroPadding)
{
    const CutCase c = GetParam();
    const auto image = counting_image(c.length);
    // Checks the row itself first, since the loop below trusts its pack count.
    ASSERT_EQ(pack_count(c.length), c.packs);
    std::vector<unsigned char> joined;
    for (std::uint32_t i = 0; i < c.packs; ++i) {
        const Payload pack = make_data_pack(i, image.data(), c.length);
        ASSERT_EQ(pack.size(), 131u) << "pack " << i;
        EXPECT_EQ(pack[0], 0x02);
        EXPECT_EQ(pack[1] | (pack[2] << 8), static_cast<int>(i & 0xFFFF));
        joined.insert(joined.end(), pack.begin() + 3, pack.end());
    }
    ASSERT_EQ(joined.size(), c.packs * 128u);
    // Compares only the image's own length; the padding behind it is counted separately below.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), joined.begin()));
    // A length of 255 leaves 127 bytes in the second pack, so 1 byte of padding. A full last pack
    // gives 0, and the count then runs over an empty range.
    const std::size_t padding = 128 - c.last_image_bytes;
    EXPECT_EQ(std::count(joined.end() - padding, joined.end(), 0), static_cast<long>(padding));
}

// Lengths on both sides of a pack boundary: 256 fills two packs, while 257 needs a third with 1
// image byte and 127 zeros.
INSTANTIATE_TEST_SUITE_P(Lengths, ImageCut,
                         ::testing::Values(CutCase{128, 1, 128}, CutCase{1, 1, 1}, CutCase{255, 2, 127},
                                           CutCase{256, 2, 128}, CutCase{257, 3, 1}, CutCase{40 * 128 - 5, 40, 123}));

TEST(DataPack, LastPackOfTheLargestImageKeepsIts16BitIndex)
{
    // One byte short of 65535 packs, so the last index is 65534, or 0xFFFE, and that pack ends in
    // a single padding byte.
    const std::uint32_t length = 65535u * 128 - 1;
    const auto image = counting_image(length);
    const Payload pack = make_data_pack(65534, image.data(), length);
    EXPECT_EQ(pack[1], 0xFE);
    EXPECT_EQ(pack[2], 0xFF);
    EXPECT_EQ(pack[3], image[65534u * 128]);
    EXPECT_EQ(pack.back(), 0x00);
}

// A caller that gets the pack count wrong must not make the builder read past the image.
TEST(DataPack, IndexPastTheImageGivesZeroDataNotAnOverread)
{
    const auto image = counting_image(200);
    // Pack 5 would start at byte 640, far beyond the 200 bytes given. The payload keeps its full
    // size with all data zero.
    const Payload pack = make_data_pack(5, image.data(), 200);
    ASSERT_EQ(pack.size(), 131u);
    EXPECT_EQ(std::count(pack.begin() + 3, pack.end(), 0), 128);
}

struct AnswerCase {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Payload bytes;
    Answer::Kind kind;
    unsigned field1;  // major, index or code
    unsigned field2;  // minor
};

class AnswerTable : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTable, Parses)
{
    const AnswerCase& c = GetParam();
    const Answer a = parse_answer(c.bytes);
    // Stops on a wrong kind, because the switch picks the fields to compare by it.
    ASSERT_EQ(a.kind, c.kind);
    switch (a.kind) {
    case Answer::Kind::Version:
        EXPECT_EQ(a.major, c.field1);
        EXPECT_EQ(a.minor, c.field2);
        break;
    case Answer::Kind::PackAck:
        EXPECT_EQ(a.index, c.field1);
        break;
    case Answer::Kind::FinalResult:
        EXPECT_EQ(a.code, c.field1);
        break;
    // Status and Ignored rows carry zeros in both fields, which are not compared.
    default:
        break;
    }
}

// Rows sit around the shortest length of each kind: type 0x01 is a status with 2 or 3 bytes and a
// version from 4. Trailing bytes are ignored, so version_long takes its minor from 0x02, 0x03 as
// 0x0302.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerTable,
    ::testing::Values(AnswerCase{"empty", {}, Answer::Kind::Ignored, 0, 0},
                      AnswerCase{"lone_final_result_byte", {0x03}, Answer::Kind::Ignored, 0, 0},
                      AnswerCase{"lone_status_byte", {0x01}, Answer::Kind::Ignored, 0, 0},
                      AnswerCase{"status_2", {0x01, 0x00}, Answer::Kind::Status, 0, 0},
                      AnswerCase{"status_3", {0x01, 0x00, 0x00}, Answer::Kind::Status, 0, 0},
                      AnswerCase{"version_zero", {0x01, 0x00, 0x00, 0x00}, Answer::Kind::Version, 0, 0},
                      AnswerCase{"version_2_10", {0x01, 0x02, 0x0A, 0x00}, Answer::Kind::Version, 2, 10},
                      AnswerCase{"version_max", {0x01, 0xFF, 0xFF, 0xFF}, Answer::Kind::Version, 255, 65535},
                      AnswerCase{
                          "version_long", {0x01, 0x01, 0x02, 0x03, 9, 9, 9, 9, 9, 9}, Answer::Kind::Version, 1, 0x0302},
                      AnswerCase{"ack_too_short", {0x02, 0x05}, Answer::Kind::Ignored, 0, 0},
                      AnswerCase{"ack_5", {0x02, 0x05, 0x00}, Answer::Kind::PackAck, 5, 0},
                      AnswerCase{"ack_5_trailing", {0x02, 0x05, 0x00, 0x99}, Answer::Kind::PackAck, 5, 0},
                      AnswerCase{"ack_high_byte", {0x02, 0x2C, 0x01}, Answer::Kind::PackAck, 300, 0},
                      AnswerCase{"result_ok", {0x03, 0x00}, Answer::Kind::FinalResult, 0, 0},
                      AnswerCase{"result_12", {0x03, 0x0C}, Answer::Kind::FinalResult, 12, 0},
                      AnswerCase{"result_255_trailing", {0x03, 0xFF, 0x00}, Answer::Kind::FinalResult, 255, 0},
                      AnswerCase{"unknown_type", {0x04, 0x00, 0x00}, Answer::Kind::Ignored, 0, 0},
                      AnswerCase{"flag_byte_type", {0x7E, 0x01}, Answer::Kind::Ignored, 0, 0}),
    [](const ::testing::TestParamInfo<AnswerCase>& param_info) { return std::string(param_info.param.name); });

TEST(VersionText, DecimalWithoutFill)
{
    EXPECT_EQ(version_text(2, 10), L"Версия : 2.10");
    EXPECT_EQ(version_text(0, 0), L"Версия : 0.0");
    // The largest values an answer can carry: one byte of major, two of minor.
    EXPECT_EQ(version_text(255, 65535), L"Версия : 255.65535");
    EXPECT_EQ(version_text(1, 5), L"Версия : 1.5");
}

TEST(ResultText, CodesMapToTheirTexts)
{
    EXPECT_STREQ(result_text(0), L"Обновление ПО произведено успешно.");
    EXPECT_STREQ(result_text(12),
                 L"Ошибка в принятых данных.\r\nОшибка проверки crc firmware.\r\nОбновление не произведено.");
    EXPECT_STREQ(result_text(4), L"Ошибка в принятых данных.\r\nОшибка проверки crc.\r\nОбновление не произведено.");
    // Codes above 12 share one text, the same words as code 8.
    EXPECT_STREQ(result_text(13), L"Ошибка загрузки прошивки.\r\nОбновление не произведено.");
    EXPECT_STREQ(result_text(255), result_text(13));
    EXPECT_STREQ(result_text(8), result_text(13));
}

TEST(ResultText, CodesUpToTwelveAreDistinct)
{
    // Visits each pair once. The bound must stay at 12, since 13 has the same text as 8 and would
    // fail.
    for (unsigned a = 0; a <= 12; ++a)
        for (unsigned b = a + 1; b <= 12; ++b)
            EXPECT_STRNE(result_text(static_cast<std::uint8_t>(a)), result_text(static_cast<std::uint8_t>(b)))
                << a << " vs " << b;
}

}  // namespace
