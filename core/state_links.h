// What the guest machine core calls of save states, the rollback selfcheck and the netplay
// and rewind fronts (state/): the services of a guest safe point, the boot state, and the
// questions the event check, the idle skip and the scheduler ask. Bring-up fills the table
// (app/floor_tables_core.cpp); every slot is called on the emulation thread and is never
// null once it has run.
#pragma once

#include <cstdint>

#include "core/floor_table.h"

struct CpuContext;

struct CoreStateLinks {
    // ---- A guest safe point of the event check, in this order ----
    // Serves the deferred save and load requests (a load resumes the guest elsewhere).
    void (*savestate_service_requests)(CpuContext* ctx, uint32_t pc);
    void (*netplay_safe_point)(CpuContext* ctx, uint32_t pc);
    // The rollback selfcheck's snapshot at a frame edge.
    void (*selfcheck_snapshot_at_edge)(CpuContext* ctx, uint32_t hint_pc);
    void (*rewind_capture_point)(CpuContext* ctx, uint32_t pc);

    // The boot probe at the game's entry point: the boot state for later loads.
    void (*boot_state_capture)(CpuContext* ctx);
    // The selfcheck is armed (states 1..5): no idle skip, same-thread restores.
    bool (*selfcheck_armed)();
    // A netplay session runs (the event check, the idle skip, a render pass's admission).
    bool (*netplay_is_active)();
    // The scheduler at a landing: the PC the session engine goes on at; nonzero when given.
    int32_t (*netplay_engine_next_pc)(CpuContext* ctx, uint32_t* pc);
};

// The live table (filled at bring-up).
extern CoreStateLinks core_state_links KORV_FLOOR_TABLE;
