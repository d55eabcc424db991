// Recorders called from the emulation core: per-frame RAM reads, dispatch misses, the cycle
// watch and dirty-break capture, the BIOS-call recorder and the one-record dirty logs.
// All run on the emulation thread without a lock.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag_probes.h"
#include "diag/trace.h"

// Records events of the emulated machine into fixed arrays that diagnostics read back later. The
// RAM read recorder fills up once and then counts the excess, while the miss, BIOS-call and
// call/return recorders are rings that overwrite their oldest entry. The miss and BIOS-call rings
// each have a hash table beside them that counts distinct keys. The cycle watch and dirty-break
// capture share one check per guest PC and disarm themselves when they are done. Frame numbers,
// cycles and handler state come from the probe table, so its entries must be set before anything
// is recorded.
uint32_t trace_read_watch_on = 0;

namespace {

// Per-frame access recorder. The entries array is allocated on the first arming.
struct FrameRecorder {
    // Any negative value means disarmed.
    int64_t armed_frame = -1;
    uint32_t lo = 0, hi = 0;
    FrameAccessRecord* entries = nullptr;
    uint32_t count = 0;
    // Matching reads that came after the array was full; they are counted but not stored.
    uint32_t overflow = 0;
};
FrameRecorder g_frame;

// Dispatch-miss ring and its table of distinct targets.
struct MissSlot {
    uint32_t phys;  // 0 = free
    uint64_t count;
};
// The capacity must stay a power of two, since slots are picked by masking the sequence number.
DispatchMissRecord g_miss[k_dispatch_miss_capacity];
uint64_t g_miss_total = 0;
MissSlot g_miss_table[k_dispatch_miss_table_slots];
uint32_t g_miss_unique = 0;

// Cycle watch.
struct CycWatch {
    uint32_t armed = 0;
    uint32_t anchor = 0, anchor_phys = 0, end = 0, end_phys = 0;
    // Set between a visit to the anchor and the next visit to the end address, in span mode.
    uint8_t span_open = 0;
    uint64_t span_start = 0;
    uint32_t capacity = 1;
    uint32_t hit_count = 0;
    // This and last_cycle hold the previous check, so that a repeated report of the same PC at the
    // same cycle counts once.
    uint32_t last_phys = 0xFFFFFFFFu;
    uint64_t last_cycle = ~0ull;
    CycWatchHit hits[k_cyc_watch_capacity];
};
CycWatch g_cyc;
DirtyBreakCapture g_dirty_break;

// One-record logs.
uint64_t g_dirty_block_total = 0;
DirtyBlockRecord g_dirty_block;
DirtyInsnSlot g_dirty_insn;
uint64_t g_dirty_insn_total = 0;
int g_dirty_insn_frozen = 0;

// BIOS-call recorder.
struct PairSlot {
    uint32_t first, second;
    // The count marks a free slot, not the key, because the pair (0, 0) is a valid key here.
    uint64_t count;  // 0 = free
};
BiosCallRecord g_bioscall[k_bioscall_capacity];
uint64_t g_bioscall_total = 0;
PairSlot g_bioscall_pairs[k_bioscall_pair_slots];
uint32_t g_bioscall_distinct = 0;

// Keeps the low 32 bits of the host frame number, the width the records store.
uint32_t frame32() { return (uint32_t)diag_probes.host_frame_count(); }

} // namespace

// ---- Per-frame access recorder ----

int trace_frame_recorder_arm(int64_t frame, uint32_t lo, uint32_t hi)
{
    // The array is kept across disarming and later arming, so only the first arming pays for the
    // allocation and only that one can fail.
    if (!g_frame.entries) {
        g_frame.entries = static_cast<FrameAccessRecord*>(
            std::calloc(k_frame_access_capacity, sizeof(FrameAccessRecord)));
        if (!g_frame.entries) {
            std::fprintf(stderr, "korvinale: frame access recorder: cannot allocate %u entries; not armed\n",
                         k_frame_access_capacity);
            return -1;
        }
    }
    g_frame.armed_frame = frame;
    g_frame.lo = lo;
    g_frame.hi = hi;
    g_frame.count = 0;
    g_frame.overflow = 0;
    // A negative frame leaves the recorder cleared but switched off.
    trace_read_watch_on = frame >= 0 ? 1 : 0;
    return 0;
}

