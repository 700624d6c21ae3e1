// The hand-over block parser over blocks built byte by byte, including malformed ones.
#include "startup/HandoverBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Bytes go out lowest first, whatever the machine's own order: 327 (0x147) becomes 47 01 00 00.
void put_u32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// The low byte of each unit comes first and no terminator is added, so the field ends with its
// last character: "AB" gives the four bytes 41 00 42 00.
std::vector<unsigned char> utf16(const std::u16string& text)
{
    std::vector<unsigned char> out;
    for (char16_t c : text) {
        out.push_back(static_cast<unsigned char>(c & 0xFF));
        out.push_back(static_cast<unsigned char>(c >> 8));
    }
    return out;
}

// The vectors and `length` decide what the block really holds; the three overrides change only
// what the header claims. Setting one without the other is how the malformed cases are made.
struct Block {
    std::vector<unsigned char> title;
    std::vector<unsigned char> comment;
    std::uint32_t length = 0;
    // Sizes written into the header; by default the sizes of the fields above.
    std::int64_t title_size = -1, comment_size = -1, length_field = -1;

    std::vector<unsigned char> bytes() const
    {
        std::vector<unsigned char> out;
        put_u32(out, 327);
        put_u32(out, 11);
        // Any negative override means "use the real size". The overrides are 64 bits wide so that
        // a claim such as 0xFFFFFFF0 stays positive and is not taken for the default.
        put_u32(out, title_size < 0 ? std::uint32_t(title.size()) : std::uint32_t(title_size));
        put_u32(out, comment_size < 0 ? std::uint32_t(comment.size()) : std::uint32_t(comment_size));
        put_u32(out, length_field < 0 ? length : std::uint32_t(length_field));
        out.insert(out.end(), title.begin(), title.end());
        out.insert(out.end(), comment.begin(), comment.end());
        // The values run 3, 10, 17 and so on, and since 7 is odd they repeat only after 256 bytes,
        // so an image copied from a shifted offset compares unequal.
        for (std::uint32_t i = 0; i < length; ++i)
            out.push_back(static_cast<unsigned char>(i * 7 + 3));
        return out;
    }
};

std::optional<FirmwareImage> parse(const std::vector<unsigned char>& bytes)
{
    return parse_handover_block(bytes.data(), bytes.size());
}

struct PackCase {
    std::uint32_t length;
    std::uint16_t pack_count;
    std::uint8_t remainder;
};

// The pack count is the length divided by 128, rounded up, and the remainder is the length modulo
// 128. Length 129 gives 2 packs and remainder 1; length 128 gives 1 pack and remainder 0, so 0
// stands for a full last pack.
class PackArithmetic : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackArithmetic, CountAndRemainderFollowTheLength)
{
    Block block;
    block.length = GetParam().length;
    const std::vector<unsigned char> bytes = block.bytes();
    const auto image = parse(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->length, GetParam().length);
    EXPECT_EQ(image->pack_count, GetParam().pack_count);
    EXPECT_EQ(image->remainder, GetParam().remainder);
    // The image is the last part of the block, so its expected bytes are the final `length` ones.
    EXPECT_EQ(image->bytes, std::vector<unsigned char>(bytes.end() - block.length, bytes.end()));
}

// The lengths sit on and around the pack boundary. The last one fills 65535 packs exactly, the
// highest count a 16-bit `pack_count` can hold.
INSTANTIATE_TEST_SUITE_P(Lengths, PackArithmetic,
                         ::testing::Values(PackCase{1, 1, 1}, PackCase{127, 1, 127}, PackCase{128, 1, 0},
                                           PackCase{129, 2, 1}, PackCase{256, 2, 0},
                                           PackCase{kMaxImageLength, 65535, 0}));

TEST(HandoverBlock, EmptyTextsWithOneByteImage)
{
    Block block;
    block.length = 1;
    // With both text sizes 0 the image follows the five header values directly, at offset 20.
    const auto image = parse(block.bytes());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->title, L"");
    EXPECT_EQ(image->comment, L"");
    EXPECT_EQ(image->comment_width, 327u);
    EXPECT_EQ(image->comment_lines, 11u);
}

struct TextCase {
    const char* what;
    std::vector<unsigned char> field;
    std::wstring expected;
};

