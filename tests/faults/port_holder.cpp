// port-holder: plays "another program" that has a COM port open, so the updater meets a busy
// port. It opens the port without sharing, prints "held" (or the open error) and keeps the port
// until its standard input ends. With --file it holds a file open for writing instead, sharing
// reads and writes as another logger would, so a program that wants the file without write
// sharing cannot open it.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    const bool file = argc == 3 && std::wstring(argv[1]) == L"--file";
    if (argc != 2 && !file) {
        std::fprintf(stderr, "usage: port-holder COMn | port-holder --file PATH\n");
        return 2;
    }
    HANDLE port = file ? CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr)
                       : CreateFileW((std::wstring(L"\\\\.\\") + argv[1]).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        std::printf("error %lu\n", GetLastError());
        std::fflush(stdout);
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char buffer[64];
    DWORD got = 0;
    // The test ends the hold by closing the pipe; a read error ends it as well.
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    CloseHandle(port);
    return 0;
}
