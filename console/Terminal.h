// The console the program writes to: whether standard output is a terminal (the progress line
// is redrawn in place only there), how wide it is, and getting it ready for UTF-8 text.
#pragma once

#include <cstddef>

namespace terminal {

bool output_is_terminal();
// Columns of the terminal; 80 when it cannot be told.
std::size_t columns();
void prepare_output();

}  // namespace terminal
