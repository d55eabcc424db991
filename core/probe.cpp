// Runtime probes: boot capture point, function-entry probe, function trace, segment-alias
// misses and the draw-distance clamp sites.
#include "core/probe.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus_devices.h"
#include "core/cpu_context.h"
#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/frame_count.h"
#include "core/gen_tables.h"
#include "core/host_links.h"
#include "core/lockstep.h"
#include "core/mod_links.h"
#include "core/run_diag.h"
#include "core/state_links.h"
#include "core/timing.h"
#include "diag/diag_rings.h"
#include "platform/env.h"

// ---- Module state (emulation thread; sequence counters are read by the debug server) ----

static uint32_t s_boot_pc;       // physical, 0 = none
static bool s_boot_reached;

// The ring sizes must stay powers of two, because a slot is found by masking the sequence number
// with size - 1. With 128 slots, entry 130 lands in slot 2 and replaces entry 2.
constexpr uint32_t k_entry_ring = 128;
static ProbeEntryRecord s_entries[k_entry_ring];
// Counts the entries written, so it is also the next sequence number. The writer fills the slot
// first and then stores the count with release order; a reader that loads it with acquire order
// sees the slots below it filled.
static std::atomic<uint64_t> s_entry_seq;

constexpr uint32_t k_stack_ring = 512;
static ProbeStackChange s_stack[k_stack_ring];
static std::atomic<uint64_t> s_stack_seq;
// Zero means no entry has been seen yet. It changes only when an entry's stack pointer lies in
// another 64 KiB block, so it holds the first value seen in the current block, not the latest one.
static uint32_t s_last_sp;
static uint64_t s_last_unwind_count;  // the BIOS run loop's resumed unwinds at the last entry
static uint32_t s_last_entry_pc;      // the address of the previous function entry

constexpr uint32_t k_fntrace_max = 32;
constexpr uint32_t k_fntrace_ring = 0x400000;
static uint32_t s_fn_list[k_fntrace_max];
static uint32_t s_fn_count;
static bool s_fn_all;
static int s_fn_env_all = -1;        // PSX_FNTRACE_ALL cached: -1 unread
static FnTraceRecord* s_fn_ring;     // allocated at the first record (0x400000 records)
static std::atomic<uint64_t> s_fn_seq;
// Stays set until probe_reset; clearing the list or the sequence does not restart the trace.
static bool s_fn_frozen;             // an entry into the lowest 64 bytes stopped the trace

constexpr uint32_t k_miss_ring = 4096;
// Open-addressed table with one slot per missed address. Address 0 marks a free slot, and slots
// are freed only all together, so a search may stop at the first free one.
constexpr uint32_t k_miss_table = 1024;
struct MissSlot {
    uint32_t address, resolved, owner;
    uint64_t count;
};
static SegmentMissRecord s_miss_ring[k_miss_ring];
static MissSlot s_miss_table[k_miss_table];
static std::atomic<uint64_t> s_miss_total;
static std::atomic<uint32_t> s_miss_unique;

// Kept sorted by physical address, which the binary search in drawdist_clamp_lookup relies on.
static DrawClampSite s_clamps[k_drawdist_capacity];
static uint32_t s_clamp_count;
static bool s_clamp_configured;
bool g_drawdist_clamp_active;

// ---- Boot point ----

void probe_set_boot_pc(uint32_t pc) {
    // Dropping the top three bits makes the cached and uncached views of an address compare equal:
    // 0x80010000 and 0xA0010000 both become 0x00010000.
    s_boot_pc = pc & 0x1FFFFFFF;
    s_boot_reached = false;
}
bool probe_boot_reached() { return s_boot_reached; }
bool probe_boot_armed() { return s_boot_pc != 0 && !s_boot_reached; }
bool probe_set_boot_reached(bool reached) {
    bool old = s_boot_reached;
    s_boot_reached = reached;
    return old;
}

// The reached flag goes up first, so probe_check_boot_pc ignores whatever entry comes next. The
// capture hook runs last, so it sees the state the calls before it leave behind.
void probe_capture_boot_state(CpuContext* ctx) {
    s_boot_reached = true;
    bus_clear_image_dirty_pages();
    bus_clear_low_ram16();
    bus_devices.cdrom_apply_read_speed_divisor();
    core_state_links.boot_state_capture(ctx);
}

