// The give-up rule of every front end.
#include "protocol/SilenceLimit.h"

#include <algorithm>

// Adds up the waits that ended unanswered and shortens the next one to what is left, so that the
// sum meets the limit instead of running far past it.
bool SilenceLimit::waited_in_vain(Ms waited)
{
    silence_ += waited;
    return !endless() && silence_ >= limit_;
}

SilenceLimit::Ms SilenceLimit::next_wait(Ms wanted) const
{
    if (endless())
        return wanted;
    // With a limit of 30000 ms and 29800 ms of silence, a wanted 500 ms becomes 200 ms.
    const Ms left = limit_ > silence_ ? limit_ - silence_ : Ms::zero();
    return std::max(Ms(1), std::min(wanted, left));
}

std::optional<SilenceLimit::Ms> parse_silence_seconds(std::string_view text)
{
    constexpr long kDay = 24 * 60 * 60;
    // Six digits give at most 999999, so the sum below cannot overflow a long; signs and spaces
    // are refused as well.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    long seconds = 0;
    for (char c : text)
        seconds = seconds * 10 + (c - '0');
    if (seconds > kDay)
        return std::nullopt;
    return std::chrono::duration_cast<SilenceLimit::Ms>(std::chrono::seconds(seconds));
}

std::string silence_text(SilenceLimit::Ms limit)
{
    const auto ms = limit.count();
    const std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return "no answer from the device for " + amount;
}
