// Process-wide services of the Windows desktop the start sequence relies on.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The process's own command line split into words; entry 0 is the program.
std::vector<std::wstring> command_line_words();

// A command line split into words by the system's rules for program arguments.
std::vector<std::wstring> split_command_line(const wchar_t* command_line);

// The text in the ANSI code page, or nothing when that code page cannot hold it exactly.
std::optional<std::string> to_ansi_exact(const std::wstring& text);
// The same for a given code page. ASCII text passes through unchanged; UTF-8 (65001, which
// Windows 10 and 11 can use as the ANSI code page) holds every well-formed text.
std::optional<std::string> to_code_page_exact(const std::wstring& text, UINT code_page);

// Ends this process at once with `code`: no destructor, no exit handler and no library's
// detach code runs, so nothing that may be stuck can hold the code back.
[[noreturn]] void end_process_now(unsigned code);

HINSTANCE current_module();
int system_metric(int index);
// The system DPI (the screen's LOGPIXELSY), which the fonts of a DPI-aware program follow.
int screen_dpi();
void init_common_controls();

// Dispatches the thread's messages until WM_QUIT or an error of GetMessageW.
void run_message_loop();

// A modal message box; returns the button the user chose.
int message_box(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

// An Arial font of `points` size and `weight` for the screen: the height is the logical
// extent of `points` at the screen's vertical resolution, given negative to ask for that
// character height.
HFONT create_arial_font(int points, int weight);

}  // namespace platform
