// The run of a session once the start sequence has prepared everything: the main window,
// the message loop, the exit code and the remembered COM port.
#pragma once

#include <cstdint>

// Where the COM port of the last successful update is remembered (HKEY_CURRENT_USER).
inline constexpr const wchar_t* kSettingsKey = L"Software\\Ostrel\\KT850D Updater";
inline constexpr const wchar_t* kComPortValue = L"COMport";

// The exit code when the main window cannot be created: like a missing image, the session
// could not start.
inline constexpr int kNoWindowExitCode = 1;

// Makes std::terminate end the process at once with the device's result when one has come, else
// with the exit code of "no result", after writing that outcome (write_outcome_file). Every
// window and timer procedure is noexcept, so an exception there (std::bad_alloc, a thread that
// cannot start) ends in std::terminate, whose default abort exits with 3: the parent would read
// that as the device's error 3, and the C runtime may first show a box that stalls an unattended
// run.
void end_with_result_on_terminate();

// The device's result of this session, noted by the window when it arrives (any thread); -1
// until then. The terminate handler reads it without touching the window, which may be half
// destroyed by then.
void note_device_result(std::uint8_t code);
int device_result_so_far();

// Runs the session to its end and returns the process exit code.
int run_session();
