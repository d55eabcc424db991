// State shared by the modules of the native overlay runtime (runtime and services, cache
// index and manifests, loader and registry, dispatch, shadow comparison, on-demand loading,
// diagnostics). Everything here belongs to the emulation thread unless a field says
// otherwise; the overlay set-up worker runs the initialisation while the emulation thread
// waits for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "overlay/overlay_abi.h"
#include "overlay/overlay_shard.h"

struct CpuContext;
struct PlatformLibrary;

// ---- Limits ----
constexpr int k_ovl_index_cap = 4096;        // shard library files in the cache index
constexpr int k_ovl_cand_cap = 32768;        // registered candidates
constexpr int k_ovl_loaded_cap = 4096;       // loaded (or recognised duplicate) libraries
constexpr int k_ovl_owner_cap = 4096;        // owner slots (one per loaded library)
constexpr int k_ovl_lazy_cap = 65536;        // lazy candidates
constexpr int k_ovl_lazy_link_cap = 524288;  // page links of lazy candidates
constexpr int k_ovl_range_link_cap = 262144; // page links of registered candidates
constexpr int k_ovl_bundle_cap = 4096;       // remembered manifests with a pair id
constexpr int k_ovl_checked_cap = 256;       // region starts the on-demand loader examined
constexpr int k_ovl_block_cap = 64;          // native block list
constexpr int k_ovl_stack_cap = 64;          // native call stack
constexpr int k_ovl_pages = 2048;            // 4 KiB pages of the 8 MiB physical space
constexpr int k_ovl_path_cap = 768;
constexpr uint32_t k_ovl_hash_slots = 65536;
constexpr uint32_t k_ovl_hash_mult = 31153;

// Guest segments.
constexpr uint32_t k_seg_kuseg = 0x00000000u;
constexpr uint32_t k_seg_kseg0 = 0x80000000u;
constexpr uint32_t k_seg_kseg1 = 0xA0000000u;

// Backends (compiler of a shard's directory).
enum : uint8_t { k_backend_other = 0, k_backend_tcc = 1, k_backend_gcc = 2 };

// ---- The cache index ----
struct ShardIndexEntry {
    uint32_t region;     // first name field: physical start of the translated guest region
    uint32_t second;     // second name field
    uint32_t segment;    // from the directory that holds the file
    uint64_t mtime;      // last write time (nanoseconds)
    int32_t manifest_count;  // records of its manifest (0: missing or bad)
    int32_t indexed_count;   // records indexed as lazy candidates
    uint8_t backend;
    uint8_t manifest_ok;
    uint8_t load_failed;
    int32_t resident;
    int32_t suppressed;
    int32_t loaded_cache_len;  // loaded-list length at the last "is it loaded" test (-1 none)
    int32_t loaded_cache_result;
    char path[k_ovl_path_cap];
};

// ---- Candidates ----
struct LazyCandidate {
    int32_t index_entry;
    ShardManifestRecord record;
    uint32_t gen_sum;
    uint8_t state;  // 255 not validated, 0 valid, 1 invalid
    int32_t hash_next;
    int32_t file_next;
};

enum NativeCandidateState : int32_t { k_cand_valid = 0, k_cand_stale = 1, k_cand_blacklisted = 2 };

struct NativeCandidate {
    uint32_t entry;    // physical (29 bits)
    uint32_t segment;  // top three bits of the manifest entry
    OverlayNativeFn function;
    uint32_t range_start[k_ovl_max_ranges];  // physical
    uint32_t range_len[k_ovl_max_ranges];
    int32_t range_count;
    uint32_t crc;
    uint32_t gen_sum;
    int32_t state;
    int32_t owner;
    uint8_t backend;
    int32_t next;  // next candidate with the same entry
    uint32_t diff_passes;
    int32_t device_touch;
};

// ---- Runtime state (overlay_runtime.cpp) ----
struct OverlayState {
    uint8_t init;  // 1 once overlay_runtime_init finished
    char cache_root[512];
    char game_id[64];
    uint32_t config_hash;
    bool root_canonical;     // the canonical root below is computed
    char root_canon[1024];

    int native_on;
    int diff_on;
    uint32_t shadow_addr;
    int perf_diag;
    int irq_suppress;
    uint32_t irq_every_n;
    uint32_t irq_every_counter;
    uint32_t irq_budget;
    uint64_t budget_stamp;  // ~0 when unset
    int irq_no_cdrom;
    int irq_defer_cdrom;
    int irq_post_pump;
    int image_warm;
    int load_freeze;

    uint32_t block[k_ovl_block_cap];
    int block_count;
    uint64_t block_hits;

    // Covering-lookup probe.
    uint32_t probe_addr;
    uint64_t probe_hits;
    int32_t probe_entry, probe_index, probe_nranges, probe_valid, probe_outcome;
    uint32_t probe_covering;

