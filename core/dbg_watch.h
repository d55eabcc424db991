// Watchpoints of the debug server on guest memory bytes, and the dispatch watch. A guest CPU
// store that writes a watched byte stops the emulation: at its next safe point the emulation
// thread holds and serves debug commands only (dbg_watch_hold, in debug/dbg_server.h), until
// the watchpoint is removed (unwatch) or the program ends. The bus calls dbg_watch_store for
// RAM stores while dbg_watch_armed_flag is non-zero; the debug server arms the slots.
// Emulation thread only, unless a field says otherwise.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int k_dbg_watch_slots = 8;

struct DbgWatchSlot {
    uint32_t addr;     // as given (not masked)
    uint8_t byte;      // the byte at the address when armed
    uint8_t enabled;   // 0 = free
    uint32_t hits;     // guest stores to the byte since armed
    // The last hit: writer's PC and function, the byte before and after, frame and cycle.
    uint32_t hit_pc, hit_func;
    uint8_t hit_old, hit_new;
    uint64_t hit_frame, hit_cycle;
};
extern DbgWatchSlot dbg_watch_slots[k_dbg_watch_slots];

// Non-zero while a slot is enabled: RAM stores that see 0 may skip dbg_watch_store.
extern uint8_t dbg_watch_armed_flag;

// A guest store of `width` bytes (1, 2 or 4) of value at the mirrored RAM offset, before it
// lands (the bytes there are still the old ones); pc is the storing instruction.
void dbg_watch_store(uint32_t offset, uint32_t value, uint32_t width, uint32_t pc);

// Arms the lowest free slot at addr: its number, or -1 when all 8 are enabled.
int dbg_watch_add(uint32_t addr);
// Disables the lowest enabled slot at addr (all 32 bits compared): its number, or -1. A stop
// caused by that slot ends.
int dbg_watch_remove(uint32_t addr);
// Empties every slot (server start); a stop ends.
void dbg_watch_clear();
// The slot that stopped the emulation, or -1 while it runs.
int dbg_watch_stopped_slot();

// Ends a stop without disabling its slot (the debug server closed while it held).
void dbg_watch_end_stop();

// A guest PC the debug server watches in the dispatcher: under the overlay fingerprint log
// the dispatcher counts the dispatches of pc that have native code and sets freeze at the
// hit-th one (hit 0: never). Written by the server's thread, read by the emulation thread.
struct DbgWatchDispatchPc {
    std::atomic<uint32_t> pc;
    std::atomic<uint32_t> hit;
    std::atomic<uint32_t> hits;    // counted by the dispatcher
    std::atomic<uint32_t> freeze;  // 1 once the hit-th dispatch happened
};
extern DbgWatchDispatchPc dbg_watch_dispatch_pc;
