// Inert stand-in for the native code loader and the data-shard capture until that subsystem is
// built: nothing is armed and no native code is ever loaded or running, so every query
// answers "nothing" unless a test sets an answer in g_overlay_inert.
#include "overlay/overlay.h"

#include <cstring>

#include "core/cpu_context.h"

// Answers the overlay runtime's queries with fixed empty results: counters are zeroed through
// out-pointers, and event hooks do nothing. A few functions instead go through g_overlay_inert,
// which works both ways: a test presets answers in it, and the recording functions leave there
// what they were given. It starts zero-initialised, so with no test set-up the native paths
// decline. The region bounds are separate state, kept as real values between the setter and its
// getters.
OverlayInertState g_overlay_inert{};

uint32_t overlay_inprogress_pc() { return 0; }
uint32_t overlay_native_in_progress() { return 0; }
const char* overlay_autocompile_degraded_reason() { return nullptr; }
int overlay_load_freeze() { return 0; }
int overlay_compile_busy() { return 0; }

// Each output is optional, since a null pointer is skipped. The regions array is left unwritten,
// so a caller must go by region_count, which is 0, before reading any element.
void overlay_loader_info(int* active, int* registered, int* regions_checked, char* cache_dir,
                         int cache_dir_size, char* game_id, int game_id_size, uint32_t* regions,
                         int max_regions, int* region_count, uint32_t* last_crc, int* file_found)
{
    if (active) *active = 0;
    if (registered) *registered = 0;
    if (regions_checked) *regions_checked = 0;
    // The terminator needs one byte, hence the capacity test: with a size of 0 even an empty
    // string would write past the buffer.
    if (cache_dir && cache_dir_size > 0) cache_dir[0] = 0;
    if (game_id && game_id_size > 0) game_id[0] = 0;
    (void)regions;
    (void)max_regions;
    if (region_count) *region_count = 0;
    if (last_crc) *last_crc = 0;
    if (file_found) *file_found = 0;
}

int overlay_registered_count() { return 0; }

void overlay_loader_counters(uint64_t* regions, uint64_t* loads, uint64_t* invalidations,
                             uint64_t* revalidations, uint64_t* unregistered,
                             uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                             uint32_t* last_inval_pc, uint32_t* last_inval_addr,
                             uint32_t* last_inval_size)
{
    // The pointers are gathered by width so that one loop per type does the null test and the
    // clearing. A new counter must go into the array of its own type.
    uint64_t* u64s[] = {regions, loads, invalidations, revalidations, unregistered,
                        disp_native, disp_interp, stale_blocked};
    for (uint64_t* p : u64s)
        if (p) *p = 0;
    uint32_t* u32s[] = {last_inval_pc, last_inval_addr, last_inval_size};
    for (uint32_t* p : u32s)
        if (p) *p = 0;
}

// Nothing is loaded, run in a shadow or captured: every counter stays 0.
void overlay_native_owner_counters(uint32_t* hot_owner_pc, uint64_t* activations)
{
    if (hot_owner_pc) *hot_owner_pc = 0;
    if (activations) *activations = 0;
}
void overlay_shadow_counters(uint64_t* runs, uint64_t* divergences, uint32_t* first_divergence_pc)
{
    if (runs) *runs = 0;
    if (divergences) *divergences = 0;
    if (first_divergence_pc) *first_divergence_pc = 0;
}
void overlay_load_time_counters(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us)
{
    uint64_t* all[] = {total_us, max_us, last_us};
    for (uint64_t* p : all)
        if (p) *p = 0;
}
void overlay_autocapture_counters(uint32_t* triggers, uint64_t* last_dispatch_delta)
{
    if (triggers) *triggers = 0;
    if (last_dispatch_delta) *last_dispatch_delta = 0;
}
int32_t overlay_capture_seed_count() { return 0; }
// The 6 in the parameter is not enforced by the language, as it decays to a pointer. The caller
// must supply room for six values, and null is not accepted here.
void overlay_irq_counters(uint64_t out[6])
{
    for (int i = 0; i < 6; ++i) out[i] = 0;
}
void overlay_autocapture_frame() {}
const AutocompileBackendOps* autocompile_backend_ops()
{
    // Static storage keeps the returned pointer valid after the call, and every call yields the
    // same table.
    static const AutocompileBackendOps none = {"none", nullptr};
    return &none;
}

