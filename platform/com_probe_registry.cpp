// The COM port names the serial drivers register with the system.
#include <windows.h>

#include <cwchar>

#include "platform/com_probe.h"

namespace platform {

namespace {

// The data of one REG_SZ value; nothing for another type or a value that is gone.
bool read_name(HKEY key, DWORD index, std::wstring& name)
{
    wchar_t value_name[256];
    DWORD value_name_size = 256;
    wchar_t data[64] = {};
    DWORD data_size = sizeof data - sizeof(wchar_t);  // room for a terminator the data may lack
    DWORD type = 0;
    const LONG status = RegEnumValueW(key, index, value_name, &value_name_size, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &data_size);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return false;
    name.assign(data, wcsnlen(data, data_size / sizeof(wchar_t)));
    return true;
}

}  // namespace

std::vector<std::wstring> registered_com_port_names()
{
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return names;
    DWORD count = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                         nullptr) == ERROR_SUCCESS)
        for (DWORD i = 0; i < count; ++i) {
            std::wstring name;
            if (read_name(key, i, name))
                names.push_back(std::move(name));
        }
    RegCloseKey(key);
    return names;
}

}  // namespace platform