// Fires on the exact physical address or, once a code image is present, on an entry into the
// game's code region that still counts as pristine. The second route also needs a boot point,
// since a zero one returns at once.
void probe_check_boot_pc(CpuContext* ctx, uint32_t pc) {
    if (s_boot_reached || s_boot_pc == 0) return;
    bool fire = (pc & 0x1FFFFFFF) == s_boot_pc;
    if (!fire && bus_has_code_image() && gen_game_in_code_region(pc) && gen_game_entry_pristine(pc)) {
        fire = true;
    }
    if (fire) probe_capture_boot_state(ctx);
}

// ---- Function entry ----

// The probes' reads of guest memory are the host's, not the guest's: a lockstep recording in
// progress must not see them.
static uint32_t current_tcb(CpuContext* ctx) {
    host_access_enter();
    // Two loads lead to the current thread: the word at 0x108 points to a cell whose first word is
    // the control block's address. A zero pointer gives 0 instead of following address 0.
    uint32_t cell = ctx->read32(0x108);
    uint32_t tcb = cell == 0 ? 0 : ctx->read32(cell);
    host_access_leave();
    return tcb;
}

// Takes the context as void* so that it can be handed to the thread ring as its memory reader.
static uint32_t read_guest_word(void* ctx, uint32_t address) {
    host_access_enter();
    uint32_t v = static_cast<CpuContext*>(ctx)->read32(address);
    host_access_leave();
    return v;
}

static void fntrace_append(CpuContext* ctx, uint32_t pc) {
    if (!s_fn_ring) {
        // The ring takes 0x400000 records of 36 bytes, 144 MiB, so it is allocated only when
        // something is traced. If that fails the record is dropped and the next one tries again.
        s_fn_ring = static_cast<FnTraceRecord*>(std::calloc(k_fntrace_ring, sizeof(FnTraceRecord)));
        if (!s_fn_ring) return;
    }
    // A relaxed load is enough because the emulation thread is the sole writer; the release store
    // below publishes the finished record.
    uint64_t seq = s_fn_seq.load(std::memory_order_relaxed);
    const uint32_t* r = ctx->gpr;
    s_fn_ring[seq & (k_fntrace_ring - 1)] =
        FnTraceRecord{uint32_t(probe_frame_index()), pc, r[31], r[4], r[5], r[6], r[7], r[19], r[29]};
    s_fn_seq.store(seq + 1, std::memory_order_release);
}

