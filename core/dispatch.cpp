// The guest dispatcher: dispatch_address with its interpreter loop and hand-back rules,
// the event checks that interpretation runs, range runs for render passes, the precise
// slice of translated code's block heads and the mixed-owner guard.
#include "core/dispatch.h"
#include "core/slice_diag.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/cpu_gates.h"
#include "core/dbg_watch.h"
#include "core/exec_bitmaps.h"
#include "core/frame_count.h"
#include "core/game_addresses.h"
#include "core/host_links.h"
#include "core/interp.h"
#include "core/gen_cycles.h"
#include "core/irq.h"
#include "core/lockstep.h"
#include "core/gen_tables.h"
#include "core/irq_delivery.h"
#include "core/mod_links.h"
#include "core/overlay_links.h"
#include "core/probe.h"
#include "core/thread.h"
#include "core/timing.h"
#include "diag/crash.h"
#include "diag/safe_point.h"
#include "diag/trace.h"
#include "platform/env.h"
#include "platform/fiber.h"
#include "platform/memory.h"

// ---- Module state (emulation thread; atomics are read by the watchdog and debug server) --

uint32_t guest_run_depth;
uint32_t guest_unwind_pending;

static std::atomic<uint32_t> s_interp_active;
static std::atomic<uint32_t> s_phase;

static uint32_t s_range_start, s_range_end;  // physical [start, end); both 0 = none
static DispatchRangeOutcome s_range_outcome;

static EnvNumber s_env_recursion = {"PSX_RECURSION_LIMIT", ENV_DECIMAL, 256, 32, 0xFFFFFFFFll};
static EnvSwitch s_env_slice = {"PSX_PRECISE_SLICE", ENV_ON_WHEN_ONE};
static EnvSwitch s_env_always = {"PSX_PRECISE_ALWAYS", ENV_ON_WHEN_ONE};
static EnvNumber s_env_margin = {"PSX_PRECISE_MARGIN", ENV_DECIMAL, 0, 0, 0xFFFFFFFFll};
static EnvSwitch s_env_mixed = {"PSX_MIXED_OWNER", ENV_ON_UNLESS_ZERO};
static EnvNumber s_env_mixed_kb = {"PSX_MIXED_STACK_KB", ENV_DECIMAL, 700, 64, 0x400000ll};
static EnvSwitch s_env_poll = {"PSX_DIRTY_ENTRY_POLL", ENV_ON_UNLESS_ZERO};
static EnvSwitch s_env_fp_log = {"PSX_OVERLAY_FP_LOG", ENV_ON_WHEN_SET};
static bool s_recursion_tripped;
static void (*s_halt)(const char* reason) = fatal_halt;  // tests put a recorder here
static bool s_slice_on;  // PSX_PRECISE_SLICE, read by slice_config

static uint32_t s_last_mismatch_pc;
static uint64_t s_last_check_count;  // g_interp_instructions at the last event check
static uint32_t s_site_pc, s_site_kind;
static uint32_t s_last_check_site[2];  // {PC, kind} of the last event check run here
static uint32_t s_dispatch_count;    // dispatches, for the every-64th poll

DispatchCounters g_dispatch_counters;
static DispatchAbortRecord s_abort_record;
static uint32_t s_first_no_next[4];  // {A, r31, in handler, event-check site PC}
static bool s_have_first_no_next;

// Entry profile: open addressing, two entries per probe step.
constexpr uint32_t k_profile_entries = 262144;
static DispatchProfileEntry s_profile[k_profile_entries];



// Precise slice.
static bool s_in_slice;
struct SliceRecord {
    uint32_t entry_pc, entry_insn, exit_pc, exit_reason;
    uint32_t steps;
    bool dispatchable_at_exit, modified_entry, modified_exit, region_entry, region_exit, irq_at_entry;
};
static SliceRecord s_slice;

// Memory of the running dispatch (refreshed at every entry).
static const uint8_t* s_ram;
static uint32_t s_ram_mask;

// ---- Helpers --------------------------------------------------------------------------------

static inline bool range_active() { return s_range_start != 0 || s_range_end != 0; }
bool dispatch_range_contains(uint32_t physical) {
    return range_active() && physical >= s_range_start && physical < s_range_end;
}
static inline bool unwinding() { return guest_unwind_pending != 0; }
static inline bool moved(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFF) != 0; }
static uint64_t since_last_check() { return g_interp_instructions.load(std::memory_order_relaxed) - s_last_check_count; }

static void refresh_memory() {
    s_ram = bus_ram_view.base;
    s_ram_mask = bus_ram_view.mask;
}
static uint32_t ram_size() { return bus_ram_view.base ? bus_ram_view.size : 0; }

// The translated image: its code region floor (overlay code lies above it) and low address.
static uint32_t region_floor() { return gen_tree()->region_low + gen_tree()->region_span; }
static uint32_t image_low() { return gen_tree()->region_low; }
static bool entry_pristine(uint32_t a) { return gen_game_entry_pristine(a) != 0; }
static bool entry_exists(uint32_t a) { return gen_game_entry_exists(a) != 0; }
static bool in_code_region(uint32_t a) { return gen_game_in_code_region(a) != 0; }

// Whether pc starts an entry of the active BIOS backend's kernel entry table (sorted by key).
static bool kernel_entry_start(uint32_t pc) {
    uint32_t n = 0;
    const KernelEntry* e = bios_active_kernel_entries(&n);
    uint32_t lo = 0, hi = n, key = pc & 0x1FFFFFFF;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if ((e[mid].key & 0x1FFFFFFF) < key) lo = mid + 1;
        else hi = mid;
    }
    return lo < n && (e[lo].key & 0x1FFFFFFF) == key;
}

// Runs the event check at pc with the given site; the previous site is restored afterwards.
static void run_event_check(CpuContext* ctx, uint32_t pc, uint32_t kind) {
    uint32_t prev_pc = s_site_pc, prev_kind = s_site_kind;
    s_site_pc = pc;
    s_site_kind = kind;
    s_last_check_site[0] = pc;
    s_last_check_site[1] = kind;
    s_last_check_count = g_interp_instructions.load(std::memory_order_relaxed);
    irq_check(ctx);
    s_site_pc = prev_pc;
    s_site_kind = prev_kind;
}

void dispatch_run_event_check(CpuContext* ctx, uint32_t pc, uint32_t site_kind) { run_event_check(ctx, pc, site_kind); }

