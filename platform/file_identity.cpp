#include "platform/file_identity.h"

#include <windows.h>

#include <cstring>
#include <cwctype>
#include <optional>
#include <vector>

namespace platform {

namespace {

// FILE_ID_INFO and FileIdInfo (18) from Windows 8 on; the build names Windows 7, where the call
// fails and the 64-bit index is taken instead.
struct FileIdInfo128 {
    ULONGLONG VolumeSerialNumber;
    BYTE Identifier[16];
};
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

struct Identity {
    ULONGLONG volume = 0;
    unsigned char id[16] = {};
};

bool zero(const unsigned char (&id)[16])
{
    for (unsigned char byte : id)
        if (byte != 0)
            return false;
    return true;
}

// Without access: only what the system knows of the file is read, and a file open elsewhere
// (or a pipe with nobody at its other end) still opens at once.
std::optional<Identity> identity_of(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    Identity identity;
    FileIdInfo128 wide{};
    BY_HANDLE_FILE_INFORMATION info{};
    bool known = false;
    if (GetFileInformationByHandleEx(file, kFileIdInfo, &wide, sizeof wide)) {
        identity.volume = wide.VolumeSerialNumber;
        std::memcpy(identity.id, wide.Identifier, sizeof identity.id);
        known = !zero(identity.id);
    } else if (GetFileInformationByHandle(file, &info)) {
        identity.volume = info.dwVolumeSerialNumber;
        const ULONGLONG index = (ULONGLONG(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        std::memcpy(identity.id, &index, sizeof index);
        known = index != 0;
    }
    CloseHandle(file);
    if (!known)
        return std::nullopt;
    return identity;
}

std::wstring full_path(const std::wstring& path)
{
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return {};
    std::vector<wchar_t> text(size);
    const DWORD got = GetFullPathNameW(path.c_str(), size, text.data(), nullptr);
    return got == 0 || got >= size ? std::wstring() : std::wstring(text.data(), got);
}

bool equal_ignoring_case(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towupper(a[i]) != std::towupper(b[i]))
            return false;
    return true;
}

}  // namespace

bool same_file(const std::wstring& a, const std::wstring& b)
{
    const auto first = identity_of(a);
    const auto second = identity_of(b);
    return first && second && first->volume == second->volume &&
           std::memcmp(first->id, second->id, sizeof first->id) == 0;
}

// GetFullPathNameW turns a reserved device name into its device path ("\\.\COM5").
bool names_device(const std::wstring& path, const std::wstring& device)
{
    return equal_ignoring_case(full_path(path), L"\\\\.\\" + device);
}

}  // namespace platform
