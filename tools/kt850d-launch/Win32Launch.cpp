// Windows side of the launcher.
#include "Win32Launch.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "protocol/ExchangeTraceFile.h"

namespace ktlaunch {
namespace {

std::string last_error_text()
{
    const DWORD code = GetLastError();
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = text ? text : "";
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out + " (error " + std::to_string(code) + ")";
}

class FileHandle {
public:
    explicit FileHandle(const std::wstring& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr))
    {}
    // Without access: only what the system knows of the file is read, and a file open elsewhere
    // (or a pipe with nobody at its other end) still opens at once.
    struct QueryOnly {};
    FileHandle(const std::wstring& path, QueryOnly)
        : handle_(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr))
    {}
    ~FileHandle()
    {
        if (is_open())
            CloseHandle(handle_);
    }
    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Fills `bytes`; false when a read fails or the end of the file comes first (then `got` is 0
// and the last error ERROR_SUCCESS).
bool read_exactly(HANDLE file, std::vector<std::uint8_t>& bytes, DWORD& got)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        got = 0;
        SetLastError(ERROR_SUCCESS);
        if (!ReadFile(file, bytes.data() + done, want, &got, nullptr) || got == 0)
            return false;
        done += got;
    }
    return true;
}

bool read_exactly(HANDLE file, std::vector<std::uint8_t>& bytes)
{
    DWORD got = 0;
    return read_exactly(file, bytes, got);
}

// What the path names when it is not a plain file ("a folder", say); empty for a plain file and
// for a path that cannot be asked (the open that follows then says why).
std::string not_a_plain_file(const std::wstring& path)
{
    const FileHandle query(path, FileHandle::QueryOnly{});
    BY_HANDLE_FILE_INFORMATION info{};
    if (!query.is_open())
        return {};
    if (GetFileInformationByHandle(query.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return "it is a folder, not a file";
    switch (GetFileType(query.get())) {
    case FILE_TYPE_DISK:
        return {};
    case FILE_TYPE_PIPE:
        return "it is a pipe, not a plain file";
    default:
        return "it is a device, not a plain file";
    }
}

// Quotes one argument so the child's C runtime splits it back unchanged.
std::wstring quote_argument(const std::wstring& arg)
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
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// A file's volume and file number. ReFS keeps the 64-bit number of GetFileInformationByHandle
// unique no more: its numbers are 128 bits, which FileIdInfo gives (Windows 8 and later; the
// headers name the class only for programs that require Windows 8, hence its value here). An
// all-zero number is unknown, never equal to another.
struct FileIdentity {
    unsigned long long volume = 0;
    FILE_ID_128 id{};
    bool known() const
    {
        return std::any_of(std::begin(id.Identifier), std::end(id.Identifier), [](BYTE b) { return b != 0; });
    }
};

constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct FileIdInfo {  // FILE_ID_INFO, which the headers hide likewise
    ULONGLONG VolumeSerialNumber;
    FILE_ID_128 FileId;
};

std::optional<FileIdentity> file_identity(const std::wstring& path)
{
    const FileHandle file(path, FileHandle::QueryOnly{});
    if (!file.is_open())
        return std::nullopt;
    FileIdentity identity;
    FileIdInfo wide{};
    if (GetFileInformationByHandleEx(file.get(), kFileIdInfo, &wide, sizeof wide)) {
        identity.volume = wide.VolumeSerialNumber;
        identity.id = wide.FileId;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!identity.known() && GetFileInformationByHandle(file.get(), &info)) {
        identity.volume = info.dwVolumeSerialNumber;
        const unsigned long long index =
            static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        std::memcpy(identity.id.Identifier, &index, sizeof index);
    }
    if (!identity.known())
        return std::nullopt;
    return identity;
}

std::u16string crlf_lines(const std::wstring& text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r'))
            out += u'\r';
        out += static_cast<char16_t>(text[i]);
    }
    return out;
}

}  // namespace

FirmwareFile read_firmware_file(const std::wstring& path, std::uint64_t max_length)
{
    FirmwareFile result;
    // Asked first without access: opening a pipe for reading would wait for its writer, and a
    // folder opened as a file is refused as "Access denied", which names the wrong fault.
    result.error = not_a_plain_file(path);
    if (!result.error.empty())
        return result;
    FileHandle file(path);
    LARGE_INTEGER size{};
    if (!file.is_open() || !GetFileSizeEx(file.get(), &size)) {
        result.error = last_error_text();
        return result;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > max_length) {
        result.status = FirmwareFile::Status::too_large;
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    std::uint8_t beyond = 0;
    if (!read_exactly(file.get(), result.bytes, got)) {
        // The end came before the size the file had: it shrank while it was read.
        if (got == 0 && GetLastError() == ERROR_SUCCESS)
            result.status = FirmwareFile::Status::changed;
        else
            result.error = last_error_text();
    } else if (!ReadFile(file.get(), &beyond, 1, &got, nullptr)) {
        result.error = last_error_text();
    } else if (got > 0) {
        result.status = FirmwareFile::Status::changed;  // it grew: more came after its size
    } else {
        result.status = result.bytes.empty() ? FirmwareFile::Status::empty : FirmwareFile::Status::ok;
    }
    if (result.status == FirmwareFile::Status::changed)
        result.bytes.clear();
    return result;
}

std::optional<std::u16string> read_comment_file(const std::wstring& path, std::string& error)
{
    FirmwareFile file = read_firmware_file(path, 1 << 20);
    if (file.status == FirmwareFile::Status::empty)
        return std::u16string();
    if (file.status != FirmwareFile::Status::ok) {
        error = file.status == FirmwareFile::Status::too_large ? "larger than 1 MiB"
                : file.status == FirmwareFile::Status::changed ? "it changed while it was read"
                                                               : file.error;
        return std::nullopt;
    }
    const char* text = reinterpret_cast<const char*>(file.bytes.data());
    int size = static_cast<int>(file.bytes.size());
    if (size >= 3 && std::equal(text, text + 3, "\xEF\xBB\xBF")) {
        text += 3;
        size -= 3;
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, size, wide.data(), size);
    if (size > 0 && n == 0) {
        error = "not UTF-8 text";
        return std::nullopt;
    }
    wide.resize(static_cast<std::size_t>(n));
    return crlf_lines(wide);
}

std::optional<std::string> make_mapping_name(std::string& error)
{
    unsigned char random[16];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        error = "no random numbers from the system";
        return std::nullopt;
    }
    std::string name = "Local\\KT850D-";
    char hex[3];
    for (unsigned char b : random) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        name += hex;
    }
    return name;
}

