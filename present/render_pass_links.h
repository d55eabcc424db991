// What a render pass calls of the native overlay runtime (overlay/) and of the netplay, rewind
// and selfcheck fronts (state/), both above the presentation floor: the native-call nesting and
// the shard cycle hook its checkpoint keeps and puts back, and the questions its admission asks.
// The mod hook context and the netplay session question are the core's own tables
// (core/mod_links.h, core/state_links.h). Bring-up fills the table
// (app/floor_tables_present.cpp), before main in every program that links the runtime; every
// slot is called on the emulation thread and none is null once it has run.
#pragma once

#include <cstdint>

struct RenderPassGuestLinks {
    // ---- Native overlay code (render_pass.cpp, stereo_capture.cpp) ----
    // The native call depth and the guest entry of the native function in progress (0 none),
    // and their restore after a cut-off pass.
    void (*native_summary)(uint32_t* depth, uint32_t* in_progress);
    void (*native_restore_summary)(uint32_t depth, uint32_t in_progress);
    // Charges the cycles a native shard deferred, before and after a guest run.
    void (*shard_cycle_flush)();
    // The shard cycle hook (null while none is set), kept in the checkpoint and put back.
    void (*(*shard_cycle_hook_get)())();
    void (*shard_cycle_hook_set)(void (*hook)());

    // ---- The fronts of state/ (render_pass.cpp) ----
    // A pass is refused while netplay resimulates, the selfcheck's window is open or the rewind
    // menu is open.
    int (*netplay_resimulating)();
    bool (*selfcheck_in_window)();
    bool (*rewind_open)();
    // A netplay local view was drawn (the session counts it).
    void (*netplay_note_render_pass)();
};

// The live table (zero until bring-up fills it).
extern RenderPassGuestLinks render_pass_guest_links;
