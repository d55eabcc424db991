// Drawing into overlay pictures: 32-bit ARGB pixels (A in the top byte), rows packed, with the
// built-in 8 x 8 font (characters space to "Z"). Everything is clipped to the picture.
#pragma once

#include <cstdint>

struct OsdCanvas {
    uint32_t* px;
    int32_t width;
    int32_t height;
};

// The glyph of a character: 8 rows top to bottom, bit 0 the leftmost pixel. Lower-case letters
// are drawn upper case; anything outside space..'Z' as '?'.
const uint8_t* osd_glyph(char c);
void osd_canvas_fill(const OsdCanvas* c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
// A one-pixel border.
void osd_canvas_outline(const OsdCanvas* c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
// Text: at scale 1 one pixel per font pixel, at any other scale a 2 x 2 block every scale
// pixels; the pen advances 8 x scale per character.
void osd_canvas_text(const OsdCanvas* c, int32_t x, int32_t y, const char* text, uint32_t colour, int32_t scale);
