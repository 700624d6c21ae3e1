// The Windows console kt850d-flash writes to (console/Terminal.h).
#include <windows.h>

#include <io.h>

#include <cstdio>

#include "console/Terminal.h"

namespace terminal {

bool output_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

std::size_t columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return 80;
}

// The texts are UTF-8; the console's own code page would show the Russian ones garbled.
void prepare_output() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace terminal
