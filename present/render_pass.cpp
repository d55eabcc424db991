// The host side of render passes: admission, argument checks, the checkpoint of the whole
// machine, the guarded run (no device events, a guest-cycle watchdog, a device policy), the
// rollback, fault accounting and the optional state digest. The guest function leaves the host
// stack by a long jump when the watchdog fires or it reads a device that is not checkpointed;
// the rollback then restores every nesting value it may have left raised.
#include "present/render_pass.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/bus.h"
#include "core/store_gate.h"
#include "platform/clock.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/host_window.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/mod_links.h"
#include "core/root_counter.h"
#include "core/state_links.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/ws_engine.h"
#include "gpu/gpu_state.h"
#include "platform/env.h"
#include "present/openxr.h"
#include "present/pass_plan.h"
#include "present/present_host_links.h"
#include "present/present_mod_links.h"
#include "present/render_pass_links.h"
#include "present/stereo_capture.h"

namespace {

// The digest helpers below fold data in as (h ^ value) * k_fnv_prime, so the order in which things
// are hashed matters as much as their contents.
constexpr uint64_t k_fnv_seed = 0x14650FB0739D0383ull;
constexpr uint64_t k_fnv_prime = 0x100000001B3ull;
// Counted in guest cycles, not host time. The environment setting can only lower it.
constexpr uint64_t k_watchdog_default = 8000000;
// Compared with the sum of leaked VRAM writes, watchdog hits and refused device reads, so one pass
// that leaks eight times reaches it alone.
constexpr uint32_t k_fault_limit = 8;

// The nesting values a guest function may leave raised when it is cut off.
struct Nesting {
    uint32_t call_unit;      // generated run loops active
    uint32_t unwind;         // unwind request
    uint32_t shard_depth;    // native entries
    uint32_t shard_pc;       // native entry in progress
    void (*shard_hook)();
    DmaContext dma;
    uint32_t interp_flag;
    uint32_t exec_phase;
    LoadDelayRecord load_delay;
    ModHookContext mod;
    uint32_t hold_depth;     // IRQ hold ("host adapter depth")
    uint32_t span_start, span_end;
};

// There is one global instance, so only one pass can be open at a time. The vectors keep their
// storage between passes, and after the first pass a checkpoint normally allocates nothing here.
struct Checkpoint {
    CpuContext cpu;
    std::vector<uint8_t> ram;
    uint8_t scratchpad[k_bus_scratchpad_size];
    uint32_t icache[k_icache_entries];
    uint32_t istat, imask;
    uint32_t frame_cycles;
    RootCounterState timers;
    std::vector<uint8_t> dma;
    Nesting nesting;
    ViewOverride view;
    ViewOffset offset;
    SchedulerCheckpoint scheduler;
};

// Where the guest stood when the last pass was rolled back: plan number, clock and count of guest
// stores. If all three still match at the next pass, the backend is told that it may reuse its
// begin work.
struct Memo {
    int valid;
    uint64_t plan, cycle, writes;
};

// Everything a pass needs after a long jump is kept here or left unchanged in render_pass_run,
// because the jump does not preserve locals modified after setjmp.
struct State {
    RenderPassStats stats;
    // The failure being built for the current attempt. It becomes visible in the statistics only
    // through publish_failure.
    RenderPassFailure scratch;
    const RenderPassBackend* backend;
    // running covers the span from the finished checkpoint to the end of the rollback; executing
    // is 1 only while the guest function itself is on the stack. abort_jump may be used only while
    // executing is 1.
    int running, executing, device_read, local_view_active, planned;
    int allow_netplay;
    uint32_t planned_span;
    // Grows with each accepted plan and on request; a change makes the memo stale.
    uint64_t plan_sequence;
    Memo memo;
    int usable_memo;  // -1 unknown
    // Clock and state digest at the start of the last pass for each eye, indexed by mode 0 or 1.
    // The digest is 0 when verification is off.
    uint64_t eye_cycles[2], eye_hashes[2];
    ViewOffset eye_tags[2];
    CpuContext* log_ctx;
    jmp_buf abort_jump;
    const char* checkpoint_reason;
    // Caps on stderr output. render_pass_reset leaves these counters alone, so the message limits
    // hold across resets.
    uint32_t device_logs, watchdog_logs, fault_logs, mismatch_logs;
};

Checkpoint g_cp;
RenderPassOptionReader g_option_reader = nullptr;
State g_rp = {};
// -1 means the environment has not been read yet, here and in g_verify.
int64_t g_watchdog_limit = -1;
int g_verify = -1;

uint64_t now_ticks()
{
    return platform_time_ns();
}
double ticks_to_ms(uint64_t t) { return double(t) / 1e6; }

void smooth(double* avg, double sample) { *avg = *avg > 0 ? 0.1 * sample + 0.9 * *avg : sample; }

uint32_t current_function()
{
    uint32_t depth = 0, pc = 0;
    render_pass_guest_links.native_summary(&depth, &pc);
    return pc;
}

// Serves both the checkpoint and the later comparison, so a value added to Nesting has to be read
// here and written back in nesting_put.
void nesting_take(Nesting* n)
{
    n->call_unit = guest_run_depth;
    n->unwind = guest_unwind_pending;
    render_pass_guest_links.native_summary(&n->shard_depth, &n->shard_pc);
    n->shard_hook = render_pass_guest_links.shard_cycle_hook_get();
    n->dma = *dma_context();
    n->interp_flag = exec_interp_active();
    n->exec_phase = exec_phase();
    load_delay_save(&n->load_delay);
    core_mod_links.hook_context_save(&n->mod);
    n->hold_depth = irq_hold_depth();
    dispatch_range_get(&n->span_start, &n->span_end);
}

void nesting_put(const Nesting* n)
{
    guest_run_depth = n->call_unit;
    guest_unwind_pending = n->unwind;
    render_pass_guest_links.native_restore_summary(n->shard_depth, n->shard_pc);
    render_pass_guest_links.shard_cycle_hook_set(n->shard_hook);
    // The DMA context is assigned straight into its cell, so the store gate has to be refreshed as
    // a separate step right after it.
    dma_context_cell = n->dma;
    bus_store_gate_refresh();
    exec_interp_active_set(n->interp_flag);
    exec_phase_set(n->exec_phase);
    load_delay_restore(&n->load_delay);
    core_mod_links.hook_context_restore(&n->mod);
    irq_hold_set(n->hold_depth);
    dispatch_range_set(n->span_start, n->span_end);
}

// Appends one item of the balance text.
void balance_item(char* text, size_t size, int* count, const char* item)
{
    // A full buffer drops the item and leaves the count as it was, so the count is exact only
    // while there is room. It still tells balanced from unbalanced, since the first difference
    // meets an empty buffer.
    size_t used = std::strlen(text);
    if (used + 1 >= size) return;
    std::snprintf(text + used, size - used, "%s%s", *count ? ", " : "", item);
    ++*count;
}

// Compares the nesting values with the checkpoint; with text, lists the differences. The
// pending load is compared only when with_load is set.
int nesting_compare(char* text, size_t size, bool with_load)
{
    Nesting now;
    nesting_take(&now);
    // The unwind request and the native entry's pc are restored by nesting_put but not compared
    // here, so a change in those alone does not count as an imbalance.
    const Nesting& was = g_cp.nesting;
    char item[64];
    char scratch[192] = {};
    // Callers that want only the count pass null; the items then go to a local buffer, because
    // balance_item measures the text to find its end.
    if (!text) {
        text = scratch;
        size = sizeof scratch;
    }
    text[0] = 0;
    int count = 0;
    if (now.call_unit != was.call_unit) {
        // The unsigned difference wraps and the cast gives it back its sign: 3 now against 1
        // before prints +2, and 1 against 3 prints -2.
        std::snprintf(item, sizeof item, "call unit %+d", int(now.call_unit - was.call_unit));
        balance_item(text, size, &count, item);
    }
    if (now.shard_depth != was.shard_depth) {
        std::snprintf(item, sizeof item, "shard stack %+d", int(now.shard_depth - was.shard_depth));
        balance_item(text, size, &count, item);
    }
    if (now.shard_hook != was.shard_hook) balance_item(text, size, &count, "shard cycle hook");
    if (now.dma.depth != was.dma.depth) {
        std::snprintf(item, sizeof item, "DMA depth %+d", int(now.dma.depth - was.dma.depth));
        balance_item(text, size, &count, item);
    }
    if (now.interp_flag != was.interp_flag) balance_item(text, size, &count, "interpreter flag");
    if (now.exec_phase != was.exec_phase) {
        // Printed as the value found, then the value the rollback will put back. The host adapter
        // depth below uses the same order.
        std::snprintf(item, sizeof item, "exec phase %u->%u", now.exec_phase, was.exec_phase);
        balance_item(text, size, &count, item);
    }
    if (with_load && std::memcmp(&now.load_delay, &was.load_delay, sizeof now.load_delay) != 0)
        balance_item(text, size, &count, "pending load");
    if (now.mod.hook_depth != was.mod.hook_depth) {
        std::snprintf(item, sizeof item, "mod entries %+d", int(now.mod.hook_depth - was.mod.hook_depth));
        balance_item(text, size, &count, item);
    }
    if (now.mod.current_plugin != was.mod.current_plugin) balance_item(text, size, &count, "mod owner");
    if (now.hold_depth != was.hold_depth) {
        std::snprintf(item, sizeof item, "host adapter depth %u->%u", now.hold_depth, was.hold_depth);
        balance_item(text, size, &count, item);
    }
    if (now.span_start != was.span_start || now.span_end != was.span_end)
        balance_item(text, size, &count, "guest span");
    return count;
}

void publish_failure()
{
    g_rp.stats.last_failure = g_rp.scratch;
}

void gl_diag(PassBeginDiag* out)
{
    // Cleared first, so that without a backend hook the reason is null and the caller falls back
    // to its own text.
    std::memset(out, 0, sizeof *out);
    if (g_rp.backend && g_rp.backend->pass_begin_diag) g_rp.backend->pass_begin_diag(out);
}

// A running count, not a per-pass one: render_pass_run compares its value before and after the
// guest function. Without a hook both are 0 and no leak is seen.
uint32_t gl_leaks() { return g_rp.backend && g_rp.backend->pass_leaks ? g_rp.backend->pass_leaks() : 0; }

int gl_end(RenderPassMode mode, uint32_t alpha, int keep)
{
    // Closes the target that gl_begin opened for the same mode. keep 0 throws the picture away.
    // The in-between hook returns nothing, so closing that kind is reported as success.
    const RenderPassBackend* b = g_rp.backend;
    if (!b) return 0;
    if (mode >= 0) return b->stereo_end ? b->stereo_end(mode, keep) : 0;
    if (mode == k_render_pass_local_view) return b->local_view_end ? b->local_view_end(keep) : 0;
    if (b->pass_end) b->pass_end(alpha, keep);
    return 1;
}

int gl_begin(RenderPassMode mode, const RenderPassArgs* a, int planned, int reuse)
{
    // Modes 0 and 1 are the two eyes; the negative modes are the local view and the in-between
    // pass. A backend without the matching begin hook refuses the pass.
    const RenderPassBackend* b = g_rp.backend;
    if (!b) return 0;
    if (mode >= 0) return b->stereo_begin ? b->stereo_begin(a->x, a->y, a->w, a->h, reuse) : 0;
    if (mode == k_render_pass_local_view) return b->local_view_begin ? b->local_view_begin(a->x, a->y, a->w, a->h) : 0;
    return b->pass_begin ? b->pass_begin(a->x, a->y, a->w, a->h, planned, int(g_rp.planned_span), reuse) : 0;
}

// The first fault causes of a failed pass; logs the fault and disables passes at the limit.
void log_fault(const char* text)
{
    RenderPassStats& s = g_rp.stats;
    ++s.aborted;
    if (g_rp.fault_logs < 4) {
        ++g_rp.fault_logs;
        const bool detail = s.last_abort_detail[0] != 0;
        std::fprintf(stderr, "korvinale: render pass rolled back (%s%s%s)\n", text,
                     detail ? "; restored skipped exits: " : "", detail ? s.last_abort_detail : "");
    }
    // Cleared even when the message limit is reached, so that the next fault cannot show this
    // one's details.
    s.last_abort_detail[0] = 0;
    if (s.vram_leaks + s.watchdog + s.device_reads >= k_fault_limit && !s.disabled) {
        s.disabled = 1;
        std::fprintf(stderr, "korvinale: render passes disabled for this session after %u faults\n", k_fault_limit);
    }
}

// Ends the guest function from deep inside it. A long jump runs no destructors, so host code
// between the setjmp in render_pass_run and this call must not hold objects that depend on one.
// executing is lowered first so that nothing can jump a second time.
[[noreturn]] void leave_guest()
{
    g_rp.executing = 0;
    std::longjmp(g_rp.abort_jump, 1);
}

void watchdog_fired(uint64_t)
{
    RenderPassStats& s = g_rp.stats;
    ++s.watchdog;
    // Remembered until the end of render_pass_run, which picks the fault text from it.
    s.watchdog_flag = 1;
    if (g_rp.log_ctx && g_rp.watchdog_logs < 4) {
        ++g_rp.watchdog_logs;
        const CpuContext* c = g_rp.log_ctx;
        std::fprintf(stderr, "korvinale: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     c->pc, current_function(), c->gpr[31], 0u);
    }
    // Jumps only while the guest function is on the stack; otherwise abort_jump would name a frame
    // that is not waiting for it.
    if (g_rp.executing) leave_guest();
}

// Copies the machine into g_cp, or returns false with a reason in g_rp.checkpoint_reason. The
// steps that can fail come first, so a refusal leaves no half-filled copy in use and does not
// start the PGXP checkpoint.
bool checkpoint_take(CpuContext* ctx)
{
    g_rp.checkpoint_reason = nullptr;
    const uint32_t ram = bus_ram_size();
    // The buffer only grows, which is why the copies use bus_ram_size() and not the vector's size.
    if (g_cp.ram.size() < ram) {
        try {
            // An allocation failure turns into a refused pass instead of an exception leaving
            // render_pass_run with the backend's target still open.
            g_cp.ram.resize(ram);
        } catch (...) {
            g_rp.checkpoint_reason = "checkpoint_ram";
            return false;
        }
    }
    if (g_cp.dma.empty()) {
        try {
            g_cp.dma.resize(dma_state_size());
        } catch (...) {
            g_rp.checkpoint_reason = "checkpoint_dma";
            return false;
        }
    }
    if (!gpu_checkpoint()) {
        g_rp.checkpoint_reason = "checkpoint_gpu";
        return false;
    }
    g_cp.cpu = *ctx;
    std::memcpy(g_cp.ram.data(), bus_ram_base(), ram);
    std::memcpy(g_cp.scratchpad, bus_scratchpad_base(), k_bus_scratchpad_size);
    std::memcpy(g_cp.icache, icache_tags, sizeof g_cp.icache);
    g_cp.istat = irq_stat_value();
    g_cp.imask = irq_mask_value();
    g_cp.frame_cycles = vblank_frame_cycles();
    timers_save_state(&g_cp.timers);
    dma_save_state(g_cp.dma.data());
    nesting_take(&g_cp.nesting);
    gte_get_view_override(&g_cp.view);
    gte_get_view_offset(&g_cp.offset);
    pgxp_checkpoint_begin();
    return true;
}

// The reverse of checkpoint_take, used after every pass whose checkpoint succeeded, kept or not: a
// pass leaves a picture behind, never guest state. The scheduler is not part of it and is restored
// separately by the caller.
void rollback(CpuContext* ctx)
{
    gpu_rollback();
    dma_load_state(g_cp.dma.data(), g_cp.dma.size());
    timers_load_state(&g_cp.timers);
    vblank_set_frame_cycles(g_cp.frame_cycles);
    irq_set_stat_value(g_cp.istat);
    irq_set_mask_value(g_cp.imask);
    std::memcpy(bus_ram_base(), g_cp.ram.data(), bus_ram_size());
    std::memcpy(bus_scratchpad_base(), g_cp.scratchpad, k_bus_scratchpad_size);
    std::memcpy(icache_tags, g_cp.icache, sizeof g_cp.icache);
    *ctx = g_cp.cpu;
    // Comes after the interrupt status, the mask and the CPU context are back, so that it works
    // from restored values.
    irq_update_cause();
    nesting_put(&g_cp.nesting);
    gte_set_view_override(&g_cp.view);
    gte_set_view_offset(&g_cp.offset);
    bus_ext_restore_pages();
    pgxp_checkpoint_rollback();
}

struct Fnv64 {
    uint64_t h = k_fnv_seed;
    void word(uint64_t w) { h = (h ^ w) * k_fnv_prime; }
    // Folds single bytes, so the same data gives a different digest here than through words().
    // Both digests of a comparison must use the same method for each block.
    void bytes(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * k_fnv_prime;
    }
    // 64-bit little-endian words, then the bytes left over.
    void words(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            // Copied through memcpy because the block need not be aligned for a 64-bit read.
            std::memcpy(&w, b + i, 8);
            word(w);
        }
        bytes(b + i, n - i);
    }
    template <typename Size, typename Save>
    void blob(Size size, Save save)
    {
        const size_t n = size_t(size);
        // An empty block or a failed allocation adds nothing to the digest.
        if (n == 0) return;
        uint8_t* buf = static_cast<uint8_t*>(std::malloc(n));
        if (!buf) return;
        save(buf);
        bytes(buf, n);
        std::free(buf);
    }
};

}  // namespace

