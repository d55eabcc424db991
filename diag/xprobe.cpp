// The boundary-crossing probe: a crossing ring, a per-frame summary ring, the watched list
// and the trip thresholds.
#include "diag/xprobe.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "diag/crash.h"
#include "diag/diag_probes.h"
#include "diag/safe_format.h"
#include "platform/env.h"
#include "platform/fiber.h"

// Records each crossing into a watched address in a ring, keeps running figures for the current
// frame, and halts the program when a frame exceeds an armed threshold. A frame's figures move to
// the summary ring when the first watched crossing of another frame arrives, so frames without one
// leave no summary. Both rings are indexed by a total that only grows, taken modulo the capacity,
// and that total also serves as the sequence number for readers. The watched list and the
// thresholds are read from the environment on first use, and the JSON writers print everything
// from the same global state, which has no lock.
const char k_xprobe_trip_reason[] =
    "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold \xE2\x80\x94 "
    "see xprobe rings)";

namespace {

// Compared with the full target address, unlike the watched list, which ignores the top three
// address bits.
constexpr uint32_t k_a954 = 0x8001A954u;
constexpr int k_detail_before = 24;

// The fields from cur_frame to frame_start_cycle describe the frame in progress and start afresh
// with each new one; the first_depth pair and the totals last until xprobe_reset.
struct XprobeState {
    uint32_t watched[k_xprobe_max_watched];
    uint32_t watched_count;
    bool list_loaded;
    int frame_trip, stk_kb, warmup;
    bool tripped;
    bool env_read;
    // k_xprobe_no_frame means that no watched crossing has been recorded yet, so there is no frame
    // to summarise.
    uint32_t cur_frame = k_xprobe_no_frame;
    uint32_t cr, a954;
    int dmax;
    uint32_t stk;
    uint64_t frame_start_cycle;
    uint32_t first_depth_frame = k_xprobe_no_frame;
    uint64_t first_depth_cycle;
    uint64_t crossing_total;
    uint64_t summary_total;
};
XprobeState g_xp;
XprobeCrossing g_crossings[k_xprobe_crossing_capacity];
XprobeSummary g_summaries[k_xprobe_summary_capacity];

// Indexed by the op code stored in a crossing, so the order has to follow those codes.
const char* const k_op_names[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

// Replaces the list. Numbers may be decimal, hexadecimal with 0x or octal with a leading 0;
// entries beyond the capacity are ignored and a null text leaves the list empty.
void parse_list(const char* text)
{
    g_xp.watched_count = 0;
    const char* p = text ? text : "";
    while (g_xp.watched_count < k_xprobe_max_watched) {
        while (*p && is_separator(*p)) ++p;
        if (!*p) break;
        char* end = nullptr;
        unsigned long long v = std::strtoull(p, &end, 0);
        // What came before is kept: "0x10,foo,0x20" watches only 0x10.
        if (end == p) break;  // not a number: the list ends here
        // Drops the top three bits, so the MIPS segments that mirror the same memory compare
        // equal: 0x8001A954 and 0xA001A954 are both stored as 0x0001A954.
        g_xp.watched[g_xp.watched_count++] = (uint32_t)v & 0x1FFFFFFFu;
        p = end;
    }
}

void read_threshold(const char* name, int* out)
{
    const char* v = platform_env_get(name);
    // An unset or empty variable leaves the present value alone, whereas text that is not a number
    // sets 0, which switches a trip threshold off.
    if (!v || !v[0]) return;
    int32_t n = 0;
    if (!platform_parse_i32(v, ENV_DECIMAL, &n)) n = 0;  // as atoi: no digits reads 0
    *out = n;
}

XprobeSummary current_summary()
{
    XprobeSummary s;
    s.f = g_xp.cur_frame;
    s.cr = g_xp.cr;
    s.a954 = g_xp.a954;
    s.dmax = g_xp.dmax;
    s.stk = g_xp.stk;
    // Counts from the first watched crossing of the frame, not from the frame's own start, and up
    // to the moment of the call. For a finished frame that moment is the first watched crossing of
    // the next one.
    s.cyc = diag_probes.timing_cycle_counter() - g_xp.frame_start_cycle;
    return s;
}

void push_summary(const XprobeSummary& s)
{
    g_summaries[g_xp.summary_total % k_xprobe_summary_capacity] = s;
    ++g_xp.summary_total;
}

// Depth of the current host stack, which grows downwards: the distance from a local variable up to
// the high bound, in whole KB. 41984 bytes give 41. An unknown bound gives 0, which can never
// exceed a threshold.
uint32_t host_stack_kb()
{
    uintptr_t low = 0, high = 0;
    char here;
    uintptr_t pos = (uintptr_t)&here;
    if (!platform_current_stack_bounds(&low, &high) || high <= pos) return 0;
    return (uint32_t)((high - pos) / 1024);
}

// Formats at *pos while the text stays below limit; false when it did not fit.
bool add(char* buf, int size, int* pos, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
bool add(char* buf, int size, int* pos, const char* fmt, ...)
{
    if (*pos >= size) return false;
    va_list ap;
    va_start(ap, fmt);
    int n = safe_vformat(buf + *pos, (size_t)(size - *pos), fmt, ap);
    va_end(ap);
    // On failure *pos stays where it was and the partial text is cut off, so a later, shorter
    // piece may still be added.
    if (n < 0 || n >= size - *pos) {
        buf[*pos] = 0;
        return false;
    }
    *pos += n;
    return true;
}

bool watched(uint32_t addr)
{
    uint32_t phys = addr & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < g_xp.watched_count; ++i)
        if (g_xp.watched[i] == phys) return true;
    return false;
}

// The JSON text; extra, when given, is listed as the newest summary without being stored.
int write_json(char* buf, int size, const XprobeSummary* extra)
{
    if (!buf || size <= 0) return 0;
    // Makes the result an empty text when even the first block does not fit and 0 is returned.
    buf[0] = 0;
    int pos = 0;
    if (!add(buf, size, &pos,
             "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
             "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
             g_xp.tripped ? 1 : 0, g_xp.cur_frame, diag_probes.mixed_depth(), g_xp.first_depth_frame,
             (unsigned long long)g_xp.first_depth_cycle, g_xp.frame_trip, g_xp.stk_kb, g_xp.warmup))
        return 0;

    uint64_t total = g_xp.crossing_total;
    uint64_t kept = total < k_xprobe_crossing_capacity ? total : k_xprobe_crossing_capacity;
    add(buf, size, &pos, "    \"watched\": [");
    bool first = true;
    // The margin of 240 bytes is more than one record can take, so a record that is started is
    // written whole. For a buffer smaller than that, size - 240 is negative and the loop does not
    // run.
    for (uint64_t k = total - kept; k < total && pos < size - 240; ++k) {
        const XprobeCrossing& c = g_crossings[k % k_xprobe_crossing_capacity];
        // Crossings with op k_xprobe_op_res are listed even if the watched list has changed since
        // they were recorded.
        if (c.op != k_xprobe_op_res && !watched(c.tgt)) continue;
        add(buf, size, &pos,
            "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
            "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u}",
            first ? "" : ",", c.f, (unsigned long long)c.cyc, c.op <= 6 ? k_op_names[c.op] : "?", (unsigned)c.site,
            c.src, c.tgt, c.ds, c.sp, c.ra, (unsigned)c.d, c.stk);
        first = false;
    }
    add(buf, size, &pos, "],\n");

    uint64_t stotal = g_xp.summary_total;
    // Leaves one place for extra, so the list has at most the ring's capacity and matches what
    // storing the summary first would have shown.
    uint64_t room = extra ? k_xprobe_summary_capacity - 1 : k_xprobe_summary_capacity;
    uint64_t skept = stotal < room ? stotal : room;
    add(buf, size, &pos, "    \"summary\": [");
    first = true;
    // Runs one step past the stored summaries: at k == stotal it takes extra, or stops when there
    // is none.
    for (uint64_t k = stotal - skept; k <= stotal && pos < size - 160; ++k) {
        const XprobeSummary* s = k < stotal ? &g_summaries[k % k_xprobe_summary_capacity] : extra;
        if (!s) break;
        add(buf, size, &pos, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", first ? "" : ",",
            s->f, s->cr, s->a954, s->dmax, s->stk, (unsigned long long)s->cyc);
        first = false;
    }
    add(buf, size, &pos, "],\n");

    // The crossings around the start of the current frame, with the interrupt registers.
    uint64_t oldest = total - kept, start = total;
    for (uint64_t k = oldest; k < total; ++k)
        if (g_crossings[k % k_xprobe_crossing_capacity].f == g_xp.cur_frame) {
            // Goes back 24 crossings from the first one of this frame, but not past the oldest
            // kept. With oldest 100, a first crossing at 130 starts the list at 106, and one at
            // 110 starts it at 100.
            start = k - oldest >= (uint64_t)k_detail_before ? k - k_detail_before : oldest;
            break;
        }
    // start still equals total only when no kept crossing belongs to the current frame; the newest
    // 24 are shown instead, or all when fewer are kept.
    if (start == total) start = kept >= (uint64_t)k_detail_before ? total - k_detail_before : oldest;
    add(buf, size, &pos, "    \"detail\": [");
    first = true;
    for (uint64_t k = start; k < total && pos < size - 240; ++k) {
        const XprobeCrossing& c = g_crossings[k % k_xprobe_crossing_capacity];
        add(buf, size, &pos,
            "%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
            "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u,\"ist\":\"0x%X\",\"imk\":\"0x%X\"}",
            first ? "" : ",", c.f, (unsigned long long)c.cyc, c.op <= 5 ? k_op_names[c.op] : "?", (unsigned)c.site,
            c.src, c.tgt, c.ds, c.sp, c.ra, (unsigned)c.d, c.stk, c.ist, c.imk);
        first = false;
    }
    add(buf, size, &pos, "]\n  }");
    return pos;
}

} // namespace

int xprobe_is_watched(uint32_t addr)
{
    if (!g_xp.list_loaded) {
        // Set before parsing, so the environment is consulted once even if it names no address.
        // xprobe_watch_set sets it too, which keeps the environment from replacing a list given by
        // hand.
        g_xp.list_loaded = true;
        parse_list(platform_env_get("PSX_XPROBE_WATCH"));
    }
    return watched(addr) ? 1 : 0;
}

void xprobe_record_crossing(const uint32_t* gpr, uint32_t target, uint32_t source, uint8_t direction)
{
    if (!xprobe_is_watched(target)) return;
    // By the MIPS calling convention register 4 holds the first argument and register 2 the return
    // value; 29 and 31 below are the stack pointer and the return address. A null gpr records
    // zeros.
    uint32_t ds = gpr ? (direction == 0 ? gpr[4] : gpr[2]) : 0;
    uint32_t sp = gpr ? gpr[29] : 0, ra = gpr ? gpr[31] : 0;
    uint32_t frame = (uint32_t)diag_probes.host_frame_count();
    uint64_t cycle = diag_probes.timing_cycle_counter();

    if (frame == g_xp.cur_frame) {
        ++g_xp.cr;
    } else {
        // Has to come before the resets below, because the summary is built from the very fields
        // they clear.
        if (g_xp.cur_frame != k_xprobe_no_frame) push_summary(current_summary());
        g_xp.cur_frame = frame;
        g_xp.a954 = 0;
        g_xp.dmax = 0;
        g_xp.stk = 0;
        g_xp.frame_start_cycle = cycle;
        // Reset ahead of the depth read further down, so the new frame's dmax does not start from
        // the old frame's depth.
        diag_probes.mixed_depth_reset();
        g_xp.cr = 1;
    }
    if (target == k_a954) ++g_xp.a954;
    int depth = diag_probes.mixed_depth();
    if (depth > g_xp.dmax) g_xp.dmax = depth;
    // Latched once: later frames with a positive depth do not move it, until xprobe_reset.
    if (depth > 0 && g_xp.first_depth_frame == k_xprobe_no_frame) {
        g_xp.first_depth_frame = frame;
        g_xp.first_depth_cycle = cycle;
    }
    uint32_t kb = host_stack_kb();
    if (kb > g_xp.stk) g_xp.stk = kb;

    XprobeCrossing& c = g_crossings[g_xp.crossing_total % k_xprobe_crossing_capacity];
    c.f = frame;
    c.cyc = cycle;
    c.src = source;
    c.tgt = target;
    c.ds = ds;
    c.sp = sp;
    c.ra = ra;
    c.stk = kb;
    c.ist = diag_probes.istat();
    c.imk = diag_probes.imask();
    // Limited to the 16-bit field instead of wrapping: -1 is stored as 0 and 70000 as 65535.
    c.d = (uint16_t)(depth < 0 ? 0 : depth > 65535 ? 65535 : depth);
    c.op = k_xprobe_op_res;
    c.site = (uint8_t)(20 + direction);
    bool first_record = g_xp.crossing_total == 0;
    ++g_xp.crossing_total;

    // Runs with the first crossing only. A variable that is set replaces what xprobe_arm gave
    // before that crossing; a call to xprobe_arm after it prevails.
    if (first_record && !g_xp.env_read) {
        g_xp.env_read = true;
        read_threshold("PSX_XPROBE_FRAME_TRIP", &g_xp.frame_trip);
        read_threshold("PSX_XPROBE_STK_KB", &g_xp.stk_kb);
        read_threshold("PSX_XPROBE_WARMUP", &g_xp.warmup);
    }
    // The crossing is already stored at this point, so warm-up frames are recorded but cannot
    // trip. With a warm-up of 600, frame 599 is exempt and frame 600 is not.
    if (g_xp.tripped || frame < (uint32_t)g_xp.warmup) return;
    // Both limits are exclusive and 0 disables them: with a frame_trip of 500 the 501st crossing
    // of a frame trips.
    bool trip = (g_xp.frame_trip > 0 && g_xp.cr > (uint32_t)g_xp.frame_trip) ||
                (g_xp.stk_kb > 0 && kb > (uint32_t)g_xp.stk_kb);
    if (trip) {
        // Set before the halt, so that JSON written on the way down shows "tripped": 1 and a
        // further crossing cannot trip again.
        g_xp.tripped = true;
        fatal_halt(k_xprobe_trip_reason);
    }
}

// Also clears the trip, so the probe can fire again. The rings and the current frame's count stay,
// which means crossings already counted in this frame weigh against the new limit.
void xprobe_arm(int frame_trip, int stk_kb, int warmup)
{
    g_xp.frame_trip = frame_trip;
    g_xp.stk_kb = stk_kb;
    g_xp.warmup = warmup;
    g_xp.tripped = false;
}

void xprobe_watch_set(const char* text)
{
    g_xp.list_loaded = true;
    parse_list(text);
}

// Returns the address without its top three bits, as it is stored. out may be null when only the
// index is being tested.
int xprobe_watch_at(int index, uint32_t* out)
{
    if (index < 0 || (uint32_t)index >= g_xp.watched_count) return 0;
    if (out) *out = g_xp.watched[index];
    return 1;
}

// Does not load the list from the environment, so it is 0 until xprobe_is_watched or
// xprobe_watch_set has run.
int xprobe_watch_count() { return (int)g_xp.watched_count; }

int xprobe_json(char* buf, int size)
{
    // Stores the unfinished frame as a summary, so each call adds an entry, and the same frame can
    // appear again when it ends.
    if (g_xp.cur_frame != k_xprobe_no_frame) push_summary(current_summary());
    return write_json(buf, size, nullptr);
}

// Gives the same text as xprobe_json but changes nothing: the unfinished frame is only passed
// along for printing.
int xprobe_json_view(char* buf, int size)
{
    XprobeSummary s;
    bool have = g_xp.cur_frame != k_xprobe_no_frame;
    if (have) s = current_summary();
    return write_json(buf, size, have ? &s : nullptr);
}

uint64_t xprobe_crossing_total() { return g_xp.crossing_total; }

int xprobe_crossing_at(uint64_t seq, XprobeCrossing* out)
{
    uint64_t t = g_xp.crossing_total;
    // Valid numbers are the last k_xprobe_crossing_capacity ones below the total; older ones have
    // been overwritten. The first test also keeps t - seq from wrapping.
    if (seq >= t || t - seq > k_xprobe_crossing_capacity) return 0;
    *out = g_crossings[seq % k_xprobe_crossing_capacity];
    return 1;
}

uint64_t xprobe_summary_total() { return g_xp.summary_total; }

// The frame in progress is not found here until its summary has been stored.
int xprobe_summary_at(uint64_t seq, XprobeSummary* out)
{
    uint64_t t = g_xp.summary_total;
    if (seq >= t || t - seq > k_xprobe_summary_capacity) return 0;
    *out = g_summaries[seq % k_xprobe_summary_capacity];
    return 1;
}

int xprobe_tripped() { return g_xp.tripped ? 1 : 0; }

void xprobe_reset()
{
    // Also forgets the watched list, the thresholds and that the environment was read, so the next
    // crossing loads them again.
    g_xp = XprobeState{};
    std::memset(g_crossings, 0, sizeof g_crossings);
    std::memset(g_summaries, 0, sizeof g_summaries);
}
