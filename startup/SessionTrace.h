// The exchange trace of one session (--log PATH): opened by the start sequence, ended with the
// session's exit code on every way out.
#pragma once

// Starts the process-wide trace into the file the settings name. Without a name, when the file
// cannot be opened, or when it holds anything but an earlier trace (which is then left as it
// is), there is no trace and nothing else changes: the update runs as it would without the
// option. The updater has no console to say so on; the launcher checks the path first and tells.
void open_exchange_trace();

// Writes the outcome line for `exit_code` and closes the file, waiting only a bounded time for a
// file that does not take its last lines; nothing without a trace.
void close_exchange_trace(int exit_code);

// Writes the outcome line for `exit_code` (given the device's result, -1 when none came) into the
// file --outcome names, replacing what it held; nothing without the option. The caller that
// named the file takes a result only from this line (protocol/UpdateOutcome.h), so it is written
// last, when nothing can change the exit code any more.
void write_outcome_file(int exit_code, int device_result);
