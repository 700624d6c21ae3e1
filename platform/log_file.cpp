#include "platform/log_file.h"

#include <windows.h>

#include <cstdio>

namespace platform {

LogFile::LogFile(const std::wstring& path)
    : handle_(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr))
{}

LogFile::~LogFile()
{
    if (is_open())
        CloseHandle(handle_);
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
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

}  // namespace platform