// The event check at pc decided inline while the interrupt delivery's quiet memo holds
// (core/irq.h): the cycle batch reaches the counter as the check itself would flush it, then,
// when nothing became pending, the check is counted as translated code counts it. The
// outcome equals run_event_check's; false when the full check must run.
static inline bool quiet_event_check(CpuContext* ctx, uint32_t pc, uint32_t kind) {
    IrqQuietMemo& m = irq_quiet_memo;
    TimingCore& t = g_timing;
    if (m.left == 0 || t.ext_acc != nullptr || (t.replay_active | t.conservative) != 0) return false;
    if (t.batch != 0) {
        const uint32_t b = t.batch;
        t.batch = 0;
        t.batch_limit = 0;
        gen_apply_cycles(b);
    }
    if (m.left == 0 || (irq_istat & irq_imask & k_irq_lines_mask) != 0 ||
        (ctx->cop0[k_cop0_sr] & ctx->cop0[k_cop0_cause] & 0x300u) != 0)
        return false;
    m.left--;
    m.taken++;
    s_last_check_site[0] = pc;
    s_last_check_site[1] = kind;
    s_last_check_count = g_interp_instructions.load(std::memory_order_relaxed);
    return true;
}

void dispatch_event_site(uint32_t* pc, uint32_t* kind) {
    *pc = s_site_pc;
    *kind = s_site_kind;
}
void dispatch_last_event_check(uint32_t* pc, uint32_t* kind) {
    *pc = s_last_check_site[0];
    *kind = s_last_check_site[1];
}
void dispatch_rebase_check_count() { s_last_check_count = g_interp_instructions.load(std::memory_order_relaxed); }

void dispatch_site_pc_set(uint32_t pc) { s_site_pc = pc; }

// Calls per host frame of the game's two watched addresses (game.toml frame_watch): the
// dispatcher's and the mixed-owner guard's, kept by the diagnostics for the reports.
static void count_frame(int which) { trace_dispatch_count_call(which, host_frame_count, timing_now()); }

// Only the emulation thread writes the phase and the interpreter flag (other threads sample
// them), so a plain load and store stand in for an exchange: the GPU sets the phase twice for
// every GP0 word and every dispatch sets both, and a locked exchange there was a visible share
// of a frame.
static uint32_t swap_owned(std::atomic<uint32_t>& flag, uint32_t value)
{
    const uint32_t old = flag.load(std::memory_order_relaxed);
    flag.store(value, std::memory_order_relaxed);
    return old;
}

uint32_t exec_interp_active() { return s_interp_active.load(std::memory_order_relaxed); }
uint32_t exec_interp_active_set(uint32_t value) { return swap_owned(s_interp_active, value); }
uint32_t exec_phase() { return s_phase.load(std::memory_order_relaxed); }
uint32_t exec_phase_set(uint32_t phase) { return swap_owned(s_phase, phase); }

void dispatch_set_halt_hook(void (*hook)(const char* reason)) { s_halt = hook ? hook : fatal_halt; }

uint32_t dispatch_recursion_limit() { return uint32_t(platform_env_number(s_env_recursion)); }

// ---- Code words -----------------------------------------------------------------------------

static inline uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool dispatch_fetch_code_word(uint32_t address, uint32_t* word) {
    uint32_t phys = address & 0x1FFFFFFC;
    const uint8_t* base = nullptr;
    uint32_t off = 0;
    if (phys < 0x800000) {
        base = bus_ram_view.base;
        off = phys & bus_ram_view.mask;
    } else if (phys >= 0x1F800000 && phys < 0x1F800400) {
        base = bus_scratchpad_base();
        off = phys - 0x1F800000;
    } else if (phys >= 0x1FC00000 && phys < 0x1FC80000) {
        base = bus_scratchpad_base();
        if (base) base += k_bus_scratchpad_size;  // the ROM image follows the scratchpad
        off = phys - 0x1FC00000;
    }
    if (!base) {
        *word = 0;
        return false;
    }
    *word = le32(base + off);
    return true;
}

uint32_t dispatch_read_code_word(uint32_t address) {
    uint32_t w;
    dispatch_fetch_code_word(address, &w);
    return w;
}

// The dispatcher loop's fetch: RAM through the cached pointer, the rest through the
// bounds-checked reader.
static inline bool fetch(uint32_t pc, uint32_t* word) {
    uint32_t phys = pc & 0x1FFFFFFC;
    if (phys < 0x800000 && s_ram) {
        *word = le32(s_ram + (phys & s_ram_mask));
        return true;
    }
    return dispatch_fetch_code_word(pc, word);
}

// ---- Entry profile and bitmaps ----------------------------------------------------------------

static DispatchProfileEntry* profile_slot(uint32_t a, uint32_t phys, bool insert) {
    uint32_t index = (a * 227761u) & (k_profile_entries - 1);
    for (uint32_t step = 0; step < 64; step++) {
        for (uint32_t k = 0; k < 2; k++) {
            DispatchProfileEntry& e = s_profile[(index + k) & (k_profile_entries - 1)];
            if (e.pc == phys) return &e;
            if (e.pc == 0) {
                if (!insert) return nullptr;
                e.pc = phys;
                return &e;
            }
        }
        index = (index + 2) & (k_profile_entries - 1);
    }
    return nullptr;
}

const DispatchProfileEntry* dispatch_profile_find(uint32_t physical) {
    if (physical == 0) return nullptr;
    // The slot sequence depends on the dispatched address; try the three segment forms.
    const uint32_t forms[4] = {physical, physical | 0x80000000u, physical | 0xA0000000u, physical};
    for (uint32_t a : forms) {
        if (const DispatchProfileEntry* e = profile_slot(a, physical, false)) return e;
    }
    return nullptr;
}

const DispatchProfileEntry* dispatch_profile_table(uint32_t* count) {
    if (count) *count = k_profile_entries;
    return s_profile;
}

static void mark_dispatched(uint32_t a, uint32_t phys) {
    if (phys >= 0x800000) return;
    uint32_t bit = 1u << ((a >> 2) & 31);
    dispatch_exec_word_bits[phys >> 7] |= bit;
    int seg = a < 0x20000000u ? k_exec_seg_kuseg
              : (a >= 0x80000000u && a < 0xA0000000u) ? k_exec_seg_kseg0
              : (a >= 0xA0000000u && a < 0xC0000000u) ? k_exec_seg_kseg1
                                                        : -1;
    if (seg >= 0) dispatch_exec_segment_bits[seg][phys >> 7] |= bit;
}

// ---- Event check at an interpreted PC -------------------------------------------------------