void trace_frame_recorder_disarm()
{
    g_frame.armed_frame = -1;
    trace_read_watch_on = 0;
}

int64_t trace_frame_recorder_frame() { return g_frame.armed_frame; }
uint32_t trace_frame_recorder_count() { return g_frame.count; }
uint32_t trace_frame_recorder_overflow() { return g_frame.overflow; }

const FrameAccessRecord* trace_frame_recorder_entry(uint32_t i)
{
    return (g_frame.entries && i < g_frame.count) ? &g_frame.entries[i] : nullptr;
}

const char* trace_access_kind_name(uint8_t kind)
{
    // The order must follow the k_access_ values, which index this array.
    static const char* const names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < 5 ? names[kind] : "?";
}

void trace_record_ram_read(uint32_t phys, uint32_t value)
{
    if (!(phys >= g_frame.lo && phys < g_frame.hi)) return;
    if (g_frame.armed_frame < 0 || !g_frame.entries) return;
    // Reads before or after the armed frame are ignored, but the switch stays on, and each read
    // still costs this call, until the recorder is disarmed.
    if ((uint64_t)g_frame.armed_frame != diag_probes.host_frame_count()) return;
    // Stops at the limit instead of wrapping, so the first 400000 reads of the frame survive.
    if (g_frame.count < k_frame_access_capacity) {
        FrameAccessRecord& r = g_frame.entries[g_frame.count++];
        r.kind = k_access_ramr;
        r.addr = phys;
        r.value = value;
        // The caller passes no code address, so pc and ra are 0 in each record.
        r.pc = 0;
        r.ra = 0;
        r.cycle = diag_probes.timing_now();
    } else {
        ++g_frame.overflow;
    }
}

// ---- Dispatch-miss ring ----

void trace_dispatch_miss_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1)
{
    // The ring takes each miss, including those the table below cannot hold. Miss 65536 reuses
    // slot 0, and the stored sequence number tells it from miss 0.
    uint64_t n = g_miss_total++;
    g_miss[n & (k_dispatch_miss_capacity - 1)] = DispatchMissRecord{n, addr, phys, ra, a0, a1, frame32()};

    // Distinct targets: probe slot pairs from the hashed position, one pass at most.
    // Physical address 0 marks a free slot, so a miss at 0 is only counted in the ring.
    if (phys == 0) return;
    // Dropping the two low bits gives neighbouring instruction words neighbouring slots: 0x80010
    // >> 2 is 0x20004, which lands in slot 4.
    uint32_t i = (phys >> 2) % k_dispatch_miss_table_slots;
    for (uint32_t pair = 0; pair < k_dispatch_miss_table_slots / 2; ++pair) {
        for (uint32_t k = 0; k < 2; ++k) {
            MissSlot& s = g_miss_table[(i + k) % k_dispatch_miss_table_slots];
            if (s.phys == phys) {
                ++s.count;
                return;
            }
            // Slots are not freed one by one, so the first free slot proves that the target is not
            // stored further along the probe path.
            if (s.phys == 0) {
                s.phys = phys;
                s.count = 1;
                ++g_miss_unique;
                return;
            }
        }
        // After 512 pairs all 1024 slots have been seen. With a full table a new target is then
        // left out of the counts and remains only in the ring.
        i = (i + 2) % k_dispatch_miss_table_slots;
    }
}

void trace_dispatch_miss_at(uint64_t seq, DispatchMissRecord* out)
{
    *out = g_miss[seq & (k_dispatch_miss_capacity - 1)];
}

uint64_t trace_dispatch_miss_total() { return g_miss_total; }
uint32_t trace_dispatch_miss_unique() { return g_miss_unique; }

uint64_t trace_dispatch_miss_count_of(uint32_t phys)
{
    // Without this test, 0 would match a free slot.
    if (phys == 0) return 0;
    for (const MissSlot& s : g_miss_table)
        if (s.phys == phys) return s.count;
    return 0;
}

