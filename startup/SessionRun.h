// The run of a session once the start sequence has prepared everything: the main window,
// the message loop, the exit code and the remembered COM port.
#pragma once

// Where the COM port of the last successful update is remembered (HKEY_CURRENT_USER).
inline constexpr const wchar_t* kSettingsKey = L"Software\\Ostrel\\KT850D Updater";
inline constexpr const wchar_t* kComPortValue = L"COMport";

// The exit code when the main window cannot be created: like a missing image, the session
// could not start.
inline constexpr int kNoWindowExitCode = 1;

// Makes std::terminate end the process at once with the device's result when one has come, else
// with the exit code of "no result", after writing that outcome (write_outcome_file); the rule
// kt850d-flash keeps too (protocol/EndOnTerminate.h). Every window and timer procedure is
// noexcept, so an exception there ends in std::terminate, and the C runtime's abort may first
// show a box that stalls an unattended run. The window notes the device's result with
// end_on_terminate::note_device_result.
void end_with_result_on_terminate();

// Runs the session to its end and returns the process exit code.
int run_session();
