// The session of the updater from its entry point to its exit code: the start sequence
// (command line, image, metrics, remembered port, common controls, fonts) and the run.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The module handle, taken once at start; windows and window classes are created with it.
HINSTANCE module_instance();

// Applies the command-line words after the program name to the session settings. A parse
// that fails in any way is ignored as a whole: no setting changes.
void apply_command_line(const std::vector<std::wstring>& arguments);

// Reads the metrics table and the remembered COM port ("COMport", 1 when absent).
void read_system_metrics();
void read_remembered_port();

// The whole session; returns the process exit code.
int run_updater();
