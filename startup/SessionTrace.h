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
