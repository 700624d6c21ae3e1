// A text file the updater writes for support (the exchange trace), and the local time its
// first line names.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Opens the file for writing, created when it is missing; others may read it meanwhile (support
// can watch it grow). A file already there is emptied only when `may_replace` allows it, judged
// by its first `start_size` bytes; otherwise it stays as it is and the LogFile is not open.
// Devices and pipes are written as they are. Closed when the object goes.
class LogFile {
public:
    using MayReplace = std::function<bool(std::string_view file_start)>;

    LogFile(const std::wstring& path, std::size_t start_size, const MayReplace& may_replace);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    bool is_open() const;
    // Writes all of `size` bytes; false on any failure.
    bool write(const char* data, std::size_t size);

private:
    void close();
    void* handle_;
};

// The local date and time to the millisecond: "2026-12-21 04:10:00.123".
std::string local_time_text();

}  // namespace platform
