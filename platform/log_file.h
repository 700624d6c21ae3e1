// A text file the updater writes for support (the exchange trace), and the local time its
// first line names.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Creates the file, or empties one already there, for writing; others may read it meanwhile
// (support can watch it grow). Closed when the object goes.
class LogFile {
public:
    explicit LogFile(const std::wstring& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    bool is_open() const;
    // Writes all of `size` bytes; false on any failure.
    bool write(const char* data, std::size_t size);

private:
    void* handle_;
};

// The local date and time to the millisecond: "2026-12-21 04:10:00.123".
std::string local_time_text();

}  // namespace platform
