// How the programs' UTF-8 texts reach a standard stream on Windows. A console takes UTF-16
// (WriteConsoleW), whatever its code page, so the Russian texts show on any console and its code
// page stays as the user had it; a file or a pipe gets the UTF-8 bytes, which the tools reading
// them expect. The decision and the conversion are here, pure, against a Sink the platform layer
// implements over a standard handle (platform/console_text.h) and a test fakes.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

namespace console_text {

class Sink {
public:
    virtual ~Sink() = default;
    // Whether the stream is a console (not a file or a pipe).
    virtual bool is_console() const = 0;
    virtual bool write_wide(const std::u16string& text) = 0;
    virtual bool write_bytes(std::string_view text) = 0;
};

// UTF-8 as UTF-16; a byte that starts no well-formed sequence becomes U+FFFD.
std::u16string utf16_of(std::string_view utf8);

// The length of the longest start of `text` that ends with a whole UTF-8 sequence: a character
// cut by a buffer's end waits for the rest of its bytes rather than show as two U+FFFD.
std::size_t whole_prefix(std::string_view text);

// Writes UTF-8 `text` to `sink` as the sink's kind of stream takes it.
bool write_text(Sink& sink, std::string_view text);

// A stream buffer that writes through write_text: whole characters at each flush and whenever
// its buffer fills. Used by one thread at a time, as the stream it serves.
class StreamBuffer : public std::streambuf {
public:
    explicit StreamBuffer(Sink& stream_sink);
    ~StreamBuffer() override;

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool write_whole();

    Sink& sink;
    char buffer[1024];
};

}  // namespace console_text
