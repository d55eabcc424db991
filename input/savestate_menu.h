// The save-state menu: the player picks one of the twelve slots and loads or saves it. Its
// picture is a 640 x 480 ARGB image that the overlay compositor draws over the game; its input
// loop is menu_loops.h's. The menu's host-side state (open, selected slot, opening key, pad
// release flag) is the event pump's (event_pump.h); the picture follows the state the
// save-state module keeps (savestate_menu_set). Emulation thread.
#pragma once

#include <cstdint>

constexpr int32_t k_menu_width = 640;
constexpr int32_t k_menu_height = 480;

// While the menu is open: rebuilds the picture when it is stale, gives it (640 x 480) and
// answers true; closed: null, 0, 0 and false.
bool osd_render_savestate_menu(const uint32_t** pixels, int32_t* width, int32_t* height);
// Loads (save 0) or saves (save 1) the selected slot; refusals are told by toast and leave the
// menu open, an accepted request closes it.
void savestate_menu_action(int save);

// Drawing into the menu's picture.
void osd_draw_text(int32_t x, int32_t y, const char* text, uint32_t colour, int32_t scale);
void osd_draw_rect_outline(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
// A controller-button icon of the bottom bar at x: "d" d-pad, "x" cross, "s" square, "o" circle.
void osd_draw_button_icon(int32_t x, const char* kind);
