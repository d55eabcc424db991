// Render passes: re-running a guest render function inside a checkpoint-and-rollback sandbox
// to draw an extra picture (an in-between frame, a local view or one eye of a stereo pair).
// The host side saves the whole machine, runs the guest function with device events stopped,
// a guest-cycle watchdog and a device policy, and then puts every byte back. The drawing side
// (surface backups, pass rectangle, images) belongs to the renderer, which installs its
// operations with render_pass_set_backend. Everything here runs on the emulation thread.
#pragma once

#include <cstdint>

#include "core/host_links.h"  // RenderPassStoreTarget

struct CpuContext;

// Device classes of refused writes.
enum : int {
    k_render_pass_drop_spu = 0,
    k_render_pass_drop_cd = 1,
    k_render_pass_drop_timer = 2,
    k_render_pass_drop_dma = 3,
    k_render_pass_drop_gpu = 4,
    k_render_pass_drop_other = 5,
};

// The pass arguments (16 bytes, little-endian).
struct RenderPassArgs {
    uint32_t struct_size;  // at least 16
    uint32_t alpha_q16;    // phase of an in-between pass (1..65535); 0 for local views and eyes
    uint16_t x, y, w, h;   // pass rectangle in VRAM pixels
};
static_assert(sizeof(RenderPassArgs) == 16, "RenderPassArgs is 16 bytes");

// Runs guest code on ctx; non-zero means the pass drew something worth keeping.
using RenderGuestFn = int (*)(CpuContext* ctx, void* user, uint32_t arg);

// -1 in-between pass, -2 local view, 0 and 1 stereo eyes.
using RenderPassMode = int;
constexpr RenderPassMode k_render_pass_inbetween = -1;
constexpr RenderPassMode k_render_pass_local_view = -2;

// Diagnostics of the drawing side's begin.
struct PassBeginDiag {
    const char* reason;    // null on success
    const char* resource;  // the GL resource being built
    int32_t status;
    uint32_t fbo_status;
    uint32_t gl_error_before, gl_error;
    int32_t active, open_gen, generation, valid, promoted;
    int32_t hr_scale, out_scale, source_path, wide;
    int32_t requested_w, requested_h, capture_w, capture_h;
    int32_t generation_rect[4];
};

// The drawing side's operations. Availability codes: 0 ready, 1 unavailable, 2 refused,
// 6 no history frame.
struct RenderPassBackend {
    int (*pass_unavailable)();
    int (*stereo_unavailable)();
    int (*local_view_unavailable)();
    int (*pass_begin)(int x, int y, int w, int h, int open_gen, int frames, int reuse);
    int (*stereo_begin)(int x, int y, int w, int h, int reuse);
    int (*local_view_begin)(int x, int y, int w, int h);
    void (*pass_end)(uint32_t alpha_q16, int keep);
    int (*stereo_end)(int eye, int keep);
    int (*local_view_end)(int keep);
    uint32_t (*pass_leaks)();      // VRAM writes refused outside the pass rectangle so far
    int (*pass_verify_vram)();     // result of the last VRAM verification (1 when off)
    void (*pass_begin_diag)(PassBeginDiag* out);
    int (*pass_set_flip_shown)(int on);
    void (*stereo_reset)();
    // Publishes the staged pair (both eyes staged at one size); 1 when published.
    int (*stereo_publish)(uint64_t pair_id, uint64_t guest_cycle, const int32_t eye_views[6]);
    // 1: the present path shows the published pair; 0: it does not. 1 when taken.
    int (*stereo_set_presentation)(uint32_t mode);
};
// Installs the drawing side (null removes it: every kind is then unavailable, code 1). The
// table must outlive its use.
void render_pass_set_backend(const RenderPassBackend* backend);
// The backend in use (null: none installed).
const RenderPassBackend* render_pass_backend();

// Why the last attempt was refused or failed early.
struct RenderPassFailure {
    const char* reason;
    uint64_t attempt;
    uint64_t plan;
    uint64_t guest_cycle;
    uint32_t status;
    uint32_t alpha_q16, struct_size;
    uint16_t rect[4];
    PassBeginDiag gl;
};

struct RenderPassStats {
    uint64_t plans, planned, wanted, refused;
    uint64_t pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
    RenderPassFailure last_failure;
    uint64_t passes, local_views, local_attempts;
    uint64_t aborted, discarded, watchdog, vram_leaks, device_reads;
    uint32_t last_device_read, last_device_read_width;
    uint64_t nesting_repairs;
    char last_abort_detail[192];
    uint64_t verify_checks, verify_mismatch;
    uint64_t spans, span_failures;
    uint64_t dropped[6];  // spu, cd, timer, dma, gpu, other
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    uint64_t guest_cycles_last;
    uint32_t disabled;
    uint32_t watchdog_flag;
};

// ---- Running passes ----------------------------------------------------------------------

