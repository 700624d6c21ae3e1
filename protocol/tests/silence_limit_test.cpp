// The give-up rule: the silence adds up over unanswered waits and any answer clears it; zero
// never gives up; the final wait is cut to what is left; the option's value.
#include "protocol/SilenceLimit.h"

#include <gtest/gtest.h>

namespace {

using Ms = SilenceLimit::Ms;

TEST(SilenceLimit, GivesUpOnlyOnceTheWaitsInARowReachTheLimit)
{
    SilenceLimit limit(Ms(3000));
    EXPECT_FALSE(limit.waited_in_vain(Ms(1000)));
    EXPECT_FALSE(limit.waited_in_vain(Ms(1000)));
    limit.answered();  // a device that answers now and then is not silent
    EXPECT_FALSE(limit.waited_in_vain(Ms(1000)));
    EXPECT_FALSE(limit.waited_in_vain(Ms(1000)));
    EXPECT_TRUE(limit.waited_in_vain(Ms(1000)));
    EXPECT_EQ(limit.silence(), Ms(3000));
}

TEST(SilenceLimit, ZeroWaitsWithoutEnd)
{
    SilenceLimit endless;
    for (int wait = 0; wait < 10000; ++wait)
        ASSERT_FALSE(endless.waited_in_vain(Ms(10000)));
    EXPECT_EQ(endless.next_wait(Ms(10000)), Ms(10000));
}

TEST(SilenceLimit, TheFinalWaitEndsAtTheLimit)
{
    // A limit shorter than the 10 s notice, and what is left after a wait that fell short.
    SilenceLimit short_limit(Ms(4000));
    EXPECT_EQ(short_limit.next_wait(Ms(10000)), Ms(4000));
    SilenceLimit limit(Ms(30000));
    EXPECT_EQ(limit.next_wait(Ms(10000)), Ms(10000));
    EXPECT_FALSE(limit.waited_in_vain(Ms(10000)));
    EXPECT_FALSE(limit.waited_in_vain(Ms(15000)));
    EXPECT_EQ(limit.next_wait(Ms(10000)), Ms(5000));
    EXPECT_TRUE(limit.waited_in_vain(limit.next_wait(Ms(10000))));
    EXPECT_EQ(limit.next_wait(Ms(10000)), Ms(1)) << "a wait is never zero, which some timers take as never";
}

TEST(SilenceLimit, OptionValueIsWholeSeconds)
{
    const struct {
        const char* text;
        std::optional<Ms> value;
    } rows[] = {
        {"30", Ms(30000)},       {"0", Ms(0)},
        {"86400", Ms(86400000)}, {"86401", std::nullopt},
        {"", std::nullopt},      {"-1", std::nullopt},
        {"1.5", std::nullopt},   {"10s", std::nullopt},
        {" 5", std::nullopt},    {"99999999999999999999", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(parse_silence_seconds(row.text), row.value) << '"' << row.text << '"';
}

TEST(SilenceLimit, TextNamesTheSilence)
{
    EXPECT_EQ(silence_text(Ms(30000)), "no answer from the device for 30 s");
    EXPECT_EQ(silence_text(Ms(2500)), "no answer from the device for 2500 ms");
}

}  // namespace
