// Calls per host frame of three guest addresses, counted by the dispatcher and written into
// the last-run report. The watchdog thread reads them too, so every field is a relaxed
// atomic: a reader may see one counter mid-update, never a torn word.
#include <atomic>
#include <cstdio>

#include "diag/safe_format.h"
#include "diag/trace.h"

// Keeps a running call count for each of three guest addresses and moves it into a 32-entry
// history when a call arrives with a different frame number. trace_dispatch_count_call writes the
// cells, trace_dispatch_counters_json turns them into text, and the reset restores the state
// before the first call. The frame still being counted shows up as cur_frame and cur_count, not
// yet in the history or the maximum. The plain step variables are separate from these counters;
// dispatch_progress_reset realigns them.
uint64_t dispatch_step_counter = 0;
uint64_t dispatch_progress_baseline = 0;
uint32_t dispatch_pass_counter = 0;

namespace {

constexpr uint32_t k_history = 32;
constexpr uint32_t k_no_frame = 0xFFFFFFFFu;

struct HistoryEntry {
    std::atomic<uint32_t> f{0};
    std::atomic<uint32_t> n{0};
    // Cycle of the call that closed frame f, so it was taken in the next frame that made a call.
    std::atomic<uint64_t> cyc{0};
};

struct DispatchCounter {
    std::atomic<uint32_t> cur_frame{k_no_frame};  // k_no_frame before the first call
    std::atomic<uint32_t> cur_count{0};
    std::atomic<uint32_t> max_per_frame{0};
    // Grows without wrapping at 32; the remainder modulo 32 selects the slot to write next.
    std::atomic<uint64_t> history_written{0};
    HistoryEntry history[k_history];
};

DispatchCounter g_counters[k_dispatch_counter_count];
const char* const k_counter_names[k_dispatch_counter_count] = {
    "reentry_interp_8001A954", "dispatch_8001A954", "dispatch_80046264"};

constexpr auto rx = std::memory_order_relaxed;

int counter_json(char* buf, int size, const char* name, const DispatchCounter& c)
{
    if (size <= 0) return 0;
    uint32_t cur_frame = c.cur_frame.load(rx);
    int pos = safe_format(buf, (size_t)size,
                            "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[",
                            name, c.max_per_frame.load(rx), cur_frame == k_no_frame ? 0u : cur_frame,
                            c.cur_count.load(rx));
    if (pos < 0 || pos >= size) {
        buf[0] = 0;
        return 0;
    }
    uint64_t written = c.history_written.load(rx);
    uint64_t k = written < k_history ? written : k_history;
    // Oldest entry first: with 40 written, i runs from 8 to 39. The 96-byte margin exceeds the
    // longest entry (59 characters) plus the closing text, so the list stops before the buffer
    // fills.
    for (uint64_t i = written - k; i < written && pos < size - 96; ++i) {
        const HistoryEntry& h = c.history[i % k_history];
        int n = safe_format(buf + pos, (size_t)(size - pos), "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}",
                              i == written - k ? "" : ",", h.f.load(rx), h.n.load(rx),
                              (unsigned long long)h.cyc.load(rx));
        if (n < 0 || n >= size - pos) break;
        pos += n;
    }
    int n = safe_format(buf + pos, (size_t)(size - pos), "]},\n");
    if (n > 0 && n < size - pos) pos += n;
    return pos;
}

} // namespace

void trace_dispatch_count_call(int which, uint64_t frame, uint64_t cycle)
{
    if (which < 0 || which >= k_dispatch_counter_count) return;
    DispatchCounter& c = g_counters[which];
    uint32_t f = (uint32_t)frame;
    uint32_t cur = c.cur_frame.load(rx);
    if (cur == f) {
        // A separate load and store count correctly only while a single thread writes.
        c.cur_count.store(c.cur_count.load(rx) + 1, rx);
        return;
    }
    uint32_t count = c.cur_count.load(rx);
    // Closes the previous frame. Three calls in frame 10, then one in frame 12 at cycle 5000,
    // store f=10, n=3, cyc=5000 and restart the count at 1.
    if (cur != k_no_frame) {
        uint64_t w = c.history_written.load(rx);
        HistoryEntry& h = c.history[w % k_history];
        h.f.store(cur, rx);
        h.n.store(count, rx);
        h.cyc.store(cycle, rx);
        c.history_written.store(w + 1, rx);
        if (count > c.max_per_frame.load(rx)) c.max_per_frame.store(count, rx);
    }
    c.cur_frame.store(f, rx);
    c.cur_count.store(1, rx);
}

void trace_dispatch_counters_reset()
{
    for (DispatchCounter& c : g_counters) {
        c.cur_frame.store(k_no_frame, rx);
        c.cur_count.store(0, rx);
        c.max_per_frame.store(0, rx);
        c.history_written.store(0, rx);
        for (HistoryEntry& h : c.history) {
            h.f.store(0, rx);
            h.n.store(0, rx);
            h.cyc.store(0, rx);
        }
    }
}

int trace_dispatch_counters_json(char* buf, int size)
{
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    int pos = 0;
    for (int i = 0; i < k_dispatch_counter_count; ++i)
        pos += counter_json(buf + pos, size - pos, k_counter_names[i], g_counters[i]);
    return pos;
}

void dispatch_progress_reset()
{
    // Moving the baseline makes the measured distance 0 while the step counter keeps its value.
    dispatch_progress_baseline = dispatch_step_counter;
    dispatch_pass_counter = 0;
}
