// Colour model of displayed 15-bit pixels: raw 5-bit expansion or a television screen model.
#pragma once

#include <cstdint>

enum ScreenColorMode : int32_t {
    k_screen_raw = 0,
    k_screen_crt = 1,
    k_screen_composite = 2,
    k_screen_trinitron = 3,
};

void screen_color_set_mode(int32_t mode);
bool screen_color_mode_parse(const char* text, int32_t* mode);
// 32768 entries of (r, g, b); null when memory runs out or the mode has no table.
uint8_t* screen_color_lut_build(int32_t mode);
void screen_color_lut_lookup(const uint8_t* table, uint16_t pixel, uint8_t* r, uint8_t* g,
                             uint8_t* b);
void screen_color_lut_free(uint8_t* table);
// The table of the mode in effect (prepared on first use after a change), null for raw.
const uint8_t* screen_color_current_table();
