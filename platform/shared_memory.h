// Read-only access to a named file mapping created by another process.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Opens the mapping `name` for reading and maps all of it. The view is released when the
// object goes; size() is what the system says can be read at data(), which for a mapping
// created elsewhere is its size rounded up to whole pages.
class ReadOnlyMapping {
public:
    explicit ReadOnlyMapping(const std::string& name);
    ~ReadOnlyMapping();
    ReadOnlyMapping(const ReadOnlyMapping&) = delete;
    ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;

    bool is_open() const { return data_ != nullptr; }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void* handle_ = nullptr;
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace platform
