// The texts of the console's progress display.
#include "console/ProgressLine.h"

#include <algorithm>
#include <cstdio>

namespace {

// The version text starts so (protocol/DevicePackets.cpp), in UTF-8.
constexpr const char* kVersionPrefix = "Версия";
constexpr std::size_t kBarWidth = 20;

std::string percent_text(unsigned percent) { return std::to_string(percent) + "%"; }

unsigned percent_of(const ProgressState& s)
{
    if (s.finished)
        return 100;
    return s.pack_count == 0 ? 0 : static_cast<unsigned>(std::uint64_t{s.packs_done()} * 100 / s.pack_count);
}

std::uint64_t bytes_done(const ProgressState& s)
{
    return std::min<std::uint64_t>(std::uint64_t{s.packs_done()} * 128, s.image_length);
}

// Bytes per second so far; 0 before a second's worth of time has a pack in it.
std::uint64_t rate_of(const ProgressState& s, std::chrono::milliseconds elapsed)
{
    return elapsed.count() <= 0 ? 0 : bytes_done(s) * 1000 / static_cast<std::uint64_t>(elapsed.count());
}

std::string rate_text(std::uint64_t rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f kB/s", static_cast<double>(rate) / 1000.0);
    return text;
}

// The window's notice of a time-out, in UTF-8; it stays until the next answer replaces it.
constexpr const char* kNoAnswer = "Нет ответа";

// While no answer comes, the rate so far says nothing of when the transfer ends.
std::string left_text(const ProgressState& s, std::uint64_t rate)
{
    if (rate == 0 || s.status2 == kNoAnswer)
        return "--:-- left";
    const std::uint64_t left = (s.image_length - bytes_done(s) + rate - 1) / rate;
    return duration_text(std::chrono::seconds(left)) + " left";
}

std::string bar_text(unsigned percent)
{
    const std::size_t filled = kBarWidth * percent / 100;
    return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
}

std::string status_text(const ProgressState& s)
{
    std::string text = s.status1;
    if (!s.status2.empty() && s.status2 != s.version)
        text += (text.empty() ? "" : ", ") + s.status2;
    return text;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Cuts a UTF-8 text to `columns` code points.
std::string fit(const std::string& text, std::size_t columns)
{
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(text[i])))
            continue;
        if (points++ == columns)
            return text.substr(0, i);
    }
    return text;
}

}  // namespace

bool ProgressState::pack_sent(std::uint32_t position)
{
    const bool again = pack && *pack == position;
    if (again)
        ++repeats;
    pack = position;
    return again;
}

void ProgressState::set_status2(const std::string& text)
{
    status2 = text;
    if (text.rfind(kVersionPrefix, 0) == 0)
        version = text;
}

std::uint32_t ProgressState::packs_done() const
{
    if (finished)
        return pack_count;
    return pack.value_or(0);
}

unsigned ProgressState::tenths() const { return percent_of(*this) / 10; }

std::string duration_text(std::chrono::seconds duration)
{
    const long long total = duration.count();
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

std::string progress_line(const ProgressState& s, std::chrono::milliseconds elapsed, std::size_t columns)
{
    const unsigned percent = percent_of(s);
    const std::uint64_t rate = rate_of(s, elapsed);
    // The status first: on a narrow terminal "Нет ответа" is what must not be cut off.
    const std::string status = status_text(s);
    std::string line = status.empty() ? std::string() : status + " ";
    line += bar_text(percent) + " " + percent_text(percent) + " " + std::to_string(s.packs_done()) + "/" +
            std::to_string(s.pack_count) + " " + rate_text(rate) + " " + left_text(s, rate) + " repeats " +
            std::to_string(s.repeats);
    if (!s.version.empty())
        line += " " + s.version;
    return fit(line, columns);
}

std::string tenth_line(const ProgressState& s, std::chrono::milliseconds elapsed)
{
    const std::uint64_t rate = rate_of(s, elapsed);
    std::string line = percent_text(s.tenths() * 10) + ": " + std::to_string(s.packs_done()) + "/" +
                       std::to_string(s.pack_count) + " packs, " + rate_text(rate) + ", " + left_text(s, rate) + ", " +
                       std::to_string(s.repeats) + " repeats";
    if (!s.version.empty())
        line += ", " + s.version;
    return line;
}
