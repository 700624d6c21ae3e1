// Joins the exchange trace to its file and to the session's settings.
#include "startup/SessionTrace.h"

#include <memory>
#include <string>

#include "platform/log_file.h"
#include "protocol/ExchangeTrace.h"
#include "resources/kt_version.h"
#include "startup/SessionSettings.h"

void open_exchange_trace()
{
    const SessionSettings& settings = session_settings();
    if (settings.log_path.empty())
        return;
    auto file = std::make_shared<platform::LogFile>(settings.log_path);
    if (!file->is_open())
        return;
    const std::string header = std::string("kt850d-updater ") + KT_VERSION_TEXT + " exchange trace, started " +
                               platform::local_time_text() + " local time; times in ms since then; autostart " +
                               (settings.autostart ? "on" : "off") + ", reset " +
                               (settings.reset_enabled ? "on" : "off");
    exchange_trace::process_trace().start(
        [file](const char* text, std::size_t size) { return file->write(text, size); }, header);
}

void close_exchange_trace(int exit_code) { exchange_trace::process_trace().finish(exit_code); }
