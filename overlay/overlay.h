// Overlay capture and native compilation: the native overlay runtime (shard cache, loader,
// dispatch, shadow comparison, diagnostics) and what other subsystems read of the capture
// side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_gates.h"
#include "core/overlay_links.h"

struct CpuContext;
struct OverlayServices;

// ======== Native overlay runtime: initialisation, switches and state ========

// Once per run, on the overlay set-up worker: the shard cache root (<program folder>/cache),
// the game id and the configuration fingerprint (it names the cache directory). Reads the
// environment switches, scans the cache, preloads BIOS-resident shards and starts the image
// warm-up. Without this call the runtime stays inactive: no guest PC runs natively.
void overlay_runtime_init(const char* cache_root, const char* game_id, uint32_t config_hash);
// Back to the state at process start (tests). Loaded libraries stay loaded.
void overlay_runtime_reset();
// The process-wide table of runtime entry points for native code (shard and BIOS module
// libraries), filled on each call.
OverlayServices* overlay_services_table();
// Formats into the 256-byte last-message buffer; nothing is printed.
const char* overlay_last_message();
// Names the host architecture and ABI in cache paths and builder command lines.
const char* overlay_arch_abi_name();

int overlay_native_set_enabled(int on);
int overlay_native_enabled();
int overlay_diff_set_enabled(int on);
int overlay_diff_enabled();
// Interrupt checks made through the services table by native code.
int overlay_irq_suppress_set(int on, uint32_t every_n);
void overlay_irq_suppress_state(int32_t* on, uint32_t* every_n, uint64_t* suppressed_total);
// Deferred, suppressed, nothing pending, masked by SR, not deliverable, delivered.
void overlay_irq_counters(uint64_t out[6]);
uint32_t overlay_unit_defer_depth();
int overlay_unit_defer_enabled();

// The native block list: PCs (29-bit physical) that never run natively.
int overlay_native_block_add(uint32_t address);
void overlay_native_block_clear();
int overlay_native_block_list(uint32_t* out, int capacity);
uint64_t overlay_native_block_hits();
bool overlay_native_blocked(uint32_t pc);

// The covering-lookup probe (debug command overlay_cps_probe).
void overlay_cps_probe_arm(uint32_t address);
void overlay_cps_probe_read(uint32_t* address, uint64_t* hits, int32_t* entry, int32_t* index, int32_t* nranges,
                            int32_t* valid, int32_t* outcome, uint32_t* covering);

// Guest entry of the native overlay function now executing, 0 when none.
uint32_t overlay_inprogress_pc();
uint32_t overlay_native_in_progress();
void overlay_native_summary(uint32_t* depth, uint32_t* in_progress);
void overlay_native_restore_summary(uint32_t depth, uint32_t in_progress);
// overlay_native_call_depth and overlay_idle_skip_suppression: core/cpu_gates.h.

// True while a shadow comparison runs.
bool overlay_in_shadow();
// During the native half of a shadow comparison: notes that an exception (or thread switch)
// happened, raises the unwind flag and answers true; else false.
bool overlay_shadow_note_exception();

int overlay_set_load_freeze(int on);
int overlay_load_freeze();
// Called by the bus on writes to tracked code pages and after a save-state load.
void overlay_bump_code_generation();
// Bumps the loader generation and forgets the regions the on-demand loader checked.
void overlay_reset_lookup_cache();
// Registered candidates whose state is valid.
int overlay_registered_count();
// The last live CRC a validation computed; *aux = 0.
uint32_t overlay_last_crc(uint32_t* aux);
void overlay_svc_report_stats(int32_t* value, int32_t* argument, uint64_t* count);
// Called by the capture store after storing a seed.
void overlay_seed_hook();

// ======== Shard cache, loader and registry ========

// The folder the KSEG0 shards of a backend ("gcc", "tcc") live in, once the runtime is
// initialised ("" before): <root>/<game id>/<backend>/linux-x64/cg18_0bea7895_gc<hash>_f2.
std::string overlay_cache_shard_dir(const char* backend);
// Rescans the cache (new shards become lazy candidates) and preloads resident shards.
void overlay_cache_scan();
void overlay_cache_rescan();
// Loads one shard library (handle: one already loaded from that path, owned by the call) and
// registers its entries: the number registered, 0 on a refusal (the reason is the last
// message), -1 when an identical bundle was registered already.
struct PlatformLibrary;
int overlay_load_dll(const char* path, PlatformLibrary* handle);
// A shard name: "%08X_%08X.so" or "%08X_%08X_%08X.so" (hex digits of either case).
bool overlay_parse_shard_name(const char* name, uint32_t* region, uint32_t* second);
bool overlay_parse_hex8(const char* text, uint32_t* out);
bool overlay_is_bios_resident(const char* library_path);
// Publication of a shard that the autocompile wrote: prepared on its watcher thread (path
// checked under the cache root, file pinned, library loaded), installed on the emulation
// thread, or discarded.
struct PreparedShard;
PreparedShard* overlay_publication_prepare(const char* path);
int overlay_publication_install(PreparedShard* prepared);
void overlay_publication_discard(PreparedShard* prepared);
bool overlay_publication_path_ok(const char* path, std::string* canonical);
int overlay_pair_live_valid(uint32_t region, uint32_t second);
// The runtime is ready and the word-aligned RAM address below 8 MiB is a native entry.
bool overlay_has_entry(uint32_t pc);

