// Test helper: prints what the user sees of the program's windows, read through Win32 from a
// separate process, so tests check window texts and control states rather than internals.
//
//   window-peek.exe            every visible top-level window and its child windows
//   window-peek.exe TITLE      only the top-level windows whose title is TITLE
//
// One line per window, fields separated by tabs, texts in UTF-8 with \r and \n escaped:
//   top    <hwnd> <class> <title> <left> <top> <right> <bottom>
//   child  <hwnd> <class> <text> <left> <top> <right> <bottom> <visible 0/1> <enabled 0/1> <id> <parent hwnd>
// Coordinates are screen pixels (without a window manager they are also X root coordinates,
// which is what xdotool clicks at). A message box shows up as a top-level window of class
// #32770 whose Static child holds the message text.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

std::wstring class_name(HWND window)
{
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, 256);
    return buffer;
}

// Edit fields and combo boxes keep their text themselves and must be asked for it; every other
// window's text is read from the window itself, so a program that is busy or on its way out
// never stalls the peek.
bool keeps_own_text(HWND window)
{
    const std::wstring name = class_name(window);
    return _wcsicmp(name.c_str(), L"Edit") == 0 || _wcsicmp(name.c_str(), L"ComboBox") == 0;
}

std::wstring window_text(HWND window)
{
    wchar_t buffer[4096] = {};
    if (keeps_own_text(window))
        SendMessageTimeoutW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0], LPARAM(buffer),
                            SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, 500, nullptr);
    else
        InternalGetWindowText(window, buffer, sizeof buffer / sizeof buffer[0]);
    return buffer;
}

void print_rect(HWND window)
{
    RECT r{};
    GetWindowRect(window, &r);
    std::printf("\t%ld\t%ld\t%ld\t%ld", r.left, r.top, r.right, r.bottom);
}

BOOL CALLBACK print_child(HWND child, LPARAM)
{
    std::printf("child\t%p\t%s\t%s", static_cast<void*>(child), escaped(utf8(class_name(child))).c_str(),
                escaped(utf8(window_text(child))).c_str());
    print_rect(child);
    std::printf("\t%d\t%d\t%d\t%p\n", IsWindowVisible(child) ? 1 : 0, IsWindowEnabled(child) ? 1 : 0,
                GetDlgCtrlID(child), static_cast<void*>(GetParent(child)));
    return TRUE;
}

BOOL CALLBACK print_top(HWND window, LPARAM wanted)
{
    if (!IsWindowVisible(window))
        return TRUE;
    const std::wstring title = window_text(window);
    if (wanted != 0 && title != reinterpret_cast<const wchar_t*>(wanted))
        return TRUE;
    std::printf("top\t%p\t%s\t%s", static_cast<void*>(window), escaped(utf8(class_name(window))).c_str(),
                escaped(utf8(title)).c_str());
    print_rect(window);
    std::printf("\n");
    EnumChildWindows(window, print_child, 0);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // Screen pixels at any DPI, as the updater (DPI aware by its manifest) lays itself out.
    SetProcessDPIAware();
    EnumWindows(print_top, argc > 1 ? LPARAM(argv[1]) : 0);
    std::fflush(stdout);
    return 0;
}
