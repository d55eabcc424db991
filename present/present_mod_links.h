// What the presentation calls of the mod runtime's policy (mods/mod_policy.h, above the
// presentation floor): the display aspect and the 4:3 framing rules the present routes read,
// and the interpolation checks a render pass's blend configuration goes through. Bring-up fills
// the table (app/floor_tables_present.cpp), before main in every program that links the
// runtime; no slot is null once it has run.
#pragma once

#include <cstdint>

struct PresentModLinks {
    // The display aspect the mod policy selected (num, den); the present routes and the
    // window's logical width, emulation thread.
    void (*display_aspect)(int* num, int* den);
    // Before the game's boot point the picture stays 4:3 (the pre-boot latch); the present
    // routes, emulation thread.
    bool (*preboot_4_3)();
    // The native-wide mode is what the widescreen engine was last given (other pictures are
    // framed 4:3); the present routes, emulation thread.
    bool (*native_wide_applied)();
    // The interpolation checks (true: accepted and stored): the source, the blend and the
    // presented rate; render_pass.cpp's blend configuration and planned runs, emulation thread.
    bool (*interpolation_source)(uint32_t source);
    bool (*interpolation_blend)(uint32_t blend);
    bool (*interpolated_rate)(uint32_t fps);
};

// The live table (zero until bring-up fills it).
extern PresentModLinks present_mod_links;
