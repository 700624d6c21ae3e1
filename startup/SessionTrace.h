// The exchange trace of one session (--log PATH): opened by the start sequence, ended with the
// session's exit code on every way out.
#pragma once

// Starts the process-wide trace into the file the settings name. Without a name, or when the
// file cannot be opened, there is no trace and nothing else changes: the update runs as it
// would without the option.
void open_exchange_trace();

// Writes the outcome line for `exit_code` and closes the file; nothing without a trace.
void close_exchange_trace(int exit_code);
