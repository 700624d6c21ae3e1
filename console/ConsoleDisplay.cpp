// The console's progress display.
#include "console/ConsoleDisplay.h"

#include <ostream>

#include "protocol/DevicePackets.h"
#include "protocol/ExchangeTrace.h"

namespace {

std::size_t code_points(const std::string& text)
{
    std::size_t n = 0;
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

ConsoleDisplay::ConsoleDisplay(std::ostream& output, std::ostream& said, Mode display_mode,
                               std::function<std::size_t()> width, Clock now)
    : out(output), messages(said), mode(display_mode), columns(std::move(width)), clock(std::move(now)),
      started(clock())
{}

std::chrono::milliseconds ConsoleDisplay::elapsed() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock() - started);
}

void ConsoleDisplay::begin(std::uint32_t pack_count, std::uint32_t image_length)
{
    progress.pack_count = pack_count;
    progress.image_length = image_length;
    started = clock();
}

void ConsoleDisplay::status1(const std::string& text)
{
    progress.status1 = text;
    redraw();
}

void ConsoleDisplay::status2(const std::string& text)
{
    progress.set_status2(text);
    // The window's notice of a time-out, whatever was waiting for an answer (a pack, the result),
    // and of a write the port does not complete.
    if (text == exchange_trace::one_line_utf8(L"Нет ответа") || text == exchange_trace::one_line_utf8(kWriteLateText)) {
        std::string line = text + ": " + progress.status1;
        // After the final command no pack is in flight: the result is what is awaited.
        if (progress.status1 == exchange_trace::one_line_utf8(L"Обновление"))
            line += ", no result to the final command yet";
        else if (progress.pack && !progress.finished)
            line += ", pack " + std::to_string(*progress.pack) + " in flight";
        write_line(line);
    }
    redraw();
}

void ConsoleDisplay::pack_sent(std::uint32_t pack)
{
    progress.pack_sent(pack);
    if (progress.tenths() > tenths_written) {
        tenths_written = progress.tenths();
        write_line(tenth_line(progress, elapsed()));
    }
    redraw();
}

void ConsoleDisplay::result(std::uint8_t code)
{
    progress.finished = true;
    redraw();
    if (mode == Mode::Lines && tenths_written < 10) {
        tenths_written = 10;
        write_line(tenth_line(progress, elapsed()));
    }
    end_progress_line();
    out << "result " << static_cast<unsigned>(code) << ": " << exchange_trace::one_line_utf8(result_text(code)) << '\n'
        << std::flush;
}

void ConsoleDisplay::ended(const std::string& why)
{
    end_progress_line();
    out << std::flush;
    messages << "kt850d-flash: " << why << '\n' << std::flush;
}

void ConsoleDisplay::redraw()
{
    if (mode != Mode::Terminal)
        return;
    const std::size_t width = columns();
    const std::size_t room = width > 1 ? width - 1 : 1;
    // The terminal narrowed under a line drawn wider: that line now spans rows, and '\r' goes
    // back only to the start of its last, so the new one starts on a row of its own.
    if (drawn > room) {
        out << '\n';
        drawn = 0;
    }
    const std::string line = progress_line(progress, elapsed(), room);
    const std::size_t now = code_points(line);
    // Spaces, not an erase sequence: a console without escape sequences shows them as they are.
    out << '\r' << line << std::string(drawn > now ? drawn - now : 0, ' ') << std::flush;
    drawn = now;
}

void ConsoleDisplay::end_progress_line()
{
    if (drawn != 0)
        out << '\n';
    drawn = 0;
}

void ConsoleDisplay::write_line(const std::string& line)
{
    if (mode == Mode::Lines)
        out << line << '\n' << std::flush;
}