// ======== Native dispatch ========

// Runs native shard code for the guest code at pc when a validated candidate exists; true
// when it ran (the PC field then holds the next PC).
bool overlay_try_native(CpuContext* ctx, uint32_t pc);
// The same for a guest function that the interpreter calls (interrupt checks of the native
// code are deferred while it runs, PSX_OVERLAY_UNIT_DEFER).
bool overlay_try_native_from_interp(CpuContext* ctx, uint32_t pc);
// Bus write into a page holding native code: blacklists running candidates whose ranges
// the write hits. Returns the native call stack depth.
uint32_t overlay_blacklist_self_modified(uint32_t physical, uint32_t width);
// After a save-state load: every candidate recomputes its CRC at its next validation.
void overlay_invalidate_generations();
// The bus forgot its code tracking (a reset): the pages of native code are marked again and
// every candidate is validated from its CRC before it runs again.
void overlay_code_tracking_cleared();
// The scheduler's landing after a long jump, and the end of a nested handler run (with the
// count of handler runs started): the pending cycle flush runs and a shadow comparison that
// the jump left is abandoned.
void overlay_after_longjmp();
void overlay_shadow_exception_hook(uint64_t handler_runs);

// ======== Diagnostics ========

// Loader state: active flag, registered count, regions checked, cache folder and game id
// (copied into the caller's buffers), up to max_regions checked region addresses with their
// count, the last CRC and the file-found flag. Every pointer may be null.
void overlay_loader_info(int* active, int* registered, int* regions_checked, char* cache_dir,
                         int cache_dir_size, char* game_id, int game_id_size, uint32_t* regions,
                         int max_regions, int* region_count, uint32_t* last_crc, int* file_found);
// Loader counters; every pointer may be null.
void overlay_loader_counters(uint64_t* regions, uint64_t* loads, uint64_t* invalidations,
                             uint64_t* revalidations, uint64_t* unregistered,
                             uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                             uint32_t* last_inval_pc, uint32_t* last_inval_addr,
                             uint32_t* last_inval_size);
// Valid count, blacklist count, registered candidates, loads, last CRC, CRC checks, CRC
// mismatches, last CRC again.
void overlay_validation_counters(int* valid, uint32_t* blacklists, int* registered, uint64_t* loads,
                                 uint32_t* last_crc, uint32_t* crc_checks, uint32_t* crc_mismatches,
                                 uint32_t* last_crc_again);
uint64_t overlay_gen_fastpath_count();
int overlay_range_link_count();
int overlay_range_index_overflow();
int overlay_lazy_manifest_count();
int overlay_lazy_manifest_overflow();
uint64_t overlay_candidate_overflow_count();
uint64_t overlay_pair_alias_count();
uint64_t overlay_segment_alias_interp_count();
uint64_t overlay_segment_native_count();
// Native calls, calls that would have run natively (switch off or blocked).
void overlay_native_call_counters(uint64_t* calls_total, uint64_t* would_run);
// Image warm-up: libraries mapped ahead, jobs still pending.
void overlay_image_warm_counters(uint32_t* loaded, int32_t* pending);
// The entry with the most activations since the last call and its count (performance
// diagnostics only; both 0 otherwise).
void overlay_native_owner_counters(uint32_t* hot_owner_pc, uint64_t* activations);
// Shadow comparisons, divergences, the entry of the first captured divergence (0 none).
void overlay_shadow_counters(uint64_t* runs, uint64_t* divergences, uint32_t* first_divergence_pc);
void overlay_load_time_counters(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);
// JSON documents of the debug commands; each writes at most capacity characters (a full
// buffer truncates the document) and returns the number written.
int overlay_shadow_json(char* buffer, int capacity);
int overlay_shadow_detail_json(char* buffer, int capacity);
int overlay_native_ring_json(char* buffer, int capacity);
int overlay_candidates_json(char* buffer, int capacity);
int overlay_candidates_at_json(uint32_t address, char* buffer, int capacity);
int overlay_region_entries_json(uint32_t address, char* buffer, int capacity);

