// The UTF-8 texts on a console or in a file.
#include "protocol/ConsoleText.h"

#include <cstdint>
#include <cstring>

namespace console_text {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The length of the sequence a lead byte starts; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the whole sequence at `text`, or nothing when it is malformed (an overlong
// form, a surrogate, beyond U+10FFFF).
bool decode(std::string_view text, std::size_t length, std::uint32_t& c)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    c = byte(0) & kLeadMask[length];
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i)))
            return false;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    return c >= kSmallest[length] && c <= 0x10FFFF && !(c >= 0xD800 && c < 0xE000);
}

void append_utf16(std::u16string& out, std::uint32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
        return;
    }
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

}  // namespace

std::u16string utf16_of(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(utf8[i]));
        std::uint32_t c = 0;
        if (length == 0 || i + length > utf8.size() || !decode(utf8.substr(i, length), length, c)) {
            out += kReplacement;
            ++i;
            continue;
        }
        append_utf16(out, c);
        i += length;
    }
    return out;
}

std::size_t whole_prefix(std::string_view text)
{
    // A sequence is at most 4 bytes: only the last 3 can belong to an unfinished one.
    std::size_t start = text.size();
    for (std::size_t back = 0; back < 3 && start > 0; ++back) {
        --start;
        const auto c = static_cast<unsigned char>(text[start]);
        if (is_continuation(c))
            continue;
        const std::size_t length = sequence_length(c);
        return length > text.size() - start ? start : text.size();
    }
    return text.size();
}

bool write_text(Sink& sink, std::string_view text)
{
    if (text.empty())
        return true;
    return sink.is_console() ? sink.write_wide(utf16_of(text)) : sink.write_bytes(text);
}

StreamBuffer::StreamBuffer(Sink& stream_sink) : sink(stream_sink) { setp(buffer, buffer + sizeof buffer); }

StreamBuffer::~StreamBuffer() { sync(); }

bool StreamBuffer::write_whole()
{
    const std::string_view held(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    const std::size_t whole = whole_prefix(held);
    const bool written = write_text(sink, held.substr(0, whole));
    // The start of an unfinished character moves to the front to wait for its other bytes.
    const std::size_t rest = held.size() - whole;
    std::memmove(buffer, held.data() + whole, rest);
    setp(buffer, buffer + sizeof buffer);
    pbump(static_cast<int>(rest));
    return written;
}

StreamBuffer::int_type StreamBuffer::overflow(int_type c)
{
    if (!write_whole())
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int StreamBuffer::sync() { return write_whole() ? 0 : -1; }

}  // namespace console_text
