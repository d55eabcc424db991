// Lockstep verification: the operation-trace engine, the overlay shadow check, the
// function and block lockstep checks and their JSON reports.
#include "core/lockstep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/frame_count.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/bus.h"
#include "core/store_gate.h"
#include "core/timing.h"

// ---- Module state (emulation thread) ---------------------------------------------------------

int lockstep_engine_state = k_lockstep_idle;
int lockstep_host_access_depth = 0;
static uint32_t s_shadow;          // 0 none, 1 shadow recording, 2 shadow replay
// The shadow, function and block checks share this one trace, so only one of them can record or
// replay at a time.
static LockstepOp s_trace[k_lockstep_trace_capacity];
static uint32_t s_count;
static uint32_t s_index;           // replay index
static bool s_overflow, s_io_write, s_interrupt, s_exhausted;
// The expected side is what the replaying interpreter did; the actual side is what the trace holds
// from the native run.
struct Divergence {
    bool found;
    uint32_t kind;                 // 1 read mismatch, 2 write address mismatch, 3 write value mismatch
    uint32_t pc, address, expected, actual;
};
static Divergence s_div;
static uint32_t s_replay_pc;

// Result of a function or block check, kept until lockstep_reset_all. trace_ops is the full trace
// length even when ops holds just the first 48 operations.
struct Finding {
    bool found;
    uint32_t kind, frame, entry, pc, addr, expected, actual, reg;
    uint32_t trace_ops, replay_ops, steps, div_idx;
    LockstepOp ops[48];
    uint32_t op_count;
};

// Block lockstep.
static uint32_t s_block_first, s_block_last;
// In count-only mode blocks are recorded and counted but not replayed.
static bool s_block_count_only;
static CpuContext s_block_snapshot;
static uint32_t s_block_address;
static bool s_block_lockstep_recording;
static uint64_t s_blocks_checked;
static Finding s_block_finding;

// Function lockstep.
static uint32_t s_func_first, s_func_last;
static bool s_func_count_only;
// State of one function check: lockstep_func_arm sets armed, lockstep_block_hook sets recorded
// once the trace is running, the note functions set interrupt and switched, and
// lockstep_func_complete or lockstep_func_abandon ends it.
struct FuncArm {
    bool armed;
    uint32_t entry, expected, frame;
    bool interrupt, recorded;
    bool switched;                 // a guest thread switch happened during the run
};
static FuncArm s_arm;
static CpuContext s_func_snapshot;
static LockstepFuncCounters s_func;
static Finding s_func_finding;

static const char* const k_block_kinds[] = {"none", "reg", "hi", "lo", "write-val", "read-addr",
                                            "write-addr", "trace-exhausted", "compiled-extra-ops", "path-cap"};
