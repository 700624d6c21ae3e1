// The Windows calls of the launcher: reading the files, the named mapping with a random name in
// the session's local namespace, and starting and waiting for the updater.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ktlaunch {

struct FirmwareFile {
    enum class Status {
        ok,
        unreadable,
        empty,
        too_large,
        changed  // it grew or shrank while it was read: what was read is not the file
    };
    Status status = Status::unreadable;
    std::vector<std::uint8_t> bytes;
    std::string error;  // for unreadable: the system's reason, or what the path is instead of a file
};

// The size is checked before anything is read, so a huge file costs nothing. Only a plain file
// is read: a folder, a pipe or a device is unreadable, with what it is said in `error`.
FirmwareFile read_firmware_file(const std::wstring& path, std::uint64_t max_length);

// A UTF-8 text file as UTF-16, with a leading BOM dropped and bare line feeds made CR LF (the
// comment box breaks lines only at CR LF).
std::optional<std::u16string> read_comment_file(const std::wstring& path, std::string& error);

// "Local\KT850D-" and 128 random bits in hex: unique, and not guessable by another process.
std::optional<std::string> make_mapping_name(std::string& error);

// A named mapping holding a copy of the bytes, with the user's default security; it lives as long
// as the object (the updater copies the block when it starts).
class SharedBlock {
public:
    static std::unique_ptr<SharedBlock> create(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                               std::string& error);
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

private:
    explicit SharedBlock(void* mapping) : mapping_(mapping) {}
    void* mapping_;  // HANDLE
};

// Starts the program with the arguments and waits for it; its exit code, or nothing if it
// could not be started.
std::optional<unsigned long> run_and_wait(const std::wstring& program, const std::vector<std::wstring>& args,
                                          std::string& error);

// What the updater will make of a log path, tried the way it opens the file: it can write there,
// it cannot open it at all (`error` says why), or the file holds something other than a trace,
// which the updater leaves alone. A file the check itself created is removed again.
enum class LogPath {
    usable,
    unopenable,
    not_a_trace
};
LogPath check_log_path(const std::wstring& path, std::string& error);

// Whether two paths name one file however they are spelt (case, "." and "..", links): by the
// volume and file number the system gives an open file (128 bits where the system has them).
// False when either cannot be opened or has no known number.
bool same_file(const std::wstring& a, const std::wstring& b);

// Up to `size` bytes from the end of a plain file; empty for a device or a pipe, which cannot be
// read back. Nothing when the file cannot be opened.
std::optional<std::string> read_file_end(const std::wstring& path, std::size_t size);

// An empty file for the updater's outcome: `path` emptied (created when missing), or for an empty
// `path` a new file of a unique name in the temporary folder. Its path, or nothing (`error`).
std::optional<std::wstring> make_outcome_file(const std::wstring& path, std::string& error);
// Replaces a file's content with `text`.
bool write_whole_file(const std::wstring& path, const std::string& text);
void remove_file(const std::wstring& path);

std::wstring updater_beside_launcher();
std::string to_utf8(const std::wstring& text);

}  // namespace ktlaunch
