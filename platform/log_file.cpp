#include "platform/log_file.h"

#include <windows.h>

#include "protocol/ExchangeTraceFile.h"

namespace platform {

namespace {

// Up to `size` bytes from the start of the file (fewer when it is shorter).
std::string read_start(HANDLE file, std::size_t size)
{
    std::string start(size, '\0');
    std::size_t done = 0;
    DWORD got = 0;
    while (done < size && ReadFile(file, start.data() + done, static_cast<DWORD>(size - done), &got, nullptr) &&
           got > 0)
        done += got;
    start.resize(done);
    return start;
}

bool empty_file(HANDLE file)
{
    LARGE_INTEGER start{};
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

}  // namespace

// Not CREATE_ALWAYS: that would empty any file at all, and Windows refuses it outright on a file
// that is hidden or a system file. The file is opened as it is, and emptied only once its start
// has been seen.
LogFile::LogFile(const std::wstring& path, std::size_t start_size, const MayReplace& may_replace)
    : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr))
{
    if (!is_open() || GetLastError() != ERROR_ALREADY_EXISTS)
        return;
    // A device or a pipe has no start to keep, and reading one would take what it holds.
    if (GetFileType(handle_) != FILE_TYPE_DISK)
        return;
    if (!may_replace(read_start(handle_, start_size)) || !empty_file(handle_))
        close();
}

LogFile::~LogFile() { close(); }

void LogFile::close()
{
    if (is_open())
        CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

bool LogFile::is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

bool LogFile::write(const char* data, std::size_t size)
{
    if (!is_open())
        return false;
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

std::string local_time_text()
{
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return exchange_trace::local_time_text({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds});
}

}  // namespace platform
