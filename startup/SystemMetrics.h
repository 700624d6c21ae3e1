// The frame, edge, border and scroll-bar sizes and the DPI the window layout uses, read once
// before the main window is created. Each entry is named after the system metric it holds.
#pragma once

#include <cstdint>

struct SystemMetrics {
    std::int32_t cy_fixed_frame = 0;  // SM_CYFIXEDFRAME
    std::int32_t cx_fixed_frame = 0;  // SM_CXFIXEDFRAME
    std::int32_t cy_edge = 0;         // SM_CYEDGE
    std::int32_t cy_vscroll = 0;      // SM_CYVSCROLL
    std::int32_t cx_vscroll = 0;      // SM_CXVSCROLL
    std::int32_t cx_frame = 0;        // SM_CXFRAME
    std::int32_t cx_border = 0;       // SM_CXBORDER
    std::int32_t cy_border = 0;       // SM_CYBORDER
    std::int32_t dpi = 96;            // the screen's LOGPIXELSY: the system DPI the fonts follow
};

// The process-wide table, filled by read_system_metrics() (startup/Session.h).
SystemMetrics& system_metrics();