bool dispatch_check_irq(CpuContext* ctx, uint32_t pc, uint32_t site_kind) {
    ctx->pc = pc;
    if (!irq_checked_here(pc)) run_event_check(ctx, pc, site_kind);
    if (unwinding()) return true;
    if (ctx->pc == 0) {
        ctx->pc = pc;
        g_dispatch_counters.pc_fixups.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (moved(ctx->pc, pc)) return true;
    ctx->pc = pc;
    return false;
}

// ---- Translated code nested in the dispatcher -------------------------------------------------

int dispatch_mixed_depth = 0;

// Runs the translated game function at a (function lockstep arming and completion, the
// compiled-run depth, phase 3); true when it ran.
static bool run_translated(CpuContext* ctx, uint32_t a) {
    bool armed = lockstep_func_arm(ctx, a);
    g_dispatch_counters.compiled_depth.fetch_add(1, std::memory_order_relaxed);
    ++dispatch_mixed_depth;
    uint32_t phase = exec_phase_set(3);
    bool ran = gen_game_run_at(ctx, a) != 0;
    exec_phase_set(phase);
    if (dispatch_mixed_depth > 0) --dispatch_mixed_depth;
    g_dispatch_counters.compiled_depth.fetch_sub(1, std::memory_order_relaxed);
    if (armed) lockstep_func_complete(ctx, a, ran);
    return ran;
}

bool dispatch_mixed_owner_guard(CpuContext* ctx, uint32_t target) {
    if (target == game_addresses->frame_watch[1] && target != 0) count_frame(k_dispatch_counter_reentry_interp_8001A954);
    if (!entry_pristine(target)) return false;
    if (platform_env_switch(s_env_mixed)) {
        uintptr_t low = 0, high = 0;
        char probe;
        uintptr_t here = reinterpret_cast<uintptr_t>(&probe);
        uintptr_t used = 0;
        if (platform_current_stack_bounds(&low, &high) && high > here) used = high - here;
        uint64_t limit = uint64_t(platform_env_number(s_env_mixed_kb)) * 1024;
        if (used > limit) {
            ctx->pc = target;
            guest_unwind_pending = 1;
            return true;
        }
    }
    return run_translated(ctx, target);
}

// ---- dispatch_address ----------------------------------------------------------------------------

struct DispatchFrame {
    uint32_t saved_active, saved_phase;
    DispatchProfileEntry* entry;
    uint32_t a;
    bool fp_pending;         // append an interpreted fingerprint record when the dispatch ends
    OverlayFpRegs fp_before;
};

// The common end of a dispatch that ran something: the PC field holds the next PC.
static bool finish(CpuContext* ctx, DispatchFrame& f, uint64_t steps) {
    if (f.entry) f.entry->instructions += steps;
    g_dispatch_counters.interp_insns.fetch_add(steps, std::memory_order_relaxed);
    load_delay_apply(ctx->gpr);
    if (f.fp_pending) core_overlay_links.fp_record(f.a, &f.fp_before, ctx, 0);
    if (ctx->pc == 0) {
        g_dispatch_counters.no_next_pc.fetch_add(1, std::memory_order_relaxed);
        if (!s_have_first_no_next) {
            s_have_first_no_next = true;
            s_first_no_next[0] = f.a;
            s_first_no_next[1] = ctx->gpr[31];
            s_first_no_next[2] = irq_in_handler();
            s_first_no_next[3] = s_site_pc;
        }
    }
    if (since_last_check() > 4095) {
        uint32_t pc = ctx->pc;
        run_event_check(ctx, pc, k_site_long_dispatch);
        if (ctx->pc == 0) ctx->pc = pc;
    }
    s_interp_active.store(f.saved_active, std::memory_order_relaxed);
    s_phase.store(f.saved_phase, std::memory_order_relaxed);
    return true;
}

static bool refuse_dispatch(DispatchFrame& f) {
    s_interp_active.store(f.saved_active, std::memory_order_relaxed);
    s_phase.store(f.saved_phase, std::memory_order_relaxed);
    return false;
}

// Whether an address outside the translated code and the interpreted pages may run here;
// a plausible word in RAM turns its page into interpreted code.
static bool may_interpret(uint32_t a, uint32_t p) {
    if (bus_must_interpret(p) || in_code_region(a) || dispatch_range_contains(p)) return true;
    uint32_t m = p < 0x800000 ? (p & s_ram_mask) : p;
    uint32_t floor = region_floor();
    if (!s_ram || m >= ram_size()) return false;
    if (m < floor && (m < 0x10000 || m >= image_low())) return false;
    uint32_t w = le32(s_ram + (m & ~3u));
    if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu || !interp_is_plausible_insn(w)) return false;
    bus_note_ram_write(m, 4);
    return true;
}

// ---- Bare pages ------------------------------------------------------------------------------

// A RAM page wholly inside the translated code region, outside the shell window, that holds
// no translated entry: nothing there can be handed to translated code, so interpreted code
// runs through it, and follows branches within and into it, without the dispatcher's
// per-instruction lookups. The answer for the last page asked is kept (with the tree and RAM
// size it was found for).
static struct {
    const GenCodeTree* tree;
    uint32_t ram_size;
    uint32_t page;
    bool bare;
} s_bare = {nullptr, 0, 0xFFFFFFFFu, false};

static bool page_without_entries(const GenCodeTree* t, uint32_t low) {
    const uint64_t base = t->game_index_base;
    const uint64_t end = base + uint64_t(t->game_index_count) * 4;
    if (t->game_index_count == 0 || low + 0x1000ull <= base || low >= end) return true;
    for (uint64_t a = low < base ? base : low; a < low + 0x1000ull && a < end; a += 4) {
        if (t->game_index[(a - base) / 4] != 0) return false;
    }
    return true;
}

static bool find_bare(const GenCodeTree* t, uint32_t page) {
    const uint32_t low = page << 12;
    if (page >= 0x800 || low < 0x10000 || uint64_t(low) + 0x1000 > ram_size()) return false;
    if (low - t->region_low >= t->region_span || low + 0x800 - t->region_low >= t->region_span) return false;
    if (t->shell_size != 0 && low < t->shell_ram_start + t->shell_size && low + 0x1000 > t->shell_ram_start)
        return false;
    return page_without_entries(t, low);
}

// page: physical address >> 12.
static bool bare_page(uint32_t page) {
    const GenCodeTree* t = gen_tree();
    if (page != s_bare.page || t != s_bare.tree || ram_size() != s_bare.ram_size) {
        s_bare.tree = t;
        s_bare.ram_size = ram_size();
        s_bare.page = page;
        s_bare.bare = find_bare(t, page);
    }
    return s_bare.bare;
}

// Whether this dispatch may follow code into bare pages: not in a range run (its bounds
// decide where code runs), not while the boot probe waits for its entry, not under the
// fingerprint log (it records dispatch entries).
static bool bare_pages_allowed() {
    return !range_active() && !probe_boot_armed() && !platform_env_switch(s_env_fp_log);
}

// Dispatch entries that the frame counters watch.
static bool counted_entry(uint32_t a) { return a == 0x80046264u || a == 0x8001A954u; }

// A dispatch of the debug server's watched PC (compared physically): counted, and the
// configured hit sets the freeze flag.
static void count_watched_pc(uint32_t a) {
    DbgWatchDispatchPc& w = dbg_watch_dispatch_pc;
    uint32_t pc = w.pc.load(std::memory_order_relaxed);
    if (pc == 0 || ((pc ^ a) & 0x1FFFFFFF) != 0) return;
    uint32_t hits = w.hits.fetch_add(1, std::memory_order_relaxed) + 1;
    if (hits == w.hit.load(std::memory_order_relaxed)) w.freeze.store(1, std::memory_order_relaxed);
}

