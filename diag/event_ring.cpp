// The event ring: 65,536 records in one static array and a running total. Record n lives in
// slot n modulo the capacity. Writers and readers are on the emulation thread; the total is
// a relaxed atomic so that another thread may sample it without a data race.
#include "diag/event_ring.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "diag/diag_file.h"
#include "diag/diag_probes.h"

namespace {

// Stamps each event with the machine state read through diag_probes and keeps the latest ones for
// single reads, a file dump or a debug reply. The running total is both the next record's number
// and the base from which the readers work out which records are still held. The dump and the
// reply share one record formatter, so their records look the same. The probe table must be
// installed before the first record, since its slots are called unchecked.
EventRingEntry g_ring[k_event_ring_capacity];
std::atomic<uint64_t> g_total{0};

constexpr int k_record_text_size = 512;
// Room kept free at the end of a tail reply: one record plus the closing brackets.
constexpr int k_tail_margin = 600;

int format_record(char* out, const EventRingEntry& e)
{
    int n = std::snprintf(out, k_record_text_size,
                          "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\","
                          "\"func\":\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                          "\"detail\":%u,\"aux\":\"0x%08X\"}",
                          (unsigned long long)e.seq, (unsigned long long)e.cycle, event_kind_name(e.kind),
                          exec_mode_name(e.mode), e.pc, e.func, e.ovl, e.istat, e.imask, e.detail,
                          (unsigned)e.aux);
    // snprintf returns the length it wanted, so a cut record is reported as the 511 bytes really
    // present. The callers copy by this length, not up to the terminator.
    if (n < 0) return 0;
    return n < k_record_text_size ? n : k_record_text_size - 1;
}

} // namespace

const char* event_kind_name(uint16_t kind)
{
    // The position in the table is the EventKind value, so a new kind needs its name at the
    // matching index.
    static const char* const names[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE",
                                        "ISTAT_CHANGE", "DMA_KICK", "DMA_DONE", "MODE",
                                        "DMA_SCHED", "ENQ",          "DEQ"};
    return kind < sizeof(names) / sizeof(names[0]) ? names[kind] : "NONE";
}

const char* exec_mode_name(uint8_t mode)
{
    switch (mode) {
    case 1: return "STATIC";
    case 2: return "NATIVE_OVERLAY";
    case 3: return "INTERP";
    default: return "UNKNOWN";
    }
}

void event_ring_record(EventKind kind, uint8_t aux, uint32_t detail)
{
    // A separate load and store is enough with a single writing thread; two writers could take the
    // same number.
    uint64_t n = g_total.load(std::memory_order_relaxed);
    g_total.store(n + 1, std::memory_order_relaxed);
    // The mask works as a modulo because the capacity is a power of two: record 65,541 goes to
    // slot 5.
    EventRingEntry& e = g_ring[n & (k_event_ring_capacity - 1)];
    e.seq = n;
    e.cycle = diag_probes.timing_now();
    e.pc = diag_probes.last_store_pc();
    e.func = diag_probes.last_func_addr();
    e.ovl = diag_probes.overlay_inprogress_pc();
    e.istat = diag_probes.istat();
    e.imask = diag_probes.imask();
    e.detail = detail;
    e.kind = static_cast<uint16_t>(kind);
    // The overlay test comes first, so an event inside a native overlay function counts as
    // NATIVE_OVERLAY even while the interpreter is active.
    if (e.ovl != 0)
        e.mode = static_cast<uint8_t>(ExecMode::NATIVE_OVERLAY);
    else if (diag_probes.interp_active())
        e.mode = static_cast<uint8_t>(ExecMode::INTERP);
    else
        e.mode = static_cast<uint8_t>(ExecMode::STATIC);
    e.aux = aux;
}

void event_ring_record_kind(EventKind kind, uint8_t aux) { event_ring_record(kind, aux, 0); }

void event_ring_reset()
{
    std::memset(g_ring, 0, sizeof(g_ring));
    g_total.store(0, std::memory_order_relaxed);
}

uint64_t event_ring_total() { return g_total.load(std::memory_order_relaxed); }

int event_ring_read(uint64_t seq, EventRingEntry* out)
{
    uint64_t t = g_total.load(std::memory_order_relaxed);
    *out = g_ring[seq & (k_event_ring_capacity - 1)];
    // With a total of 70,000, records 4,464 to 69,999 are still held.
    return (seq < t && t - seq <= k_event_ring_capacity) ? 1 : 0;
}

int event_ring_write_json(const char* path)
{
    DiagFile file;
    if (!diag_file_open(&file, path ? path : "event_ring.json")) return -1;
    uint64_t t = g_total.load(std::memory_order_relaxed);
    uint64_t first = t >= k_event_ring_capacity ? t - k_event_ring_capacity : 0;
    char text[k_record_text_size];
    diag_file_puts(&file, "[");
    for (uint64_t n = first; n < t; ++n) {
        if (n != first) diag_file_puts(&file, ",\n");
        diag_file_write(&file, text, (size_t)format_record(text, g_ring[n & (k_event_ring_capacity - 1)]));
    }
    diag_file_puts(&file, "]\n");
    // A failed commit gives -1 too, just like a failed open.
    if (!diag_file_commit(&file)) return -1;
    return (int)(t - first);
}

int event_ring_tail_json(char* buf, int size, int n)
{
    if (!buf || size <= 0) return 0;
    uint64_t t = g_total.load(std::memory_order_relaxed);
    uint64_t k = n > 0 ? (uint64_t)n : 256;
    if (k > k_event_ring_capacity) k = k_event_ring_capacity;
    uint64_t first = t >= k ? t - k : 0;
    int pos = std::snprintf(buf, (size_t)size, "{\"total\":%llu,\"events\":[", (unsigned long long)t);
    if (pos < 0 || pos >= size) {
        buf[0] = 0;
        return 0;
    }
    char text[k_record_text_size];
    // The margin covers a comma, a record of up to 511 bytes and the closing bytes. Records go out
    // oldest first, so a small buffer loses the newest of them.
    for (uint64_t i = first; i < t && pos < size - k_tail_margin; ++i) {
        if (i != first) buf[pos++] = ',';
        int len = format_record(text, g_ring[i & (k_event_ring_capacity - 1)]);
        std::memcpy(buf + pos, text, (size_t)len);
        pos += len;
    }
    if (pos + 3 > size) return pos;  // too small for the closing brackets; cannot happen past the header
    // Copies the terminator as well but does not count it in the returned length.
    std::memcpy(buf + pos, "]}", 3);
    return pos + 2;
}
