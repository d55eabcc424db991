// What the presentation calls of start-up and the frame pump (app/, above the presentation
// floor). Bring-up fills the table (app/floor_tables_present.cpp); present/ reaches the floors
// below it by direct calls.
#pragma once

struct PresentHostLinks {
    // Whether the run has no window (--headless), read by the screenshot request
    // (present.cpp) on the thread that asks for one (the emulation thread: the frame pump or a
    // debug command) to refuse staging it. Null: a run with a window.
    bool (*headless)();
    // Whether fast-forward runs the guest faster than real time, read by the render pass's
    // admission (render_pass.cpp) on the emulation thread, which refuses a pass then. Null:
    // not fast-forwarding.
    int (*fast_forward_active)();
};

// The live table (zero until bring-up fills it).
extern PresentHostLinks present_host_links;