// ---- Configuration ------------------------------------------------------------------------

void render_pass_set_backend(const RenderPassBackend* backend) { g_rp.backend = backend; }
const RenderPassBackend* render_pass_backend() { return g_rp.backend; }
void render_pass_set_option_reader(RenderPassOptionReader reader) { g_option_reader = reader; }

uint64_t render_pass_watchdog_arm()
{
    // Read once and cached; render_pass_env_reset makes the next call read it again.
    if (g_watchdog_limit >= 0) return uint64_t(g_watchdog_limit);
    g_watchdog_limit = int64_t(k_watchdog_default);
    const char* v = platform_env_get("PSX_RENDER_PASS_WATCHDOG");
    if (v && *v) {
        char* end = nullptr;
        const long long n = std::strtoll(v, &end, 10);
        // The whole text must be a number in range: "5000" gives 5000 cycles, while "5000x", "999"
        // and "8000000" keep the default. Text too large for the type is clamped by strtoll and
        // then fails the upper bound.
        if (end && *end == 0 && n >= 1000 && n <= 7999999) {
            g_watchdog_limit = n;
            std::fprintf(stderr,
                         "korvinale: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                         static_cast<unsigned long long>(n));
        }
    }
    return uint64_t(g_watchdog_limit);
}

void render_pass_env_reset()
{
    g_watchdog_limit = -1;
    g_verify = -1;
    pass_budget_env_reset();
}

int render_pass_verify_enabled()
{
    if (g_verify < 0) {
        const char* v = platform_env_get("PSX_RENDER_PASS_VERIFY");
        // Only the first character is looked at for off, so "0" and "01" both mean off; unset and
        // empty do too.
        g_verify = v && *v && v[0] != '0' ? 1 : 0;
    }
    return g_verify;
}

// ---- Admission ----------------------------------------------------------------------------

int render_pass_availability(int kind)
{
    // Returns 0 when a pass may run, otherwise the first obstacle found: 3 disabled after faults,
    // 4 a netplay, replay, rewind or self-check state, 5 fast forward, the backend's own code,
    // then 6 for a bad moment. kind is 0 for in-between, 1 for stereo, 2 for a local view.
    if (g_rp.stats.disabled) return 3;
    const bool session = core_state_links.netplay_is_active();
    // The local view is the opposite of the other kinds: it needs a netplay session, while they
    // are refused in one unless allowed explicitly.
    if (kind == 2) {
        if (!session) return 4;
    } else if (session && !g_rp.allow_netplay) {
        return 4;
    }
    const RenderPassGuestLinks& fronts = render_pass_guest_links;
    if (fronts.netplay_resimulating() || fronts.selfcheck_in_window() || fronts.rewind_open() ||
        lockstep_recording() || lockstep_replaying())
        return 4;
    if (present_host_links.fast_forward_active && present_host_links.fast_forward_active()) return 5;
    const RenderPassBackend* b = g_rp.backend;
    // No backend, or one without the query for this kind, counts as code 1.
    int code = 1;
    if (b) {
        int (*ask)() = kind == 2 ? b->local_view_unavailable : kind == 1 ? b->stereo_unavailable : b->pass_unavailable;
        code = ask ? ask() : 1;
    }
    if (code != 0) return code;
    // A pass cannot start inside another pass, an interrupt handler or a DMA transfer. Refusing
    // nested passes is also what lets the single checkpoint and the single jump buffer work.
    if (g_rp.running || render_pass_active() || irq_in_handler() || dma_context()->depth != 0) return 6;
    return 0;
}

int render_pass_available() { return render_pass_availability(0); }
int render_pass_local_view_availability() { return render_pass_availability(2); }

void render_pass_allow_during_netplay(int on) { g_rp.allow_netplay = on ? 1 : 0; }
int render_pass_netplay_allowed() { return g_rp.allow_netplay; }

// ---- Device policy ------------------------------------------------------------------------

bool render_pass_device_read(uint32_t addr, uint32_t width)
{
    // True lets the read go ahead. Outside a pass nothing is restricted.
    if (!render_pass_active()) return true;
    // Masking off the segment bits makes all views of a register compare alike: 0xBF801800 and
    // 0x9F801800 both become 0x1F801800.
    const uint32_t p = addr & 0x1FFFFFFF;
    const bool refused = (p >= 0x1F801040 && p <= 0x1F80105F) || (p >= 0x1F801800 && p <= 0x1F801803) ||
                         (p >= 0x1F801820 && p <= 0x1F801827) || (p >= 0x1F801C00 && p <= 0x1F801FFF);
    if (!refused) return true;
    RenderPassStats& s = g_rp.stats;
    g_rp.device_read = 1;
    ++s.device_reads;
    s.last_device_read = addr;
    s.last_device_read_width = width;
    if (g_rp.device_logs < 4) {
        ++g_rp.device_logs;
        const CpuContext* c = g_rp.log_ctx;
        std::fprintf(stderr,
                     "korvinale: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     addr, c ? c->pc : 0u, current_function(), c ? c->gpr[31] : 0u, 0u);
    }
    g_rp.scratch.reason = "device_read";
    // Published before the jump, since leave_guest does not come back here. render_pass_run does
    // not overwrite the reason on this path.
    publish_failure();
    if (g_rp.executing) leave_guest();
    return false;
}

// Sorts a guest store made during a pass: -1 lets it through, any other value is the drop class it
// is counted under. RAM, the scratchpad and the few registers needed for drawing pass; the other
// devices do not see the store.
int render_pass_store_category(uint32_t addr, uint32_t value, uint32_t width)
{
    if (addr > 0xBFFFFFFFu) return k_render_pass_drop_other;
    const uint32_t p = addr & 0x1FFFFFFF;
    if (p < 0x800000 || (p >= 0x1F800000 && p < 0x1F800400)) return -1;
    if (p >= 0x1F801000 && p <= 0x1F803FFF) {
        // Of the commands on this port only those with top byte 0x04 or 0x10 pass, and only as
        // full words: 0x04000002 goes through, 0x03000000 is dropped.
        if (p == 0x1F801814) return width == 4 && ((value >> 24) == 0x04 || (value >> 24) == 0x10) ? -1 : k_render_pass_drop_gpu;
        if (p == 0x1F801810) return width == 4 ? -1 : k_render_pass_drop_gpu;
        // These ranges must be tested before the wider DMA range below, which contains three of
        // them and would drop them.
        if ((p >= 0x1F8010A0 && p <= 0x1F8010AF) || (p >= 0x1F8010E0 && p <= 0x1F8010EF) ||
            (p >= 0x1F8010F0 && p <= 0x1F8010F7) || (p >= 0x1F801070 && p <= 0x1F801077))
            return -1;
        if (p >= 0x1F801080 && p <= 0x1F8010FF) return k_render_pass_drop_dma;
        if (p >= 0x1F801C00 && p <= 0x1F801FFF) return k_render_pass_drop_spu;
        if (p >= 0x1F801800 && p <= 0x1F801803) return k_render_pass_drop_cd;
        if (p >= 0x1F801100 && p <= 0x1F80112F) return k_render_pass_drop_timer;
        return k_render_pass_drop_other;
    }
    return k_render_pass_drop_other;
}

// Applies the same policy to memory the caller supplies instead of the live bus. -1 means the
// store was dealt with, which includes a target whose drop flag discards it; otherwise the drop
// class is returned and nothing is written.
int render_pass_sandbox_store(const RenderPassStoreTarget* t, uint32_t addr, uint32_t value, uint32_t width)
{
    if (addr > 0xBFFFFFFFu) return k_render_pass_drop_other;
    if (t->drop) return -1;
    const int cls = render_pass_store_category(addr, value, width);
    if (cls >= 0) return cls;
    const uint32_t p = addr & 0x1FFFFFFF;
    uint8_t* base = nullptr;
    uint32_t off = 0, size = 0;
    if (p < 0x800000) {
        base = t->ram;
        size = t->ram_size;
        // RAM repeats through its window, so the offset wraps: with 2 MiB of RAM, 0x200010 lands
        // at 0x10. A size of 0 leaves the offset at 0 and fails the bounds test below.
        off = size ? p % size : 0;
    } else if (p >= 0x1F800000 && p < 0x1F800400) {
        base = t->scratchpad;
        size = t->scratchpad_size;
        off = p - 0x1F800000;
    } else {
        if (t->io_write) t->io_write(p, value, width);
        return -1;
    }
    // Also refuses a store that starts inside the buffer but would run past its end, such as four
    // bytes at size - 2.
    if (!base || width == 0 || width > 4 || off + width > size) return k_render_pass_drop_other;
    // Written low byte first whatever the host's byte order: 0x11223344 with width 4 is stored as
    // 44 33 22 11.
    for (uint32_t i = 0; i < width; ++i) base[off + i] = uint8_t(value >> (8 * i));
    return -1;
}

// ---- Digest and balance ---------------------------------------------------------------------

uint64_t render_pass_state_hash(const CpuContext* ctx)
{
    Fnv64 f;
    const uint8_t* c = reinterpret_cast<const uint8_t*>(ctx);
    // Hashes the context by byte offset and leaves out bytes 128 to 131. Moving or adding fields
    // in CpuContext changes what these ranges cover, so the numbers have to be checked with it.
    f.words(c, 128);
    f.words(c + 132, 8);
    f.words(c + 140, 524 - 140);
    f.words(bus_ram_base(), bus_ram_size());
    f.words(bus_scratchpad_base(), k_bus_scratchpad_size);
    f.word(bus_ext_hash());
    f.words(icache_tags, sizeof icache_tags);
    const uint32_t irq[2] = {irq_stat_value(), irq_mask_value()};
    f.bytes(irq, sizeof irq);
    const uint32_t frame = vblank_frame_cycles();
    f.bytes(&frame, sizeof frame);
    // The clock is part of the digest, so the digest after a pass can match only once the
    // scheduler has been restored as well.
    f.word(timing_now());
    ClockScaleState scale;
    timing_scale_state(&scale);
    f.bytes(&scale, sizeof scale);
    RootCounterState timers;
    timers_save_state(&timers);
    f.bytes(&timers, sizeof timers);
    f.blob(dma_state_size(), dma_save_state);
    f.word(gpu_state_hash());
    f.blob(cdrom_state_size(), cdrom_save_state);
    f.blob(spu_state_size(), spu_save_state);
    f.blob(sio_card_state_size(), sio_card_save_state);
    f.blob(mdec_state_size(), mdec_save_state);
    return f.h;
}

// Leaves out the pending load, which is compared only after a pass was cut off.
int render_pass_nesting_balanced() { return nesting_compare(nullptr, 0, false) == 0 ? 1 : 0; }

// ---- Running a pass -----------------------------------------------------------------------

int render_pass_run(CpuContext* ctx, const RenderPassArgs* args, RenderGuestFn fn, void* user, RenderPassMode mode)
{
    // The order is: check, open the backend's target, take the checkpoint, open the sandbox, run
    // the guest function, close the target, roll back, restore the scheduler, then verify and
    // count. An early return has to undo exactly the steps already taken. The result is 1 only
    // when the picture was kept.
    RenderPassStats& s = g_rp.stats;
    RenderPassFailure& f = g_rp.scratch;
    std::memset(&f, 0, sizeof f);
    ++s.pass_attempts;
    f.attempt = s.pass_attempts;
    f.plan = g_rp.plan_sequence;
    f.guest_cycle = timing_now();
    if (args) {
        f.struct_size = args->struct_size;
        // The size is tested before the other fields are read, so a caller with a shorter
        // structure gets a refusal and not a read past its end.
        if (args->struct_size >= 16) {
            f.alpha_q16 = args->alpha_q16;
            f.rect[0] = args->x;
            f.rect[1] = args->y;
            f.rect[2] = args->w;
            f.rect[3] = args->h;
        }
    }
    const int kind = mode == k_render_pass_local_view ? 2 : mode >= 0 ? 1 : 0;
    // An in-between pass needs a position strictly between two frames, so 0 and 65536 are refused;
    // 32768 is halfway. The other modes ignore alpha, and the guest function is handed 0 for them.
    const bool args_ok = ctx && fn && args && args->struct_size >= 16 && args->w && args->h &&
                         (mode >= k_render_pass_local_view) && mode <= 1 &&
                         (mode != k_render_pass_inbetween || (args->alpha_q16 >= 1 && args->alpha_q16 <= 65535));
    if (!args_ok) {
        ++s.argument_refused;
        f.reason = "arguments";
        f.status = uint32_t(render_pass_availability(kind));
        publish_failure();
        return 0;
    }
    const int avail = render_pass_availability(kind);
    if (avail != 0) {
        ++s.status_refused;
        f.reason = "status";
        f.status = uint32_t(avail);
        publish_failure();
        return 0;
    }
    // Flushed before the clock is read for the memo test, the digest and the cycle count.
    render_pass_guest_links.shard_cycle_flush();
    const uint64_t t0 = now_ticks();
    const int planned = mode == k_render_pass_inbetween && g_rp.planned;
    int reuse = 0;
    // True for stereo passes and for in-between passes after the first of a plan. In a plan of
    // three, the first has planned set and starts afresh; the second and third may reuse if plan
    // number, clock and store count still match the memo. Local views do not ask for reuse.
    if ((mode != k_render_pass_local_view) != (planned != 0)) {
        reuse = g_rp.memo.valid && g_rp.memo.plan == g_rp.plan_sequence && g_rp.memo.cycle == timing_now() &&
                g_rp.memo.writes == bus_guest_store_count();
    }
    pass_cost_mark_begin();
    if (!gl_begin(mode, args, planned, reuse)) {
        gl_diag(&f.gl);
        ++s.begin_refused;
        f.reason = f.gl.reason ? f.gl.reason : "gl_begin";
        f.status = uint32_t(f.gl.status);
        publish_failure();
        return 0;
    }
    // Spent only once the backend has accepted the pass. If begin is refused, the next pass of the
    // plan still goes in as the first one.
    g_rp.planned = 0;
    const uint32_t leaks_before = gl_leaks();
    if (!checkpoint_take(ctx)) {
        gl_diag(&f.gl);
        ++s.checkpoint_refused;
        f.status = uint32_t(render_pass_availability(kind));
        gl_end(mode, 0, 0);
        f.reason = g_rp.checkpoint_reason ? g_rp.checkpoint_reason : "checkpoint";
        publish_failure();
        return 0;
    }
    const bool verify = render_pass_verify_enabled() != 0;
    // Taken before the scheduler is switched to the sandbox, so it describes the state that the
    // rollback and the scheduler restore must bring back.
    const uint64_t pre = verify ? render_pass_state_hash(ctx) : 0;
    const uint64_t t1 = now_ticks();
    g_rp.running = 1;
    g_rp.device_read = 0;
    const uint64_t c0 = timing_now();
    if (mode >= 0) {
        g_rp.eye_cycles[mode] = c0;
        g_rp.eye_hashes[mode] = pre;
    }
    // The sandbox cannot open while the mod runtime runs the guest to a cycle: without it the
    // guest's device stores would be real, so the pass is refused like a failed checkpoint.
    if (!timing_save_scheduler(&g_cp.scheduler, render_pass_watchdog_arm(), watchdog_fired)) {
        // Lowered before the availability query below, which would otherwise answer 6 because of
        // this very pass.
        g_rp.running = 0;
        rollback(ctx);
        gl_diag(&f.gl);
        ++s.checkpoint_refused;
        f.status = uint32_t(render_pass_availability(kind));
        gl_end(mode, 0, 0);
        f.reason = "checkpoint";
        publish_failure();
        return 0;
    }
    if (mode == k_render_pass_local_view) {
        g_rp.local_view_active = 1;
        ws_set_render_pass_gate(true);
    }
    // Locals changed between setjmp and longjmp live in the state record, not in registers.
    static volatile int r;
    // A volatile object keeps its value across the jump. Being static, it is shared by all calls,
    // which works because passes do not nest.
    r = 0;
    if (setjmp(g_rp.abort_jump) == 0) {
        g_rp.log_ctx = ctx;
        g_rp.executing = 1;
        // Control comes back either by a normal return or through the else branch below. A return
        // of 0 means that the guest function itself asks for the picture to be discarded.
        r = fn(ctx, user, mode == k_render_pass_inbetween ? args->alpha_q16 : 0);
        g_rp.executing = 0;
        if (r == 0) ++s.discarded;
        if (verify && !render_pass_nesting_balanced()) {
            ++s.verify_mismatch;
            std::fprintf(stderr, "korvinale: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
            // An eye image is given up on an imbalance; an in-between picture is only counted and
            // logged, and the rollback repairs the nesting.
            if (mode >= 0) r = 0;
        }
    } else {
        g_rp.executing = 0;
        // The interrupted code had no chance to do this itself. It comes before the comparison and
        // before the cycle count is read.
        render_pass_guest_links.shard_cycle_flush();
        if (nesting_compare(s.last_abort_detail, sizeof s.last_abort_detail, true) != 0) ++s.nesting_repairs;
        r = 0;
    }
    // Has to be read before the scheduler is restored, as has the eye's view offset on the next
    // line before the rollback replaces it.
    s.guest_cycles_last = timing_now() - c0;
    if (mode >= 0) gte_get_view_offset(&g_rp.eye_tags[mode]);
    const uint64_t t2 = now_ticks();
    g_rp.log_ctx = nullptr;

    const uint32_t leaks_after = gl_leaks();
    int result = 0;
    // A write outside the pass rectangle outweighs everything else: the picture is dropped even if
    // the guest function succeeded.
    if (leaks_after != leaks_before) {
        s.vram_leaks += leaks_after - leaks_before;
        gl_end(mode, 0, 0);
    } else if (g_rp.device_read || r == 0) {
        gl_end(mode, 0, 0);
    } else {
        result = gl_end(mode, args->alpha_q16, 1) != 0 ? 1 : 0;
    }
    // Noted only when the guest part went well and the backend failed to keep the image, so that
    // other causes are not reported as a capture failure.
    if (mode >= 0 && r != 0 && !result && leaks_after == leaks_before && !g_rp.device_read)
        stereo_note_failure("eye_capture");

    const uint64_t t3 = now_ticks();
    if (mode == k_render_pass_local_view) {
        g_rp.local_view_active = 0;
        ws_set_render_pass_gate(false);
    }
    rollback(ctx);
    // After this the clock reads as it did before the pass, which is what the memo below records
    // and the verification digest expects.
    timing_restore_scheduler(&g_cp.scheduler);
    g_rp.running = 0;
    // Only a local view that was kept makes the memo invalid; after any other pass the next one
    // may try to reuse.
    g_rp.memo.valid = result == 0 || mode != k_render_pass_local_view;
    g_rp.memo.plan = g_rp.plan_sequence;
    g_rp.memo.cycle = timing_now();
    g_rp.memo.writes = bus_guest_store_count();
    const uint64_t t4 = now_ticks();
    smooth(&s.avg_begin_ms, ticks_to_ms(t1 - t0));
    smooth(&s.avg_guest_ms, ticks_to_ms(t2 - t1));
    smooth(&s.avg_end_ms, ticks_to_ms(t3 - t2));
    smooth(&s.avg_restore_ms, ticks_to_ms(t4 - t3));

    if (verify) {
        const uint64_t post = render_pass_state_hash(ctx);
        ++s.verify_checks;
        // A backend without a VRAM check counts as matching, so the verdict then rests on the
        // state digest.
        const int vram_ok = g_rp.backend && g_rp.backend->pass_verify_vram ? g_rp.backend->pass_verify_vram() : 1;
        if (post != pre || !vram_ok) {
            ++s.verify_mismatch;
            if (mode >= 0) {
                result = 0;
                stereo_note_failure("restore_verify");
            }
            if (g_rp.mismatch_logs < 8) {
                ++g_rp.mismatch_logs;
                std::fprintf(stderr, "korvinale: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                             static_cast<unsigned long long>(pre), static_cast<unsigned long long>(post));
            }
        }
    }
    // Includes the verification work, so whole-pass times are higher than the sum of the four
    // phases while verification is on.
    const uint64_t end = now_ticks();
    s.last_pass_ms = ticks_to_ms(end - t0);
    smooth(&s.avg_pass_ms, s.last_pass_ms);
    if (mode == k_render_pass_inbetween) pass_note_cost(end - t0);
    // A kept local view has its own counter and leaves here, so it does not count as an ordinary
    // pass. A failed one goes on to the fault accounting below.
    if (mode == k_render_pass_local_view && result == 1) {
        ++s.local_views;
        render_pass_guest_links.netplay_note_render_pass();
        s.watchdog_flag = 0;
        return 1;
    }
    // One cause is reported per pass, in this order. A pass that the guest function merely
    // discarded matches none of them and is not counted as a fault.
    if (result == 1) {
        ++s.passes;
    } else if (leaks_after != leaks_before) {
        log_fault("VRAM write outside the pass rect");
    } else if (s.watchdog_flag) {
        log_fault("guest-cycle watchdog");
    } else if (g_rp.device_read) {
        log_fault("read from an uncheckpointed device");
    }
    s.watchdog_flag = 0;
    // Comes last, when the guest state is back and running is cleared.
    if (mode == k_render_pass_inbetween) pass_service_presents();
    return result;
}

int render_pass_run_inbetween(CpuContext* ctx, const RenderPassArgs* args, RenderGuestFn fn, void* user)
{
    return render_pass_run(ctx, args, fn, user, k_render_pass_inbetween);
}

int render_pass_run_local_view(CpuContext* ctx, const RenderPassArgs* rect, RenderGuestFn fn, void* user)
{
    RenderPassStats& s = g_rp.stats;
    ++s.local_attempts;
    // The rectangle must lie within 1024 x 512. The sums are widened first and the end may touch
    // the edge: x 960 with w 64 is accepted, w 65 is not.
    if (!rect || rect->struct_size <= 15 || uint32_t(rect->x) + rect->w > 1024 || uint32_t(rect->y) + rect->h > 512) {
        std::memset(&g_rp.scratch, 0, sizeof g_rp.scratch);
        g_rp.scratch.reason = "arguments";
        g_rp.scratch.status = uint32_t(render_pass_availability(2));
        ++s.argument_refused;
        publish_failure();
        return 0;
    }
    // Works on a copy so that the caller's structure keeps its size and alpha.
    RenderPassArgs copy = *rect;
    copy.struct_size = 16;
    copy.alpha_q16 = 0;
    return render_pass_run(ctx, &copy, fn, user, k_render_pass_local_view);
}

uint32_t render_pass_plan(uint32_t span_frames, uint32_t offset_frames, uint32_t* alphas_out, uint32_t capacity)
{
    // Cleared before the checks, so a refused plan cannot leave an older one's mark on the next
    // pass.
    g_rp.planned = 0;
    if (offset_frames > 8 || span_frames == 0 || span_frames > 8 || !alphas_out || capacity == 0 ||
        render_pass_availability(0) != 0)
        return 0;
    uint32_t wanted = 0;
    const uint32_t n = pass_plan(span_frames, offset_frames, alphas_out, capacity, &wanted);
    RenderPassStats& s = g_rp.stats;
    // Counted even when no pass results, which makes the gap between wanted and planned visible.
    // It is a refusal only if something was wanted.
    s.wanted += wanted;
    if (n == 0) {
        if (wanted > 0) ++s.refused;
        return 0;
    }
    ++s.plans;
    s.planned += n;
    ++g_rp.plan_sequence;
    g_rp.planned = 1;
    g_rp.planned_span = span_frames;
    return n;
}

uint32_t render_pass_run_planned(CpuContext* ctx, const RenderPassSeries* series, RenderGuestFn fn, void* user)
{
    const int avail = render_pass_availability(0);
    const int usable = avail != 2 && avail != 3;
    // The mod side is told only when usability changes, and before the arguments are checked.
    // Codes 2 and 3 count as unusable; passing obstacles such as fast forward do not switch the
    // blend.
    if (usable != g_rp.usable_memo) {
        g_rp.usable_memo = usable;
        present_mod_links.interpolation_blend(usable ? 2 : 1);
    }
    if (!ctx || !series || !fn || series->size < 20 || series->span_frames == 0 || series->w == 0 || series->h == 0)
        return 0;
    uint32_t phases[16];
    const uint32_t n = render_pass_plan(series->span_frames, series->offset_frames, phases, 16);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        RenderPassArgs a = {16, phases[i], series->x, series->y, series->w, series->h};
        // Each run returns 0 or 1, so the sum is the number of pictures kept. A failed pass does
        // not stop the rest of the series.
        kept += uint32_t(render_pass_run_inbetween(ctx, &a, fn, user));
    }
    return kept;
}

int render_pass_configure_blend(const char* package, const char* feature, const char* option, int flip_shown)
{
    char text[17] = {};
    uint32_t rate = 0;
    if (g_option_reader && package && feature && option && g_option_reader(package, feature, option, text, sizeof text) &&
        std::strcmp(text, "display") != 0) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 10);
        // The first character must be a digit because strtoul itself accepts leading spaces and
        // signs. "120" gives 120; "display", "120Hz" and "-1" all leave the rate at 0.
        if (text[0] >= '0' && text[0] <= '9' && end && *end == 0 && v <= 0xFFFFFFFFul) rate = uint32_t(v);
    }
    // Makes the next render_pass_run_planned announce the blend again, whatever it announced
    // before.
    g_rp.usable_memo = -1;
    // Stops at the first step that is refused; the steps before it stay in effect.
    if (!present_mod_links.interpolation_source(1)) return 0;
    if (!render_pass_set_flip_shown(uint32_t(flip_shown))) return 0;
    if (!present_mod_links.interpolation_blend(2)) return 0;
    return present_mod_links.interpolated_rate(rate) ? 1 : 0;
}

// ---- Small entry points -------------------------------------------------------------------

int render_pass_local_view_active() { return g_rp.local_view_active; }
int render_pass_running() { return g_rp.running; }

int render_pass_set_flip_shown(uint32_t v)
{
    if (v > 1) return 0;
    // Without a backend hook a valid value is still answered with 1, so the result says that the
    // argument was accepted, not that it was applied.
    if (g_rp.backend && g_rp.backend->pass_set_flip_shown) g_rp.backend->pass_set_flip_shown(v == 1);
    return 1;
}

int render_pass_set_stereo_presentation(uint32_t mode)
{
    if (mode > 1) return 0;
    if (g_rp.backend && g_rp.backend->stereo_set_presentation) g_rp.backend->stereo_set_presentation(mode);
    return 1;
}

int render_pass_set_pass_tag(int32_t x, int32_t y, int32_t z)
{
    if (!render_pass_active()) return 0;
    // Stored as the view offset. For a stereo pass render_pass_run reads it back as that eye's tag
    // before the rollback removes it.
    const ViewOffset o = {x, y, z};
    gte_set_view_offset(&o);
    return 1;
}

int render_pass_set_eye_view(const GteEyeView* v)
{
    // All checks come before the override is built, so a refused view leaves the current one in
    // place. An accepted one lasts until the rollback of this pass.
    if (!render_pass_active() || !v || v->size < 76) return 0;
    for (int32_t e : v->rotation)
        if (e < -4096 || e > 4096) return 0;
    for (int32_t e : v->translation)
        if (e < -65536 || e > 65536) return 0;
    if (v->projection > 1 || v->reserved > 0xFFFF) return 0;
    // The scales matter only with the projection override on; otherwise they are not checked here.
    if (v->projection && (v->scale_x <= 0 || v->scale_y <= 0)) return 0;
    ViewOverride o = {};
    o.enabled = 1;
    o.m11 = v->rotation[0];
    o.m12 = v->rotation[1];
    o.m13 = v->rotation[2];
    o.m21 = v->rotation[3];
    o.m22 = v->rotation[4];
    o.m23 = v->rotation[5];
    o.m31 = v->rotation[6];
    o.m32 = v->rotation[7];
    o.m33 = v->rotation[8];
    o.ox = v->translation[0];
    o.oy = v->translation[1];
    o.oz = v->translation[2];
    o.projection_override = int32_t(v->projection);
    // The field called reserved is in use: it is carried through as the divisor.
    o.divisor = int32_t(v->reserved);
    o.focal_x = v->scale_x;
    o.focal_y = v->scale_y;
    o.offset_x = v->offset_x;
    o.offset_y = v->offset_y;
    gte_set_view_override(&o);
    return 1;
}

int render_pass_run_span(CpuContext* ctx, uint32_t start, uint32_t stop)
{
    if (!render_pass_active() || !ctx) return 0;
    // A long jump out of the range skips both counters, so a run cut off by the watchdog or a
    // refused device read is neither a span nor a span failure.
    if (dispatch_run_range(ctx, start, stop, 1000000)) {
        ++g_rp.stats.spans;
        return 1;
    }
    ++g_rp.stats.span_failures;
    return 0;
}

void render_pass_eye_records(uint64_t cycles[2], uint64_t hashes[2], int32_t views[6])
{
    for (int e = 0; e < 2; ++e) {
        cycles[e] = g_rp.eye_cycles[e];
        hashes[e] = g_rp.eye_hashes[e];
        // Three values per eye: eye 0 fills views 0 to 2 and eye 1 fills 3 to 5.
        views[e * 3] = g_rp.eye_tags[e].x;
        views[e * 3 + 1] = g_rp.eye_tags[e].y;
        views[e * 3 + 2] = g_rp.eye_tags[e].z;
    }
}

int render_pass_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t eye_views[6])
{
    const RenderPassBackend* b = g_rp.backend;
    return b && b->stereo_publish ? b->stereo_publish(pair_id, guest_cycle, eye_views) : 0;
}

