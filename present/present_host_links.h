// What the presentation calls of start-up, the frame pump and its on-screen notices (app/ and
// input/, above the presentation floor). Bring-up fills the table
// (app/floor_tables_present.cpp); present/ reaches the floors below it by direct calls.
#pragma once

#include <cstdint>

struct PlatformRenderer;

struct PresentHostLinks {
    // Whether the run has no window (--headless), read by the screenshot request
    // (present.cpp) on the thread that asks for one (the emulation thread: the frame pump or a
    // debug command) to refuse staging it. Null: a run with a window.
    bool (*headless)();
    // Whether fast-forward runs the guest faster than real time, read by the render pass's
    // admission (render_pass.cpp) on the emulation thread, which refuses a pass then. Null:
    // not fast-forwarding.
    int (*fast_forward_active)();
    // Draws the on-screen notices (input/osd_compose.h) over the software route's picture
    // before it is shown (present.cpp, the frame pump on the emulation thread). Null: the
    // picture is shown without them.
    void (*compose_notices)(PlatformRenderer* renderer);
    // Shows a short notice for the given milliseconds (input/osd.h): the dynamic-resolution
    // governor's step notices (dynres.cpp, emulation thread). Null: no notice.
    void (*toast)(const char* text, uint32_t ms);
};

// The live table (zero until bring-up fills it).
extern PresentHostLinks present_host_links;