// Native overlay code for a: under the fingerprint log, for kernel code, code above the
// region floor or code that must be interpreted, the registers before are kept and a record
// is appended for the native run, or (fp_pending) when the interpreted dispatch ends.
// With the log on, other code is not offered to the native runtime.
static bool try_native(CpuContext* ctx, DispatchFrame& f, uint32_t a, uint32_t p) {
    if (!platform_env_switch(s_env_fp_log)) return core_overlay_links.try_native(ctx, a);
    if ((p < 0x10000 || p >= region_floor() || bus_must_interpret(p)) && core_overlay_links.has_entry(a)) {
        core_overlay_links.fp_snapshot_regs(&f.fp_before, ctx);
        count_watched_pc(a);
        if (core_overlay_links.try_native(ctx, a)) {
            core_overlay_links.fp_record(a, &f.fp_before, ctx, 1);
            return true;
        }
        f.fp_pending = true;
    }
    return false;
}

static const char k_recursion_message[] =
    "dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block cycle for the "
    "recursing PC)";

// ---- dispatch_address: the entry rules -------------------------------------------------------

// Nested run loops below this depth never get near the end of a stack (each takes a few KiB),
// so the stack is only measured from here on.
constexpr uint32_t k_stack_check_depth = 4;

// Whether the stack running now has less room left than a nested run loop and the halt's own
// reporting need: a quarter of the stack, at most 256 KiB. False when the bounds are unknown.
static bool stack_nearly_full() {
    uintptr_t low = 0, high = 0;
    char probe;
    const uintptr_t here = reinterpret_cast<uintptr_t>(&probe);
    if (!platform_current_stack_bounds(&low, &high) || here <= low || here > high) return false;
    const uintptr_t quarter = (high - low) / 4;
    const uintptr_t reserve = quarter < (uintptr_t(256) << 10) ? quarter : uintptr_t(256) << 10;
    return here - low < reserve;
}

// The recursion limit holds only as far as the stack does: a limit larger than the stack can
// hold is clamped to the depth at which the stack nears its end, so that a runaway self-call
// still ends in the guard's clean halt and never in a host stack overflow.
static void guard_recursion() {
    if (s_recursion_tripped || guest_run_depth < k_stack_check_depth) return;
    const bool over_limit = guest_run_depth > dispatch_recursion_limit();
    if (!over_limit && !stack_nearly_full()) return;
    s_recursion_tripped = true;
    if (!over_limit)
        std::fprintf(stderr,
                     "korvinale: recursion limit %u is more than the host stack holds; the guard stops at depth %u\n",
                     dispatch_recursion_limit(), guest_run_depth);
    s_halt(k_recursion_message);
}

// The boot probe and the frame counters see every dispatched address.
static void watch_entry(CpuContext* ctx, uint32_t a) {
    probe_check_boot_pc(ctx, a);
    if (a == game_addresses->frame_watch[0] && a != 0) count_frame(k_dispatch_counter_80046264);
    if (a == game_addresses->frame_watch[1] && a != 0) count_frame(k_dispatch_counter_8001A954);
}

// The exception sentinel: inside a handler run the run ends (long jump to its frame);
// otherwise the call chain ends with PC 0.
static bool end_at_sentinel(CpuContext* ctx, DispatchFrame& f) {
    g_dispatch_counters.sentinels.fetch_add(1, std::memory_order_relaxed);
    ctx->pc = 0;
    if (irq_in_handler()) {
        s_interp_active.store(f.saved_active, std::memory_order_relaxed);
        s_phase.store(f.saved_phase, std::memory_order_relaxed);
        irq_abort_to_frame();
        return true;
    }
    return finish(ctx, f, 0);
}

// Outside a range run, translated game code and then native overlay code own a: true when
// one of them ran. *in_region tells whether a lies in the translated code region.
static bool run_owned_code(CpuContext* ctx, DispatchFrame& f, uint32_t a, uint32_t p, bool* in_region) {
    *in_region = false;
    if (dispatch_range_contains(p)) return false;
    if (entry_pristine(a) && run_translated(ctx, a)) return true;
    if (in_code_region(a)) {
        *in_region = true;
        probe_alias_resolve(a, entry_exists, ctx->gpr[31], ctx->gpr[29], uint32_t(host_frame_count));
    }
    return try_native(ctx, f, a, p);
}

// An interpreted entry outside a range run: counted, offered to the mod function hooks
// (true when one ran in its place), recorded in the entry profile and the executed-entry
// bitmaps.
static bool enter_interpreted(CpuContext* ctx, DispatchFrame& f, uint32_t a, uint32_t p) {
    if (dispatch_range_contains(p)) return false;
    if (p < 0x10000 || p >= region_floor() || bus_must_interpret(p))
        g_dispatch_counters.blocks.fetch_add(1, std::memory_order_relaxed);
    interp_abort_clear();
    if (mod_function_hook_count != 0 && core_mod_links.run_function_hooks(ctx, a)) return true;
    f.entry = profile_slot(a, p, true);
    if (f.entry) f.entry->entries++;
    mark_dispatched(a, p);
    if (f.entry && a != s_last_mismatch_pc) {
        f.entry->fresh_entries++;
        f.entry->capture_tag = core_overlay_links.capture_tag(&f.entry->capture_byte);
        f.entry->last_r31 = ctx->gpr[31];
    }
    s_last_mismatch_pc = 0;
    return false;
}

// The entry poll (PSX_DIRTY_ENTRY_POLL): the branch hook runs at an urgent interrupt and at
// every 64th dispatch; true when it moved the flow elsewhere (the dispatch ends there).
static bool entry_poll_moved(CpuContext* ctx, uint32_t a) {
    if (!platform_env_switch(s_env_poll)) return false;
    uint32_t sr = ctx->cop0[k_cop0_sr];
    bool urgent = irq_line_pending() && !irq_in_handler() && (sr & 0x401) == 0x401;
    if (!urgent && (++s_dispatch_count & 63) != 0) return false;
    ctx->pc = a;
    cpu_branch_hook(ctx, a);
    if (ctx->pc == 0) {
        ctx->pc = a;
        return false;
    }
    if (!moved(ctx->pc, a)) return false;
    g_dispatch_counters.redirects.fetch_add(1, std::memory_order_relaxed);
    s_last_mismatch_pc = ctx->pc;
    return true;
}

// ---- dispatch_address: the interpreter run ---------------------------------------------------

// The interpreter run of one dispatch: where it entered, its bound, and where it stands.
struct InterpRun {
    uint32_t a, r;             // entry, and the PC at which a bounded dispatch stops (0 none)
    uint32_t entry_r31, entry_r29;
    bool in_region;            // the entry lies in the translated code region
    bool a_kernel;             // the entry lies in the kernel's first 64 KiB
    bool bare_allowed;         // bare_pages_allowed() at entry
    uint32_t pc;
    uint64_t steps;            // instructions completed
    uint32_t page;             // pc's physical page
    bool page_dirty;           // the page holds code that must be interpreted
    bool page_bare;            // the page is bare
};

