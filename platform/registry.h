// One 32-bit value under HKEY_CURRENT_USER, the only setting the updater keeps.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The value, when the key can be opened and the value read into 4 bytes (its type is not
// checked); nothing otherwise.
std::optional<std::uint32_t> read_user_dword(const wchar_t* key, const wchar_t* value);

// Creates the key when needed and writes the value as REG_DWORD; false on any failure.
bool write_user_dword(const wchar_t* key, const wchar_t* value, std::uint32_t data);

}  // namespace platform
