// What save states and the rollback selfcheck call of the frame pump (app/, above the state
// floor): the notices of a save or load and the host's re-synchronisation after one. Bring-up
// fills the table (app/floor_tables_state.cpp); state/ reaches the floors below it by direct
// calls. Emulation thread (the save-state service and the selfcheck run there).
#pragma once

#include <cstdint>

struct StateHostLinks {
    // A save's or load's outcome as an on-screen notice (savestate_service.cpp): is_load,
    // the slot, ok. Null: no notice.
    int (*notify_savestate_result)(int is_load, int slot, int ok);
    // A save-state text as an on-screen notice (savestate_service.cpp). Null: no notice.
    void (*notify_savestate_text)(uint32_t ignored_a, uint32_t ignored_b, const char* text);
    // The host's re-synchronisation after a state load (savestate_service.cpp): presentation,
    // pacing, queued sound, staged VRAM. Null: the host carries on unsynchronised.
    void (*on_savestate_loaded)();
    // The lighter re-synchronisation after a rollback restore (selfcheck.cpp). Null: nothing.
    void (*on_rollback_restored)();
};

// The live table (zero until bring-up fills it).
extern StateHostLinks state_host_links;
