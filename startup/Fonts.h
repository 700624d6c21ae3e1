// The three Arial fonts of the user interface, created once before the main window and
// deleted after the message loop.
#pragma once

#include <windows.h>

HFONT font_normal_9pt();
HFONT font_bold_10pt();
HFONT font_bold_12pt();

void create_fonts();
void delete_fonts();
