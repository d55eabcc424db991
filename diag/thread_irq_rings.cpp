// The thread-switch ring (guest function dispatches and thread changes with watched guest
// words, frozen when a trigger address is reached) and the IRQ-source ring. Both are off at
// start; their large arrays are allocated on the first arming. Emulation thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/diag_probes.h"
#include "diag/diag_rings.h"
#include "diag/trace.h"
#include "platform/env.h"

namespace {

// Records guest thread activity and interrupt sources in two independent rings. Arming allocates a
// ring and opens its record function; the copy functions return the newest entries, oldest first.
// Store watching feeds the thread ring: it notes the last writer of each watched word, and the
// next thread record carries those notes along. Totals keep counting past the capacity, and their
// low bits choose the slot.
constexpr int k_max_watches = 6;

// The watch arrays run in parallel: index i of each describes the last store to watch[i]. A zero
// tcb_filter records all threads, and a zero trigger never freezes the ring.
struct ThreadRing {
    ThreadSwitchRecord* records = nullptr;  // k_thread_ring_capacity once armed
    ThreadSwitchRecord* store_hits = nullptr;
    uint64_t total = 0;
    uint64_t store_hit_total = 0;
    int armed = 0;
    int frozen = 0;
    uint32_t tcb_filter = 0;
    uint32_t trigger = 0;
    // Offsets from tcb_filter of the two words that each record saves as epc and state.
    uint32_t off1 = 0x88;
    uint32_t off2 = 0;
    int watch_count = 0;
    uint32_t watch[k_max_watches] = {};
    uint32_t watch_pc[k_max_watches] = {};
    uint64_t watch_cycle[k_max_watches] = {};
    uint32_t watch_frame[k_max_watches] = {};
    uint32_t watch_tcb[k_max_watches] = {};
    // Set by trace_thread_ring_record and used by the store watch, which has no guest reader to
    // find the thread itself.
    uint32_t cur_tcb = 0;
};
ThreadRing g_thread;

struct IrqRing {
    IrqSourceRecord* records = nullptr;  // k_irq_ring_capacity once armed
    uint64_t total = 0;
    int armed = 0;
};
IrqRing g_irq;

// Forgets the last writers but keeps the list of watched addresses.
void clear_watch_state()
{
    std::memset(g_thread.watch_pc, 0, sizeof(g_thread.watch_pc));
    std::memset(g_thread.watch_cycle, 0, sizeof(g_thread.watch_cycle));
    std::memset(g_thread.watch_frame, 0, sizeof(g_thread.watch_frame));
    std::memset(g_thread.watch_tcb, 0, sizeof(g_thread.watch_tcb));
}

template <typename T>
int copy_newest(const T* ring, uint64_t capacity, uint64_t total, T* out, int n)
{
    if (!out || n <= 0 || !ring) return 0;
    uint64_t k = (uint64_t)n;
    if (k > total) k = total;
    if (k > capacity) k = capacity;
    // The mask needs a power-of-two capacity. With capacity 8, total 10 and n 3, entries 7, 8 and
    // 9 are read from slots 7, 0 and 1.
    for (uint64_t i = 0; i < k; ++i) out[i] = ring[(total - k + i) & (capacity - 1)];
    return (int)k;
}

} // namespace

// ---- Thread-switch ring ----

void trace_thread_ring_configure(uint32_t tcb_filter, uint32_t trigger, uint32_t off1, uint32_t off2,
                                 const uint32_t* addrs, int count)
{
    if (count < 0) count = 0;
    if (count > k_max_watches) count = k_max_watches;
    g_thread.tcb_filter = tcb_filter;
    g_thread.trigger = trigger;
    g_thread.off1 = off1;
    g_thread.off2 = off2;
    // The whole table is rewritten, so no address from an earlier, longer list remains.
    for (int i = 0; i < k_max_watches; ++i) g_thread.watch[i] = (addrs && i < count) ? addrs[i] : 0;
    g_thread.watch_count = addrs ? count : 0;
    clear_watch_state();
    // Only the store-hit count restarts here; the thread records and the frozen state stay until
    // trace_thread_ring_reset.
    g_thread.store_hit_total = 0;
}

