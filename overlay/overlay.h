// Overlay capture and native compilation: what other subsystems read of the native code loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CpuContext;

struct OverlayServices;

// Guest address of the native overlay function now executing, 0 when none.
uint32_t overlay_inprogress_pc();
uint32_t overlay_native_in_progress();
// Why overlay autocompile was degraded, or null when it is not.
const char* overlay_autocompile_degraded_reason();
// The load-freeze flag.
int overlay_load_freeze();
// Nonzero while a native compile of captured overlay code is running.
int overlay_compile_busy();
// Loader state: active flag, registered count, regions checked, cache folder and game id
// (copied into the caller's buffers), up to max_regions checked region addresses with their
// count, the last CRC and the file-found flag. Every pointer may be null.
void overlay_loader_info(int* active, int* registered, int* regions_checked, char* cache_dir,
                         int cache_dir_size, char* game_id, int game_id_size, uint32_t* regions,
                         int max_regions, int* region_count, uint32_t* last_crc, int* file_found);
int overlay_registered_count();
// Loader counters; every pointer may be null.
void overlay_loader_counters(uint64_t* regions, uint64_t* loads, uint64_t* invalidations,
                             uint64_t* revalidations, uint64_t* unregistered,
                             uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                             uint32_t* last_inval_pc, uint32_t* last_inval_addr,
                             uint32_t* last_inval_size);
// The loader's native-owner, shadow-run and load-time counters, and the autocapture's
// counters; every pointer may be null.
void overlay_native_owner_counters(uint32_t* hot_owner_pc, uint64_t* activations);
void overlay_shadow_counters(uint64_t* runs, uint64_t* divergences, uint32_t* first_divergence_pc);
void overlay_load_time_counters(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);
void overlay_autocapture_counters(uint32_t* triggers, uint64_t* last_dispatch_delta);
// Interrupt checks made by native overlay code: unit, suppressed, nothing pending, masked by
// SR, delivered, handler entered.
void overlay_irq_counters(uint64_t out[6]);
// Overlays seeded into the capture store.
int32_t overlay_capture_seed_count();
// The autocapture's main-thread work, once per host frame.
void overlay_autocapture_frame();
// The active autocompile back end; its per-frame operation may be null.
struct AutocompileBackendOps {
    const char* name;
    void (*frame)();
};
const AutocompileBackendOps* autocompile_backend_ops();
// True while the guest runs native-overlay code in its shadow (comparison) run.
bool overlay_shadow_active();

// Nonzero while a data-shard capture is armed: every guest read then goes through the bus.
extern int datashard_capture_armed;
void datashard_on_read(uint32_t addr, uint32_t width);
void datashard_on_write(uint32_t addr, uint32_t width);
// Marks an armed capture as poisoned (a DMA wrote memory).
void datashard_poison_dma();

// Called first by every bus write callback when set (native-overlay shadow comparison).
extern void (*overlay_shadow_write_hook)(uint32_t addr, uint32_t value);

void overlay_bump_code_generation();
void overlay_blacklist_self_modified(uint32_t physical, uint32_t width);
void overlay_clear_validated_flags();

// Nested native overlay calls in progress; the scheduler's landing after a long jump sets
// it back to 0.
extern uint32_t overlay_native_call_depth;
// Runs and clears the one-shot escape callback and restores the state a native shadow run
// saved at its start; called by the scheduler's landing after a long jump.
void overlay_escape_cleanup();
// During a native shadow run or comparison: marks that an exception (or thread switch)
// happened, asks nested frames to unwind and answers true; else false.
bool overlay_shadow_note_exception();
// Told at every end of a nested guest handler run with the count of runs started.
void overlay_shadow_exception_hook(uint64_t handler_runs);
// A BIOS thread switch under the fiber scheduler: poisons a data-shard recording.
void datashard_note_thread_switch();

// The process-wide table of runtime entry points for native code (shard and BIOS module
// libraries), filled on each call. Null until the native code runtime exists.
OverlayServices* overlay_services_table();
// Nonzero when a C compiler (gcc, cc or clang) is in a folder of PATH; computed once.
int overlay_find_compiler();
// Forgets the cached answer of overlay_find_compiler (tests).
void overlay_find_compiler_forget();
// Names the host architecture and ABI in cache paths and builder command lines.
const char* overlay_arch_abi_name();

