// BIOS module libraries: a BIOS backend built from a user's own BIOS image into a shared
// library (.so). The library exports four functions (below); the loader checks its ABI tag and
// code generator hash, hands it the runtime's entry points, and registers its descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bios_backend.h"
#include "core/cache_check.h"

struct CpuContext;
struct OverlayServices;

constexpr uint32_t k_bios_module_abi = 0x20002;
constexpr uint32_t k_bios_codegen_hash = 0x0BEA7895;  // the value save states carry too
constexpr int k_bios_module_format = 2;               // in the cache path
constexpr int k_bios_build_flavor = 2;                // in the cache path and the builder line

// The runtime entry points and cells a module library's own translated code and run loop
// reach (192 bytes, 24 slots of 8 bytes, in this order). Filled by the loader and handed to
// the module's init export; it lives only for that call, so the module copies what it keeps.
// Every slot is filled; the functions run on the emulation thread only.
struct BiosModuleHostTable {
    uint32_t size;      // 192
    uint32_t reserved;  // 0
    // Halt the run: arithmetic overflow at the context's PC field.
    void (*trap_overflow)(CpuContext* ctx);
    // Halt the run: BREAK with its code at pc.
    void (*trap_break)(CpuContext* ctx, uint32_t code, uint32_t pc);
    // Halt the run: address error at address, instruction at pc.
    void (*trap_address_error)(CpuContext* ctx, uint32_t address, uint32_t pc);
    // After each step of the module's run loop: ends a guest handler run that returned.
    void (*irq_handler_exit_check)(CpuContext* ctx);
    // The dispatcher for addresses the module cannot serve; false when nothing ran there.
    bool (*dispatch_address)(CpuContext* ctx, uint32_t target, uint32_t return_pc);
    // Whether the code at a guest address must run in the interpreter.
    bool (*bus_must_interpret)(uint32_t address);
    // Whether the game code at a RAM offset still equals the translated image.
    bool (*bus_code_pristine)(uint32_t offset);
    // Whether the kernel function entered at address may run translated.
    bool (*bus_kernel_bless_check)(uint32_t address);
    // Whether the address lies in the translated game's code region.
    int (*gen_game_in_code_region)(uint32_t address);
    // Whether the boot capture point was reached.
    bool (*probe_boot_reached)();
    // Called at every dispatch of the run loop.
    void (*probe_function_entry)(CpuContext* ctx, uint32_t pc);
    // Called for each table hit (canonical key); does nothing unless a recorder is armed.
    void (*trace_static_hit_hook)(uint32_t key);
    // Module trace hook; does nothing unless a recorder is armed.
    void (*trace_module_hook)();
    // Records a dispatch that reached a key through a different segment.
    void (*probe_segment_miss)(uint32_t address, uint32_t resolved, uint32_t v0, uint32_t v1, uint32_t v2,
                               uint32_t owner);
    // The BIOS-call shortcut hook the run loop offers each vector call to (null: none).
    int (**bios_call_hook)(CpuContext* ctx, uint32_t address);
    uint32_t* guest_run_depth;       // nested run loops
    uint64_t* static_hits;           // table hits
    uint32_t* last_static_key;       // canonical key of the last hit
    uint64_t* unwind_resumed;        // unwinds taken up by the outermost run loop
    uint32_t* ram_mirror_mask;       // guest RAM mirror mask
    uint64_t* frame_number;          // host frame count
    int* host_gates_present;         // nonzero while a mod host call gate is registered
    // Runs the mod host call gate at address: 1 when one ran (PC field = ra), else 0.
    int (*mod_hook_run_host_gate)(CpuContext* ctx, uint32_t address);
};
static_assert(sizeof(BiosModuleHostTable) == 192, "BiosModuleHostTable is 192 bytes");

// The exports of a module library, by name.
#define BIOS_MODULE_EXPORT_ABI "psx_bios_module_abi"
#define BIOS_MODULE_EXPORT_CODEGEN_HASH "psx_bios_module_codegen_hash"
#define BIOS_MODULE_EXPORT_INIT "psx_bios_module_init"
#define BIOS_MODULE_EXPORT_BACKEND "psx_bios_module_backend"
typedef uint32_t (*BiosModuleAbiFn)();
typedef uint32_t (*BiosModuleCodegenHashFn)();
// 0 refuses the tables (the module is not used).
typedef int (*BiosModuleInitFn)(OverlayServices* services, BiosModuleHostTable* host);
typedef const BiosModule* (*BiosModuleBackendFn)();

// Fills a host table with the runtime's entry points and cells.
void bios_module_fill_host_table(BiosModuleHostTable* table);

// Loads a module library, checks it and registers its backend. The library stays loaded
// for the run once registered (until bios_backend_reset). Null on failure with a one-line reason in the error buffer
// (cut to length - 1 characters); the library is then unloaded again.
const BiosModule* bios_module_load(const char* path, char* error, size_t length);
// Closes every module library loaded so far; bios_backend_reset calls it once it has forgotten
// their backends (nothing may run their code afterwards). A library loaded again is then
// initialised afresh.
void bios_module_unload_all();
// As bios_module_load, but the module is accepted (and registered) only when its image
// record has this CRC-32 and size.
const BiosModule* bios_module_load_expecting(const char* path, uint32_t crc, uint32_t size, char* error,
                                             size_t length);
// As bios_module_load_expecting for a module of the module cache under root: the library is
// loaded only after it has been checked against the stamp its builder wrote into the manifest
// beside it ("<stem>.manifest": the ABI tag and the SHA-256 of the library, see
// core/cache_check.h), pinned under root, so that no code of an unchecked file runs.
const BiosModule* bios_module_load_cached(const char* path, const char* root, uint32_t crc, uint32_t size,
                                          char* error, size_t length);

// Formats a message, keeps it as the last message and prints "psx_bios_module: <text>" on
// standard output.
void bios_module_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The last message logged ("" before the first).
const char* bios_module_last_message();
