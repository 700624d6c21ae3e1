// The parts of the start sequence that read the machine: the remembered port and the fonts.
#include "startup/Fonts.h"
#include "startup/Session.h"
#include "startup/SessionRun.h"
#include "startup/SessionSettings.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// The result is ignored because a key that does not exist is already the wanted state.
void forget_port() { RegDeleteKeyW(HKEY_CURRENT_USER, kSettingsKey); }

// Type and size come from the caller so that values of the wrong shape can be stored too. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void remember(DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, kComPortValue, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

TEST(RememberedPort, ValueFromTheRegistryOrOne)
{
    forget_port();
    // 99 is neither the default nor a stored value, so a 1 afterwards proves that the reader wrote
    // it.
    session_settings().comport = 99;
    read_remembered_port();
    EXPECT_EQ(session_settings().comport, 1u) << "absent";

    const DWORD seven = 7;
    remember(REG_DWORD, &seven, sizeof seven);
    read_remembered_port();
    EXPECT_EQ(session_settings().comport, 7u) << "present";

    // The 7 read before must not survive either: a value that does not fit in 4 bytes counts as
    // absent and gives 1.
    const unsigned long long eight_bytes = 9;
    remember(REG_QWORD, &eight_bytes, sizeof eight_bytes);
    read_remembered_port();
    EXPECT_EQ(session_settings().comport, 1u) << "longer than 4 bytes";
    forget_port();
}

TEST(Fonts, ArialOfThreeSizesAndWeights)
{
    create_fonts();
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    const struct {
        HFONT font;
        int points;
        LONG weight;
    } expected[] = {
        {font_normal_9pt(), 9, FW_NORMAL}, {font_bold_10pt(), 10, FW_BOLD}, {font_bold_12pt(), 12, FW_BOLD}};
    for (const auto& e : expected) {
        ASSERT_NE(e.font, nullptr);
        LOGFONTW description{};
        ASSERT_EQ(GetObjectW(e.font, sizeof description, &description), int(sizeof description));
        // A negative height asks for character height without internal leading. At 96 dpi, 9
        // points give -12 and 10 points give -13, as the integer division drops the fraction.
        EXPECT_EQ(description.lfHeight, -(dpi * e.points / 72)) << e.points;
        EXPECT_EQ(description.lfWeight, e.weight) << e.points;
        EXPECT_STREQ(description.lfFaceName, L"Arial");
    }
    // Deleting must also clear the stored handles, so that no caller gets a font that is gone.
    delete_fonts();
    EXPECT_EQ(font_normal_9pt(), nullptr);
}

}  // namespace
