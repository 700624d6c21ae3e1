// Font measurements and the colours of static controls, the GDI services the main window's
// layout and status lines use.
#pragma once

#include <windows.h>

namespace platform {

struct FontLine {
    int height = 0;            // tmHeight
    int external_leading = 0;  // tmExternalLeading
};

// Line measurements of `font` on a device context of `window`.
FontLine font_line(HWND window, HFONT font);

struct FontBox {
    bool has_outline = false;  // the font has outline metrics
    int left = 0;              // otmrcFontBox.left when it has
};

FontBox font_box(HWND window, HFONT font);

// Colours a static control's text and background with system colours `text` and `back`
// (COLOR_* indices) and returns the system brush of `back` for the rest of it.
HBRUSH colour_static(HDC dc, int text, int back);

}  // namespace platform
