// Joins the exchange trace and the outcome file to their files and to the session's settings.
#include "startup/SessionTrace.h"

#include <memory>
#include <string>

#include "platform/log_file.h"
#include "protocol/ExchangeTrace.h"
#include "protocol/ExchangeTraceFile.h"
#include "protocol/UpdateOutcome.h"
#include "resources/kt_version.h"
#include "startup/SessionSettings.h"

// Ties the process-wide trace and the outcome line to the files named in the session settings, so
// the command line must be applied first. An empty path turns either one off. The trace stays open
// between its start and finish, while the outcome file is opened and written in a single call.
void open_exchange_trace()
{
    const SessionSettings& settings = session_settings();
    if (settings.log_path.empty())
        return;
    auto file = std::make_shared<platform::LogFile>(settings.log_path, exchange_trace::kFileStartCheckSize,
                                                    exchange_trace::may_overwrite);
    if (!file->is_open())
        return;
    const std::string header =
        exchange_trace::header_text(exchange_trace::kUpdaterProgram, KT_VERSION_TEXT, platform::local_time_text(),
                                    settings.autostart, settings.reset_enabled);
    // The lambda holds its own shared_ptr, which keeps the file object alive after this function
    // returns.
    exchange_trace::process_trace().start(
        [file](const char* text, std::size_t size) { return file->write(text, size); }, header);
}

void close_exchange_trace(int exit_code) { exchange_trace::process_trace().finish(exit_code); }

void write_outcome_file(int exit_code, int device_result)
{
    const std::wstring& path = session_settings().outcome_path;
    if (path.empty())
        return;
    // This check accepts whatever the file holds, whereas the trace file is subject to
    // may_overwrite.
    platform::LogFile file(path, 0, [](std::string_view) { return true; });
    const std::string text = update_outcome::line(exit_code, device_result) + '\n';
    file.write(text.data(), text.size());
}
