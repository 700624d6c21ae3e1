// The compiled icon resource: group 105 holds exactly the 32, 40, 48 and 256 pixel 32-bit images,
// and each loads with real transparency.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "resources/resource_ids.h"

namespace {

// Checks the icon resource linked into the test program itself in two ways. The group directory is
// read as raw resource data, which shows the sizes that were compiled in. LoadImageW may scale a
// neighbouring image to the size asked for, so a successful load alone does not prove that size
// exists. inspect reduces a loaded icon to an IconImage; if the icon cannot be queried, the zeros
// and false flags stay and the comparisons fail.
struct IconImage {
    int width = 0;
    int height = 0;
    int bits_per_pixel = 0;
    bool has_transparent_pixel = false;
    bool has_opaque_pixel = false;
};

IconImage inspect(HICON icon)
{
    IconImage image;
    ICONINFO info{};
    if (!GetIconInfo(icon, &info))
        return image;
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    image.width = bm.bmWidth;
    image.height = bm.bmHeight;
    image.bits_per_pixel = bm.bmBitsPixel;

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = bm.bmWidth;
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    // At 32 bits a pixel the rows need no padding, so 48 x 48 takes exactly 9216 bytes.
    std::vector<unsigned char> pixels(static_cast<size_t>(bm.bmWidth) * bm.bmHeight * 4);
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, info.hbmColor, 0, bm.bmHeight, pixels.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    // Each pixel is blue, green, red, alpha, so the alpha bytes are at 3, 7, 11 and so on.
    for (size_t i = 3; i < pixels.size(); i += 4) {
        image.has_transparent_pixel |= pixels[i] == 0;
        image.has_opaque_pixel |= pixels[i] == 255;
    }
    // GetIconInfo makes new bitmaps that its caller must delete; the icon itself stays with the
    // caller.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return image;
}

#pragma pack(push, 2)
// Packed to 14 bytes as stored; default alignment would pad it to 16 and misread every entry after
// the first.
struct GroupIconEntry {  // GRPICONDIRENTRY of an RT_GROUP_ICON resource
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

}  // namespace

TEST(UpdaterIcon, GroupHoldsTheFourSizesAt32Bits)
{
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(IDI_KT850D_UPDATER), RT_GROUP_ICON);
    ASSERT_NE(found, nullptr);
    const auto* dir = static_cast<const WORD*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(dir, nullptr);
    // Three WORDs come before the entries: reserved, type and image count.
    ASSERT_EQ(dir[2], 4) << "image count";
    const auto* entries = reinterpret_cast<const GroupIconEntry*>(dir + 3);
    const int expected[] = {32, 40, 48, 0};  // 0 stands for 256
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].width, expected[i]) << i;
        EXPECT_EQ(entries[i].height, expected[i]) << i;
        EXPECT_EQ(entries[i].bit_count, 32) << i;
    }
}

TEST(UpdaterIcon, EachSizeLoadsWithTransparency)
{
    for (int size : {32, 40, 48, 256}) {
        HICON icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_KT850D_UPDATER), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << size;
        const IconImage image = inspect(icon);
        EXPECT_EQ(image.width, size);
        EXPECT_EQ(image.height, size);
        EXPECT_EQ(image.bits_per_pixel, 32) << size;
        EXPECT_TRUE(image.has_transparent_pixel) << "rounded corners are transparent at " << size;
        EXPECT_TRUE(image.has_opaque_pixel) << size;
        DestroyIcon(icon);
    }
}

TEST(UpdaterIcon, LoadsAsTheSharedDefaultSizeIconTheWindowUses)
{
    // A shared icon belongs to the system, so it is not destroyed here.
    EXPECT_NE(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_KT850D_UPDATER), IMAGE_ICON, 0, 0, LR_SHARED),
              nullptr);
}
