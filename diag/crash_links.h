// What the crash handlers and the last-run report (crash.h) read above the diagnostics: the
// debug server that a fatal halt keeps serving, and the report's sections about native code,
// the interpreter, the stack and the dispatcher's misses. Bring-up fills the table
// (app/floor_tables_diag.cpp). Every slot may be called in signal context, on any thread,
// while the machine is stopped at a fault: it only reads cells. A null slot leaves its part
// of the report at its empty value.
#pragma once

#include <cstdint>

// The dispatcher's record of the last interpreted block that stopped on an unsupported
// instruction.
struct CrashInterpStop {
    uint64_t midblock_count;
    uint32_t pc, insn, block_entry, entry_ra, entry_sp, insns_into_block;
    const char* reason;  // null when absent
};

// The native code loader's state for the report.
struct CrashNativeLoader {
    uint32_t inprogress;   // guest entry of the native function executing, 0 when none
    int load_freeze;       // loads are frozen
    int resimulating;      // netplay re-simulates frames (no loads then)
    int active, valid_count, registered, regions_checked, last_file_found;
    uint32_t last_crc;
    uint64_t loads, invalidations, revalidations, stale_blocked, disp_native, disp_interp;
};

struct CrashLinks {
    // 1 while the debug server's socket is open (its port in *port), else 0: a fatal halt then
    // keeps serving debug commands at the safe point (diag_safe_point) instead of ending the
    // process. Null: no debug server.
    int (*debug_server_open)(int* port);
    // Why the overlay autocompile is degraded, null when it is not.
    const char* (*autocompile_degraded)();
    // Fills the interpreter's last unsupported-instruction stop.
    void (*interp_stop)(CrashInterpStop* out);
    // Fills the native code loader's state.
    void (*native_loader)(CrashNativeLoader* out);
    // The stack and RAM usage profile as one JSON object into buf; its length (0 or less:
    // nothing written).
    int (*stack_profile_json)(char* buf, int size);
    // The dispatcher's segment misses: the total, the distinct PCs, and the top n entries
    // (PC, home, count, kind 1 for the BIOS's code); returns the entries written.
    uint64_t (*segment_miss_total)();
    uint32_t (*segment_miss_unique)();
    int (*top_segment_misses)(uint32_t* pc, uint32_t* home, uint64_t* count, uint8_t* kind, int n);
};

// Installs the table (copied); null empties it.
void crash_links_install(const CrashLinks* links);
// The table in use (never null).
const CrashLinks* crash_links();
