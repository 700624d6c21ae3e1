// The main window's size rules and its choice of COM port, checked as plain arithmetic.
#include <gtest/gtest.h>

#include <vector>

#include "mainwindow/MainWindowLayout.h"
#include "mainwindow/PortChoice.h"

namespace layout = main_window_layout;

// Each pair adds up to a text line, and the frame metric goes on top: 15 + 0 + 3 = 18 for row_9
// and 16 + 1 + 3 = 20 for status_1. A button is one and a half of its row, so 18 gives 27 and 20
// gives 30; a change to a font or the frame therefore moves the buttons too.
TEST(MainWindowLayout, RowHeightsFollowTheFontsAndTheFrame)
{
    // Arial 9/10/12 pt at 96 dpi as Wine reports them, frame metric 3.
    const layout::RowHeights h = layout::row_heights({15, 0}, {16, 1}, {18, 1}, 3);
    EXPECT_EQ(h.line_height_9, 15u);
    EXPECT_EQ(h.row_9, 18u);
    EXPECT_EQ(h.button_9, 27u);
    EXPECT_EQ(h.status_1, 20u);
    EXPECT_EQ(h.button_10, 30u);
    EXPECT_EQ(h.status_2, 19u);
}

TEST(MainWindowLayout, ButtonHeightIsOneAndAHalfRowsRoundedDown)
{
    EXPECT_EQ(layout::row_heights({14, 0}, {16, 0}, {18, 0}, 3).button_9, 25u);  // 17 * 1.5 = 25.5
}

