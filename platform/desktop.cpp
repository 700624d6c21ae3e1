/*
 * Wraps process, screen and message calls of Win32 so that callers get standard strings and plain
 * values. The process's command line goes through the general splitter, and the ANSI conversion
 * through the one for a given code page, so each pair shares one set of rules. Nothing is kept
 * between calls; the font is handed to the caller, who deletes it.
 */
#include "platform/desktop.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>

namespace platform {

std::vector<std::wstring> command_line_words() { return split_command_line(GetCommandLineW()); }

std::vector<std::wstring> split_command_line(const wchar_t* command_line)
{
    int count = 0;
    // The pointers and the words share one block, so a single LocalFree releases them, once they
    // have been copied.
    LPWSTR* words = CommandLineToArgvW(command_line, &count);
    std::vector<std::wstring> result;
    if (words == nullptr)
        return result;
    result.assign(words, words + count);
    LocalFree(words);
    return result;
}

std::optional<std::string> to_ansi_exact(const std::wstring& text) { return to_code_page_exact(text, GetACP()); }

namespace {

bool is_ascii(const std::wstring& text)
{
    for (wchar_t c : text)
        if (c > 0x7F)
            return false;
    return true;
}

}  // namespace

std::optional<std::string> to_code_page_exact(const std::wstring& text, UINT code_page)
{
    // This also takes care of empty text, for which WideCharToMultiByte would return 0 and look
    // like a failure.
    if (is_ascii(text))
        return std::string(text.begin(), text.end());
    // For UTF-8 the flags must be 0 or WC_ERR_INVALID_CHARS and the default-character pointers
    // null; WC_ERR_INVALID_CHARS makes a lone surrogate fail instead of turning into U+FFFD.
    // Other code pages report a character they cannot hold through `lossy`.
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    BOOL* const lossy_out = utf8 ? nullptr : &lossy;
    // The first call only measures and already shows a loss; the second fills a string of exactly
    // that size.
    const int size =
        WideCharToMultiByte(code_page, flags, text.data(), int(text.size()), nullptr, 0, nullptr, lossy_out);
    if (size <= 0 || lossy)
        return std::nullopt;
    std::string narrow(std::size_t(size), '\0');
    if (WideCharToMultiByte(code_page, flags, text.data(), int(text.size()), narrow.data(), size, nullptr, lossy_out) !=
            size ||
        lossy)
        return std::nullopt;
    return narrow;
}

void end_process_now(unsigned code)
{
    // On the calling process it does not return.
    TerminateProcess(GetCurrentProcess(), code);
    // TerminateProcess is not declared as never returning; ending on ExitProcess keeps the
    // [[noreturn]] promise.
    ExitProcess(code);
}

HINSTANCE current_module() { return GetModuleHandleW(nullptr); }

int system_metric(int index) { return GetSystemMetrics(index); }

int screen_dpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

void init_common_controls() { InitCommonControls(); }

void run_message_loop()
{
    MSG message;
    // GetMessageW returns -1 on an error, which a plain truth test would take for a message.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

int message_box(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type)
{
    return MessageBoxW(owner, text, caption, type);
}

HFONT create_arial_font(int points, int weight)
{
    HDC screen = GetDC(nullptr);
    const int pixels_per_inch = GetDeviceCaps(screen, LOGPIXELSY);
    // At 96 pixels per inch, 10 points give 96 * 10 / 72 = 13 after integer division, so lfHeight
    // becomes -13.
    POINT extent[2] = {{0, 0}, {0, pixels_per_inch * points / 72}};
    DPtoLP(screen, extent, 2);
    LOGFONTW description{};
    description.lfHeight = -std::abs(extent[1].y - extent[0].y);
    description.lfWeight = weight;
    // One place less than the array holds, so the zeroed last element still ends the name.
    wcsncpy(description.lfFaceName, L"Arial", LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&description);
    ReleaseDC(nullptr, screen);
    return font;
}

}  // namespace platform
