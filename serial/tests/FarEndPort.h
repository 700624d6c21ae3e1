// The far end of a back-to-back pair of COM ports (ktrig.py run --pair A:B), opened with plain
// Win32 calls so the code under test and its peer share nothing but the line.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

class FarEndPort {
public:
    explicit FarEndPort(unsigned number)
    {
        const std::wstring name = L"\\\\.\\COM" + std::to_wstring(number);
        handle_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE)
            return;
        // A read returns what has arrived within 50 ms of asking, so reads poll without hanging.
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = 50;
        SetCommTimeouts(handle_, &t);
    }
    ~FarEndPort()
    {
        if (is_open())
            CloseHandle(handle_);
    }
    FarEndPort(const FarEndPort&) = delete;
    FarEndPort& operator=(const FarEndPort&) = delete;

    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }

    bool write(const std::vector<unsigned char>& bytes)
    {
        DWORD written = 0;
        return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }

    // Reads until `count` bytes have arrived or `timeout` has passed.
    std::vector<unsigned char> read(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::vector<unsigned char> got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            unsigned char buf[4096];
            DWORD n = 0;
            if (!ReadFile(handle_, buf, sizeof buf, &n, nullptr))
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};
