// The size rules of the main window and of its COM-port group, as plain arithmetic on measured
// values, so they can be checked without a window or a font.
#pragma once

#include <cstdint>

namespace main_window_layout {

// Font line measurements taken on the window's device context.
struct LineMetrics {
    std::int32_t height = 0;            // tmHeight
    std::int32_t external_leading = 0;  // tmExternalLeading
};

// The heights the window derives from its three fonts and the frame metric.
struct RowHeights {
    std::uint32_t line_height_9 = 0;  // one line of the 9 pt font
    std::uint32_t row_9 = 0;          // R9: a row of the 9 pt font
    std::uint32_t button_9 = 0;       // B9: a 9 pt button
    std::uint32_t status_1 = 0;       // S1: the upper status line (bold 10 pt)
    std::uint32_t button_10 = 0;      // B10: the start button (bold 10 pt)
    std::uint32_t status_2 = 0;       // S2: the lower status line (bold 12 pt)
};

RowHeights row_heights(LineMetrics normal_9, LineMetrics bold_10, LineMetrics bold_12, std::int32_t cx_fixed_frame);

// The most the comment box may take along one axis: what the monitor's work area leaves once
// the rest of the window (frame, margins, the other rows) has its share, but never less than
// `floor`. The hints come from the parent program; the window's size follows its content and
// cannot be dragged smaller, so a huge hint would push the window off the screen.
std::uint32_t comment_box_limit(std::int32_t work_area, std::int32_t rest_of_window, std::uint32_t floor);

// The pixels at `dpi` of an amount the layout states at 96 DPI (the window's fixed gaps, the
// parent's width hint), rounded to the nearest pixel. The fonts grow with the DPI by
// themselves; these amounts must grow with them or the proportions break.
std::uint32_t scaled(std::uint32_t pixels_at_96, std::int32_t dpi);

// The parent's width hint, in 96-DPI pixels (the parent cannot know that the updater is DPI
// aware), wins when at `dpi` it is at least the prompt's width; 10 of those pixels come off it
// then, so a hint just above the prompt width yields a box narrower than the prompt. Never
// wider than `max_width`.
std::uint32_t comment_box_width(std::uint32_t comment_width, std::uint32_t prompt_width, std::uint32_t max_width,
                                std::int32_t dpi);

// Room for the hinted lines, the edges and the frame; never higher than `max_height`.
std::uint32_t comment_box_height(std::uint32_t comment_lines, std::uint32_t line_height_9, std::int32_t cy_edge,
                                 std::int32_t cx_fixed_frame, std::uint32_t max_height);

// The activity bar is half a row high, but never 0.
std::uint32_t small_bar_height(std::uint32_t row_9);

// Top-left coordinate that centres `size` in `desktop`; negative when it does not fit.
std::int32_t centred(std::int32_t desktop, std::int32_t size);

// `position` moved along one axis as little as needed for `size` to lie within the work area
// from `area_start` on `area_length` long; the start wins when it cannot.
std::int32_t within_work_area(std::int32_t position, std::int32_t size, std::int32_t area_start,
                              std::int32_t area_length);

// Entries the dropped COM-port list makes room for: all of them up to `max_visible`, at least 1.
std::uint32_t dropdown_rows(std::uint32_t item_count, std::uint32_t max_visible);

// Window height of the combo box while its list is dropped: the rows, the closed field and the
// list's 1-pixel border at top and bottom.
std::uint32_t dropped_height(std::uint32_t rows, std::uint32_t item_height, std::uint32_t field_height);

// Width of the COM-port combo box: the widest name "COM255", the drop button, the frame, and the
// overhang of the font's bounding box to the left (1 when the font has no outline metrics).
std::uint32_t combo_width(std::uint32_t text_width_com255, std::int32_t cx_vscroll, std::int32_t cx_frame,
                          bool has_outline, std::int32_t font_box_left);

}  // namespace main_window_layout