// ---- Overlay fingerprint log (OverlayFpRegs: core/overlay_links.h) ----
// PSX_OVERLAY_FP_LOG set, non-empty and not starting with "0"; read once.
bool overlay_fp_log_enabled();
// Copies r0..r31, HI and LO of ctx.
void overlay_fp_snapshot_regs(OverlayFpRegs* out, const CpuContext* ctx);
// Appends {sequence, guest cycle, physical pc, native flag, registers before and after, CRC-32
// of each} to the fingerprint ring.
void overlay_fp_record(uint32_t pc, const OverlayFpRegs* before, const CpuContext* ctx, int native);
// Writes the kept records as a JSON list; the number written, -1 when the file cannot be opened.
int overlay_fp_dump(const char* path);
// CRC-32 of r1..r31, HI and LO of registers laid out as a CpuContext starts.
uint32_t overlay_reg_snapshot_crc(const uint32_t* regs);

// ======== Capture side (overlay capture, autocapture, autocompile, data shards) ========

// Why overlay autocompile is degraded, or null when it is not.
const char* overlay_autocompile_degraded_reason();
// 1 while a compile run's child is running (frame pacing labels the frame "overlay compile").
int overlay_autocompile_running();
// Autocapture: switched on, snapshots handed to a compile run, interpreted dispatches between
// the last two samples. Every pointer may be null.
void overlay_autocapture_counters(int* enabled, uint32_t* triggers, uint64_t* last_pressure);
// Seed blobs the capture store keeps (CD-ROM blocks that landed after the boot point).
int32_t overlay_capture_seed_count();
// Autocapture's step, once per guest frame (the frame pump, then the backend's step).
void overlay_autocapture_tick();
// The compile provider.
struct AutocompileBackend {
    const char* name;
    int (*configured)();
    int (*run)();
    int (*running)();
    void (*step)();
};
const AutocompileBackend* autocompile_backend_ops();
// Before DMA writes `length` bytes at a RAM offset: evidence in those pages is snapshotted
// (the preserve writer) and cleared.
void overlay_capture_preserve_range(uint32_t offset, uint32_t length);
// After a CD-ROM block has landed in RAM: keeps the bytes as a seed; the first seed after the
// boot point arms capture.
void overlay_capture_add_seed(uint32_t offset, uint32_t length, const uint8_t* bytes);
// The capture store's current tag (the snapshot sequence, low 32 bits); writes 0 to *out.
uint32_t overlay_capture_tag(uint8_t* out);
// Shutdown, in this order: the compile run is stopped, the periodic write finished, its
// unwritten job queued for the preserve writer, which drains and stops, and a last snapshot
// of the whole RAM is written.
void overlay_autocompile_stop();
void overlay_autocapture_finish_write();
void overlay_autocapture_shutdown_queue();
uint64_t overlay_capture_flush_shutdown();

// Data shards: datashard_capture_armed (core/cpu_gates.h) is nonzero while a capture is armed.
void datashard_on_read(uint32_t addr, uint32_t width);
void datashard_on_write(uint32_t addr, uint32_t width);
// An armed capture saw something it cannot memoise: a DMA transfer, a SYSCALL.
void datashard_poison_dma();
void datashard_poison_thread();

// ======== Overlay set-up worker ========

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
// The overlay set-up: where captures are stored, the native runtime with its shard cache
// beside the program, the toolchain, the compile backend and command. Throws std::exception
// with a text when it cannot go on.
void overlay_worker_setup(const OverlayWorkerArgs& args);
// The body of the thread that start-up runs when [runtime] overlay_cache is on and joins
// before the disc step: the set-up, with an error it raised returned as text ("" when none).
std::string overlay_worker_thread(const OverlayWorkerArgs& args);

// Nonzero when a C compiler (gcc, cc or clang) is in a folder of PATH; computed once.
int overlay_find_compiler();
// Forgets the cached answer of overlay_find_compiler (tests).
void overlay_find_compiler_forget();

// The overlay region: its floor (the end of the game's static text in RAM, physical; code
// above it is overlay code) and the start of the game's text image. Start-up sets both from
// game.toml before the guest runs; 0 means unknown.
void overlay_set_region(uint32_t floor, uint32_t text_image_lo);
uint32_t overlay_region_floor();
uint32_t overlay_text_image_lo();

// The shard cycle hook (set while a native shard defers cycle charging): render passes call
// it before and after a guest run and keep the pointer in their checkpoint.
void overlay_shard_cycle_flush();
void (*overlay_shard_cycle_hook_get())();
void overlay_shard_cycle_hook_set(void (*hook)());
