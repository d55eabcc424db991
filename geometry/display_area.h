// The visible picture as the GPU shows it: the GPU fills it (gpu/gpu.h), the widescreen engine
// reads it through its signals (ws_engine.h).
#pragma once

#include <cstdint>

struct DisplayArea {
    int32_t display_x;        // VRAM x of the picture
    int32_t display_y;        // VRAM y
    int32_t width;            // pixels, at most 640
    int32_t height;           // VRAM lines shown
    int32_t frame_height;     // output frame height (the standard's height in 24-bit mode)
    int32_t pad_top;          // blank lines above the picture (24-bit only)
    int32_t skip_top;         // range lines above the first visible line (24-bit only)
    int32_t screen_offset_y;  // vertical centring offset against the standard's centre line
    int32_t depth24;          // 1 in 24-bit colour mode
    int32_t disabled;         // 1 when the display is off
};