bool probe_fntrace_all() {
    if (s_fn_env_all < 0) {
        const char* v = platform_env_get("PSX_FNTRACE_ALL");
        // Any non-empty value that does not start with '0' turns the trace on: "1" and "yes" do,
        // "0" and "01" do not. The answer is cached until probe_reset puts back -1.
        s_fn_env_all = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_fn_all || s_fn_env_all == 1;
}

// Runs at each dispatch, so the usual path is one ring write and a few compares. The order
// matters: the mismatch report needs the previous entry's address, which is replaced only after
// it.
void probe_function_entry(CpuContext* ctx, uint32_t pc) {
    core_mod_links.plan_apply_at_boot(pc);
    uint32_t ra = ctx->gpr[31], sp = ctx->gpr[29];
    uint64_t seq = s_entry_seq.load(std::memory_order_relaxed);
    s_entries[seq & (k_entry_ring - 1)] = ProbeEntryRecord{probe_cycle_now(), pc, ra, sp};
    s_entry_seq.store(seq + 1, std::memory_order_release);

    // The XOR reaches 0x10000 exactly when the upper halves differ, that is when the stack moved
    // to another 64 KiB block. 0x801FFF00 to 0x801FFE80 is ignored; 0x801FFF00 to 0x8010FF00 is
    // recorded as a likely stack switch.
    if ((sp ^ s_last_sp) >= 0x10000) {
        // The first entry has nothing to compare with, so it sets the baseline without a record.
        if (s_last_sp != 0) {
            uint64_t s = s_stack_seq.load(std::memory_order_relaxed);
            s_stack[s & (k_stack_ring - 1)] = ProbeStackChange{s,  probe_cycle_now(), s_last_sp, sp, pc, ra,
                                                               current_tcb(ctx), uint32_t(probe_frame_index())};
            s_stack_seq.store(s + 1, std::memory_order_release);
        }
        s_last_sp = sp;
    }
    core_host_links.translation_hook(ctx, pc);
    if (trace_thread_ring_enabled()) trace_thread_ring_record(k_thread_dispatch, pc, ra, sp, pc, read_guest_word, ctx);
    // A return mismatch that the run loop flattened since the last entry.
    if (gen_unwind_resumed != s_last_unwind_count) {
        // Catching up to the counter in one step gives one report per entry, even if several
        // unwinds were resumed since the last one.
        s_last_unwind_count = gen_unwind_resumed;
        dispatch_mismatch_record(s_last_entry_pc, sp, pc, ra);
    }
    s_last_entry_pc = pc;
    if (s_boot_pc != 0 && !s_boot_reached) probe_check_boot_pc(ctx, pc);

    // The flag is read before it is updated, so the entry below 0x40 that freezes the trace can
    // still be recorded as its last one; later entries return here.
    bool was_frozen = s_fn_frozen;
    if ((pc & 0x1FFFFFFF) < 0x40) s_fn_frozen = true;
    if (was_frozen) return;
    bool listed = false;
    for (uint32_t i = 0; i < s_fn_count; i++) listed |= s_fn_list[i] == pc;
    if (probe_fntrace_all() || listed) fntrace_append(ctx, pc);
}


uint64_t probe_entry_count() { return s_entry_seq.load(std::memory_order_acquire); }
bool probe_entry_get(uint64_t sequence, ProbeEntryRecord* out) {
    uint64_t n = probe_entry_count();
    // Sequences not yet written are refused first, which keeps the subtraction from going below
    // zero. With 200 entries written, 72 to 199 can be read.
    if (sequence >= n || n - sequence > k_entry_ring) return false;
    *out = s_entries[sequence & (k_entry_ring - 1)];
    return true;
}
uint64_t probe_stack_change_count() { return s_stack_seq.load(std::memory_order_acquire); }
bool probe_stack_change_get(uint64_t sequence, ProbeStackChange* out) {
    uint64_t n = probe_stack_change_count();
    if (sequence >= n || n - sequence > k_stack_ring) return false;
    *out = s_stack[sequence & (k_stack_ring - 1)];
    return true;
}

// ---- Function trace ----

void probe_fntrace_add(uint32_t address) {
    if (address == 0xFFFFFFFFu) {
        s_fn_all = true;
        return;
    }
    if (address == 0) {
        s_fn_count = 0;
        s_fn_all = false;
        return;
    }
    // A duplicate would waste one of the 32 places. Addresses are stored and compared as given,
    // without masking, so 0x80010000 does not match an entry at 0x00010000.
    for (uint32_t i = 0; i < s_fn_count; i++) {
        if (s_fn_list[i] == address) return;
    }
    // When the list is full, further addresses are dropped silently.
    if (s_fn_count < k_fntrace_max) s_fn_list[s_fn_count++] = address;
}
void probe_fntrace_clear() {
    s_fn_count = 0;
    s_fn_all = false;
}
uint32_t probe_fntrace_count() { return s_fn_count; }
// Zero can stand for "no such entry" because probe_fntrace_add never stores it.
uint32_t probe_fntrace_entry(uint32_t index) { return index < s_fn_count ? s_fn_list[index] : 0; }
// The ring memory is kept; its old records become unreachable because every sequence is now past
// the count.
void probe_fntrace_reset_seq() { s_fn_seq.store(0, std::memory_order_release); }
uint64_t probe_fntrace_seq() { return s_fn_seq.load(std::memory_order_acquire); }
bool probe_fntrace_record(uint64_t sequence, FnTraceRecord* out) {
    uint64_t n = probe_fntrace_seq();
    if (!s_fn_ring || sequence >= n || n - sequence > k_fntrace_ring) return false;
    *out = s_fn_ring[sequence & (k_fntrace_ring - 1)];
    return true;
}

static bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';'; }

// Accepts numbers and the word "all" in either case, split by blanks, commas or semicolons.
// "0x80010000, all; 12x" adds one address, sets the trace-all flag and skips 12x. Numbers go
// through probe_fntrace_add, so a 0 clears what came before it.
void probe_fntrace_parse_env(const char* variable) {
    const char* v = variable ? platform_env_get(variable) : nullptr;
    if (!v) return;
    const char* p = v;
    while (*p) {
        if (is_separator(*p)) {
            p++;
            continue;
        }
        // The tests run left to right and stop at the first mismatch, so nothing past the
        // terminating zero is read. The last one demands a whole word, so "allow" does not match.
        if (std::tolower((unsigned char)p[0]) == 'a' && std::tolower((unsigned char)p[1]) == 'l' &&
            std::tolower((unsigned char)p[2]) == 'l' && (p[3] == 0 || is_separator(p[3]))) {
            s_fn_all = true;
            p += 3;
            continue;
        }
        char* end = nullptr;
        // Base 0 lets the prefix choose: 0x for hexadecimal, a leading 0 for octal, otherwise
        // decimal.
        unsigned long value = std::strtoul(p, &end, 0);
        if (end != p && (*end == 0 || is_separator(*end))) {
            probe_fntrace_add(uint32_t(value));
            p = end;
            continue;
        }
        while (*p && !is_separator(*p)) p++;
    }
}

