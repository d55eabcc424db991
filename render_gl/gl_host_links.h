// What the OpenGL renderer calls of host bring-up (app/, above the renderer's floor). Bring-up
// fills the table (app/floor_tables_present.cpp); render_gl/ reaches the floors below it by
// direct calls. Emulation thread.
#pragma once

struct GlHostLinks {
    // Whether the swap interval may hold presents to the display's refresh, read once per
    // presented frame by the host-rate presenter's skip rule (gl_present_hr.cpp). Null: not
    // eligible.
    bool (*vsync_eligible)();
};

// The live table (zero until bring-up fills it).
extern GlHostLinks gl_host_links;
