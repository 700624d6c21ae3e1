// The Windows console kt850d-flash writes to (console/Terminal.h).
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <iostream>

#include "console/Terminal.h"
#include "platform/console_text.h"
#include "platform/desktop.h"
#include "protocol/ExchangeTrace.h"

namespace terminal {

bool output_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

std::size_t columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return 80;
}

// The texts are UTF-8: std::cout and std::cerr write them as UTF-16 to a console, whatever its
// code page (which stays as the user had it), and as UTF-8 into a file or a pipe. The buffers are
// never destroyed: the streams flush them once more as the process ends, after the static
// objects of this file would be gone.
void prepare_output()
{
    static auto* const output = new console_text::StreamBuffer(platform::standard_output());
    static auto* const error = new console_text::StreamBuffer(platform::standard_error());
    std::cout.rdbuf(output);
    std::cerr.rdbuf(error);
}

// main's narrow arguments are in the ANSI code page, where a file name outside it is lost (as
// '?'); the wide command line holds every name.
std::vector<std::string> program_arguments(int, char**)
{
    std::vector<std::string> arguments;
    const std::vector<std::wstring> words = platform::command_line_words();
    for (std::size_t i = 1; i < words.size(); ++i)
        arguments.push_back(
            platform::to_code_page_exact(words[i], CP_UTF8).value_or(exchange_trace::one_line_utf8(words[i].c_str())));
    return arguments;
}

void end_process_now(unsigned code) { platform::end_process_now(code); }

}  // namespace terminal
