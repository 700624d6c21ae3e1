// Watches another Windows process from outside while it runs: every PERIOD_MS one line with
// the position and range of its widest progress bar (the pack bar of the updater's window), its
// handle and thread counts and its memory figures, until the process ends. Sampling from outside
// keeps the watcher's own handles and memory out of the figures.
//
//   kt-proc-watch IMAGE_NAME PERIOD_MS
// Lines: "sample MS POS RANGE HANDLES THREADS WORKING_SET PEAK_WORKING_SET PAGEFILE", then "end CODE".
// (PAGEFILE is the private commit; Wine leaves PrivateUsage at 0.) A sample takes about a second
// under Wine, most of it probing the handle table.
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

DWORD find_process(const std::wstring& image)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry))
        if (_wcsicmp(entry.szExeFile, image.c_str()) == 0)
            found = entry.th32ProcessID;
    CloseHandle(snap);
    return found;
}

unsigned thread_count(DWORD pid)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    unsigned count = 0;
    for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry))
        if (entry.th32OwnerProcessID == pid)
            ++count;
    CloseHandle(snap);
    return count;
}

struct Bar {
    DWORD pid;
    HWND best = nullptr;
    int range = -1;
};

BOOL CALLBACK visit_child(HWND child, LPARAM context)
{
    Bar& bar = *reinterpret_cast<Bar*>(context);
    wchar_t cls[64] = {};
    GetClassNameW(child, cls, 64);
    if (_wcsicmp(cls, PROGRESS_CLASSW) == 0) {
        const int high = int(SendMessageW(child, PBM_GETRANGE, FALSE, 0));
        if (high > bar.range) {
            bar.range = high;
            bar.best = child;
        }
    }
    return TRUE;
}

BOOL CALLBACK visit_top(HWND top, LPARAM context)
{
    Bar& bar = *reinterpret_cast<Bar*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(top, &owner);
    if (owner == bar.pid)
        EnumChildWindows(top, visit_child, context);
    return TRUE;
}

// The position and range of the process's widest progress bar; -1 -1 before it exists.
std::pair<int, int> pack_bar(DWORD pid)
{
    Bar bar{pid};
    EnumWindows(visit_top, reinterpret_cast<LPARAM>(&bar));
    if (bar.best == nullptr)
        return {-1, -1};
    DWORD_PTR pos = 0;
    if (!SendMessageTimeoutW(bar.best, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 500, &pos))
        return {-1, bar.range};
    return {int(pos), bar.range};
}

// Wine answers GetProcessHandleCount with 0, so the other process's handle table is probed:
// each value a handle can take, copied into this process if it names an open object.
unsigned open_handles(HANDLE process)
{
    unsigned count = 0;
    for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
        HANDLE copy = nullptr;
        if (DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
            ++count;
            CloseHandle(copy);
        }
    }
    return count;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kt-proc-watch IMAGE_NAME PERIOD_MS\n");
        return 2;
    }
    const DWORD period = DWORD(std::stoul(argv[2]));
    DWORD pid = 0;
    for (int tries = 0; pid == 0 && tries < 600; ++tries) {
        pid = find_process(argv[1]);
        if (pid == 0)
            Sleep(50);
    }
    if (pid == 0) {
        std::fprintf(stderr, "kt-proc-watch: no process named %ls\n", argv[1]);
        return 3;
    }
    HANDLE process =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) {
        std::fprintf(stderr, "kt-proc-watch: OpenProcess failed (%lu)\n", GetLastError());
        return 4;
    }
    const ULONGLONG start = GetTickCount64();
    while (WaitForSingleObject(process, period) == WAIT_TIMEOUT) {
        const unsigned handles = open_handles(process);
        PROCESS_MEMORY_COUNTERS_EX memory{};
        memory.cb = sizeof memory;
        GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory);
        const auto bar = pack_bar(pid);
        std::printf("sample %llu %d %d %u %u %zu %zu %zu\n", GetTickCount64() - start, bar.first, bar.second, handles,
                    thread_count(pid), memory.WorkingSetSize, memory.PeakWorkingSetSize, memory.PagefileUsage);
        std::fflush(stdout);
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    std::printf("end %lu\n", code);
    CloseHandle(process);
    return 0;
}