// Whether a step of the run goes on interpreting or ends the dispatch (finish).
enum RunFlow { k_run_go_on, k_run_end, k_run_undecided };

static void run_set_page(InterpRun& run, uint32_t page) {
    if (page != run.page) run.page_bare = run.bare_allowed && bare_page(page);
    run.page = page;
}

// The instruction guard: the run yields at pc with the PC field holding it.
static bool yield_at_guard(CpuContext* ctx, DispatchFrame& f, const InterpRun& run) {
    const uint32_t pc = run.pc;
    uint32_t w = 0;
    fetch(pc, &w);
    s_abort_record.last_pc = pc;
    s_abort_record.last_insn = w;
    s_abort_record.reason = "instruction guard";
    g_dispatch_counters.guard_yields.fetch_add(1, std::memory_order_relaxed);
    ctx->pc = pc;
    s_last_mismatch_pc = pc;
    load_delay_apply(ctx->gpr);
    if (since_last_check() > 4095) {
        run_event_check(ctx, pc, k_site_guard);
        if (ctx->pc == 0) ctx->pc = pc;
    }
    if (f.entry) f.entry->instructions += run.steps;
    g_dispatch_counters.interp_insns.fetch_add(run.steps, std::memory_order_relaxed);
    if (f.fp_pending) core_overlay_links.fp_record(run.a, &f.fp_before, ctx, 0);
    s_interp_active.store(f.saved_active, std::memory_order_relaxed);
    s_phase.store(f.saved_phase, std::memory_order_relaxed);
    return true;
}

static RunFlow follow_transfer(CpuContext* ctx, InterpRun& run);

// Whether the run's PC lies in a bare page or in must-interpret code, that the interpreter runs
// as a page run (in the translated region it hands sequential flow back at every translated
// entry, see page_run_stop).
static inline bool page_run_allowed(const InterpRun& run) {
    return (run.page_bare || run.page_dirty) && run.page >= 0x10 && run.page < 0x800 && s_ram;
}

// The first word at or after from, in from's page, that follow_sequential must see in a run
// that entered the translated region and is not in a bare page: a word that the game index
// names (a translated entry may start there); 0 when none. The answers of one tree are kept
// in a small table by address (the index of a tree never changes).
static struct {
    const GenCodeTree* tree;
    uint32_t from[64], stop[64];  // from 0: empty
} s_stops;

static uint32_t next_indexed_word(const GenCodeTree* t, uint32_t from) {
    const uint64_t base = t->game_index_base, index_end = base + uint64_t(t->game_index_count) * 4;
    const uint32_t phys = from & 0x1FFFFFFC;
    const uint64_t end = uint64_t(phys | 0xFFF) + 1;
    for (uint64_t a = phys < base ? base : phys; a < end && a < index_end; a += 4) {
        if (t->game_index[(a - base) / 4] != 0) return (from & ~0x1FFFFFFFu) | uint32_t(a);
    }
    return 0;
}

static uint32_t page_run_stop(const InterpRun& run, uint32_t from) {
    if (!run.in_region || run.page_bare) return 0;
    const GenCodeTree* t = gen_tree();
    if (t != s_stops.tree) {
        s_stops.tree = t;
        std::memset(s_stops.from, 0, sizeof s_stops.from);
    }
    const uint32_t slot = (from >> 2) & 63;
    if (s_stops.from[slot] != from || from == 0) {
        s_stops.from[slot] = from;
        s_stops.stop[slot] = next_indexed_word(t, from);
    }
    return s_stops.stop[slot];
}

// A page run's transfer to its own page, decided as the dispatch loop decides it after the
// run (follow_transfer with the steps so far): the run goes on in the interpreter while the
// flow stays on and the target may still run as a page run.
struct PageFollow {
    InterpRun* run;
    uint64_t steps_before;  // run.steps when the page run started
    RunFlow flow;
    uint32_t again;         // a target that follow_again may decide (0: none)
};
static uint32_t stop_in_page(void* cookie, uint32_t from) {
    return page_run_stop(*static_cast<PageFollow*>(cookie)->run, from);
}

// Whether follow_transfer's decision to go on at t (just taken, the run's page being t's)
// depends on nothing but the event check, the unwind and handler-exit states and the step
// count while only lean steps run: no native overlay entry, mod hook or frame counter looks at
// t, and no translated entry is pristine there. What else it read (the bound, the page's bare
// and must-interpret state, the range) changes only through calls and noted stores, which
// lean steps do not make.
static bool follow_repeatable(const InterpRun& run, uint32_t t) {
    if (core_overlay_links.has_entry(t) || mod_function_hook_count != 0) return false;
    return !run.in_region || range_active() || (t != game_addresses->frame_watch[1] && !entry_pristine(t));
}

// follow_transfer for a repeat of a target that follow_repeatable accepted, with only lean
// steps since: the tests that can change, then the go-on path's own effects. The event check's
// flush of the cycle batch must not reach the deadline (due events may write code or load an
// overlay). False when the full decision must run (nothing was changed then but the batch
// reaching the counter, as the full check would do first).
static bool follow_again(CpuContext* ctx, InterpRun& run, uint32_t t) {
    const TimingCore& tc = g_timing;
    if (unwinding() || irq_rfe_armed()) return false;
    if (tc.batch != 0 && (tc.deadline == 0 || tc.counter + tc.batch >= tc.deadline)) return false;
    if (!irq_checked_here(t) && !quiet_event_check(ctx, t, k_site_after_jump)) return false;
    run.pc = t;
    if ((run.steps & 4095) == 0) diag_safe_point();
    return true;
}

// The page run's again: follow_again for the remembered target, except at the debug poll.
static bool again_in_page(CpuContext* ctx, void* cookie, uint64_t done) {
    PageFollow& f = *static_cast<PageFollow*>(cookie);
    const uint32_t t = ctx->pc;
    const uint64_t steps = f.steps_before + done;
    if (t != f.again || t == 0 || (steps & 4095) == 0) return false;
    f.run->steps = steps;
    if (!follow_again(ctx, *f.run, t)) return false;
    f.flow = k_run_go_on;
    return true;
}

static bool follow_in_page(CpuContext* ctx, void* cookie, uint64_t done, bool repeat) {
    PageFollow& f = *static_cast<PageFollow*>(cookie);
    InterpRun& run = *f.run;
    const uint32_t page = run.page;
    const uint32_t t = ctx->pc;
    run.steps = f.steps_before + done;
    if (repeat && t == f.again && t != 0 && follow_again(ctx, run, t)) {
        f.flow = k_run_go_on;
        return true;
    }
    f.flow = follow_transfer(ctx, run);
    const bool on = f.flow == k_run_go_on && run.page == page && page_run_allowed(run);
    f.again = on && follow_repeatable(run, t) ? t : 0;
    return on;
}

