// The standard streams on Windows.
#include "platform/console_text.h"

#include <windows.h>

namespace platform {
namespace {

HANDLE handle_of(std::FILE* stream) { return GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

// GetConsoleMode succeeds only on a console handle: the documented way to tell a console from
// a redirected stream, on which WriteConsoleW fails.
bool is_console_handle(HANDLE handle)
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

StandardStreamSink::StandardStreamSink(std::FILE* standard_stream)
    : stream(standard_stream), handle(handle_of(standard_stream)), console(is_console_handle(handle))
{}

bool StandardStreamSink::write_wide(const std::u16string& text)
{
    // Whatever the C runtime still holds goes first, so the order stays as written.
    std::fflush(stream);
    const auto* data = reinterpret_cast<const wchar_t*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        // WriteConsoleW writes at most what fits in its heap; a console line is far shorter.
        const DWORD chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
        DWORD written = 0;
        if (!WriteConsoleW(static_cast<HANDLE>(handle), data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

bool StandardStreamSink::write_bytes(std::string_view text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written;
}

StandardStreamSink& standard_output()
{
    static auto* sink = new StandardStreamSink(stdout);
    return *sink;
}

StandardStreamSink& standard_error()
{
    static auto* sink = new StandardStreamSink(stderr);
    return *sink;
}

void write_standard(std::FILE* stream, std::string_view text)
{
    console_text::write_text(stream == stderr ? standard_error() : standard_output(), text);
}

}  // namespace platform
