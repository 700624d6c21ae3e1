// Taking the image over from real named file mappings, as the parent program creates them.
#include "startup/FirmwareImage.h"
#include "startup/ImageHandover.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void put_u32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// A block with the title "AB" and the comment "Привет\r\n" and an image of `length` bytes, whose
// header may announce another image length.
std::vector<unsigned char> block_bytes(std::uint32_t length, std::uint32_t announced)
{
    // The title takes 4 bytes and the comment 16, so after the 20-byte header the image begins at
    // offset 40.
    const std::u16string title = u"AB";
    const std::u16string comment = u"Привет\r\n";
    std::vector<unsigned char> out;
    put_u32(out, 300);
    put_u32(out, 4);
    // The header counts bytes while size() counts UTF-16 units, hence the factor 2.
    put_u32(out, std::uint32_t(title.size() * 2));
    put_u32(out, std::uint32_t(comment.size() * 2));
    put_u32(out, announced);
    for (const std::u16string* text : {&title, &comment})
        for (char16_t c : *text) {
            out.push_back(static_cast<unsigned char>(c & 0xFF));
            out.push_back(static_cast<unsigned char>(c >> 8));
        }
    // The period of 251 does not divide evenly into packs of 128 bytes or pages of 4096, so a
    // misplaced pack or page shows up in the comparison.
    for (std::uint32_t i = 0; i < length; ++i)
        out.push_back(static_cast<unsigned char>(i % 251));
    return out;
}

// A named mapping of exactly `size` bytes (the system rounds views up to pages) holding `bytes`.
class NamedMapping {
public:
    // The mapping and its name last only while a handle is open, so the object has to stay in
    // scope until load_firmware_image has returned.
    NamedMapping(const std::string& name, const std::vector<unsigned char>& bytes, std::size_t size)
    {
        // INVALID_HANDLE_VALUE asks for memory backed by the page file instead of a file on disk.
        // The size is widened first because shifting a 32-bit size_t by 32 would be undefined.
        handle_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(std::uint64_t(size) >> 32),
                                     DWORD(size), name.c_str());
        void* view = MapViewOfFile(handle_, FILE_MAP_WRITE, 0, 0, 0);
        // The smaller size bounds the copy by both the source and the mapping; what lies beyond
        // the block stays zero, as the system fills new pages.
        std::memcpy(view, bytes.data(), std::min(bytes.size(), size));
        // The contents survive the unmapping because `handle_` still holds the mapping.
        UnmapViewOfFile(view);
    }
    ~NamedMapping() { CloseHandle(handle_); }

private:
    HANDLE handle_ = nullptr;
};

TEST(ImageHandover, ValidBlockIsCopiedWhole)
{
    const auto bytes = block_bytes(1000, 1000);
    NamedMapping mapping("Local\\kt850d-test-valid", bytes, bytes.size());
    ASSERT_TRUE(load_firmware_image("Local\\kt850d-test-valid"));
    const FirmwareImage& image = firmware_image();
    EXPECT_EQ(image.title, L"AB");
    EXPECT_EQ(image.comment, L"Привет\r\n");
    EXPECT_EQ(image.comment_width, 300u);
    EXPECT_EQ(image.comment_lines, 4u);
    EXPECT_EQ(image.length, 1000u);
    // 1000 is 7 full packs of 128 plus 104 bytes, so there are 8 packs and the remainder is 104.
    EXPECT_EQ(image.pack_count, 8u);
    EXPECT_EQ(image.remainder, 1000u % 128);
    EXPECT_EQ(image.bytes, std::vector<unsigned char>(bytes.end() - 1000, bytes.end()));
}

TEST(ImageHandover, LargestImageHas65535Packs)
{
    const auto bytes = block_bytes(kMaxImageLength, kMaxImageLength);
    NamedMapping mapping("Local\\kt850d-test-largest", bytes, bytes.size());
    ASSERT_TRUE(load_firmware_image("Local\\kt850d-test-largest"));
    EXPECT_EQ(firmware_image().pack_count, 65535u);
    EXPECT_EQ(firmware_image().bytes.size(), kMaxImageLength);
}

TEST(ImageHandover, FailuresLeaveNoImage)
{
    EXPECT_FALSE(load_firmware_image(""));
    EXPECT_FALSE(load_firmware_image("Local\\kt850d-test-no-such-block"));

    // One page, but the header announces more than a page: reading on would leave the view.
    const auto short_bytes = block_bytes(4000, 5000);
    // The header adds up to 40 + 5000 = 5040 bytes, more than the 4096 of the view, so rounding up
    // to pages cannot hide the shortage.
    NamedMapping short_mapping("Local\\kt850d-test-short", short_bytes, 4096);
    EXPECT_FALSE(load_firmware_image("Local\\kt850d-test-short"));

    const auto too_long = block_bytes(16, kMaxImageLength + 1);
    // The mapping is large enough for everything the header announces, so the refusal has to come
    // from the limit on the image length and not from the size of the view.
    NamedMapping too_long_mapping("Local\\kt850d-test-too-long", too_long, kMaxImageLength + 4096);
    EXPECT_FALSE(load_firmware_image("Local\\kt850d-test-too-long"));

    const auto empty = block_bytes(0, 0);
    // The 40 bytes hold a complete header and both texts; the image length of 0 is the only reason
    // to refuse them.
    NamedMapping empty_mapping("Local\\kt850d-test-empty", empty, empty.size());
    EXPECT_FALSE(load_firmware_image("Local\\kt850d-test-empty"));
}

TEST(ImageHandover, TestContentReplacesAnEarlierImage)
{
    const auto bytes = block_bytes(10, 10);
    NamedMapping mapping("Local\\kt850d-test-then-test", bytes, bytes.size());
    ASSERT_TRUE(load_firmware_image("Local\\kt850d-test-then-test"));
    // A real image is loaded first so that a title, count or byte left over from it would show in
    // the checks below.
    load_test_content();
    EXPECT_EQ(firmware_image().title, L"Test gui for updater");
    EXPECT_EQ(firmware_image().pack_count, 0u);
    EXPECT_TRUE(firmware_image().bytes.empty());
}

}  // namespace
