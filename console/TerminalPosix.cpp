// The terminal on POSIX systems.
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/Terminal.h"

namespace terminal {

bool output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::size_t columns()
{
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// Terminals take UTF-8 as it is.
void prepare_output() {}

// The arguments arrive as the terminal gave them, in UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void end_process_now(unsigned code) { ::_exit(static_cast<int>(code)); }

}  // namespace terminal
