// The console the program writes to: whether standard output is a terminal (the progress line
// is redrawn in place only there), how wide it is, getting it ready for UTF-8 text, the
// arguments in UTF-8 and the crash's ending.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace terminal {

bool output_is_terminal();
// Columns of the terminal; 80 when it cannot be told.
std::size_t columns();
// Makes std::cout and std::cerr take the program's UTF-8 texts.
void prepare_output();
// The program's arguments after its name, in UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);
// Ends the process with `code` at once: no destructor or exit handler runs (a crash's ending).
[[noreturn]] void end_process_now(unsigned code);

}  // namespace terminal