// Runs the instruction at the run's PC, or, in a bare page or in must-interpret code outside
// the region, the flow from it through its page (transfers within the page included, see
// follow_in_page); completed instructions are counted. Returns the last instruction's result
// with *next its next PC; an abort stays pending for the caller. *decided receives the flow
// when a transfer's flow was already decided (else k_run_undecided).
static inline int run_instructions(CpuContext* ctx, InterpRun& run, uint32_t* next, RunFlow* decided) {
    *next = run.pc + 4;
    *decided = k_run_undecided;
    if (page_run_allowed(run)) {
        uint64_t done = 0;
        uint32_t pc = run.pc;  // a local, so that the run itself stays in registers
        PageFollow pf{&run, run.steps, k_run_undecided, 0};
        const InterpPageFollow follow{follow_in_page, &pf, run.in_region && !run.page_bare ? stop_in_page : nullptr,
                                      again_in_page};
        bool followed = false;
        const int res = interp_run_page_follow(ctx, &pc, next, run.r, k_dispatch_instruction_guard - run.steps,
                                               &done, &follow, &followed);
        run.steps = pf.steps_before + done;
        if (followed) {
            *decided = pf.flow;  // follow_transfer has set the run's PC
        } else {
            run.pc = pc;
        }
        return res;
    }
    uint32_t word;
    if (!fetch(run.pc, &word)) {
        interp_abort_raise(run.pc, 0, "instruction fetch outside guest memory");
        return 1;
    }
    const int res = interp_step(ctx, run.pc, word, next);
    if (!interp_abort_pending()) {
        interp_count_instruction();
        run.steps++;
    }
    return res;
}

// A refused instruction: refused at the entry, nothing ran; later, the dispatch ends with PC
// 0 and the abort record.
static bool end_at_abort(CpuContext* ctx, DispatchFrame& f, const InterpRun& run) {
    InterpAbort ab;
    interp_abort_get(&ab);
    if (run.steps == 0) {
        load_delay_apply(ctx->gpr);
        return refuse_dispatch(f);
    }
    g_dispatch_counters.aborts.fetch_add(1, std::memory_order_relaxed);
    s_abort_record = DispatchAbortRecord{run.a, run.entry_r31, run.entry_r29, run.steps, ab.pc, ab.insn, ab.reason};
    ctx->pc = 0;
    return finish(ctx, f, run.steps + 1);
}

// A bounded dispatch reached its return PC: the event check there, and the PC field holds r
// unless the flow unwinds.
static void stop_at_bound(CpuContext* ctx, uint32_t r) {
    ctx->pc = r;
    if (!irq_checked_here(r)) run_event_check(ctx, r, k_site_bounded_return);
    if (unwinding()) return;
    if (ctx->pc == 0) {
        g_dispatch_counters.pc_fixups.fetch_add(1, std::memory_order_relaxed);
    } else if (moved(ctx->pc, r)) {
        s_last_mismatch_pc = ctx->pc;
    }
    ctx->pc = r;
}

// Sequential flow reached np (the last instruction did not transfer control): translated
// code, the bound, a kernel entry or clean code in the region take it over; code that must
// be interpreted, and clean code that nothing else owns, stay in the run.
static inline RunFlow follow_sequential(CpuContext* ctx, InterpRun& run, uint32_t np) {
    const uint32_t np_phys = np & 0x1FFFFFFF;
    const bool same_page = (np_phys >> 12) == run.page;
    const bool in_bare = same_page && run.page_bare;
    if (!in_bare && run.in_region && !range_active() && gen_game_entry_pristine_alt(np) != 0 &&
        dispatch_mixed_owner_guard(ctx, np)) {
        g_dispatch_counters.handoffs.fetch_add(1, std::memory_order_relaxed);
        return k_run_end;
    }
    if (run.r != 0 && np == run.r) {
        stop_at_bound(ctx, run.r);
        return k_run_end;
    }
    if (np_phys < 0x10000 && !load_delay_pending() && kernel_entry_start(np) && bus_kernel_bless_check(np)) {
        ctx->pc = np;
        g_dispatch_counters.handoffs.fetch_add(1, std::memory_order_relaxed);
        return k_run_end;
    }
    if ((same_page && run.page_dirty) || bus_must_interpret(np_phys)) {
        if (!same_page) run.page_dirty = true;
        run_set_page(run, np_phys >> 12);
        run.pc = np;
        return k_run_go_on;
    }
    if (!in_bare && (!in_code_region(np) || entry_pristine(np))) {
        dispatch_check_irq(ctx, np, k_site_hand_back);
        return k_run_end;
    }
    run_set_page(run, np_phys >> 12);
    run.page_dirty = false;
    run.pc = np;
    return k_run_go_on;
}

