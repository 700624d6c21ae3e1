// Joins the exchange trace to a file.
#include "console/FlashTrace.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>

#include "console/FlashOptions.h"
#include "protocol/ExchangeTrace.h"

namespace {

// "2026-12-21 04:10:00.123", local time.
std::string local_time_text()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&seconds));
    char with_ms[48];
    std::snprintf(with_ms, sizeof with_ms, "%s.%03d", text, static_cast<int>(ms));
    return with_ms;
}

}  // namespace

bool open_flash_trace(const FlashOptions& options)
{
    auto file = std::make_shared<std::ofstream>(options.log_path, std::ios::binary | std::ios::trunc);
    if (!*file)
        return false;
    const std::string header = std::string("kt850d-flash ") + KT_FLASH_VERSION + " exchange trace, started " +
                               local_time_text() + " local time; times in ms since then; reset " +
                               (options.reset ? "on" : "off");
    exchange_trace::process_trace().start(
        [file](const char* text, std::size_t size) { return static_cast<bool>(file->write(text, size).flush()); },
        header);
    return true;
}
