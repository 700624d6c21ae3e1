#include "platform/shared_memory.h"

#include <windows.h>

namespace platform {

namespace {

// The readable extent of a view: the region VirtualQuery reports from its base address.
std::size_t readable_size(const void* base)
{
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(base, &info, sizeof info) != sizeof info)
        return 0;
    return info.RegionSize;
}

}  // namespace

ReadOnlyMapping::ReadOnlyMapping(const std::string& name)
{
    handle_ = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (handle_ == nullptr)
        return;
    void* view = MapViewOfFile(handle_, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr)
        return;
    data_ = static_cast<const unsigned char*>(view);
    size_ = readable_size(view);
}

ReadOnlyMapping::~ReadOnlyMapping()
{
    if (data_ != nullptr)
        UnmapViewOfFile(data_);
    if (handle_ != nullptr)
        CloseHandle(handle_);
}

}  // namespace platform
