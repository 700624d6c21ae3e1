// Test helper for the DPI test: builds the main window in test mode as the updater does and prints,
// for every visible control that draws text, the room it has for the text and the room the text
// needs in the control's own font. Fonts are handles of the process that made them, so only a
// program holding the window can measure this; window-peek.exe sees the geometry from outside.
//
//     text-fit-probe.exe [COMMENT_FILE]
// With COMMENT_FILE (UTF-8, CR LF line ends) the window shows that comment with the width hint
// 327 and 11 lines, as a parent would hand it over, and the comment box is measured as well.
//
// Output, one line each, fields separated by tabs, texts in UTF-8:
//   dpi      <LOGPIXELSY of the screen>
//   text     <class> <text> <room width> <room height> <needed width> <needed height>
//   comment  <lines of the text in the box> <lines the box shows> <box width> <width hint>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "mainwindow/TMainWindow.h"
#include "mainwindow/tests/WindowTestSession.h"
#include "startup/FirmwareImage.h"

namespace {

std::string utf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        if (c == L'\r' || c == L'\n' || c == L'\t') {
            out += ' ';
            continue;
        }
        char bytes[8];
        const int n = WideCharToMultiByte(CP_UTF8, 0, &c, 1, bytes, sizeof bytes, nullptr, nullptr);
        out.append(bytes, static_cast<std::size_t>(n));
    }
    return out;
}

std::wstring class_of(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// The rectangle a control draws its text in, and the DrawText flags that lay the text out as the
// control does. False for controls that draw no text of their own.
bool text_room(HWND control, RECT& room, UINT& flags)
{
    const std::wstring name = class_of(control);
    GetClientRect(control, &room);
    if (_wcsicmp(name.c_str(), L"Static") == 0) {
        flags = DT_WORDBREAK | DT_EXPANDTABS;
        return true;
    }
    if (_wcsicmp(name.c_str(), L"Button") == 0) {
        // Inside the raised edge of a push button; its captions may wrap (BS_MULTILINE).
        InflateRect(&room, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
        flags = DT_WORDBREAK;
        return true;
    }
    if (_wcsicmp(name.c_str(), L"Edit") == 0) {
        SendMessageW(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
        flags = DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS;
        return true;
    }
    if (_wcsicmp(name.c_str(), L"ComboBox") == 0) {
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        if (!GetComboBoxInfo(control, &info))
            return false;
        room = info.rcItem;
        flags = DT_SINGLELINE | DT_NOPREFIX;
        return true;
    }
    return false;
}

BOOL CALLBACK print_text(HWND control, LPARAM)
{
    RECT room{};
    UINT flags = 0;
    if (!IsWindowVisible(control) || !text_room(control, room, flags))
        return TRUE;
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    if (text.empty())
        return TRUE;

    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT need{0, 0, room.right - room.left, 0};
    DrawTextW(dc, text.c_str(), length, &need, flags | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    std::printf("text\t%s\t%s\t%ld\t%ld\t%ld\t%ld\n", utf8(class_of(control)).c_str(), utf8(text).c_str(),
                room.right - room.left, room.bottom - room.top, need.right - need.left, need.bottom - need.top);
    return TRUE;
}

constexpr std::uint32_t kCommentWidthHint = 327;
constexpr std::uint32_t kCommentLines = 11;

std::wstring read_utf8_file(const char* path)
{
    std::string bytes;
    if (std::FILE* file = std::fopen(path, "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, n);
        std::fclose(file);
    }
    std::wstring text(bytes.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                                      static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return text;
}

HWND find_comment_box(HWND window) { return FindWindowExW(window, nullptr, L"Edit", nullptr); }

// Whether every line of the comment can be seen: the box has no scroll bar.
void print_comment_box(HWND box)
{
    RECT text_room{};
    SendMessageW(box, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&text_room));
    HDC dc = GetDC(box);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(box, dc);
    RECT outer{};
    GetWindowRect(box, &outer);
    const long shown = metrics.tmHeight > 0 ? (text_room.bottom - text_room.top) / metrics.tmHeight : 0;
    std::printf("comment\t%ld\t%ld\t%ld\t%u\n", static_cast<long>(SendMessageW(box, EM_GETLINECOUNT, 0, 0)), shown,
                outer.right - outer.left, kCommentWidthHint);
}

}  // namespace

int main(int argc, char** argv)
{
    SetProcessDPIAware();
    window_test::prepare_session(true, false);
    const bool with_comment = argc > 1;
    if (with_comment) {
        FirmwareImage& image = firmware_image();
        image.comment = read_utf8_file(argv[1]);
        image.comment_width = kCommentWidthHint;
        image.comment_lines = kCommentLines;
    }
    window_test::set_present_ports({3, 5});
    std::shared_ptr<TMainWindow> window = window_test::open_window(3);
    window_test::pump_for(std::chrono::milliseconds(300));
    HDC screen = GetDC(nullptr);
    std::printf("dpi\t%d\n", GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
    EnumChildWindows(window->hwnd, print_text, 0);
    if (with_comment)
        print_comment_box(find_comment_box(window->hwnd));
    std::fflush(stdout);
    window_test::close_and_release(window);
    return 0;
}