// ---- Native code dispatch (answered "none" until the native code runtime exists) ----
// Runs native shard code for the guest code at pc when a validated candidate exists; true
// when it ran (the PC field then holds the next PC).
bool overlay_try_native(CpuContext* ctx, uint32_t pc);
// The same for a guest function that the interpreter calls.
bool overlay_try_native_call(CpuContext* ctx, uint32_t target);
// The runtime is ready and the word-aligned RAM address below 8 MiB has native code.
bool overlay_has_native_block(uint32_t pc);
// Raised around the native interrupt check's branch hook; the idle skip does nothing while
// it is above 0.
extern uint32_t overlay_idle_skip_suppression;
// Before DMA or CD data overwrites RAM holding capture evidence: snapshot it and clear its
// evidence bits.
void overlay_capture_preserve_range(uint32_t physical, uint32_t bytes);
// Keeps the bytes as a seed blob of the capture (at most 4096 seeds).
void overlay_capture_add_seed(uint32_t physical, uint32_t bytes, const uint8_t* data);

// ---- Overlay fingerprint log and capture tag ----
// r0..r31, HI and LO at one moment (136 bytes).
struct OverlayFpRegs {
    uint32_t gpr[32];
    uint32_t hi, lo;
};
static_assert(sizeof(OverlayFpRegs) == 136, "OverlayFpRegs is 136 bytes");
// Copies r0..r31, HI and LO of ctx.
void overlay_fp_snapshot(OverlayFpRegs* out, const CpuContext* ctx);
// Appends {sequence, guest cycle, physical pc, native flag, registers before and after, CRC-32
// of each} to the fingerprint ring.
void overlay_fp_record(uint32_t pc, const OverlayFpRegs* before, const CpuContext* ctx, int native);
// The capture store's current tag; writes the byte that goes with it to *out.
uint32_t overlay_capture_tag(uint8_t* out);

// What start-up hands the overlay set-up worker: the game's overlay settings of game.toml and
// where the program and the game live.
struct OverlayWorkerArgs {
    std::string program_path;        // the program's own path (locates its folder)
    std::string project_root;        // the game configuration's project root
    std::string game_id;
    bool capture_history = false;
    std::string capture_persist_dir;
    uint32_t config_fingerprint = 0;
    std::vector<uint32_t> native_block;
    std::string backend;
    std::string game_toml_path;      // empty without a game configuration
    bool has_autocompile_cmd = false;
    bool has_autocompile_cmd_tcc = false;
    std::string autocompile_cmd_tcc;
    std::string autocompile_cmd;
};
// What the inert runtime answers and records, so that tests can drive its callers: the
// answers of overlay_has_native_block, overlay_try_native (with the PC it leaves) and
// overlay_capture_tag, and the fingerprint records appended.
struct OverlayInertState {
    bool native_block;
    bool native_runs;
    uint32_t native_next_pc;
    uint32_t capture_tag;
    uint32_t fp_records;
    uint32_t fp_last_pc;
    int fp_last_native;
    OverlayFpRegs fp_last_before;
    OverlayFpRegs fp_last_after;
    // The set-up worker's runs and the arguments of the last one.
    uint32_t worker_runs;
    OverlayWorkerArgs worker_args;
};
extern OverlayInertState g_overlay_inert;

// The overlay set-up worker that start-up runs on a thread of its own when [runtime]
// overlay_cache is on, and joins before the disc step (shard cache scan, compiler probe).
// May throw std::exception; start-up reports it and continues.
void overlay_worker_thread(const OverlayWorkerArgs& args);

// The overlay region: its floor (the end of the game's static text in RAM, physical; code
// above it is overlay code) and the start of the game's text image. Start-up sets both from
// game.toml before the guest runs; 0 means unknown.
void overlay_set_region(uint32_t floor, uint32_t text_image_lo);
uint32_t overlay_region_floor();
uint32_t overlay_text_image_lo();
