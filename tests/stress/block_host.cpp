// Plays a careless or hostile parent program: puts raw bytes, exactly as given, into a named
// file mapping of a chosen size and starts the updater on it. The launcher lays out only valid
// blocks, so malformed ones reach the real program only this way.
//
//   kt-block-host [--size N] [--name NAME] BLOCKFILE UPDATER [ARGS...]
//   kt-block-host [--size N] [--name NAME] BLOCKFILE --hold
//   kt-block-host --acp TEXT
// Every "@NAME@" in ARGS becomes the mapping's name; without ARGS the updater gets
// "--sh_name NAME". --hold prints the name and keeps the mapping until killed, for a caller that
// starts the updater itself with a command line longer than CreateProcessW takes. The exit code is the updater's, or 200-203 for a failure of this program.
// --acp prints the ANSI code page, which decides which non-ASCII names the updater can open, and
// in hex what a plain conversion (best fit allowed) makes of TEXT.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kUsage = 200, kBlockFile = 201, kMapping = 202, kStart = 203;

// The quoting CommandLineToArgvW undoes: backslashes are literal unless they precede a quote.
std::wstring quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring replace_all(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The system's own words for an error number, on one line.
std::string error_text(DWORD error)
{
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                   sizeof text, nullptr);
    std::string line(text, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line.empty() ? "no text" : line;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    int i = 1;
    unsigned long long size = 0;
    bool size_given = false;
    std::wstring name =
        L"Local\\kt-stress-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    for (; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--acp" && i + 1 < argc) {
            char narrow[256] = {};
            const int n = WideCharToMultiByte(CP_ACP, 0, argv[i + 1], -1, narrow, sizeof narrow, nullptr, nullptr);
            std::printf("%u ", GetACP());
            for (int k = 0; k + 1 < n; ++k)
                std::printf("%02x", unsigned(static_cast<unsigned char>(narrow[k])));
            std::printf("\n");
            return 0;
        } else if (arg == L"--size" && i + 1 < argc) {
            size = std::stoull(argv[++i]);
            size_given = true;
        } else if (arg == L"--name" && i + 1 < argc) {
            name = argv[++i];
        } else {
            break;
        }
    }
    const bool hold = argc - i == 2 && std::wstring(argv[i + 1]) == L"--hold";
    if (argc - i < 2) {
        std::fprintf(stderr, "usage: kt-block-host [--size N] [--name NAME] BLOCKFILE UPDATER [ARGS...]\n");
        return kUsage;
    }
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "kt-block-host: cannot read the block file\n");
        return kBlockFile;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!size_given)
        size = bytes.size();
    // A pagefile-backed mapping cannot be empty; one byte is the smallest that exists.
    if (size == 0)
        size = 1;

    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(size >> 32), DWORD(size), name.c_str());
    if (mapping == nullptr) {
        std::fprintf(stderr, "kt-block-host: CreateFileMappingW failed (%lu)\n", GetLastError());
        return kMapping;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) {
        std::fprintf(stderr, "kt-block-host: MapViewOfFile failed (%lu)\n", GetLastError());
        return kMapping;
    }
    CopyMemory(view, bytes.data(), std::min<unsigned long long>(size, bytes.size()));
    UnmapViewOfFile(view);

    if (hold) {
        std::printf("%ls\n", name.c_str());
        std::fflush(stdout);
        Sleep(INFINITE);
    }
    std::wstring command = quoted(argv[i + 1]);
    if (argc - i == 2) {
        command += L" --sh_name " + quoted(name);
    } else {
        for (int k = i + 2; k < argc; ++k)
            command += L" " + quoted(replace_all(argv[k], L"@NAME@", name));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        const DWORD error = GetLastError();
        std::fprintf(stderr, "kt-block-host: CreateProcessW failed (%lu: %s), command line of %zu characters: %ls\n",
                     error, error_text(error).c_str(), command.size(), command.substr(0, 300).c_str());
        std::fflush(stderr);
        return kStart;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(mapping);
    return int(code);
}