int trace_dispatch_miss_summary(uint32_t* phys, uint64_t* counts, int max)
{
    // The largest counts first (the lowest slot among equals), each taken out of the table.
    int n = 0;
    // Each pass scans the whole table for the largest remaining count. The strict comparison keeps
    // the lower slot among equals, and a count set to 0 marks a target as taken.
    while (n < max) {
        MissSlot* best = nullptr;
        for (MissSlot& s : g_miss_table)
            if (s.phys != 0 && s.count != 0 && (!best || s.count > best->count)) best = &s;
        // Fewer targets than max were in the table.
        if (!best) break;
        phys[n] = best->phys;
        counts[n++] = best->count;
        best->count = 0;
    }
    // Rebuilt from the records the ring still holds, newest first as the recorder placed them.
    std::memset(g_miss_table, 0, sizeof g_miss_table);
    g_miss_unique = 0;
    const uint64_t held = g_miss_total < k_dispatch_miss_capacity ? g_miss_total : k_dispatch_miss_capacity;
    // Walks from the oldest held record to the newest: with 70000 misses in total, seq runs from
    // 4464 to 69999.
    for (uint64_t seq = g_miss_total - held; seq < g_miss_total; ++seq) {
        const uint32_t p = g_miss[seq & (k_dispatch_miss_capacity - 1)].phys;
        if (p == 0) continue;
        // The hash and the probe order must match trace_dispatch_miss_record, or later misses
        // would not find the entries placed here.
        uint32_t i = (p >> 2) % k_dispatch_miss_table_slots;
        bool placed = false;
        for (uint32_t pair = 0; pair < k_dispatch_miss_table_slots / 2 && !placed; ++pair) {
            for (uint32_t k = 0; k < 2 && !placed; ++k) {
                MissSlot& s = g_miss_table[(i + k) % k_dispatch_miss_table_slots];
                if (s.phys == p) {
                    ++s.count;
                    placed = true;
                } else if (s.phys == 0) {
                    s.phys = p;
                    s.count = 1;
                    ++g_miss_unique;
                    placed = true;
                }
            }
            i = (i + 2) % k_dispatch_miss_table_slots;
        }
    }
    return n;
}

uint64_t trace_dispatch_tail_total() { return 0; }
uint32_t trace_dispatch_tail_at(uint64_t) { return 0; }
uint64_t trace_zero_counter() { return 0; }

// ---- Cycle watch and dirty-break capture ----

void trace_cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t capacity)
{
    g_cyc.anchor = anchor;
    // Removes the segment bits, so 0x80046264 and 0xA0046264 both become 0x00046264 and match the
    // same code.
    g_cyc.anchor_phys = anchor & 0x1FFFFFFFu;
    g_cyc.end = end;
    g_cyc.end_phys = end & 0x1FFFFFFFu;
    // A capacity of 0 becomes 1 and 5000 becomes 1024, which keeps hit indexes inside the hits
    // array.
    g_cyc.capacity = capacity < 1 ? 1 : (capacity > k_cyc_watch_capacity ? k_cyc_watch_capacity : capacity);
    g_cyc.hit_count = 0;
    g_cyc.span_open = 0;
    g_cyc.span_start = 0;
    // A masked PC cannot exceed 0x1FFFFFFF, so the first check after arming is never taken for a
    // repeat.
    g_cyc.last_phys = 0xFFFFFFFFu;
    g_cyc.last_cycle = ~0ull;
    std::memset(g_cyc.hits, 0, sizeof(g_cyc.hits));
    g_cyc.armed = 1;
}

// The hits and the addresses stay readable.
void trace_cyc_watch_disarm() { g_cyc.armed = 0; }

void trace_cyc_watch_clear()
{
    g_cyc.armed = 0;
    g_cyc.anchor = g_cyc.anchor_phys = g_cyc.end = g_cyc.end_phys = 0;
    g_cyc.span_open = 0;
    g_cyc.span_start = 0;
    g_cyc.hit_count = 0;
    std::memset(g_cyc.hits, 0, sizeof(g_cyc.hits));
}

void trace_cyc_watch_state(CycWatchState* out)
{
    out->anchor = g_cyc.anchor;
    out->anchor_phys = g_cyc.anchor_phys;
    out->end = g_cyc.end;
    out->end_phys = g_cyc.end_phys;
    out->capacity = g_cyc.capacity;
    out->hit_count = g_cyc.hit_count;
    out->armed = g_cyc.armed;
}
int trace_cyc_watch_armed() { return g_cyc.armed ? 1 : 0; }

uint32_t trace_cyc_watch_hits(CycWatchHit* out, uint32_t n)
{
    // With a null out, the call just reports how many hits would be copied.
    uint32_t k = n < g_cyc.hit_count ? n : g_cyc.hit_count;
    if (out) std::memcpy(out, g_cyc.hits, k * sizeof(CycWatchHit));
    return k;
}