int trace_thread_ring_arm(int flag)
{
    if (!flag) {
        // The records are kept, so they can still be copied after disarming.
        g_thread.armed = 0;
        trace_thread_ring_armed_flag = 0;
        diag_probes.store_watchers_changed();
        return 0;
    }
    if (!g_thread.records) {
        g_thread.records = static_cast<ThreadSwitchRecord*>(std::calloc(k_thread_ring_capacity, sizeof(ThreadSwitchRecord)));
        g_thread.store_hits = static_cast<ThreadSwitchRecord*>(std::calloc(k_thread_ring_capacity, sizeof(ThreadSwitchRecord)));
        // Both arrays are needed. If one fails, the other is released and both pointers return to
        // null, so a later arming can try again.
        if (!g_thread.records || !g_thread.store_hits) {
            std::free(g_thread.records);
            std::free(g_thread.store_hits);
            g_thread.records = g_thread.store_hits = nullptr;
            std::fprintf(stderr, "korvinale: thread-switch trace: cannot allocate its rings; not armed\n");
            return -1;
        }
    }
    // Arming does not lift a freeze; after a trigger, trace_thread_ring_reset must run before
    // anything more is recorded.
    g_thread.armed = 1;
    trace_thread_ring_armed_flag = 1;
    // Called after the flag has its new value, here as in the disarming path.
    diag_probes.store_watchers_changed();
    return 0;
}

// Mirrors g_thread.armed outside this namespace; trace_thread_ring_arm changes the two together.
uint8_t trace_thread_ring_armed_flag = 0;

int trace_thread_ring_enabled() { return g_thread.armed; }
int trace_thread_ring_frozen() { return g_thread.frozen; }
uint64_t trace_thread_ring_total() { return g_thread.total; }

// Empties both arrays and lifts the freeze. The ring stays armed, and the filter, trigger and
// watch list are kept.
void trace_thread_ring_reset()
{
    g_thread.total = 0;
    g_thread.store_hit_total = 0;
    g_thread.frozen = 0;
    if (g_thread.records) std::memset(g_thread.records, 0, k_thread_ring_capacity * sizeof(ThreadSwitchRecord));
    if (g_thread.store_hits) std::memset(g_thread.store_hits, 0, k_thread_ring_capacity * sizeof(ThreadSwitchRecord));
    clear_watch_state();
    g_thread.cur_tcb = 0;
}

void trace_thread_ring_record(uint32_t kind, uint32_t value, uint32_t ra, uint32_t sp, uint32_t target,
                              TraceReadWord read, void* read_ctx)
{
    if (!g_thread.armed || g_thread.frozen || !read || !g_thread.records) return;
    // The word at guest address 0x108 leads to a pointer whose target is the current thread's
    // address. A null pointer gives thread 0 without a second read.
    uint32_t tcb_ptr = read(read_ctx, 0x108);
    uint32_t tcb = tcb_ptr ? read(read_ctx, tcb_ptr) : 0;
    // Set before the filter is applied, so a store made by a filtered-out thread is still credited
    // to that thread.
    g_thread.cur_tcb = tcb;
    if (g_thread.tcb_filter != 0 && g_thread.tcb_filter != tcb) return;

    uint64_t n = g_thread.total;
    ThreadSwitchRecord& r = g_thread.records[n & (k_thread_ring_capacity - 1)];
    r.seq = n;
    r.frame = (uint32_t)diag_probes.host_frame_count();
    r.kind = kind;
    r.cycle = diag_probes.timing_now();
    r.cur_tcb = tcb;
    r.pc = value;
    r.ra = ra;
    r.sp = sp;
    // These words come from the filtered thread's block, so they are 0 when no filter is set.
    r.epc = g_thread.tcb_filter ? read(read_ctx, g_thread.tcb_filter + g_thread.off1) : 0;
    r.state = g_thread.tcb_filter ? read(read_ctx, g_thread.tcb_filter + g_thread.off2) : 0;
    r.target = target;
    for (int i = 0; i < k_max_watches; ++i) {
        // w holds the word's value now, while the fields below tell who last stored to it and
        // when.
        r.w[i] = (i < g_thread.watch_count && g_thread.watch[i] != 0) ? read(read_ctx, g_thread.watch[i]) : 0;
        r.wwpc[i] = g_thread.watch_pc[i];
        r.wwcy[i] = g_thread.watch_cycle[i];
        r.wwf[i] = g_thread.watch_frame[i];
        r.wwt[i] = g_thread.watch_tcb[i];
    }
    g_thread.total = n + 1;
    // The record is already counted here, so the one that hit the trigger is kept as the newest
    // entry, with its kind replaced.
    if (g_thread.trigger != 0 && target == g_thread.trigger) {
        r.kind = k_thread_trigger;
        g_thread.frozen = 1;
    }
}