    uint32_t in_progress;
    int32_t native_stack[k_ovl_stack_cap];  // depth: overlay_native_call_depth
    uint32_t defer_depth;

    int report_flag;
    int32_t report_value, report_argument;
    uint64_t report_count;

    uint64_t irq_deferred, irq_suppressed, irq_none_pending, irq_sr_masked, irq_not_deliverable, irq_delivered;
    uint64_t irq_suppressed_total;

    uint32_t code_gen, loader_gen, lookup_gen;
    char last_msg[256];
};
extern OverlayState g_ovl;

// Loader and dispatch counters, read by the diagnostics.
struct OverlayCounters {
    uint64_t loads;
    uint64_t unregistered;        // function exports without a manifest record
    uint64_t pair_aliases;
    uint64_t candidate_overflow;
    uint64_t calls_total;
    uint64_t would_run;
    uint64_t dispatch_native;
    uint64_t dispatch_fallback;
    uint64_t stale_blocked;
    uint64_t gen_fastpath;
    uint32_t crc_checks;
    uint32_t crc_mismatches;
    uint32_t invalidations;
    uint32_t revalidations;
    uint64_t segment_alias_interp;
    uint64_t segment_native;
    uint64_t interior_gated;
    uint32_t last_crc;
    uint32_t blacklists;
    uint32_t last_write_pc, last_write_addr, last_write_size;
    uint64_t load_total_us, load_max_us, load_last_us;
};
extern OverlayCounters g_ovl_count;

// Formats into the last-message buffer (nothing is printed).
void overlay_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Bumps a generation counter; a wrap clears the negative lookup cache and restarts at 1.
void overlay_bump_generation(uint32_t* counter);
void overlay_bump_lookup_generation();
// The services of slots 0 to 3 and 16.
void overlay_svc_call_guest(CpuContext* ctx, uint32_t address, uint32_t return_address);
void overlay_svc_irq_check(CpuContext* ctx);
void overlay_svc_irq_check_return(CpuContext* ctx, uint32_t return_address);
void overlay_svc_add_cycles(uint32_t n);
void overlay_svc_report_event(CpuContext* ctx, int32_t value, int32_t argument);
// The interrupt-check policy steps 1..8 shared by slots 1 and 2: true when the check goes
// on to delivery.
bool overlay_irq_policy_passes(CpuContext* ctx);
// Runs fn (irq_check or the branch hook at pc) with the CD-ROM deferral applied.
void overlay_irq_deliver(CpuContext* ctx, bool branch, uint32_t pc);

// ---- Guest memory helpers (overlay_dispatch.cpp) ----
// CRC-32 of guest RAM under the ranges; false when a range is not in RAM.
bool overlay_live_crc(const uint32_t* starts, const uint32_t* lens, int n, uint32_t* crc);
// Sum of page write counts over the ranges that lie in RAM.
uint32_t overlay_gen_sum(const uint32_t* starts, const uint32_t* lens, int n);
bool overlay_range_in_ram(uint32_t start, uint32_t len);
// Physical overlay territory: below 64 KiB, beyond the translated region, or must-interpret.
bool overlay_territory(uint32_t p);
// Translated game code is linked in (or installed).
bool overlay_game_code_present();
void overlay_negative_cache_clear();
void overlay_covering_cache_reset();
void overlay_dispatch_reset();

// ---- Cache index and manifests (overlay_cache.cpp) ----
extern ShardIndexEntry* g_ovl_index;  // k_ovl_index_cap entries
extern int g_ovl_index_count;
int overlay_index_find_path(const char* path);
// Segment of the directory that holds the file at path.
uint32_t overlay_dir_segment(const char* path);
// Library path with its ".so" suffix replaced (false when it has none).
bool overlay_companion_path(const char* lib, const char* suffix, char* out, size_t cap);
// Path comparison: case-insensitive, '/' and '\' equal.
bool overlay_path_equal(const char* a, const char* b);
int overlay_path_compare(const char* a, const char* b);
void overlay_cache_reset();

// ---- Loader and registry (overlay_loader.cpp) ----
extern NativeCandidate* g_ovl_cand;  // k_ovl_cand_cap
extern int g_ovl_cand_count;
extern int g_ovl_valid_count;
extern LazyCandidate* g_ovl_lazy;    // k_ovl_lazy_cap
extern int g_ovl_lazy_count;
extern int g_ovl_lazy_overflow;
extern int g_ovl_lazy_bucket[k_ovl_hash_slots];
extern int g_ovl_lazy_file_head[k_ovl_index_cap];
extern int g_ovl_range_link_count;
extern int g_ovl_range_overflow;
extern OverlayFlushFn g_ovl_owner_flush[k_ovl_owner_cap];
extern int g_ovl_loaded_count;

