/*
 * Reads and writes single 32-bit values in the current user's registry hive. Each call opens its
 * own key handle and closes it before judging the result, so no handle outlives a call and the two
 * functions share no state.
 */
#include "platform/registry.h"

#include <windows.h>

namespace platform {

std::optional<std::uint32_t> read_user_dword(const wchar_t* key, const wchar_t* value)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD data = 0;
    // On input this is the room in `data`: a longer value fails with ERROR_MORE_DATA, while a
    // shorter one succeeds and leaves the remaining bytes zero.
    DWORD size = sizeof data;
    const LONG status = RegQueryValueExW(handle, value, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return std::uint32_t(data);
}

bool write_user_dword(const wchar_t* key, const wchar_t* value, std::uint32_t data)
{
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const DWORD dword = data;
    const LONG status =
        RegSetValueExW(handle, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof dword);
    RegCloseKey(handle);
    return status == ERROR_SUCCESS;
}

}  // namespace platform
