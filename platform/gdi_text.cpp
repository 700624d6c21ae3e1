// Win32 calls behind platform/gdi_text.h.
#include "platform/gdi_text.h"

#include <vector>

namespace platform {

namespace {

// Runs `measure` on a device context of `window` with `font` selected, then restores it.
template <class Measure>
void with_font(HWND window, HFONT font, Measure measure)
{
    HDC dc = GetDC(window);
    HGDIOBJ previous = SelectObject(dc, font);
    measure(dc);
    // The caller's font must not stay selected in a context that is given back, as a selected font
    // cannot be deleted.
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
}

}  // namespace

FontLine font_line(HWND window, HFONT font)
{
    FontLine line;
    with_font(window, font, [&](HDC dc) {
        TEXTMETRICW tm{};
        // If the call fails, both measurements stay 0.
        if (GetTextMetricsW(dc, &tm))
            line = {tm.tmHeight, tm.tmExternalLeading};
    });
    return line;
}

FontBox font_box(HWND window, HFONT font)
{
    FontBox box;
    with_font(window, font, [&](HDC dc) {
        // With no buffer the call returns the bytes needed, or 0 for a font without outlines such
        // as a bitmap font; has_outline then stays false.
        const UINT size = GetOutlineTextMetricsW(dc, 0, nullptr);
        if (size == 0)
            return;
        // The font's name strings follow the structure, so the buffer is larger than
        // sizeof(OUTLINETEXTMETRICW).
        std::vector<unsigned char> buffer(size);
        auto* otm = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
        if (GetOutlineTextMetricsW(dc, size, otm) != 0)
            box = {true, otm->otmrcFontBox.left};
    });
    return box;
}

HBRUSH colour_static(HDC dc, int text, int back)
{
    SetTextColor(dc, GetSysColor(text));
    SetBkColor(dc, GetSysColor(back));
    // The system owns this brush; the caller must not delete it.
    return GetSysColorBrush(back);
}

}  // namespace platform