uint64_t probe_frame_index() { return host_frame_count; }
uint64_t probe_cycle_now() { return timing_now(); }

// ---- Segment misses ----

static void miss_record(uint32_t address, uint32_t resolved, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t owner) {
    uint64_t seq = s_miss_total.load(std::memory_order_relaxed);
    s_miss_ring[seq & (k_miss_ring - 1)] = SegmentMissRecord{seq, address, resolved, v0, v1, v2, owner};
    s_miss_total.store(seq + 1, std::memory_order_release);
    // Address 0 marks a free table slot, so a miss there is kept in the ring and the total but not
    // counted per address.
    if (address == 0) return;
    // 512 steps of two slots visit the whole table once, starting from the word address:
    // 0x80010004 starts at slot 1. If the table is full, a new address goes uncounted here.
    for (uint32_t i = 0; i < 512; i++) {
        for (uint32_t k = 0; k < 2; k++) {
            MissSlot& s = s_miss_table[((address >> 2) + 2 * i + k) & (k_miss_table - 1)];
            if (s.address == address) {
                // The slot keeps the resolved address and owner of its first miss; only the count
                // moves on.
                s.count++;
                return;
            }
            if (s.address == 0) {
                s = MissSlot{address, resolved, owner, 1};
                s_miss_unique.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
    }
}

uint32_t probe_alias_find(uint32_t address, ProbeCodePredicate pred) {
    if (pred(address)) return 0;
    uint32_t phys = address & 0x1FFFFFFF;
    // The same physical location seen through the unmapped low range, KSEG0 and KSEG1, in order of
    // preference. For 0xA0010000 the candidates are 0x00010000 and then 0x80010000.
    uint32_t forms[3] = {phys, phys + 0x80000000u, phys + 0xA0000000u};
    for (int i = 0; i < 3; i++) {
        if (i == 0 && address <= 0x1FFFFFFF) continue;
        if (forms[i] == address) continue;
        if (pred(forms[i])) return forms[i];
    }
    return 0;
}

uint32_t probe_alias_resolve(uint32_t address, ProbeCodePredicate pred, uint32_t v0, uint32_t v1, uint32_t v2) {
    uint32_t resolved = probe_alias_find(address, pred);
    if (resolved != 0) miss_record(address, resolved, v0, v1, v2, 0);
    return resolved;
}
void probe_segment_miss(uint32_t address, uint32_t resolved, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t owner) {
    miss_record(address, resolved, v0, v1, v2, owner);
}
void probe_segment_miss_note(uint32_t address, uint32_t resolved, uint32_t v0, uint32_t v1, uint32_t v2) {
    miss_record(address, resolved, v0, v1, v2, 0);
}
uint64_t probe_segment_miss_total() { return s_miss_total.load(std::memory_order_acquire); }
uint32_t probe_segment_miss_unique() { return s_miss_unique.load(std::memory_order_acquire); }
bool probe_segment_miss_entry(uint64_t sequence, SegmentMissRecord* out) {
    uint64_t n = probe_segment_miss_total();
    if (sequence >= n || n - sequence > k_miss_ring) return false;
    *out = s_miss_ring[sequence & (k_miss_ring - 1)];
    return true;
}
const char* probe_owner_name(uint32_t owner) { return owner == 1 ? "bios" : "game"; }

uint32_t probe_top_segment_misses(uint32_t* addresses, uint32_t* resolved, uint64_t* counts, uint32_t n) {
    uint32_t filled = 0;
    for (uint32_t i = 0; i < k_miss_table; i++) {
        const MissSlot& s = s_miss_table[i];
        if (s.address == 0) continue;
        // Insertion into the sorted output: larger count first, then lower address.
        uint32_t at = filled;
        while (at > 0 && (counts[at - 1] < s.count || (counts[at - 1] == s.count && addresses[at - 1] > s.address))) at--;
        // Ranks below the n entries kept. This also covers n = 0, so n - 1 below is not reached
        // with zero.
        if (at >= n) continue;
        // When the output is full, the shift overwrites its last entry. With n = 3 and an
        // insertion at 1, entry 1 moves to 2 and the old entry 2 falls out.
        uint32_t last = filled < n ? filled : n - 1;
        for (uint32_t k = last; k > at; k--) {
            addresses[k] = addresses[k - 1];
            resolved[k] = resolved[k - 1];
            counts[k] = counts[k - 1];
        }
        addresses[at] = s.address;
        resolved[at] = s.resolved;
        counts[at] = s.count;
        if (filled < n) filled++;
    }
    return filled;
}

int probe_top_segment_misses_owned(uint32_t* addresses, uint32_t* resolved, uint64_t* counts, uint8_t* owners, int n) {
    // A negative n would turn into a huge unsigned capacity in the call below.
    if (n <= 0) return 0;
    const int got = int(probe_top_segment_misses(addresses, resolved, counts, uint32_t(n)));
    for (int i = 0; i < got; ++i) {
        const uint32_t phys = addresses[i] & 0x1FFFFFFFu;
        // Works on the physical address: 0xBFC00180 becomes 0x1FC00180, in the ROM, and gives 1;
        // 0x80010000 is the first address past the 64 KiB kernel area and gives 0.
        owners[i] = (phys >= 0x1FC00000u || phys < 0x10000u) ? 1 : 0;
    }
    return got;
}

void probe_segment_miss_reset() {
    std::memset(s_miss_ring, 0, sizeof s_miss_ring);
    std::memset(s_miss_table, 0, sizeof s_miss_table);
    s_miss_total.store(0);
    s_miss_unique.store(0);
}

// ---- Draw-distance clamp ----

static void clamp_recompute() { g_drawdist_clamp_active = s_clamp_configured && s_clamp_count > 0; }

// An empty or null list still marks the clamp as configured, but the active flag stays off because
// there are no sites.
uint32_t draw_clamp_load_sites(const DrawClampSite* records, int count) {
    s_clamp_count = 0;
    if (records && count > 0) {
        int keep = count;
        if (keep > k_drawdist_capacity) {
            std::fprintf(stderr, "korvinale: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                         k_drawdist_capacity);
            keep = k_drawdist_capacity;
        }
        for (int i = 0; i < keep; i++) {
            s_clamps[i] = records[i];
            s_clamps[i].address &= 0x1FFFFFFF;
            s_clamps[i].reg &= 31;
        }
        s_clamp_count = uint32_t(keep);
        std::sort(s_clamps, s_clamps + s_clamp_count,
                  [](const DrawClampSite& a, const DrawClampSite& b) { return a.address < b.address; });
    }
    s_clamp_configured = true;
    clamp_recompute();
    return s_clamp_count;
}
void drawdist_set_clamp_enabled(bool on) {
    s_clamp_configured = on;
    clamp_recompute();
}
bool drawdist_clamp_enabled() { return g_drawdist_clamp_active; }
uint32_t drawdist_clamp_count() { return s_clamp_count; }

const DrawClampSite* drawdist_clamp_lookup(uint32_t pc, uint32_t insn) {
    uint32_t phys = pc & 0x1FFFFFFF;
    const DrawClampSite* begin = s_clamps;
    const DrawClampSite* end = s_clamps + s_clamp_count;
    const DrawClampSite* it = std::lower_bound(
        begin, end, phys, [](const DrawClampSite& c, uint32_t a) { return c.address < a; });
    // The instruction word must match too, so a site stays quiet while other code occupies its
    // address.
    if (it == end || it->address != phys || it->expected != insn) return nullptr;
    return it;
}

void drawdist_clamp_apply(CpuContext* ctx, uint32_t pc, uint32_t insn) {
    const DrawClampSite* c = drawdist_clamp_lookup(pc, insn);
    if (!c || !gen_game_in_code_region(pc)) return;  // sites hold registers 0..31 (masked on load)
    // The comparison is signed, so negative register values pass unchanged: with a maximum of 100,
    // 0xFFFFFFFF is -1 and stays.
    if (int32_t(ctx->gpr[c->reg]) > c->maximum) ctx->gpr[c->reg] = uint32_t(c->maximum);
    // Register 0 must read as zero on MIPS, and a site naming it with a negative maximum would
    // have changed it.
    ctx->gpr[0] = 0;
}

void probe_reset() {
    s_boot_pc = 0;
    s_boot_reached = false;
    s_entry_seq.store(0);
    s_stack_seq.store(0);
    s_last_sp = 0;
    // Starts from the current count rather than 0, so unwinds from before the reset are not
    // reported at the next entry.
    s_last_unwind_count = gen_unwind_resumed;
    s_last_entry_pc = 0;
    s_fn_count = 0;
    s_fn_all = false;
    s_fn_env_all = -1;
    s_fn_seq.store(0);
    s_fn_frozen = false;
    probe_segment_miss_reset();
    s_clamp_count = 0;
    s_clamp_configured = false;
    clamp_recompute();
}
