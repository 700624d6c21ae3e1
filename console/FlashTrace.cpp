// Joins the exchange trace to a file.
#include "console/FlashTrace.h"

#include "console/FlashOptions.h"
#include "console/TraceFile.h"
#include "protocol/ExchangeTrace.h"
#include "protocol/ExchangeTraceFile.h"

namespace {

FlashTraceStart not_started(FlashTraceStart::State state, std::string message) { return {state, std::move(message)}; }

}  // namespace

// An empty log path is not taken as "no trace wanted": on Linux nothing conflicts with it, the
// open fails and the result is `without`. So this is for runs that were given --log.
FlashTraceStart start_flash_trace(const FlashOptions& options, const std::string& port)
{
    const std::string& path = options.log_path;
    // This check has to precede open_trace_file, which creates a missing file and may empty one
    // already there. Only a conflict is `refused`; the failures further down cost the trace but
    // not the update.
    if (const auto conflict = trace_path_conflict(path, options.firmware, port))
        return not_started(FlashTraceStart::State::refused,
                           "the log file " + path + " " + *conflict + "; name another file for the trace");
    TraceFile file = open_trace_file(path);
    if (file.state == TraceFile::State::not_a_trace)
        return not_started(FlashTraceStart::State::without,
                           "the log file " + path +
                               " holds something other than an exchange trace and is left as it "
                               "is; the update runs without a trace");
    // Here the file could not be opened or prepared, and `file.error` carries the reason, on Linux
    // the strerror text.
    if (file.state != TraceFile::State::open)
        return not_started(FlashTraceStart::State::without, "cannot open the log file " + path + " (" + file.error +
                                                                "); the update runs without a trace");
    // The flasher always starts by itself, as the updater with --autostart.
    const std::string header = exchange_trace::header_text(exchange_trace::kFlashProgram, KT_FLASH_VERSION,
                                                           trace_local_time(), true, options.reset);
    // On Linux the writer shares ownership of the descriptor, so the file stays open after `file`
    // goes out of scope.
    exchange_trace::process_trace().start(std::move(file.write), header);
    // The defaults mean success: state `started` and no message.
    return {};
}