void trace_thread_ring_store_watch(uint32_t addr, uint32_t size, uint32_t pc)
{
    if (!g_thread.armed || g_thread.frozen) return;
    // Dropping the top three bits makes 0x80012340 and 0xA0012340 the same address, so a store
    // through either one matches.
    uint32_t lo = addr & 0x1FFFFFFFu;
    uint32_t hi = lo + (size ? size : 1);
    for (int i = 0; i < g_thread.watch_count; ++i) {
        uint32_t a = g_thread.watch[i];
        if (a == 0) continue;
        uint32_t wlo = a & 0x1FFFFFFFu, whi = wlo + 4;
        // Both ranges exclude their end. A watch on 0x100 covers 0x100 to 0x103, so a byte stored
        // at 0x103 matches and one at 0x104 does not.
        if (lo < whi && wlo < hi) {
            g_thread.watch_pc[i] = pc;
            g_thread.watch_cycle[i] = diag_probes.timing_now();
            g_thread.watch_frame[i] = (uint32_t)diag_probes.host_frame_count();
            // The search goes on after a match, because one store can touch several watched words.
            g_thread.watch_tcb[i] = g_thread.cur_tcb;
        }
    }
}

int trace_thread_ring_copy(ThreadSwitchRecord* out, int n)
{
    return copy_newest(g_thread.records, k_thread_ring_capacity, g_thread.total, out, n);
}

const char* trace_thread_kind_name(uint32_t kind)
{
    static const char* const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind <= 6 ? names[kind] : "?";
}

// Stores a copy of the caller's record, with the caller's own seq. It needs the array from an
// earlier arming but does not look at the armed or frozen state.
void trace_store_hit_record(const ThreadSwitchRecord* r)
{
    if (!r || !g_thread.store_hits) return;
    uint64_t n = g_thread.store_hit_total++;
    g_thread.store_hits[n & (k_thread_ring_capacity - 1)] = *r;
}

uint64_t trace_store_hit_total() { return g_thread.store_hit_total; }

int trace_store_hit_copy(ThreadSwitchRecord* out, int n)
{
    return copy_newest(g_thread.store_hits, k_thread_ring_capacity, g_thread.store_hit_total, out, n);
}

// Only sets the filter, trigger and watches; recording starts with parity_trace_enable or
// trace_thread_ring_arm.
void parity_trace_arm(uint32_t tcb, uint32_t trigger, uint32_t off1, uint32_t off2, const uint32_t* watch, int count)
{
    trace_thread_ring_configure(tcb, trigger, off1, off2, watch, count);
}

void parity_trace_enable(int flag) { trace_thread_ring_arm(flag); }
void devtrace_enable(int flag) { trace_irq_ring_arm(flag); }