uint64_t render_pass_plan_sequence() { return g_rp.plan_sequence; }
// Makes the memo stale without a new plan, so the next pass does not reuse the backend's begin
// work.
void render_pass_advance_plan_sequence() { ++g_rp.plan_sequence; }

void render_pass_reset()
{
    g_rp.allow_netplay = 0;
    // Clears the disabled flag and the fault counts too, so passes shut off by the fault limit can
    // run again. The plan number and the eye records are kept.
    std::memset(&g_rp.stats, 0, sizeof g_rp.stats);
    bus_render_pass_refusals_reset();
    g_rp.planned = 0;
    g_rp.device_read = 0;
    g_rp.memo = Memo{};
    std::memset(&g_rp.scratch, 0, sizeof g_rp.scratch);
    g_rp.usable_memo = -1;
    stereo_capture_reset();
    if (g_rp.backend && g_rp.backend->stereo_reset) g_rp.backend->stereo_reset();
    if (g_rp.backend && g_rp.backend->pass_set_flip_shown) g_rp.backend->pass_set_flip_shown(0);
}

void render_pass_stats_copy(RenderPassStats* out)
{
    if (!out) return;
    *out = g_rp.stats;
    // The drop counts are kept by the bus and not in g_rp.stats, so they replace whatever the
    // copied structure held.
    for (int i = 0; i < 6; ++i) out->dropped[i] = bus_render_pass_refusals(i);
}
