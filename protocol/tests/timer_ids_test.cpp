// The used-id set of the window timers: smallest free id first, freed ids taken again.
#include "protocol/TimerIds.h"

#include <gtest/gtest.h>

namespace {

TEST(TimerIds, SmallestFreeIdIsTakenAndFreedIdsReturn)
{
    EXPECT_EQ(acquire_timer_id(), 1);
    EXPECT_EQ(acquire_timer_id(), 2);
    EXPECT_EQ(acquire_timer_id(), 3);
    EXPECT_EQ(acquire_timer_id(), 4);
    release_timer_id(3);
    release_timer_id(2);
    EXPECT_EQ(acquire_timer_id(), 2);  // the smaller of the two freed ids
    EXPECT_EQ(acquire_timer_id(), 3);
    EXPECT_EQ(acquire_timer_id(), 5);
    for (int id = 1; id <= 5; ++id)
        release_timer_id(id);
    EXPECT_EQ(acquire_timer_id(), 1);
    release_timer_id(1);
}

TEST(TimerIds, ReleasingAnUnusedIdChangesNothing)
{
    EXPECT_EQ(acquire_timer_id(), 1);
    release_timer_id(7);
    EXPECT_EQ(acquire_timer_id(), 2);
    release_timer_id(1);
    release_timer_id(2);
}

}  // namespace
