// The frame-latency ring: host timestamps of each frame from input to the end of the swap,
// and the summaries the "latency" command prints. Written and read on the emulation thread.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/diag_rings.h"
#include "platform/clock.h"

namespace {

// Times each frame in four stages and turns the newest frames into JSON. latency_frame_begin opens
// a ring slot, latency_stamp fills in the later stages of that newest frame, and the two JSON
// functions read slots back after checking them with held(). The tick source can be replaced, so
// stamps are kept as raw ticks and become microseconds only when printed. A zero stamp stands for
// a stage the frame has not reached.
LatencyRecord g_ring[k_latency_capacity];
uint64_t g_total = 0;
char g_backend[16] = "";
int g_present_mode = 0;

uint64_t clock_now() { return platform_time_ns(); }
uint64_t (*g_now)() = clock_now;
uint64_t g_frequency = 1000000000ull;
// Scratch space of the summary: one statistic's samples at a time.
double g_samples[k_latency_capacity];

enum { k_input = 0, k_paced = 1, k_swap_begin = 2, k_swap_end = 3 };

// The mask does the work of a modulo and needs a power-of-two capacity.
LatencyRecord& slot(uint64_t n) { return g_ring[n & (k_latency_capacity - 1)]; }
// An unwritten slot has seq 0, so without the g_total test frame 0 would seem held before any
// frame began.
bool held(uint64_t n) { return n < g_total && slot(n).seq == n && g_total - n <= k_latency_capacity; }

double ticks_to_us(uint64_t ticks)
{
    // A zero frequency counts as one tick per second, which avoids dividing by zero.
    if (g_frequency == 0) return (double)ticks * 1000000.0;
    return (double)ticks * 1000000.0 / (double)g_frequency;
}

// Appends text at pos when it fits; returns the new position.
int put(char* buf, int size, int pos, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
int put(char* buf, int size, int pos, const char* fmt, ...)
{
    if (pos >= size) return pos;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf + pos, (size_t)(size - pos), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it needed, without the terminator. With 4 bytes left, 3
    // characters fit and 4 do not; a piece that was cut is erased again, so only whole pieces
    // stay.
    if (n < 0 || n >= size - pos) {
        buf[pos] = 0;
        return pos;
    }
    return pos + n;
}

} // namespace

uint64_t latency_counter_now() { return g_now(); }
uint64_t latency_counter_frequency() { return g_frequency; }

void latency_set_counter_source(uint64_t (*now)(), uint64_t frequency)
{
    g_now = now ? now : clock_now;
    // Without a custom source the frequency argument is ignored, because clock_now counts
    // nanoseconds.
    g_frequency = now ? frequency : 1000000000ull;
}

void latency_frame_begin()
{
    uint64_t n = g_total;
    LatencyRecord& r = slot(n);
    // The slot may still hold an older frame, whose stamps would otherwise pass for stages of this
    // one.
    std::memset(r.stamp, 0, sizeof(r.stamp));
    r.seq = n;
    r.stamp[k_input] = g_now();
    g_total = n + 1;
}

void latency_stamp(int stage)
{
    // Stage 0 is refused here; the input stamp is set by latency_frame_begin and
    // latency_restamp_input.
    if (stage < 1 || stage > 3 || g_total == 0) return;
    slot(g_total - 1).stamp[stage] = g_now();
}

void latency_restamp_input()
{
    if (g_total == 0) return;
    // This also moves the frame_period figures, which are measured between input stamps.
    slot(g_total - 1).stamp[k_input] = g_now();
}

void latency_set_backend(const char* name)
{
    if (!name) return;
    std::strncpy(g_backend, name, sizeof(g_backend) - 1);
    // strncpy adds no terminator when the name fills the space, so names are cut to 15 characters.
    g_backend[sizeof(g_backend) - 1] = 0;
}

void latency_set_present_mode(int mode) { g_present_mode = mode; }
uint64_t latency_total() { return g_total; }

int latency_summary_json(char* buf, int size, int window)
{
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    uint64_t w = window > 0 ? (uint64_t)window : 240;
    // With 1000 frames and a window of 240, this starts at frame 760 and ends with 999.
    uint64_t first = g_total > w ? g_total - w : 0;
    int pos = put(buf, size, 0, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", g_backend,
                  g_present_mode, (unsigned long long)g_total);
    static const char* const names[4] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
    for (int stat = 0; stat < 4; ++stat) {
        int n = 0;
        for (uint64_t i = first; i < g_total && n < (int)k_latency_capacity; ++i) {
            if (!held(i)) continue;
            const LatencyRecord& r = slot(i);
            uint64_t from = 0, to = 0;
            switch (stat) {
            case 0:
                // The period needs the frame before, which may lie just outside the window but
                // must still be in the ring.
                if (i == 0 || !held(i - 1)) continue;
                from = slot(i - 1).stamp[k_input];
                to = r.stamp[k_input];
                break;
            case 1: from = r.stamp[k_input]; to = r.stamp[k_swap_begin]; break;
            case 2: from = r.stamp[k_swap_begin]; to = r.stamp[k_swap_end]; break;
            default: from = r.stamp[k_input]; to = r.stamp[k_paced]; break;
            }
            // Unreached stages give no sample, so n can differ between statistics. A backward pair
            // is dropped because the unsigned difference would wrap.
            if (from == 0 || to == 0 || to < from) continue;
            g_samples[n++] = ticks_to_us(to - from);
        }
        std::sort(g_samples, g_samples + n);
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += g_samples[i];
        double mean = n ? sum / n : 0, lo = n ? g_samples[0] : 0, hi = n ? g_samples[n - 1] : 0;
        // The factors are below 1, so the index stays inside the sorted samples: 10 samples give
        // indices 5 and 9.
        double p50 = n ? g_samples[(int)(n * 0.5)] : 0, p95 = n ? g_samples[(int)(n * 0.95)] : 0;
        pos = put(buf, size, pos,
                  "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
                  stat ? "," : "", names[stat], mean, lo, hi, p50, p95, n);
    }
    return put(buf, size, pos, "}");
}

int latency_frames_json(char* buf, int size, int count)
{
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    uint64_t k = count > 0 ? (uint64_t)count : 120;
    uint64_t first = g_total > k ? g_total - k : 0;
    int pos = put(buf, size, 0, "[");
    bool any = false;
    uint64_t base = 0;
    for (uint64_t i = first; i < g_total; ++i) {
        if (!held(i)) continue;
        // Rows run from oldest to newest, so a short buffer loses the newest frames.
        if (size - pos < 128) break;
        const LatencyRecord& r = slot(i);
        if (!any) base = r.stamp[k_input];
        double v[4];
        // Times count from the input stamp of the first row, which prints as 0.0; an unreached
        // stage prints as -1.0. Earlier stamps are subtracted the other way round and negated,
        // since the ticks are unsigned.
        for (int s = 0; s < 4; ++s)
            v[s] = r.stamp[s] == 0 ? -1.0
                                   : (r.stamp[s] >= base ? ticks_to_us(r.stamp[s] - base) : -ticks_to_us(base - r.stamp[s]));
        pos = put(buf, size, pos, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                  any ? "," : "", (unsigned long long)i, v[0], v[1], v[2], v[3]);
        any = true;
    }
    return put(buf, size, pos, "]");
}