void trace_rings_arm_from_env()
{
    bool parity = diag_env_switch_on("PSX_PARITY_TRACE");
    if (parity) {
        uint32_t tcb = platform_env_u32_now("PSX_PARITY_TCB", 0xA000E35Cu);
        uint32_t trigger = platform_env_u32_now("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        uint32_t watch[k_max_watches] = {0x801FEB78, 0x8006D9AC, 0x800CD3F8, 0x800CD3FC, 0x800CD404, 0x800200F4};
        int count = k_max_watches;
        // An empty list keeps the defaults; a list of only separators gives none.
        const char* list = platform_env_get("PSX_PARITY_WATCH");
        if (list && list[0]) {
            count = 0;
            const char* p = list;
            while (*p && count < k_max_watches) {
                char* end = nullptr;
                // Base 0 accepts decimal, 0x and leading-zero octal. The list "0x100,abc,0x200"
                // gives two watches, as "abc" is skipped, and items after the sixth watch are
                // ignored.
                unsigned long v = std::strtoul(p, &end, 0);
                if (end == p) {
                    // Not a number: skip to the next item.
                    while (*p && *p != ',') ++p;
                } else {
                    watch[count++] = (uint32_t)v;
                    p = end;
                    while (*p && *p != ',') ++p;
                }
                if (*p == ',') ++p;
            }
        }
        // Configured before arming, so the first record already uses the filter and watches.
        parity_trace_arm(tcb, trigger, 0x88, 0, watch, count);
        if (trace_thread_ring_arm(1) == 0)
            std::printf("korvinale: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    }
    // The parity trace also turns on the IRQ ring, whether or not its own switch is set.
    if (parity || diag_env_switch_on("PSX_DEVTRACE")) {
        if (trace_irq_ring_arm(1) == 0) std::printf("korvinale: device-event trace ARMED\n");
    }
}

// ---- IRQ-source ring ----

int trace_irq_ring_arm(int flag)
{
    if (!flag) {
        g_irq.armed = 0;
        return 0;
    }
    if (!g_irq.records) {
        g_irq.records = static_cast<IrqSourceRecord*>(std::calloc(k_irq_ring_capacity, sizeof(IrqSourceRecord)));
        if (!g_irq.records) {
            std::fprintf(stderr, "korvinale: device-event trace: cannot allocate its ring; not armed\n");
            return -1;
        }
    }
    // Reached only with the array in place, which lets trace_irq_ring_record test the armed flag
    // alone.
    g_irq.armed = 1;
    return 0;
}

int trace_irq_ring_enabled() { return g_irq.armed; }
uint64_t trace_irq_ring_total() { return g_irq.total; }

void trace_irq_ring_reset()
{
    // Numbering restarts at 0 and the ring stays armed if it was.
    g_irq.total = 0;
    if (g_irq.records) std::memset(g_irq.records, 0, k_irq_ring_capacity * sizeof(IrqSourceRecord));
}

void trace_irq_ring_record(uint32_t source, uint32_t value)
{
    if (!g_irq.armed) return;
    uint64_t n = g_irq.total++;
    // Once the ring is full, the new record replaces the oldest; seq keeps its full number.
    IrqSourceRecord& r = g_irq.records[n & (k_irq_ring_capacity - 1)];
    r.seq = n;
    r.cycle = diag_probes.timing_now();
    r.frame = (uint32_t)diag_probes.host_frame_count();
    r.source = source;
    r.value = value;
}

int trace_irq_ring_copy(IrqSourceRecord* out, int n)
{
    return copy_newest(g_irq.records, k_irq_ring_capacity, g_irq.total, out, n);
}

const char* trace_irq_source_name(uint32_t source)
{
    static const char* const names[] = {"vblank", "gpu", "cdrom", "dma", "timer0", "timer1",
                                        "timer2", "sio0", "sio1", "spu", "pio"};
    return source <= 10 ? names[source] : "?";
}