TEST(HandoverBlock, TextsEndAtTheirFirstNulOrAtTheEndOfTheField)
{
    // Strings with an embedded NUL are given their length explicitly, because construction from a
    // bare pointer would stop at the first NUL and the field would lose the part to be ignored.
    const TextCase cases[] = {
        {"two letters, no NUL", utf16(u"AB"), L"AB"},
        {"cut at the first NUL", utf16(std::u16string(u"AB\0CD\0", 6)), L"AB"},
        {"Cyrillic with a line break", utf16(u"Версия\r\nдва"), L"Версия\r\nдва"},
        {"only a NUL", utf16(std::u16string(u"\0", 1)), L""},
    };
    for (const TextCase& c : cases) {
        Block block;
        // Using the field twice also checks where the comment starts: the parser has to step over
        // the whole title field, 12 bytes for the cut text, and not just the 4 bytes of "AB".
        block.title = c.field;
        block.comment = c.field;
        block.length = 5;
        const auto image = parse(block.bytes());
        ASSERT_TRUE(image) << c.what;
        EXPECT_EQ(image->title, c.expected) << c.what;
        EXPECT_EQ(image->comment, c.expected) << c.what;
    }
}

struct MalformedCase {
    const char* what;
    Block block;
    std::size_t cut = 0;  // bytes taken off the end of the block
};

TEST(HandoverBlock, MalformedBlocksAreRejected)
{
    Block odd_title;
    // Three bytes cannot be whole UTF-16 units. The non-empty image keeps the odd size the only
    // thing wrong with the block.
    odd_title.title = {'A', 0, 'B'};
    odd_title.length = 10;
    Block odd_comment;
    odd_comment.comment = {'A'};
    odd_comment.length = 10;
    Block empty_image;
    Block too_long;
    too_long.length = 8;
    too_long.length_field = kMaxImageLength + 1;  // header claims more than the protocol can carry
    Block short_block;
    short_block.length = 300;
    // The sum is 20 + 0xFFFFFFF0 + 0x10 + 4 = 0x100000018, which in 32 bits becomes 24, exactly
    // the size of this block. Only a sum or comparison that cannot wrap tells it from a valid one.
    Block wrapping;  // 20 + A + B + L wraps 32 bits to a small total
    wrapping.length = 4;
    wrapping.title_size = 0xFFFFFFF0u;
    wrapping.comment_size = 0x10;
    Block image_past_end;
    // One byte too many: the header adds up to 25 bytes and the block has 24.
    image_past_end.length = 4;
    image_past_end.length_field = 5;
    const MalformedCase cases[] = {
        {"odd title size", odd_title},
        {"odd comment size", odd_comment},
        {"empty image", empty_image},
        {"image longer than 65535 packs", too_long},
        {"block shorter than its header announces", short_block, 1},
        {"sizes that wrap 32 bits", wrapping},
        {"image length past the end", image_past_end},
    };
    for (const MalformedCase& c : cases) {
        std::vector<unsigned char> bytes = c.block.bytes();
        // For the short block this leaves 319 bytes where the header adds up to 320; the other
        // cases have a cut of 0 and stay whole.
        bytes.resize(bytes.size() - c.cut);
        EXPECT_FALSE(parse(bytes)) << c.what;
    }
    const std::vector<unsigned char> header_only(kHandoverHeaderSize - 1, 0);
    EXPECT_FALSE(parse(header_only)) << "shorter than the header";
    EXPECT_FALSE(parse_handover_block(nullptr, 0)) << "no block";
}

TEST(HandoverBlock, TestContentHasTextsAndNoImage)
{
    // This content has length 0, which the parser refuses in a block, so code that uses a
    // FirmwareImage has to cope with zero packs.
    const FirmwareImage image = test_content();
    EXPECT_EQ(image.title, L"Test gui for updater");
    EXPECT_EQ(image.comment, L"Проверка работы gui приложения.");
    EXPECT_EQ(image.comment_width, 327u);
    EXPECT_EQ(image.comment_lines, 11u);
    EXPECT_TRUE(image.bytes.empty());
    EXPECT_EQ(image.length, 0u);
    EXPECT_EQ(image.pack_count, 0u);
    EXPECT_EQ(image.remainder, 0u);
}

}  // namespace