std::unique_ptr<SharedBlock> SharedBlock::create(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                                 std::string& error)
{
    const std::uint64_t size = bytes.size();
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                        static_cast<DWORD>(size), name.c_str());
    if (!mapping) {
        error = last_error_text();
        return nullptr;
    }
    // A mapping that already exists under a fresh random name was made by someone else.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mapping);
        error = "a mapping named " + name + " already exists";
        return nullptr;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    if (!view) {
        error = last_error_text();
        CloseHandle(mapping);
        return nullptr;
    }
    std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(view));
    UnmapViewOfFile(view);
    return std::unique_ptr<SharedBlock>(new SharedBlock(mapping));
}

SharedBlock::~SharedBlock() { CloseHandle(mapping_); }

std::optional<unsigned long> run_and_wait(const std::wstring& program, const std::vector<std::wstring>& args,
                                          std::string& error)
{
    std::wstring command_line = quote_argument(program);
    for (const auto& a : args)
        command_line += L" " + quote_argument(a);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        error = last_error_text();
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return code;
}

LogPath check_log_path(const std::wstring& path, std::string& error)
{
    // The access and sharing of the updater's own open (platform/log_file.cpp): with write
    // sharing allowed, a file another program holds open for writing would pass here and then
    // fail there.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = last_error_text();
        return LogPath::unopenable;
    }
    const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    std::vector<std::uint8_t> start(exchange_trace::kFileStartCheckSize);
    DWORD got = 0;
    // A device or a pipe is written as it is; reading one would take what it holds.
    const bool kept = !created && GetFileType(file) == FILE_TYPE_DISK &&
                      ReadFile(file, start.data(), static_cast<DWORD>(start.size()), &got, nullptr) &&
                      !exchange_trace::may_overwrite({reinterpret_cast<const char*>(start.data()), got});
    CloseHandle(file);
    if (created)
        DeleteFileW(path.c_str());
    return kept ? LogPath::not_a_trace : LogPath::usable;
}

bool same_file(const std::wstring& a, const std::wstring& b)
{
    const auto first = file_identity(a);
    const auto second = file_identity(b);
    return first && second && first->volume == second->volume &&
           std::memcmp(first->id.Identifier, second->id.Identifier, sizeof first->id.Identifier) == 0;
}

std::optional<std::string> read_file_end(const std::wstring& path, std::size_t size)
{
    {
        const FileHandle query(path, FileHandle::QueryOnly{});
        if (!query.is_open())
            return std::nullopt;
        if (GetFileType(query.get()) != FILE_TYPE_DISK)
            return std::string();
    }
    const FileHandle file(path);
    LARGE_INTEGER length{};
    if (!file.is_open() || !GetFileSizeEx(file.get(), &length))
        return std::string();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length.QuadPart, size));
    LARGE_INTEGER from{};
    from.QuadPart = length.QuadPart - static_cast<LONGLONG>(want);
    std::vector<std::uint8_t> bytes(want);
    if (!SetFilePointerEx(file.get(), from, nullptr, FILE_BEGIN) || !read_exactly(file.get(), bytes))
        return std::string();
    return std::string(bytes.begin(), bytes.end());
}

std::optional<std::wstring> make_outcome_file(const std::wstring& path, std::string& error)
{
    if (!path.empty()) {
        if (write_whole_file(path, {}))
            return path;
        error = last_error_text();
        return std::nullopt;
    }
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    // With 0 as its number GetTempFileNameW makes the file, empty, under a name no other has.
    if (n == 0 || n > MAX_PATH || GetTempFileNameW(folder, L"kto", 0, name) == 0) {
        error = last_error_text();
        return std::nullopt;
    }
    return std::wstring(name);
}

bool write_whole_file(const std::wstring& path, const std::string& text)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = text.empty() || (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                                     written == text.size());
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return ok;
}

void remove_file(const std::wstring& path) { DeleteFileW(path.c_str()); }

std::wstring updater_beside_launcher()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return path.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + L"kt850d-updater.exe";
}

std::string to_utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace ktlaunch
