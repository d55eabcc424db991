// What the OpenGL presentation draws over the game picture and asks of the overlays' owners
// on the floors above it: the on-screen notices, the save-state menu and the settings dialogs
// (input/), the rewind strip (state/). Bring-up fills the table
// (app/floor_tables_render_gl.cpp). Every slot is called on the emulation thread, once per
// presented frame (the render thread replays the pictures gathered there); a null slot means
// the overlay is absent.
#pragma once

#include <cstdint>

// An overlay's current picture (32-bit ARGB, rows of width x 4 bytes), or false with null, 0, 0
// when it shows nothing.
using GlOverlayPicture = bool (*)(const uint32_t** pixels, int32_t* width, int32_t* height);

struct GlOverlayLinks {
    // gl_present_record.cpp gathers these into each present record, in this order. Null: the
    // overlay shows nothing.
    GlOverlayPicture overlay_a;        // the compositor's two further slots
    GlOverlayPicture overlay_b;
    GlOverlayPicture rewind;           // the rewind browser's strip
    GlOverlayPicture savestate_menu;   // the save-state menu while it is open
    GlOverlayPicture notices;          // the toasts and the status line
    GlOverlayPicture dialog;           // a settings dialog's box
    // How far the rewind strip has slid up (0..1). Null: 0.
    float (*rewind_slide)();
    // gl_present_record.cpp and gl_present_hr.cpp: an overlay takes the keyboard and pad (the
    // picture then keeps its default aspect). Null: none does.
    bool (*menu_wants_input)();
    // gl_present.cpp and gl_present_record.cpp, after a frame with the overlays is presented
    // or recorded. Null: nothing to do.
    void (*after_present)();
};

// The live table (zero until bring-up fills it).
extern GlOverlayLinks gl_overlay_links;

// The answers of the slots the presentation asks in several places (defaults while empty).
inline bool gl_overlay_menu_wants_input()
{
    return gl_overlay_links.menu_wants_input && gl_overlay_links.menu_wants_input();
}
inline void gl_overlay_after_present()
{
    if (gl_overlay_links.after_present) gl_overlay_links.after_present();
}
