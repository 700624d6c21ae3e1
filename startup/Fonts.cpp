// The three fonts of the user interface, owned by the session.
#include "startup/Fonts.h"

#include "platform/desktop.h"

namespace {

// Three GDI handles sit in one function-local record that starts out null. create_fonts fills it,
// the accessors lend out the current handles, and delete_fonts frees them.
struct UiFonts {
    HFONT normal_9pt = nullptr;
    HFONT bold_10pt = nullptr;
    HFONT bold_12pt = nullptr;
};

UiFonts& fonts()
{
    static UiFonts instance;
    return instance;
}

void delete_font(HFONT& font)
{
    if (font != nullptr)
        DeleteObject(font);
    // Nulling the caller's handle makes a repeated delete_fonts do nothing and leaves the
    // accessors returning null instead of a deleted font.
    font = nullptr;
}

}  // namespace

HFONT font_normal_9pt() { return fonts().normal_9pt; }
HFONT font_bold_10pt() { return fonts().bold_10pt; }
HFONT font_bold_12pt() { return fonts().bold_12pt; }

void create_fonts()
{
    fonts().normal_9pt = platform::create_arial_font(9, FW_NORMAL);
    fonts().bold_10pt = platform::create_arial_font(10, FW_BOLD);
    fonts().bold_12pt = platform::create_arial_font(12, FW_BOLD);
}

void delete_fonts()
{
    delete_font(fonts().normal_9pt);
    delete_font(fonts().bold_10pt);
    delete_font(fonts().bold_12pt);
}