// The width does not grow steadily with the hint. A hint of 249 yields the prompt's 250, but 250
// already counts as wide enough and yields 240, so taking the larger of the two values would fail
// here. The cap comes after the subtraction: 1010 less 10 is exactly 1000. At 96 dpi scaling
// changes nothing.
TEST(MainWindowLayout, CommentBoxWidth)
{
    struct Case {
        unsigned comment_width, prompt_width, max_width, expected;
        const char* why;
    };
    const Case cases[] = {
        {0, 250, 1000, 250, "no hint: the prompt's width"},
        {249, 250, 1000, 250, "hint below the prompt: the prompt's width"},
        {250, 250, 1000, 240, "hint equal to the prompt: the hint less 10"},
        {255, 250, 1000, 245, "hint just above the prompt: narrower than the prompt"},
        {327, 250, 1000, 317, "test mode's hint"},
        {1010, 250, 1000, 1000, "widest hint that is taken as it is"},
        {1200, 250, 1000, 1000, "wider hint: what the screen leaves"},
        {0xFFFFFFFFu, 250, 1000, 1000, "regression: a huge hint made a window wider than the screen"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layout::comment_box_width(c.comment_width, c.prompt_width, c.max_width, 96), c.expected) << c.why;
}

// Regression: with the fonts grown by the DPI, the hint was taken as pixels of the screen, so the
// box got narrower than its text and an 11-line comment wrapped out of sight.
TEST(MainWindowLayout, CommentBoxWidthHintIsIn96DpiPixels)
{
    struct Case {
        int dpi;
        unsigned comment_width, prompt_width, expected;
        const char* why;
    };
    // Only the hint and its 10-pixel deduction are scaled; the prompt's width and the cap of 3000
    // are already screen pixels. At 120 dpi, 327 * 120 / 96 = 408.75 becomes 409 and 12.5 becomes
    // 13, which leaves 396. Comparison with the prompt follows scaling: at 144 dpi a hint of 250
    // becomes 375, still below 380.
    const Case cases[] = {
        {120, 327, 312, 396, "125 %: 409 less 13"},
        {144, 327, 375, 476, "150 %: 491 less 15"},
        {192, 327, 500, 634, "200 %: 654 less 20"},
        {144, 250, 380, 380, "the scaled hint below the scaled prompt: the prompt's width"},
        {192, 0xFFFFFFFFu, 500, 3000, "a huge hint is still capped"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layout::comment_box_width(c.comment_width, c.prompt_width, 3000, c.dpi), c.expected) << c.why;
}

TEST(MainWindowLayout, GapsScaleWithTheDpiToTheNearestPixel)
{
    struct Case {
        unsigned pixels;
        int dpi;
        unsigned expected;
    };
    // Halves round up: 5 at 144 dpi is 7.5 and gives 8, while 5 at 120 dpi is 6.25 and gives 6. A
    // dpi of zero or less leaves the pixels unscaled, and a product too large for the type stays
    // at its maximum instead of wrapping to a small gap.
    const Case cases[] = {{5, 96, 5},
                          {5, 120, 6},
                          {5, 144, 8},
                          {5, 192, 10},
                          {10, 120, 13},
                          {2, 144, 3},
                          {2, 192, 4},
                          {0, 192, 0},
                          {5, 0, 5},
                          {5, -1, 5},
                          {0xFFFFFFFFu, 192, 0xFFFFFFFFu}};
    for (const Case& c : cases)
        EXPECT_EQ(layout::scaled(c.pixels, c.dpi), c.expected) << c.pixels << " at " << c.dpi;
}

TEST(MainWindowLayout, CommentBoxHeight)
{
    // The edge of 2 counts twice, above and below, and the frame of 3 once, so 11 lines need 165 +
    // 4 + 3 = 172.
    EXPECT_EQ(layout::comment_box_height(11, 15, 2, 3, 360), 11u * 15 + 4 + 3);
    EXPECT_EQ(layout::comment_box_height(0, 15, 2, 3, 360), 7u) << "no line: edges and frame only";
    // 23 * 15 + 7 = 352 fits below 360, whereas a 24th line would need 367. The cap itself is not
    // rounded down to whole lines, as the 360 expected for huge counts shows.
    EXPECT_EQ(layout::comment_box_height(23, 15, 2, 3, 360), 352u) << "the most lines of 15 that fit";
    EXPECT_EQ(layout::comment_box_height(0x08000000u, 15, 2, 3, 360), 360u) << "regression: the product wrapped";
    EXPECT_EQ(layout::comment_box_height(0xFFFFFFFFu, 15, 2, 3, 360), 360u);
}

// The comment box's room on two screens. Regression: a fixed cap of 760 x 360 kept the window
// within 800 x 600 whatever the screen, so generous hints were cut on every large one.
TEST(MainWindowLayout, CommentBoxRoomFollowsTheWorkArea)
{
    struct Case {
        const char* screen;
        int work_width, work_height;
        unsigned hint_width, hint_lines, expected_width, expected_height;
    };
    // Rest of the window: 16 wide (frame and margins), 300 high (frame and the other rows);
    // the floor is the prompt's width and an empty box's height.
    const int rest_width = 16, rest_height = 300;
    const unsigned prompt_width = 250, empty_height = 7;
    // On 800 x 570 the room is 800 - 16 = 784 by 570 - 300 = 270, and both hints are cut to it. On
    // 1920 x 1040 the room is 1904 by 740, so the hints decide: 1400 - 10 = 1390 and 40 * 15 + 7 =
    // 607. In the last case 250 - 300 is negative, and the floor has to replace it before it is
    // used as an unsigned height.
    const Case cases[] = {
        {"800 x 570 (a small screen less the taskbar)", 800, 570, 1400, 40, 784, 270},
        {"1920 x 1040", 1920, 1040, 1400, 40, 1390, 607},
        {"1920 x 1040, modest hints", 1920, 1040, 400, 10, 390, 157},
        {"smaller than the rest of the window", 200, 250, 1400, 40, prompt_width, empty_height},
    };
    for (const Case& c : cases) {
        // The limit is worked out first because the box functions take it as their maximum; the
        // same function serves both directions, with a different rest and floor.
        const unsigned max_width = layout::comment_box_limit(c.work_width, rest_width, prompt_width);
        const unsigned max_height = layout::comment_box_limit(c.work_height, rest_height, empty_height);
        EXPECT_EQ(layout::comment_box_width(c.hint_width, prompt_width, max_width, 96), c.expected_width) << c.screen;
        EXPECT_EQ(layout::comment_box_height(c.hint_lines, 15, 2, 3, max_height), c.expected_height) << c.screen;
    }
}

TEST(MainWindowLayout, SmallBarIsHalfARowButNeverZero)
{
    EXPECT_EQ(layout::small_bar_height(18), 9u);
    EXPECT_EQ(layout::small_bar_height(19), 9u);
    // Halving 1 in whole numbers gives 0, so the minimum of 1 has to be applied after the
    // division.
    EXPECT_EQ(layout::small_bar_height(1), 1u);
}

TEST(MainWindowLayout, CentringIsSignedWhenTheWindowIsLargerThanTheDesktop)
{
    EXPECT_EQ(layout::centred(1280, 400), 440);
    // (300 - 400) / 2 = -50; an unsigned subtraction would turn this into a huge position.
    EXPECT_EQ(layout::centred(300, 400), -50);
}

// Regression: the window was centred on the whole desktop and could reach under the taskbar.
TEST(MainWindowLayout, WindowIsMovedIntoTheWorkArea)
{
    struct Case {
        int position, size, area_start, area_length, expected;
        const char* why;
    };
    // The end is checked before the start. For position -50 and size 1100, pulling the end back to
    // 1000 gives -100, and the start check then raises it to 0. In the other order the window's
    // top or left edge would end up outside the area. The end is area_start + area_length: on the
    // second monitor 1500 + 400 = 1900 lies within 1280 + 1024 = 2304, so the window stays.
    const Case cases[] = {
        {100, 400, 0, 1000, 100, "inside: stays"},
        {700, 400, 0, 1000, 600, "reaching past the end: moved back"},
        {-20, 400, 0, 1000, 0, "before the start: moved forward"},
        {40, 400, 60, 1000, 60, "a bar at the start of the screen"},
        {-50, 1100, 0, 1000, 0, "larger than the area: its start wins"},
        {1500, 400, 1280, 1024, 1500, "a second monitor's area"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layout::within_work_area(c.position, c.size, c.area_start, c.area_length), c.expected) << c.why;
}

TEST(MainWindowLayout, DroppedListShowsAtMostEightAndAtLeastOneEntry)
{
    struct Case {
        unsigned items, expected;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {8, 8}, {9, 8}, {20, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(layout::dropdown_rows(c.items, 8), c.expected) << c.items << " entries";
    // Two rows of 15, the closed box's 21 and 2 more make 53.
    EXPECT_EQ(layout::dropped_height(2, 15, 21), 2u * 15 + 21 + 2);
}

TEST(MainWindowLayout, ComboWidthAddsTheFontBoxOverhang)
{
    // Without an outline font a fixed 1 is added and the last argument is ignored: 99 would
    // otherwise add 98.
    EXPECT_EQ(layout::combo_width(40, 17, 4, false, 99), 40u + 17 + 4 + 1) << "no outline font";
    EXPECT_EQ(layout::combo_width(40, 17, 4, true, -3), 40u + 17 + 4 + 4) << "|-3 - 1|";
    EXPECT_EQ(layout::combo_width(40, 17, 4, true, 1), 40u + 17 + 4) << "|1 - 1|";
}

TEST(PortChoice, RememberedPortIsLookedUpInThePresentPorts)
{
    struct Case {
        std::vector<unsigned> present;
        unsigned remembered;
        port_choice::PortRef expected;
        const char* why;
    };
    // The flag decides how port is read: {1, true} is the second entry, here COM7, while {1,
    // false} would mean COM1. That is why both fields are compared below.
    const Case cases[] = {
        {{3, 7, 9}, 7, {1, true}, "present: its index"},
        {{3, 7, 9}, 4, {4, false}, "absent: the number itself"},
        {{3, 7, 9}, 3, {0, true}, "first entry"},
        {{1, 2}, 1, {0, true}, "no port found, list {1, 2}"},
        {{1, 2}, 7, {7, false}, "no port found, other number"},
        {{}, 5, {5, false}, "empty list"},
        {{4, 4}, 4, {0, true}, "the first match wins"},
    };
    for (const Case& c : cases) {
        const port_choice::PortRef got = port_choice::choose_remembered(c.present, c.remembered);
        EXPECT_EQ(got.port, c.expected.port) << c.why;
        EXPECT_EQ(got.use_index, c.expected.use_index) << c.why;
    }
}

TEST(PortChoice, SelectionOutsideTheListMeansTheFirstEntry)
{
    EXPECT_EQ(port_choice::selected_entry(2, 3), 2u);
    EXPECT_EQ(port_choice::selected_entry(3, 3), 0u);
    EXPECT_EQ(port_choice::selected_entry(-1, 3), 0u) << "no selection";
    // An empty list also yields 0, so the result alone does not show that an entry exists.
    EXPECT_EQ(port_choice::selected_entry(0, 0), 0u);
}