// 1 when the pass was kept, 0 otherwise (the reason is in last_failure or the counters).
// The machine is the same after the call as before it in every case.
int render_pass_run(CpuContext* ctx, const RenderPassArgs* args, RenderGuestFn fn, void* user, RenderPassMode mode);
int render_pass_run_inbetween(CpuContext* ctx, const RenderPassArgs* args, RenderGuestFn fn, void* user);
int render_pass_run_local_view(CpuContext* ctx, const RenderPassArgs* rect, RenderGuestFn fn, void* user);

// A planned series of in-between passes over one rectangle.
struct RenderPassSeries {
    uint32_t size;  // at least 20
    uint32_t span_frames;
    uint32_t offset_frames;
    uint16_t x, y, w, h;
};
// Plans the series' phases and runs one in-between pass per phase; the number kept.
uint32_t render_pass_run_planned(CpuContext* ctx, const RenderPassSeries* series, RenderGuestFn fn, void* user);
// Phases for the next in-between passes (16.16); the number written.
uint32_t render_pass_plan(uint32_t span_frames, uint32_t offset_frames, uint32_t* alphas_out, uint32_t capacity);
// Reads a mod option as the interpolated rate and sets up motion-adaptive blending of guest
// frame flips; 0 at the first step that fails.
int render_pass_configure_blend(const char* package, const char* feature, const char* option, int flip_shown);
// How the blend set-up reads a mod option's value: writes at most size - 1 characters and a
// terminator, 1 when the option exists. Installed by the mod runtime; without a reader every
// option reads as absent.
using RenderPassOptionReader = int (*)(const char* package, const char* feature, const char* option, char* text,
                                       uint32_t size);
void render_pass_set_option_reader(RenderPassOptionReader reader);

// Availability: 0 ready; 2 refused; 3 disabled for the session; 4 netplay, selfcheck, rewind
// or lockstep; 5 fast-forward; 6 busy (a pass, an interrupt handler, a DMA transfer); the
// drawing side's own codes. Kinds: 0 in-between, 1 stereo, 2 local view.
int render_pass_availability(int kind);
int render_pass_available();
int render_pass_local_view_availability();

// 1 allows a device read during a pass; 0 refuses it (the bus returns 0). Leaves the guest
// function when it is running.
bool render_pass_device_read(uint32_t addr, uint32_t width);
// The sandbox's store: -1 when the store was completed, else the device class of a dropped
// store (0 SPU, 1 CD-ROM, 2 timers, 3 DMA, 4 GPU, 5 other).
int render_pass_sandbox_store(const RenderPassStoreTarget* target, uint32_t addr, uint32_t value, uint32_t width);
// The same classification without storing.
int render_pass_store_category(uint32_t addr, uint32_t value, uint32_t width);

// 1 while a local-view pass runs its guest function.
int render_pass_local_view_active();
// 1 from a pass's checkpoint to its rollback.
int render_pass_running();

// Clears the statistics, the flags, the reuse memo and the stereo state (start-up).
void render_pass_reset();
void render_pass_stats_copy(RenderPassStats* out);

void render_pass_allow_during_netplay(int on);
int render_pass_netplay_allowed();
int render_pass_set_flip_shown(uint32_t v);
// 0 for modes above 1; otherwise the drawing side shows (1) or stops showing (0) the published
// stereo pair, and 1 is returned.
int render_pass_set_stereo_presentation(uint32_t mode);
int render_pass_set_pass_tag(int32_t x, int32_t y, int32_t z);
struct GteEyeView;
int render_pass_set_eye_view(const GteEyeView* view);
// Runs a guest span inside the sandbox (only while it is active).
int render_pass_run_span(CpuContext* ctx, uint32_t start, uint32_t stop);
// PSX_RENDER_PASS_VERIFY, read once.
int render_pass_verify_enabled();
// The watchdog limit in guest cycles (8000000, or PSX_RENDER_PASS_WATCHDOG when lower).
uint64_t render_pass_watchdog_arm();

// Forgets the cached switches (PSX_RENDER_PASS_WATCHDOG, PSX_RENDER_PASS_VERIFY,
// PSX_RENDER_PASS_BUDGET) so that the next use reads the environment again.
void render_pass_env_reset();

// FNV-1a 64 digest of the whole machine (CPU, memory, devices).
uint64_t render_pass_state_hash(const CpuContext* ctx);
// Balance of the host nesting values against the checkpoint.
int render_pass_nesting_balanced();

// Per-eye start cycles, start digests and pass tags of the last stereo capture.
void render_pass_eye_records(uint64_t cycles[2], uint64_t hashes[2], int32_t views[6]);
// Publishes through the drawing side; 0 without one.
int render_pass_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t eye_views[6]);

// The plan sequence (advanced by plans and stereo captures).
uint64_t render_pass_plan_sequence();
void render_pass_advance_plan_sequence();

// Empties the GTE projection records of every recorder and clears the projection hook (after a
// state load and when plug-ins start).
void gte_projection_records_clear();