void trace_dirty_break_arm(uint32_t lo, uint32_t hi)
{
    // A new window forgets what the last hit captured; the hit count stays.
    const uint64_t hits = g_dirty_break.hits;
    g_dirty_break = DirtyBreakCapture{};
    // Restored after the assignment, which zeroes the whole structure.
    g_dirty_break.hits = hits;
    g_dirty_break.armed = 1;
    g_dirty_break.lo = lo;
    g_dirty_break.hi = hi;
}

void trace_dirty_break_disarm() { g_dirty_break.armed = 0; }
void trace_dirty_break_clear() { g_dirty_break = DirtyBreakCapture{}; }
void trace_dirty_break_get(DirtyBreakCapture* out) { *out = g_dirty_break; }

// Runs two independent tests on one PC. The cycle watch compares masked addresses and leaves the
// result alone; the dirty-break window compares the PC as given and decides the return value.
int trace_cyc_watch_check(uint32_t pc, const uint32_t* gpr)
{
    if (g_cyc.armed) {
        uint32_t phys = pc & 0x1FFFFFFFu;
        uint64_t cycle = diag_probes.timing_now();
        if (!(phys == g_cyc.last_phys && cycle == g_cyc.last_cycle)) {
            g_cyc.last_phys = phys;
            g_cyc.last_cycle = cycle;
            // Point mode: each visit to the anchor stores the absolute cycle.
            if (g_cyc.end_phys == 0) {
                if (phys == g_cyc.anchor_phys) {
                    if (g_cyc.hit_count < g_cyc.capacity) {
                        g_cyc.hits[g_cyc.hit_count] = CycWatchHit{g_cyc.hit_count, phys, cycle};
                        ++g_cyc.hit_count;
                    }
                    // Disarming when full also protects the span branch below, which writes its
                    // hit without testing the capacity.
                    if (g_cyc.hit_count >= g_cyc.capacity) g_cyc.armed = 0;
                }
            } else if (!g_cyc.span_open) {
                // Further anchor visits while a span is open do not move its start.
                if (phys == g_cyc.anchor_phys) {
                    g_cyc.span_open = 1;
                    g_cyc.span_start = cycle;
                }
            } else if (phys == g_cyc.end_phys) {
                // Stores the elapsed cycles, not a time: anchor at 1000 and end at 1450 give 450.
                // The stored pc is the end address.
                g_cyc.hits[g_cyc.hit_count] = CycWatchHit{g_cyc.hit_count, phys, cycle - g_cyc.span_start};
                g_cyc.span_open = 0;
                ++g_cyc.hit_count;
                if (g_cyc.hit_count >= g_cyc.capacity) g_cyc.armed = 0;
            }
        }
    }
    // No mask is applied, so lo and hi must use the same address segment as the PCs passed in.
    if (g_dirty_break.armed && pc >= g_dirty_break.lo && pc < g_dirty_break.hi) {
        // One shot: the first hit disarms the capture, so later PCs cannot overwrite the registers
        // before they are read.
        g_dirty_break.armed = 0;
        ++g_dirty_break.hits;
        g_dirty_break.target = pc;
        // The indexes follow the MIPS convention: 31 is ra, 4 to 7 are a0 to a3, 29 is sp.
        g_dirty_break.ra = gpr ? gpr[31] : 0;
        g_dirty_break.a0 = gpr ? gpr[4] : 0;
        g_dirty_break.a1 = gpr ? gpr[5] : 0;
        g_dirty_break.a2 = gpr ? gpr[6] : 0;
        g_dirty_break.a3 = gpr ? gpr[7] : 0;
        g_dirty_break.sp = gpr ? gpr[29] : 0;
        g_dirty_break.frame = frame32();
        return 1;
    }
    return 0;
}

// ---- One-record logs ----

uint64_t trace_dirty_block_total() { return g_dirty_block_total; }
void trace_dirty_block_get(DirtyBlockRecord* out) { *out = g_dirty_block; }

