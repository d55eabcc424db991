// What the guest machine core calls of the native overlay runtime and the capture side
// (overlay/): native dispatch, code tracking, the shadow comparison's exception notes, the
// data-shard capture, the capture store's seeds, the services table handed to BIOS modules and
// the toolchain queries of the BIOS module builder. The gates in front of the hot calls are
// cells of the core (cpu_gates.h). Bring-up fills the table (app/floor_tables_core.cpp);
// every slot is called on the emulation thread and is never null once it has run.
#pragma once

#include <cstdint>

#include "core/floor_table.h"

struct CpuContext;
struct OverlayServices;

// r0..r31, HI and LO at one moment (136 bytes): the dispatcher's register snapshot for the
// overlay fingerprint log.
struct OverlayFpRegs {
    uint32_t gpr[32];
    uint32_t hi, lo;
};
static_assert(sizeof(OverlayFpRegs) == 136, "OverlayFpRegs is 136 bytes");

struct CoreOverlayLinks {
    // ---- Native dispatch (the dispatcher and the interpreter, on every dispatch) ----
    // Runs native code for the guest code at pc when a validated candidate exists; true when
    // it ran (the PC field then holds the next PC).
    bool (*try_native)(CpuContext* ctx, uint32_t pc);
    // The same for a guest function that the interpreter calls.
    bool (*try_native_from_interp)(CpuContext* ctx, uint32_t pc);
    // The runtime is ready and the word-aligned RAM address is a native entry.
    bool (*has_entry)(uint32_t pc);
    // The fingerprint log (PSX_OVERLAY_FP_LOG): copies the registers before a dispatch, and
    // records the dispatch with the registers after it (native 1 when native code ran).
    void (*fp_snapshot_regs)(OverlayFpRegs* out, const CpuContext* ctx);
    void (*fp_record)(uint32_t pc, const OverlayFpRegs* before, const CpuContext* ctx, int native);
    // The capture store's current tag (the snapshot sequence, low 32 bits); writes 0 to *out.
    uint32_t (*capture_tag)(uint8_t* out);

    // ---- Code tracking (the bus's code-integrity pages) ----
    // A write reached a page holding native code, or a save state was loaded.
    void (*bump_code_generation)();
    // A write into a page holding native code: blacklists running candidates whose ranges it
    // hits; returns the native call stack depth.
    uint32_t (*blacklist_self_modified)(uint32_t physical, uint32_t width);
    // The bus forgot its code tracking (a reset): native code marks its pages again.
    void (*code_tracking_cleared)();
    // After a save-state load: every candidate recomputes its CRC at its next validation.
    void (*invalidate_generations)();

    // ---- Exceptions and long jumps (interrupt delivery, SYSCALL, guest threads) ----
    // During the native half of a shadow comparison: notes the exception (or thread switch),
    // raises the unwind flag and answers true; else false.
    bool (*shadow_note_exception)();
    // The end of a nested handler run, with the count of handler runs started.
    void (*shadow_exception_hook)(uint64_t handler_runs);
    // The scheduler's landing after a long jump: the pending cycle flush runs and a shadow
    // comparison that the jump left is abandoned.
    void (*after_longjmp)();

    // ---- Data-shard capture (the bus, DMA and SYSCALL, while datashard_capture_armed) ----
    void (*datashard_on_read)(uint32_t address, uint32_t width);
    void (*datashard_on_write)(uint32_t address, uint32_t width);
    // An armed capture saw something it cannot memoise: a DMA transfer, a thread switch.
    void (*datashard_poison_dma)();
    void (*datashard_poison_thread)();

    // ---- The capture store (DMA into RAM) ----
    // Before DMA writes `length` bytes at a RAM offset: evidence in those pages is
    // snapshotted and cleared.
    void (*capture_preserve_range)(uint32_t offset, uint32_t length);
    // After a CD-ROM block landed in RAM: keeps the bytes as a seed.
    void (*capture_add_seed)(uint32_t offset, uint32_t length, const uint8_t* bytes);

    // ---- BIOS modules and their builder ----
    // The table of runtime entry points handed to a BIOS module's init.
    OverlayServices* (*services_table)();
    // The host architecture and ABI in cache paths and builder command lines.
    const char* (*arch_abi_name)();
    // Nonzero when a C compiler is in a folder of PATH.
    int (*find_compiler)();
};

// The live table (filled at bring-up).
extern CoreOverlayLinks core_overlay_links KORV_FLOOR_TABLE;