struct OvlPageLink {
    int32_t item;
    int32_t next;
};
// Page list heads of registered candidates and of lazy candidates.
int overlay_page_first(uint32_t page);
int overlay_page_next(int link, int* item);
int overlay_lazy_page_first(uint32_t page);
int overlay_lazy_page_next(int link, int* item);
// First candidate with this physical entry, -1 when none.
int overlay_entry_first(uint32_t entry);
void overlay_entry_bit_set(uint32_t entry);
void overlay_lazy_reset();
void overlay_lazy_index_record(int index_entry, const ShardManifestRecord* record);
bool overlay_is_loaded(int index_entry);
// overlay_load_dll with the stamp a given handle was checked against (publication): the
// manifest read by the load must carry the same stamp.
int overlay_load_dll_checked(const char* path, PlatformLibrary* handle, const CacheStamp* handle_stamp);
// Loads the shard library at path once it has passed the checks against its manifest's stamp
// (cache_check.h), the stamp it was checked against in *stamp (may be null); null with the
// reason in *why (may be null). Any thread.
PlatformLibrary* overlay_open_shard_checked(const char* path, CacheStamp* stamp, std::string* why);
bool overlay_loaded_path(const char* path);
void overlay_registry_reset();
void overlay_registry_mark_entry_bits();
void overlay_preload_resident();


// Image warm-up states per index entry (shared with the warm-up thread).
enum : int { k_warm_idle = 0, k_warm_queued = 1, k_warm_loaded = 2, k_warm_cancelled = 3, k_warm_failed = -1 };
extern std::atomic<int> g_ovl_warm_state[k_ovl_index_cap];
extern std::atomic<PlatformLibrary*> g_ovl_warm_handle[k_ovl_index_cap];
extern std::atomic<int> g_ovl_warm_cancelled;
extern std::atomic<uint32_t> g_ovl_warm_loaded;
extern std::atomic<int32_t> g_ovl_warm_pending;
// Cancels the warm-up of one index entry (queued -> cancelled, loaded image released).
void overlay_warm_cancel(int index_entry);

// ---- Dispatch (overlay_dispatch.cpp) ----
bool overlay_code_shape_ok(const uint32_t* starts, const uint32_t* lens, int n);
bool overlay_candidate_validate(int c, bool exact);
extern OverlayFlushFn shard_cycle_hook;
int overlay_find_covering(uint32_t segment, uint32_t physical);
bool overlay_candidate_covers(int c, uint32_t segment, uint32_t physical);
// Record `back` steps before the newest of the native call ring: 1 when it exists.
int overlay_ring_newest(int back, uint32_t* address, uint32_t* crc, uint32_t* frame, uint64_t* seq, int32_t* returned);
// Runs candidate c natively with ctx (the native call protocol without the ring and stack
// bookkeeping): used by the shadow comparison's native half.
void overlay_call_native(int c, CpuContext* ctx);

// ---- Shadow comparison (overlay_shadow.cpp) ----
// Diff-mode gate of an exact candidate: true when a comparison runs instead of a native run.
bool overlay_shadow_gate_exact(int c, uint32_t p);
// Diff-mode gate of a covering candidate: true when it is refused (interior gated).
bool overlay_shadow_gate_covering(int c, uint32_t p);
// Runs the comparison; the answer of overlay_try_native (1: handled, the context holds the
// interpreter's result; 0: interpret pc).
int overlay_shadow_compare(int c, CpuContext* ctx, uint32_t pc);
// The candidate whose native half runs, -1 when none.
extern int g_ovl_shadow_candidate;
void overlay_shadow_abort();
void overlay_shadow_reset();

// ---- On-demand loading and warm-up (overlay_ondemand.cpp) ----
int overlay_load_region_on_demand(uint32_t segment, uint32_t physical);
bool overlay_lazy_candidate_valid(int lazy);
uint32_t overlay_region_start_of(uint32_t physical);
void overlay_checked_regions_forget();
void overlay_image_warm_start(uint64_t ready_ms);
void overlay_ondemand_reset();
extern int g_ovl_file_found;
extern int g_ovl_checked_count;
extern uint32_t g_ovl_checked[k_ovl_checked_cap];

// ---- Diagnostics (overlay_diag.cpp) ----
// A JSON document in a caller's buffer: pieces are appended while room remains, so a full
// buffer truncates the document; n is the number of characters written.
struct OvlJson {
    char* buf;
    int cap;
    int n;
    int room() const { return cap - n; }
};
void ovl_json_put(OvlJson& j, const char* format, ...) __attribute__((format(printf, 2, 3)));
void overlay_hot_count(uint32_t entry);
void overlay_diag_reset();