void trace_dirty_insn_record(uint32_t a, uint32_t b, uint8_t code)
{
    // While frozen, calls change neither the record nor the total.
    if (g_dirty_insn_frozen) return;
    // The stored code is shifted down by 56 and may be negative: 56 becomes 0 and 0 becomes -56.
    // seq takes the total before it is advanced.
    g_dirty_insn = DirtyInsnSlot{g_dirty_insn_total, a, b, frame32(), (int32_t)code - 56};
    ++g_dirty_insn_total;
}

void trace_dirty_insn_get(DirtyInsnSlot* out, uint64_t* total)
{
    // Either pointer may be null when the caller wants just the other value.
    if (out) *out = g_dirty_insn;
    if (total) *total = g_dirty_insn_total;
}

void trace_dirty_insn_freeze(int frozen) { g_dirty_insn_frozen = frozen ? 1 : 0; }

// ---- BIOS-call recorder ----

void trace_bioscall_record(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4,
                           uint32_t a5, uint32_t a6, uint32_t a7)
{
    uint64_t seq = g_bioscall_total++;
    BiosCallRecord& r = g_bioscall[seq & (k_bioscall_capacity - 1)];
    r = BiosCallRecord{seq, {a0, a1, a2, a3, a4, a5, a6, a7}, diag_probes.last_func_addr(), frame32(),
                       (uint8_t)(diag_probes.irq_in_handler() ? 1 : 0)};
    // Only the first two arguments form the key. For a0 = 0x100 and a1 = 2 this is 64 ^ 866 = 802,
    // so the search starts at slot 802.
    uint32_t i = ((a0 >> 2) ^ (a1 * 433u)) % k_bioscall_pair_slots;
    for (uint32_t probed = 0; probed < k_bioscall_pair_slots; probed += 2) {
        for (uint32_t k = 0; k < 2; ++k) {
            PairSlot& s = g_bioscall_pairs[(i + k) % k_bioscall_pair_slots];
            if (s.count != 0 && s.first == a0 && s.second == a1) {
                ++s.count;
                return;
            }
            // Claims the first free slot on the path. If all 2048 slots hold other pairs, the loop
            // ends and the call is kept in the ring only.
            if (s.count == 0) {
                s = PairSlot{a0, a1, 1};
                ++g_bioscall_distinct;
                return;
            }
        }
        i = (i + 2) % k_bioscall_pair_slots;
    }
}

uint64_t trace_bioscall_total() { return g_bioscall_total; }
void trace_bioscall_at(uint64_t seq, BiosCallRecord* out) { *out = g_bioscall[seq & (k_bioscall_capacity - 1)]; }
uint32_t trace_bioscall_distinct() { return g_bioscall_distinct; }

uint64_t trace_bioscall_slot(uint32_t slot, uint32_t* first, uint32_t* second)
{
    // Beyond the table the result is 0 and the outputs are left untouched.
    if (slot >= k_bioscall_pair_slots) return 0;
    const PairSlot& s = g_bioscall_pairs[slot];
    if (first) *first = s.first;
    if (second) *second = s.second;
    return s.count;
}

uint64_t trace_bioscall_pair_count(uint32_t first, uint32_t second)
{
    for (const PairSlot& s : g_bioscall_pairs)
        if (s.count != 0 && s.first == first && s.second == second) return s.count;
    return 0;
}

// ---- Call/return watch ----

CallRetWatch callret_watch_cells = {};

// Equal bounds, as in the initial zero state, or hi below lo mean disarmed.
int callret_watch_armed() { return callret_watch_cells.hi > callret_watch_cells.lo ? 1 : 0; }

void callret_watch_set(uint32_t lo, uint32_t hi)
{
    callret_watch_cells.lo = lo;
    callret_watch_cells.hi = hi;
    // Resetting the total is enough to empty the ring; old records stay in memory until
    // callret_watch_next clears their slot.
    callret_watch_cells.total = 0;
}

int callret_watch_covers(uint32_t target)
{
    return (callret_watch_armed() && target >= callret_watch_cells.lo && target < callret_watch_cells.hi) ? 1 : 0;
}

CallRetRecord* callret_watch_next()
{
    // The pointer leads into the ring itself. A caller completes its record after the guest call
    // returns, and by then 64 further watched calls would have reused the slot: total 64 maps to
    // slot 0 again.
    CallRetRecord* r = &callret_watch_cells.ring[callret_watch_cells.total % k_callret_capacity];
    *r = CallRetRecord{};
    ++callret_watch_cells.total;
    return r;
}
