// The size rules of the main window and of its COM-port group.
#include "mainwindow/MainWindowLayout.h"

#include <algorithm>
#include <cstdlib>

namespace main_window_layout {

namespace {

std::uint32_t line_height(LineMetrics m) { return static_cast<std::uint32_t>(m.height + m.external_leading); }

// Buttons are one and a half rows high, rounded down.
std::uint32_t button_height(std::uint32_t row) { return row * 3 / 2; }

}  // namespace

RowHeights row_heights(LineMetrics normal_9, LineMetrics bold_10, LineMetrics bold_12, std::int32_t cx_fixed_frame)
{
    RowHeights h;
    h.line_height_9 = line_height(normal_9);
    // The frame is added before button_9 is taken from the row, so it is scaled too: a line of 15
    // and a frame of 3 give a row of 18 and a button of 27.
    h.row_9 = h.line_height_9 + static_cast<std::uint32_t>(cx_fixed_frame);
    h.button_9 = button_height(h.row_9);
    h.status_1 = line_height(bold_10) + static_cast<std::uint32_t>(cx_fixed_frame);
    h.button_10 = button_height(h.status_1);
    // No frame is added to this row, unlike the two above.
    h.status_2 = line_height(bold_12);
    return h;
}

std::uint32_t comment_box_limit(std::int32_t work_area, std::int32_t rest_of_window, std::uint32_t floor)
{
    // Signed 64 bits keep a negative result negative: a work area of 1040 with 1100 already used
    // leaves -60, which loses to the floor instead of wrapping to a huge unsigned size.
    const std::int64_t room = std::int64_t(work_area) - rest_of_window;
    return room > std::int64_t(floor) ? static_cast<std::uint32_t>(room) : floor;
}

namespace {

constexpr std::int32_t kBaseDpi = 96;

std::uint64_t scaled_wide(std::uint64_t pixels_at_96, std::int32_t dpi)
{
    // A zero or negative DPI counts as 96, so the amount stays unscaled.
    const auto factor = static_cast<std::uint64_t>(dpi > 0 ? dpi : kBaseDpi);
    // Adding half the divisor rounds halves up: 10 pixels at 120 DPI are 12.5 and become 13.
    return (pixels_at_96 * factor + kBaseDpi / 2) / kBaseDpi;
}

}  // namespace

std::uint32_t scaled(std::uint32_t pixels_at_96, std::int32_t dpi)
{
    // Saturates, because a plain cast would wrap a large amount to a small one.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled_wide(pixels_at_96, dpi), 0xFFFFFFFFu));
}

std::uint32_t comment_box_width(std::uint32_t comment_width, std::uint32_t prompt_width, std::uint32_t max_width,
                                std::int32_t dpi)
{
    // In 64 bits: the hint is the parent's and may be anything up to 2^32 - 1.
    const std::uint64_t hint = scaled_wide(comment_width, dpi);
    // With a prompt of 200 at 96 DPI, a hint of 199 gives 200, while a hint of 205 gives 195.
    const std::uint64_t width = hint < prompt_width ? prompt_width : hint - scaled_wide(10, dpi);
    // The cap comes last and so cuts the prompt's width as well as the hint's.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(width, max_width));
}

std::uint32_t comment_box_height(std::uint32_t comment_lines, std::uint32_t line_height_9, std::int32_t cy_edge,
                                 std::int32_t cx_fixed_frame, std::uint32_t max_height)
{
    // In 64 bits: the line count is the parent's and may be anything up to 2^32 - 1.
    const std::uint64_t height =
        std::uint64_t(comment_lines) * line_height_9 + 2 * std::uint64_t(cy_edge) + std::uint64_t(cx_fixed_frame);
    // Capped while still 64 bits wide; narrowing first could turn a huge line count into a small
    // height.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(height, max_height));
}

// A row of 1 would halve to 0, so the row itself is used then.
std::uint32_t small_bar_height(std::uint32_t row_9) { return row_9 / 2 != 0 ? row_9 / 2 : row_9; }

std::int32_t centred(std::int32_t desktop, std::int32_t size) { return (desktop - size) / 2; }

std::int32_t within_work_area(std::int32_t position, std::int32_t size, std::int32_t area_start,
                              std::int32_t area_length)
{
    const std::int64_t area_end = std::int64_t(area_start) + area_length;
    // The end is applied first and the start last, which lets the start win. In an area from 0 to
    // 1920, position 1800 with size 300 moves to 1620; size 2000 gives -80 here and then 0.
    const std::int64_t moved_back = std::min<std::int64_t>(position, area_end - size);
    return static_cast<std::int32_t>(std::max<std::int64_t>(moved_back, area_start));
}

std::uint32_t dropdown_rows(std::uint32_t item_count, std::uint32_t max_visible)
{
    // The outer maximum keeps one row even for an empty list.
    return std::max<std::uint32_t>(std::min(item_count, max_visible), 1);
}

std::uint32_t dropped_height(std::uint32_t rows, std::uint32_t item_height, std::uint32_t field_height)
{
    return rows * item_height + field_height + 2;
}

std::uint32_t combo_width(std::uint32_t text_width_com255, std::int32_t cx_vscroll, std::int32_t cx_frame,
                          bool has_outline, std::int32_t font_box_left)
{
    // The distance is measured from 1, not 0: a left edge of -2 gives an overhang of 3.
    const std::int32_t overhang = has_outline ? std::abs(font_box_left - 1) : 1;
    return text_width_com255 + static_cast<std::uint32_t>(cx_vscroll + cx_frame + overhang);
}

}  // namespace main_window_layout