static const char* const k_func_kinds[] = {"none", "gpr", "hi", "lo", "pc", "write-val", "read-addr",
                                           "write-addr", "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

// ---- Trace engine ------------------------------------------------------------------------------

static void diverge(uint32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
    // Only the first divergence is kept, because mismatches after the replay has left the recorded
    // path may just be consequences of it.
    if (s_div.found) return;
    s_div = Divergence{true, kind, s_replay_pc, address, expected, actual};
}

static void clear_trace() {
    s_count = s_index = 0;
    s_overflow = s_io_write = s_interrupt = s_exhausted = false;
    s_div = Divergence{};
}

static void append(uint8_t kind, uint32_t size, uint32_t address, uint32_t value) {
    if (lockstep_host_access_depth) return;
    // The flag lets shadow_record_end and lockstep_func_complete reject a recording that did not
    // fit.
    if (s_count >= k_lockstep_trace_capacity) {
        s_overflow = true;
        return;
    }
    s_trace[s_count++] = LockstepOp{kind, uint8_t(size), address, value};
}

uint32_t lockstep_on_read(uint32_t address, uint32_t size, uint32_t value) {
    if (lockstep_engine_state == k_lockstep_recording) {
        append(0, size, address, value);
        return value;
    }
    if (lockstep_engine_state != k_lockstep_replaying) return value;
    // Exhaustion has its own flag instead of a divergence: the replay made more accesses than the
    // native run recorded.
    if (s_index >= s_count) {
        s_exhausted = true;
        return 0;
    }
    const LockstepOp& op = s_trace[s_index];
    // Kind, size and address must all match at the current position, so a reordered or differently
    // sized access is a mismatch.
    if (op.kind == 0 && op.size == size && op.address == address) {
        s_index++;
        return op.value;
    }
    // The index stays on the mismatched operation. When only the kind or size differs, expected
    // and actual show the same address.
    diverge(1, address, address, op.address);
    return 0;
}

void lockstep_on_write(uint32_t address, uint32_t size, uint32_t value) {
    if (lockstep_engine_state == k_lockstep_recording) {
        append(1, size, address, value);
        return;
    }
    if (lockstep_engine_state != k_lockstep_replaying) return;
    if (s_index >= s_count) {
        s_exhausted = true;
        return;
    }
    const LockstepOp& op = s_trace[s_index];
    if (op.kind == 1 && op.size == size && op.address == address) {
        // The operation is consumed before its value is compared, so after a value mismatch the
        // index is one past the offending write, unlike after an address mismatch.
        s_index++;
        if (op.value != value) diverge(3, address, value, op.value);
        return;
    }
    diverge(2, address, address, op.address);
}

void shadow_note_io_write() {
    // The flag makes shadow_record_end return false and shadow_replay_begin refuse to start.
    if (s_shadow == 1) s_io_write = true;
}

void lockstep_note_interrupt() {
    if (s_arm.armed) s_arm.interrupt = true;
    if (s_shadow == 1) s_interrupt = true;
}

void lockstep_note_thread_switch() {
    if (s_arm.armed) s_arm.switched = true;
}

bool lockstep_replaying() { return lockstep_engine_state == k_lockstep_replaying; }
bool lockstep_recording() { return lockstep_engine_state == k_lockstep_recording; }

static bool busy() { return lockstep_engine_state != k_lockstep_idle || s_shadow != 0 || g_timing.replay_active; }

bool shadow_record_begin() {
    // An armed function check or an open block recording would lose its operations to clear_trace,
    // so either one blocks a shadow recording.
    if (busy() || s_arm.armed || s_block_lockstep_recording) return false;
    clear_trace();
    s_shadow = 1;
    // Each change of the engine state is followed by bus_store_gate_refresh; keep the two together
    // when adding a transition.
    lockstep_engine_state = k_lockstep_recording;
    bus_store_gate_refresh();
    return true;
}

bool shadow_record_end(uint32_t* ops, uint32_t* interrupt_seen) {
    if (s_shadow != 1) return false;
    lockstep_engine_state = k_lockstep_idle;
    bus_store_gate_refresh();
    s_shadow = 0;
    if (ops) *ops = s_count;
    // An interrupt does not fail the recording; it is handed back for the caller to judge.
    if (interrupt_seen) *interrupt_seen = s_interrupt;
    return !s_io_write && !s_overflow;
}

const LockstepOp* lockstep_trace_view(uint32_t* count) {
    *count = s_count;
    return s_trace;
}

bool shadow_replay_begin() {
    if (busy() || s_overflow || s_io_write) return false;
    // Only the replay position and results are reset. The trace and s_count must survive from the
    // recording, so clear_trace cannot be used here.
    s_index = 0;
    s_exhausted = false;
    s_div = Divergence{};
    s_shadow = 2;
    lockstep_engine_state = k_lockstep_replaying;
    bus_store_gate_refresh();
    timing_set_replay_active(true);
    return true;
}

bool shadow_replay_end(uint32_t* replayed, uint32_t* kind, uint32_t* pc, uint32_t* address, uint32_t* expected,
                       uint32_t* actual) {
    if (s_shadow != 2) return false;
    lockstep_engine_state = k_lockstep_idle;
    bus_store_gate_refresh();
    s_shadow = 0;
    timing_set_replay_active(false);
    if (replayed) *replayed = s_index;
    if (kind) *kind = s_div.found ? s_div.kind : 0;
    if (pc) *pc = s_div.pc;
    if (address) *address = s_div.address;
    if (expected) *expected = s_div.expected;
    if (actual) *actual = s_div.actual;
    // Success needs the whole trace consumed: 9 operations replayed out of 10 give false even
    // without a divergence.
    return s_index == s_count && !s_div.found && !s_exhausted;
}

void lockstep_reset() {
    lockstep_engine_state = k_lockstep_idle;
    bus_store_gate_refresh();
    s_shadow = 0;
    s_interrupt = false;
    timing_set_replay_active(false);
}

void host_access_enter() { lockstep_host_access_depth++; }
void host_access_leave() {
    // append takes a nonzero depth as host access, so a negative depth would stop recording; the
    // guard keeps an unmatched leave from causing that.
    if (lockstep_host_access_depth > 0) lockstep_host_access_depth--;
}
uint32_t host_access_depth() { return uint32_t(lockstep_host_access_depth); }

// ---- Windows ---------------------------------------------------------------------------------------

void lockstep_set_window(uint32_t first, uint32_t last) {
    s_block_first = first;
    s_block_last = last;
}
void lockstep_set_count_only(bool on) { s_block_count_only = on; }
void lockstep_func_set_window(uint32_t first, uint32_t last) {
    s_func_first = first;
    s_func_last = last;
}
void lockstep_func_set_count_only(bool on) { s_func_count_only = on; }
void lockstep_func_counters(LockstepFuncCounters* out) { *out = s_func; }

static uint32_t host_frame() { return uint32_t(host_frame_count); }
// With no RAM mapped the size is 0, and the range tests of both checks then fail for every
// address.
static uint32_t ram_size() { return bus_ram_view.base ? bus_ram_view.size : 0; }

// ---- Function lockstep -------------------------------------------------------------------------------

bool lockstep_func_arm(CpuContext* ctx, uint32_t a) {
    // A last frame of 0 turns the check off, and a stored finding stops further arming until
    // lockstep_reset_all.
    if (!ctx || s_func_last == 0 || s_func_finding.found) return false;
    if (g_timing.replay_active || lockstep_engine_state != k_lockstep_idle || s_arm.armed) {
        s_func.skipped_conflict++;
        return false;
    }
    if (irq_in_handler()) {
        s_func.skipped_irq++;
        return false;
    }
    uint32_t frame = host_frame();
    // The window includes both ends: 100 to 100 checks frame 100 alone.
    if (frame < s_func_first || frame > s_func_last) {
        s_func.skipped_disabled++;
        return false;
    }
    uint32_t p = a & 0x1FFFFFFF;
    // Entries below physical 0x10000 or outside RAM are passed over without raising a counter.
    if (p < 0x10000 || p >= ram_size()) return false;
    s_arm = FuncArm{true, a, a, frame, false, false, false};
    return true;
}

void lockstep_func_complete(CpuContext* ctx, uint32_t a, bool ran) {
    if (!s_arm.armed) return;
    // The check is disarmed and its recording stopped before the outcome is judged, so no return
    // below leaves the engine recording.
    FuncArm arm = s_arm;
    s_arm.armed = false;
    if (lockstep_engine_state == k_lockstep_recording) {
        lockstep_engine_state = k_lockstep_idle;
        bus_store_gate_refresh();
    }
    if (a != arm.entry) {
        s_arm.recorded = false;
        s_func.skipped_conflict++;
        return;
    }
    if (!arm.recorded || !ctx || !ran || arm.switched) {
        s_func.skipped_unhandled++;
        return;
    }
    s_arm.recorded = false;
    // The order picks the counter when several reasons apply: an interrupt wins over an overflow.
    // lockstep_func_compare raises checked itself, so a run is counted once.
    if (arm.interrupt) {
        s_func.skipped_irq++;
    } else if (s_overflow) {
        s_func.skipped_overflow++;
    } else if (s_func_count_only) {
        s_func.checked++;
    } else {
        lockstep_func_compare(ctx, arm.frame, arm.expected);
    }
}

// The segment bits take part in the comparison, so 0x80010000 and 0xA0010000 are different entries
// here.
bool lockstep_func_armed_for(uint32_t entry) { return s_arm.armed && !s_arm.recorded && s_arm.entry == entry; }

void lockstep_func_abandon() {
    if (!s_arm.armed) return;
    s_arm.armed = false;
    s_arm.recorded = false;
    s_func.skipped_unhandled++;
    // A recording that belongs to the shadow check is left running.
    if (s_shadow == 0 && lockstep_engine_state == k_lockstep_recording) {
        lockstep_engine_state = k_lockstep_idle;
        bus_store_gate_refresh();
    }
}

static void store_ops(Finding& f) {
    f.op_count = s_count < 48 ? s_count : 48;
    std::memcpy(f.ops, s_trace, f.op_count * sizeof(LockstepOp));
    f.trace_ops = s_count;
    f.replay_ops = s_index;
    f.div_idx = s_index;
}

void lockstep_func_compare(CpuContext* ctx, uint32_t frame, uint32_t entry) {
    // The replay starts from the registers saved when recording began but uses the memory
    // callbacks of ctx. The registers in ctx are the native result and are only read.
    CpuContext local = s_func_snapshot;
    local.read32 = ctx->read32;
    local.write32 = ctx->write32;
    local.read16 = ctx->read16;
    local.write16 = ctx->write16;
    local.read8 = ctx->read8;
    local.write8 = ctx->write8;
    s_index = 0;
    s_exhausted = false;
    s_div = Divergence{};
    // The interpreter's abort and load delay records live outside the CpuContext, so they are
    // saved here and put back after the loop; the replay itself starts with no delayed load.
    bool abort_was = interp_abort_pending();
    InterpAbort saved_abort;
    interp_abort_get(&saved_abort);
    LoadDelayRecord saved_delay;
    load_delay_save(&saved_delay);
    load_delay_reset();
    timing_set_replay_active(true);
    lockstep_engine_state = k_lockstep_replaying;
    bus_store_gate_refresh();

    uint32_t d = ctx->pc, pc = entry, steps = 0, kind = 0;
    bool unsupported = false, capped = false;
    for (;;) {
        // Here d is the address where the native run ended. Reaching it is not enough, because the
        // path may pass it earlier, so the trace must be used up as well. The segment bits are
        // masked off: 0x80010000 matches 0x00010000.
        if (d != 0 && ((pc ^ d) & 0x1FFFFFFF) == 0 && s_index >= s_count) break;
        if (s_div.found || s_exhausted) break;
        // The cap ends a replay stuck in a loop without loads or stores, which would produce
        // neither a mismatch nor an exhausted trace.
        if (steps >= 250000) {
            capped = true;
            break;
        }
        s_replay_pc = pc;
        uint32_t next = pc + 4;
        // Cleared before each step, so that an abort pending afterwards belongs to this
        // instruction.
        interp_abort_clear();
        int res = interp_step(&local, pc, dispatch_read_code_word(pc), &next);
        interp_count_instruction();
        steps++;
        if (interp_abort_pending()) {
            unsupported = true;
            break;
        }
        // A nonzero result means the new address is in local.pc; otherwise next is followed, which
        // is pc + 4 unless the step changed it.
        pc = res ? local.pc : next;
        // With an end address of 0 the replay stops as soon as pc is 0, even if operations remain;
        // those are then reported as trace-leftover.
        if (d == 0 && pc == 0) break;
    }
    // A delayed load still in flight must land in local.gpr before the registers are compared, and
    // before the saved record replaces it.
    load_delay_apply(local.gpr);
    load_delay_restore(&saved_delay);
    interp_abort_clear();
    if (abort_was) interp_abort_raise(saved_abort.pc, saved_abort.insn, saved_abort.reason);
    timing_set_replay_active(false);
    lockstep_engine_state = k_lockstep_idle;
    bus_store_gate_refresh();
    s_func.checked++;
    if (s_func_finding.found) return;

    Finding f{};
    uint32_t exp = 0, act = 0, reg = 0, addr = 0, at_pc = pc;
    // Access errors are tested before registers, since a replay that diverged on a read or ran out
    // of trace has been given 0 and its registers mean little. The numbers index k_func_kinds:
    // divergence 1 becomes 6 (read-addr), 2 becomes 7 (write-addr), 3 becomes 5 (write-val).
    if (s_div.found) {
        kind = s_div.kind == 1 ? 6 : s_div.kind == 2 ? 7 : 5;
        addr = s_div.address;
        exp = s_div.expected;
        act = s_div.actual;
        at_pc = s_div.pc;
    } else if (s_exhausted) {
        kind = 8;
    } else if (unsupported) {
        kind = 11;
    } else if (capped) {
        kind = 10;
    } else if (s_index < s_count) {
        kind = 9;
    } else if (((pc ^ d) & 0x1FFFFFFF) != 0) {
        kind = 4;
        exp = pc;
        act = d;
    } else {
        // The loop stops at the lowest register that differs; hi and lo are looked at only when
        // all 32 agree.
        for (uint32_t r = 0; r < 32 && kind == 0; r++) {
            if (local.gpr[r] != ctx->gpr[r]) {
                kind = 1;
                reg = r;
                exp = local.gpr[r];
                act = ctx->gpr[r];
            }
        }
        if (kind == 0 && local.hi != ctx->hi) {
            kind = 2;
            exp = local.hi;
            act = ctx->hi;
        } else if (kind == 0 && local.lo != ctx->lo) {
            kind = 3;
            exp = local.lo;
            act = ctx->lo;
        }
    }
    if (kind == 0) return;
    f.found = true;
    f.kind = kind;
    f.frame = frame;
    f.entry = entry;
    f.pc = at_pc;
    f.addr = addr;
    f.expected = exp;
    f.actual = act;
    f.reg = reg;
    f.steps = steps;
    store_ops(f);
    s_func_finding = f;
}

// ---- Block lockstep ------------------------------------------------------------------------------

void lockstep_block_hook(uint32_t b, const CpuContext* ctx) {
    // An armed function check goes first, because both checks use the same trace. A call in this
    // state takes a new snapshot and empties the trace, so lockstep_func_armed_for tells whether
    // that start is still due.
    if (s_arm.armed) {
        s_func_snapshot = *ctx;
        // A physical 0x00010000 becomes 0x80010000; an address with the top bit already set is
        // unchanged.
        s_arm.expected = b | 0x80000000u;
        clear_trace();
        lockstep_engine_state = k_lockstep_recording;
        bus_store_gate_refresh();
        s_arm.recorded = true;
        return;
    }
    if (s_block_last == 0 || g_timing.replay_active || s_block_finding.found) return;
    uint32_t frame = host_frame();
    if (frame < s_block_first || frame > s_block_last) {
        // Leaving the window drops the open recording without comparing or counting it.
        if (s_block_lockstep_recording) {
            s_block_lockstep_recording = false;
            lockstep_engine_state = k_lockstep_idle;
            bus_store_gate_refresh();
        }
        return;
    }
    // Arriving at b also ends the block recorded since the earlier call, so that block is closed
    // and replayed before the recording of b begins.
    if (s_block_lockstep_recording) {
        s_block_lockstep_recording = false;
        lockstep_engine_state = k_lockstep_idle;
        bus_store_gate_refresh();
        if (!s_block_count_only) {
            CpuContext local = s_block_snapshot;
            s_index = 0;
            s_exhausted = false;
            s_div = Divergence{};
            timing_set_replay_active(true);
            lockstep_engine_state = k_lockstep_replaying;
            bus_store_gate_refresh();
            uint32_t pc = s_block_address;
            for (uint32_t i = 0; i < 512; i++) {
                if (((pc ^ b) & 0x1FFFFFFF) == 0 || s_div.found || s_exhausted) break;
                s_replay_pc = pc;
                uint32_t next = pc + 4;
                interp_abort_clear();
                int res = interp_step(&local, pc, dispatch_read_code_word(pc), &next);
                // A nonzero step result, an abort or the limit of 512 steps ends the replay
                // without a finding of its own; only the accesses made so far have been compared.
                if (res || interp_abort_pending()) break;
                pc = next;
            }
            interp_abort_clear();
            timing_set_replay_active(false);
            lockstep_engine_state = k_lockstep_idle;
            bus_store_gate_refresh();
            // Registers are not compared here, so a finding comes from the trace alone. The
            // numbers index k_block_kinds, which is ordered differently from k_func_kinds:
            // divergence 1 becomes 5, 2 becomes 6, 3 becomes 4, and exhaustion is 7.
            if (s_div.found || s_exhausted) {
                Finding f{};
                f.found = true;
                f.kind = s_div.found ? (s_div.kind == 1 ? 5 : s_div.kind == 2 ? 6 : 4) : 7;
                f.frame = frame;
                f.entry = s_block_address;
                f.pc = s_div.pc;
                f.addr = s_div.address;
                f.expected = s_div.expected;
                f.actual = s_div.actual;
                store_ops(f);
                s_block_finding = f;
            }
        }
        s_blocks_checked++;
    }
    uint32_t p = b & 0x1FFFFFFF;
    if (p >= 0x10000 && p < ram_size() && !dispatch_in_precise_slice()) {
        // The snapshot is taken before b runs, because the replay at the next call starts from
        // these registers.
        s_block_snapshot = *ctx;
        s_block_address = b;
        clear_trace();
        s_block_lockstep_recording = true;
        lockstep_engine_state = k_lockstep_recording;
        bus_store_gate_refresh();
    }
}

// ---- Reports ------------------------------------------------------------------------------------------

struct Out {
    char* buf;
    int size;
    int len;
};
static void put(Out& o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void put(Out& o, const char* fmt, ...) {
    // One byte is reserved for the terminator, so a full or zero-sized buffer takes no more text.
    if (o.size <= 0 || o.len >= o.size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(o.buf + o.len, size_t(o.size - o.len), fmt, ap);
    va_end(ap);
    if (n < 0) return;
    o.len += n;
    // vsnprintf returns the length it wanted to write: with size 100, len 90 and 20 characters
    // requested, len becomes 110 and is cut back to 99.
    if (o.len > o.size - 1) o.len = o.size - 1;
}

static void put_trace(Out& o, const Finding& f) {
    put(o, "\"trace\":[");
    for (uint32_t i = 0; i < f.op_count; i++) {
        // An entry such as "R4:80010000=00000005" needs at most 25 characters with its comma, so
        // stopping below 48 leaves room for the closing bracket and brace.
        if (o.size - o.len < 48) break;
        const LockstepOp& op = f.ops[i];
        put(o, "%s\"%c%d:%08X=%08X\"", i ? "," : "", op.kind ? 'W' : 'R', int(op.size), op.address, op.value);
    }
    put(o, "]");
}

static const char* kind_name(const char* const* names, uint32_t count, uint32_t kind) {
    return kind < count ? names[kind] : "none";
}

int lockstep_report(char* buffer, int size) {
    Out o{buffer, size, 0};
    // A size of 0 or less leaves the buffer untouched, and the result is 0.
    if (size > 0) buffer[0] = 0;
    const Finding& f = s_block_finding;
    // Without a finding the same object is written with found 0 and kind none, so the window and
    // the block count can be read at any time.
    put(o,
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":0,\"blocks_checked\":%llu,"
        "\"window\":[%u,%u],\"div_idx\":%u,",
        f.found ? 1 : 0, kind_name(k_block_kinds, 10, f.kind), f.frame, f.entry, f.pc, f.addr, f.expected, f.actual,
        (unsigned long long)s_blocks_checked, s_block_first, s_block_last, f.div_idx);
    put_trace(o, f);
    put(o, "}");
    return o.len;
}

int lockstep_func_report(char* buffer, int size) {
    Out o{buffer, size, 0};
    if (size > 0) buffer[0] = 0;
    const Finding& f = s_func_finding;
    // A gpr finding fills reg and leaves addr 0; a trace divergence fills addr and leaves reg 0.
    put(o,
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,\"div_idx\":%u,",
        f.found ? 1 : 0, kind_name(k_func_kinds, 12, f.kind), f.frame, f.entry, f.pc, f.addr, f.expected, f.actual,
        f.reg, (unsigned long long)s_func.checked, (unsigned long long)s_func.skipped_irq,
        (unsigned long long)s_func.skipped_overflow, (unsigned long long)s_func.skipped_unhandled,
        (unsigned long long)s_func.skipped_conflict, (unsigned long long)s_func.skipped_disabled, s_func_first,
        s_func_last, f.trace_ops, f.replay_ops, f.steps, f.div_idx);
    put_trace(o, f);
    put(o, "}");
    return o.len;
}

void lockstep_reset_all() {
    // The engine goes idle first. The zero windows then keep both checks off until a new window is
    // set, and clearing the findings allows them to run again.
    lockstep_reset();
    clear_trace();
    s_block_first = s_block_last = 0;
    s_block_count_only = false;
    s_block_lockstep_recording = false;
    s_blocks_checked = 0;
    s_block_finding = Finding{};
    s_func_first = s_func_last = 0;
    s_func_count_only = false;
    s_arm = FuncArm{};
    s_func = LockstepFuncCounters{};
    s_func_finding = Finding{};
    lockstep_host_access_depth = 0;
}
