// The trace's file on Windows: the updater's own log file (platform/log_file.h), which keeps the
// replacement rule with hidden and system files as well.
#include <filesystem>
#include <memory>

#include "console/TraceFile.h"
#include "platform/file_identity.h"
#include "platform/log_file.h"
#include "protocol/ExchangeTraceFile.h"

namespace {

// The command line's UTF-8 text as the system's paths take it.
std::wstring wide_path(const std::string& path) { return std::filesystem::u8path(path).wstring(); }

}  // namespace

TraceFile open_trace_file(const std::string& path)
{
    const std::wstring wide = wide_path(path);
    // The rule is asked through the log file; whether it refused or the open failed is told by
    // whether the file is there and holds something the rule kept.
    bool kept = false;
    auto file =
        std::make_shared<platform::LogFile>(wide, exchange_trace::kFileStartCheckSize, [&kept](std::string_view start) {
            kept = !exchange_trace::may_overwrite(start);
            return !kept;
        });
    TraceFile result;
    if (!file->is_open()) {
        result.state = kept ? TraceFile::State::not_a_trace : TraceFile::State::unopenable;
        result.error = kept ? "it holds something other than an exchange trace" : "it cannot be opened for writing";
        return result;
    }
    result.state = TraceFile::State::open;
    result.write = [file](const char* data, std::size_t size) { return file->write(data, size); };
    return result;
}

std::optional<std::string> trace_path_conflict(const std::string& path, const std::string& firmware,
                                               const std::string& port)
{
    const std::wstring wide = wide_path(path);
    if (platform::same_file(wide, wide_path(firmware)))
        return "is the firmware file itself";
    if (platform::names_device(wide, wide_path(port)))
        return "is the port " + port + " itself";
    return std::nullopt;
}

std::string trace_local_time() { return platform::local_time_text(); }