bool overlay_shadow_active() { return false; }

int datashard_capture_armed = 0;
void datashard_on_read(uint32_t, uint32_t) {}
void datashard_on_write(uint32_t, uint32_t) {}
void datashard_poison_dma() {}

void (*overlay_shadow_write_hook)(uint32_t, uint32_t) = nullptr;

void overlay_bump_code_generation() {}
void overlay_blacklist_self_modified(uint32_t, uint32_t) {}
void overlay_clear_validated_flags() {}

uint32_t overlay_native_call_depth = 0;
void overlay_escape_cleanup() {}
bool overlay_shadow_note_exception() { return false; }
void overlay_shadow_exception_hook(uint64_t) {}
void datashard_note_thread_switch() {}

OverlayServices* overlay_services_table() { return nullptr; }

// On false the context is untouched. On true pc has been replaced: with native_runs set and
// native_next_pc at 0x80010000, the caller resumes at 0x80010000. The requested address plays no
// part in the answer.
bool overlay_try_native(CpuContext* ctx, uint32_t) {
    if (!g_overlay_inert.native_runs) return false;
    ctx->pc = g_overlay_inert.native_next_pc;
    return true;
}
bool overlay_try_native_call(CpuContext*, uint32_t) { return false; }
// One flag answers for every address.
bool overlay_has_native_block(uint32_t) { return g_overlay_inert.native_block; }
uint32_t overlay_idle_skip_suppression = 0;
void overlay_capture_preserve_range(uint32_t, uint32_t) {}
void overlay_capture_add_seed(uint32_t, uint32_t, const uint8_t*) {}

void overlay_fp_snapshot(OverlayFpRegs* out, const CpuContext* ctx) {
    // The size comes from the destination array, so the context's gpr must hold at least as many
    // bytes.
    std::memcpy(out->gpr, ctx->gpr, sizeof out->gpr);
    out->hi = ctx->hi;
    out->lo = ctx->lo;
}
// Only the latest record is kept, while fp_records counts them all: after calls for pc 0x100 and
// then 0x200, the count is 2 and fp_last_pc is 0x200. The after state is read from ctx during this
// call, so call it once the code has run, with before snapshotted earlier.
void overlay_fp_record(uint32_t pc, const OverlayFpRegs* before, const CpuContext* ctx, int native) {
    OverlayInertState& s = g_overlay_inert;
    s.fp_records++;
    s.fp_last_pc = pc;
    s.fp_last_native = native;
    s.fp_last_before = *before;
    overlay_fp_snapshot(&s.fp_last_after, ctx);
}
// The text is an empty string whatever tag is returned.
uint32_t overlay_capture_tag(uint8_t* out) {
    if (out) *out = 0;
    return g_overlay_inert.capture_tag;
}

// No native code runtime yet: the set-up worker has nothing to prepare; it keeps what it was
// handed.
void overlay_worker_thread(const OverlayWorkerArgs& args)
{
    g_overlay_inert.worker_runs++;
    // Copied by assignment, so a second run overwrites the first run's arguments while worker_runs
    // keeps counting.
    g_overlay_inert.worker_args = args;
}

namespace {
// Both bounds read as 0 until overlay_set_region is called, and it replaces the two together
// without checking their order.
uint32_t g_region_floor = 0;
uint32_t g_text_image_lo = 0;
}  // namespace
void overlay_set_region(uint32_t floor, uint32_t text_image_lo)
{
    g_region_floor = floor;
    g_text_image_lo = text_image_lo;
}
uint32_t overlay_region_floor() { return g_region_floor; }
uint32_t overlay_text_image_lo() { return g_text_image_lo; }