// The event check after a control transfer to t (decided inline while the quiet memo holds):
// false when the dispatch must end there (unwinding, or the check moved the flow).
static inline bool checked_after_jump(CpuContext* ctx, uint32_t t) {
    if (irq_checked_here(t) || quiet_event_check(ctx, t, k_site_after_jump)) return true;
    run_event_check(ctx, t, k_site_after_jump);
    if (unwinding()) return false;
    if (ctx->pc == 0) {
        ctx->pc = t;
        g_dispatch_counters.pc_fixups.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return !moved(ctx->pc, t);
}

// Whether the transfer to t is a direct call: the return address follows a jal whose target is
// t. Such an entry reaches the text translation, as the run loop's entries do, so the strings
// an interpreted function receives are translated before it reads them.
static bool direct_call_to(const CpuContext* ctx, uint32_t t) {
    const uint32_t site = ctx->gpr[31] - 8;
    uint32_t w = 0;
    if ((site & 3) != 0 || !dispatch_fetch_code_word(site, &w)) return false;
    return (w >> 26) == 3 && ((site + 4) & 0xF0000000u) + ((w & 0x03FFFFFFu) << 2) == t;
}

// Native overlay code, translated code or a mod function hook take the transfer to t: true
// when one of them ran.
static bool hand_off_transfer(CpuContext* ctx, const InterpRun& run, uint32_t t, bool t_bare) {
    if (core_host_links.translation_hook_wanted() && direct_call_to(ctx, t)) core_host_links.translation_hook(ctx, t);
    if (core_overlay_links.has_entry(t) && core_overlay_links.try_native(ctx, t)) {
        g_dispatch_counters.handoffs.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    if (!t_bare && run.in_region && !range_active() && dispatch_mixed_owner_guard(ctx, t)) {
        g_dispatch_counters.handoffs.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return mod_function_hook_count != 0 && core_mod_links.run_function_hooks(ctx, t);
}

// The last instruction transferred control (the PC field holds the target t): the run
// follows t when it is code that must be interpreted, or a bare page, and nothing else takes
// it; the bound, the kernel and everything else end the dispatch.
static RunFlow follow_transfer(CpuContext* ctx, InterpRun& run) {
    const uint32_t t = ctx->pc;
    if (unwinding()) return k_run_end;
    if (irq_rfe_armed()) irq_handler_exit_check(ctx);  // may long-jump out of the handler run
    if (t == 0) return k_run_end;
    if (!checked_after_jump(ctx, t)) return k_run_end;
    const uint32_t t_phys = t & 0x1FFFFFFF;
    const uint32_t t_masked = t_phys < 0x800000 ? (t_phys & s_ram_mask) : t_phys;
    if (t == run.r || run.a_kernel || t_masked < 0x10000) return k_run_end;
    // Code that must be interpreted, and code in bare pages, stays here; anything else may
    // have a translated or otherwise owned entry: the dispatcher decides. A branch within a
    // bare page stays whether or not the page was written since: the page holds no entry
    // either way (its written state is kept as it was found).
    const bool same_bare = (t_phys >> 12) == run.page && run.page_bare && !counted_entry(t);
    const bool must = same_bare ? run.page_dirty : interp_code_must_run_here(t);
    const bool t_bare = same_bare || (!must && run.bare_allowed && !counted_entry(t) && bare_page(t_phys >> 12));
    if (!must && !t_bare) return k_run_end;
    if (hand_off_transfer(ctx, run, t, t_bare)) return k_run_end;
    run.pc = t;
    run_set_page(run, t_phys >> 12);
    run.page_dirty = must;
    if ((run.steps & 4095) == 0) diag_safe_point();
    return k_run_go_on;
}

// Interprets from the run's entry until a rule ends the dispatch.
static bool interpret(CpuContext* ctx, DispatchFrame& f, InterpRun& run) {
    for (;;) {
        if (run.steps >= k_dispatch_instruction_guard) return yield_at_guard(ctx, f, run);
        uint32_t next;
        RunFlow flow;
        const int res = run_instructions(ctx, run, &next, &flow);
        if (flow == k_run_undecided) {
            if (interp_abort_pending()) return end_at_abort(ctx, f, run);
            flow = res == 0 ? follow_sequential(ctx, run, next) : follow_transfer(ctx, run);
        }
        if (flow == k_run_end) return finish(ctx, f, run.steps);
    }
}

// The dispatcher: the sentinel, then the owners of a (translated, native, mod hooks), then
// the interpreter for code that may be interpreted; anything else is refused.
bool dispatch_address(CpuContext* ctx, uint32_t a, uint32_t r) {
    guard_recursion();
    watch_entry(ctx, a);
    refresh_memory();

    // fp_before is written before fp_pending is set, and read only then: left unset here, as
    // zeroing it on every dispatch was a tenth of the dispatcher's own time.
    DispatchFrame f;
    f.saved_active = swap_owned(s_interp_active, 1);
    f.saved_phase = swap_owned(s_phase, 1);
    f.entry = nullptr;
    f.a = a;
    f.fp_pending = false;
    const uint32_t p = a & 0x1FFFFFFF;
    if (a == k_exception_sentinel) return end_at_sentinel(ctx, f);

    bool in_region = false;
    if (run_owned_code(ctx, f, a, p, &in_region)) return finish(ctx, f, 0);
    if (!may_interpret(a, p)) return refuse_dispatch(f);
    if (enter_interpreted(ctx, f, a, p)) return finish(ctx, f, 0);
    if (entry_poll_moved(ctx, a)) return finish(ctx, f, 0);

    InterpRun run{};
    run.a = a;
    run.r = r;
    run.entry_r31 = ctx->gpr[31];
    run.entry_r29 = ctx->gpr[29];
    run.in_region = in_region;
    run.a_kernel = p < 0x10000;
    run.bare_allowed = bare_pages_allowed();
    run.pc = a;
    run.page = p >> 12;
    run.page_dirty = bus_must_interpret(p);
    run.page_bare = run.bare_allowed && bare_page(run.page);
    return interpret(ctx, f, run);
}

void dispatch_last_abort(DispatchAbortRecord* out) { *out = s_abort_record; }

// ---- Range runs ----------------------------------------------------------------------------------

void dispatch_range_get(uint32_t* start, uint32_t* end) {
    *start = s_range_start;
    *end = s_range_end;
}
void dispatch_range_set(uint32_t start, uint32_t end) {
    s_range_start = start;
    s_range_end = end;
}
void dispatch_range_stats(DispatchRangeOutcome* out) { *out = s_range_outcome; }

static bool is_call_word(uint32_t w) { return (w >> 26) == 3 || ((w >> 26) == 0 && (w & 0x3F) == 9); }

bool dispatch_run_range(CpuContext* ctx, uint32_t start, uint32_t end, uint64_t budget) {
    if (!ctx || range_active() || (start ^ end) > 0x1FFFFFFF || (start & 3) || (end & 3) ||
        (start & 0x1FFFFFFF) >= (end & 0x1FFFFFFF)) {
        s_range_outcome = DispatchRangeOutcome{6, start, start, end, 0, 0, 0};
        return false;
    }
    s_range_start = start & 0x1FFFFFFF;
    s_range_end = end & 0x1FFFFFFF;
    ctx->pc = start;
    uint64_t first = g_interp_instructions.load(std::memory_order_relaxed);
    uint32_t outcome = 0, returned = 0, d = start;
    for (;;) {
        d = ctx->pc;
        if (d == end) break;
        if (d == 0) { outcome = 1; break; }
        if (unwinding()) { outcome = 3; break; }
        if (dispatch_range_contains(d & 0x1FFFFFFF)) {
            if (g_interp_instructions.load(std::memory_order_relaxed) - first >= budget) { outcome = 4; break; }
            if (!dispatch_address(ctx, d, end)) { outcome = 5; break; }
            continue;
        }
        uint32_t ra = ctx->gpr[31];
        uint32_t site = (ra - 8) & 0x1FFFFFFF;
        bool ra_ok = ra == end || dispatch_range_contains(ra & 0x1FFFFFFF);
        if (!dispatch_range_contains(site) || !ra_ok || !is_call_word(dispatch_read_code_word(site))) {
            outcome = 2;
            break;
        }
        ctx->pc = 0;
        bios_dispatch_until(ctx, d, ra);
        if (unwinding()) { outcome = 3; break; }
        if (ctx->pc != 0 && ctx->pc != ra) {
            outcome = 7;
            returned = ctx->pc;
            break;
        }
        ctx->pc = ra;
    }
    s_range_start = s_range_end = 0;
    load_delay_apply(ctx->gpr);
    if (outcome == 0) return true;
    s_range_outcome = DispatchRangeOutcome{outcome, d, start, end, ctx->gpr[31], returned,
                                           g_interp_instructions.load(std::memory_order_relaxed) - first};
    return false;
}

// ---- Precise slice ---------------------------------------------------------------------------------

void slice_config() {
    platform_env_switch_forget(s_env_slice);
    s_slice_on = platform_env_switch(s_env_slice);
}
bool slice_enabled() { return s_slice_on; }
bool dispatch_in_precise_slice() { return s_in_slice; }

static bool slice_irq_deliverable(const CpuContext* ctx) {
    uint32_t sr = ctx->cop0[k_cop0_sr], soft = sr & ctx->cop0[k_cop0_cause] & 0x300;
    bool pending = soft != 0 || (irq_stat_value() & irq_mask_value()) != 0;
    return pending && (sr & 1) && !irq_in_handler() && ((sr & 0x400) || soft);
}

static bool dispatchable(uint32_t pc) {
    return !in_code_region(pc) || interp_code_must_run_here(pc) || entry_exists(pc);
}

int cpu_block_head_check(CpuContext* ctx, uint32_t b, uint32_t n, uint32_t force) {
    if (!s_slice_on || s_in_slice || irq_in_handler()) return 0;
    bool deliverable = slice_irq_deliverable(ctx);
    if (!deliverable && !platform_env_switch(s_env_always) && force == 0) {
        uint64_t sum = uint64_t(n) + uint64_t(platform_env_number(s_env_margin));
        uint32_t need = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sum);
        if (need < irq_cycles_to_next_enabled()) return 0;
    }
    refresh_memory();
    g_dispatch_counters.slices.fetch_add(1, std::memory_order_relaxed);
    ctx->pc = b;
    s_in_slice = true;
    uint32_t saved_active = swap_owned(s_interp_active, 1);
    uint32_t saved_phase = swap_owned(s_phase, 1);
    s_slice = SliceRecord{};
    s_slice.entry_pc = b;
    s_slice.entry_insn = dispatch_read_code_word(b);
    s_slice.modified_entry = interp_code_must_run_here(b);
    s_slice.region_entry = in_code_region(b);
    s_slice.irq_at_entry = deliverable;

    bool interrupted = false;
    uint32_t pc = b, reason = 4;
    auto take_irq = [&]() -> bool {  // true: stop at a dispatchable PC
        ctx->pc = pc;
        run_event_check(ctx, pc, k_site_precise_slice);
        if (ctx->pc != 0) pc = ctx->pc;
        g_dispatch_counters.slice_irqs.fetch_add(1, std::memory_order_relaxed);
        interrupted = true;
        return false;
    };
    uint32_t steps = 0;
    for (; steps < 200000; steps++) {
        if (!interrupted && slice_irq_deliverable(ctx)) {
            take_irq();
            if (dispatchable(pc)) { reason = 1; break; }
        }
        uint32_t word, next = pc + 4;
        int res;
        if (fetch(pc, &word)) {
            res = interp_step(ctx, pc, word, &next);
        } else {
            interp_abort_raise(pc, 0, "instruction fetch outside guest memory");
            res = 1;
        }
        interp_count_instruction();
        if (interp_abort_pending()) {
            interp_abort_clear();
            pc = res ? (ctx->pc ? ctx->pc : next) : next;
            reason = 2;
            break;
        }
        pc = res ? ctx->pc : next;
        ctx->pc = pc;
        if (unwinding()) { reason = 3; break; }
        if (!interrupted && slice_irq_deliverable(ctx)) take_irq();
        if (interrupted) {
            if (dispatchable(pc)) { reason = 1; break; }
        } else if (res != 0) {
            if (dispatchable(pc)) { reason = 1; break; }
        }
    }
    s_slice.steps = steps;
    s_slice.exit_reason = reason;
    s_slice.exit_pc = pc;
    s_slice.dispatchable_at_exit = dispatchable(pc);
    s_slice.modified_exit = interp_code_must_run_here(pc);
    s_slice.region_exit = in_code_region(pc);
    ctx->pc = pc;
    load_delay_apply(ctx->gpr);
    s_in_slice = false;
    s_interp_active.store(saved_active, std::memory_order_relaxed);
    s_phase.store(saved_phase, std::memory_order_relaxed);
    return 1;
}

void slice_diag(SliceDiag* out) {
    if (!out) return;
    out->slice_fired = g_dispatch_counters.slices.load(std::memory_order_relaxed);
    out->slice_irq_taken = g_dispatch_counters.slice_irqs.load(std::memory_order_relaxed);
    out->dirty_insns = g_dispatch_counters.interp_insns.load(std::memory_order_relaxed);
    out->exit_pc = s_slice.exit_pc;
    out->reason = s_slice.exit_reason;
    out->iter = s_slice.steps;
    out->dispatchable = s_slice.dispatchable_at_exit ? 1 : 0;
    out->dirty = s_slice.modified_exit ? 1 : 0;
    out->in_text = s_slice.region_exit ? 1 : 0;
    out->want = s_slice.irq_at_entry ? 1 : 0;
}

// ---- Reset -------------------------------------------------------------------------------------------

void dispatch_reset() {
    guest_run_depth = 0;
    guest_unwind_pending = 0;
    s_interp_active.store(0);
    s_phase.store(0);
    s_range_start = s_range_end = 0;
    s_range_outcome = DispatchRangeOutcome{};
    platform_env_number_forget(s_env_recursion);
    platform_env_switch_forget(s_env_always);
    platform_env_number_forget(s_env_margin);
    platform_env_switch_forget(s_env_mixed);
    platform_env_number_forget(s_env_mixed_kb);
    platform_env_switch_forget(s_env_poll);
    platform_env_switch_forget(s_env_fp_log);
    s_recursion_tripped = false;
    s_last_mismatch_pc = 0;
    s_last_check_count = g_interp_instructions.load();
    s_site_pc = s_site_kind = 0;
    s_last_check_site[0] = s_last_check_site[1] = 0;
    s_dispatch_count = 0;
    for (auto* c : {&g_dispatch_counters.blocks, &g_dispatch_counters.aborts, &g_dispatch_counters.guard_yields,
                    &g_dispatch_counters.handoffs, &g_dispatch_counters.no_next_pc, &g_dispatch_counters.redirects,
                    &g_dispatch_counters.sentinels, &g_dispatch_counters.pc_fixups, &g_dispatch_counters.compiled_depth,
                    &g_dispatch_counters.slices, &g_dispatch_counters.slice_irqs,
                    &g_dispatch_counters.interp_insns}) {
        c->store(0);
    }
    s_abort_record = DispatchAbortRecord{};
    s_have_first_no_next = false;
    platform_zero_memory(s_profile, sizeof s_profile);  // 8 MiB, rarely touched
    trace_dispatch_counters_reset();
    dispatch_mixed_depth = 0;
    s_in_slice = false;
    s_slice = SliceRecord{};
    slice_config();
    s_ram = nullptr;
    s_ram_mask = 0;
}
