// Read speed of the CD-ROM controller: the divisor and the instant budget that shorten the
// drive's delays, warm routes that pace known read sequences at their own rate, the burst
// record and load-activity queries, and the post-load boost of shortened delays.
#include "cdrom/cdrom_internal.h"

#include "core/frame_count.h"
#include "platform/clock.h"
#include "platform/env.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

const int32_t k_boost_vblanks = 180;
// Longest delay, in cd_now units, left standing while the boost runs.
const int32_t k_boost_cap = 4096;
const uint32_t k_load_linger_frames = 30;

CdromWarmRoute s_routes[k_cd_route_capacity];
int32_t s_route_count;

// A route goes from idle to armed, when its arm_lba is sought, to active, when its first entry
// follows. An index or address of -1 means none; next_entry is the position expected next.
struct RouteState {
    uint8_t configured;
    int32_t enabled;
    uint8_t armed;
    int32_t armed_lba;
    uint8_t active;
    int32_t active_route;
    int32_t next_entry;
    int32_t last_matched;
    uint64_t matches, mismatches, sectors, consumer_waits, consumer_wait_cycles;
} s_rs = {0, 0, 0, -1, 0, -1, 0, -1, 0, 0, 0, 0, 0};

// Ring of bursts: s_burst_total keeps counting and its remainder gives the slot, so old bursts are
// overwritten.
CdromBurst s_bursts[k_cdrom_burst_capacity];
uint32_t s_burst_total;

int32_t budget() { return g_cd.instant_max_per_frame < 1 ? 32 : g_cd.instant_max_per_frame; }

uint32_t frame_now() { return uint32_t(host_frame_count); }

} // namespace

// XA streams keep their full delay, since sped-up sectors would outrun the audio. Divisor 4 turns
// 400000 into 100000; divisor 0 ignores the base and spreads the instant budget over one frame.
// Neither result goes below k_cd_min_delay.
int32_t cd_scaled_delay(int32_t base)
{
    if (g_cd.xa_stream_active) return base;
    int32_t d = base;
    if (g_cd.divisor >= 1) d = base / g_cd.divisor;
    else d = k_cd_frame_cycles / budget();
    return d < k_cd_min_delay ? k_cd_min_delay : d;
}

// Takes effect only when cdrom_apply_read_speed_divisor runs. Negative values become 1, while 0 is
// kept and selects the instant budget.
void cdrom_set_read_speed_divisor(int32_t divisor) { g_cd.configured_divisor = divisor < 0 ? 1 : divisor; }

int32_t cdrom_apply_read_speed_divisor()
{
    g_cd.divisor = g_cd.configured_divisor;
    return g_cd.divisor;
}

// Leaves the configured divisor alone, so the next apply undoes this one.
void cdrom_set_read_speed_divisor_now(int32_t divisor) { g_cd.divisor = divisor < 0 ? 1 : divisor; }
int32_t cdrom_read_speed_divisor() { return g_cd.divisor; }

void cdrom_set_instant_max_per_frame(int32_t sectors)
{
    g_cd.instant_max_per_frame = sectors < 2 ? 1 : (sectors > 4096 ? 4096 : sectors);
}

int32_t cdrom_instant_max_per_frame() { return g_cd.instant_max_per_frame; }

// ---- warm routes ----

void cd_route_disarm()
{
    s_rs.armed = 0;
    s_rs.armed_lba = -1;
    s_rs.active = 0;
    s_rs.active_route = -1;
    s_rs.next_entry = 0;
    s_rs.last_matched = -1;
}

// Every controller reset comes through here, so routes have to be added after initialisation.
void cd_route_remove_all()
{
    s_route_count = 0;
    s_rs.configured = 0;
    s_rs.enabled = 0;
    s_rs.matches = s_rs.mismatches = s_rs.sectors = 0;
    s_rs.consumer_waits = s_rs.consumer_wait_cycles = 0;
    cd_route_disarm();
}

// Returns the number of routes whether or not the new one was accepted, so a caller sees a refusal
// only as an unchanged count. Success also re-enables routes and drops any match in progress.
int32_t cdrom_add_warm_route(int32_t arm_lba, const int32_t* entries, int32_t count, int32_t sectors_per_frame)
{
    if (s_route_count >= k_cd_route_capacity || count < 1 || count > 64 || arm_lba < 0 || !entries) {
        return s_route_count;
    }
    CdromWarmRoute& r = s_routes[s_route_count++];
    r.arm_lba = arm_lba;
    std::memcpy(r.entries, entries, sizeof(int32_t) * size_t(count));
    r.count = count;
    r.rate = sectors_per_frame < 1 ? 1 : (sectors_per_frame > 4096 ? 4096 : sectors_per_frame);
    s_rs.configured = 1;
    s_rs.enabled = 1;
    cd_route_disarm();
    return s_route_count;
}

int32_t cdrom_set_warm_routes_enabled(int32_t enabled)
{
    s_rs.enabled = enabled ? 1 : 0;
    if (!enabled) cd_route_disarm();
    return s_rs.enabled;
}

// Follows the guest's seek targets. With arm_lba 100 and entries 200, 300: target 100 arms, 200
// activates with next_entry 1, 300 moves it to 2, and a stray 250 disarms and counts a mismatch.
void cd_route_setloc(int32_t target)
{
    if (!s_rs.configured || !s_rs.enabled) return;
    // Tested first, so seeking an arm_lba restarts the sequence from any state, even in the middle
    // of an active route.
    for (int32_t i = 0; i < s_route_count; i++) {
        if (s_routes[i].arm_lba == target) {
            s_rs.armed = 1;
            s_rs.armed_lba = target;
            s_rs.active = 0;
            s_rs.active_route = -1;
            s_rs.next_entry = 0;
            s_rs.last_matched = target;
            return;
        }
    }
    if (s_rs.active) {
        // Repeating the last target is not a mismatch.
        if (target == s_rs.last_matched) return;
        const int32_t ar = s_rs.active_route;
        // After the last entry next_entry equals count, so any new target ends the route through
        // the mismatch branch.
        if (ar >= 0 && ar < s_route_count && s_rs.next_entry < s_routes[ar].count &&
            target == s_routes[ar].entries[s_rs.next_entry]) {
            s_rs.last_matched = target;
            s_rs.next_entry++;
        } else {
            cd_route_disarm();
            s_rs.mismatches++;
        }
        return;
    }
    if (s_rs.armed) {
        for (int32_t i = 0; i < s_route_count; i++) {
            // Routes may share an arm_lba; the first entry decides which one becomes active.
            if (s_routes[i].arm_lba == s_rs.armed_lba && s_routes[i].entries[0] == target) {
                s_rs.active = 1;
                s_rs.active_route = i;
                s_rs.next_entry = 1;
                s_rs.last_matched = target;
                s_rs.armed = 0;
                s_rs.matches++;
                return;
            }
        }
        s_rs.armed = 0;
        s_rs.armed_lba = -1;
        s_rs.mismatches++;
    }
}

bool cd_route_active() { return s_rs.active != 0; }

// Cycles between sectors while a route is active; 0 means no route sets the pace.
int32_t cd_route_period()
{
    if (!s_rs.active) return 0;
    const int32_t ar = s_rs.active_route;
    const int32_t rate = (ar >= 0 && ar < s_route_count) ? s_routes[ar].rate : 32;
    const int32_t p = k_cd_frame_cycles / rate;
    return p < k_cd_min_delay ? k_cd_min_delay : p;
}

void cd_route_count_sector()
{
    if (s_rs.active) s_rs.sectors++;
}

// Counted twice: the route totals are cleared with the routes, the global counters are not.
void cd_route_consumer_wait(uint32_t elapsed)
{
    s_rs.consumer_waits++;
    s_rs.consumer_wait_cycles += elapsed;
    g_cd_counters.accel_consumer_waits++;
    g_cd_counters.accel_consumer_wait_cycles += elapsed;
}

// Writes the members without enclosing braces. The result is the length snprintf needed, which may
// exceed the buffer when the text was cut. With no active route it describes the first one.
int32_t cdrom_warm_route_status_json(char* buffer, int32_t length)
{
    if (!buffer || length <= 0) return 0;
    const CdromWarmRoute* r = nullptr;
    if (s_rs.active && s_rs.active_route >= 0 && s_rs.active_route < s_route_count) r = &s_routes[s_rs.active_route];
    else if (s_route_count > 0) r = &s_routes[0];
    return std::snprintf(buffer, size_t(length),
                         "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,"
                         "\"active_route\":%d,\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,"
                         "\"matches\":%" PRIu64 ",\"mismatches\":%" PRIu64 ",\"sectors\":%" PRIu64
                         ",\"consumer_waits\":%" PRIu64 ",\"consumer_wait_cycles\":%" PRIu64,
                         s_rs.configured, s_rs.enabled, s_rs.armed, s_rs.active, s_route_count,
                         s_rs.active ? s_rs.active_route : -1, r ? r->arm_lba : -1, r ? r->count : 0,
                         s_rs.next_entry, r ? r->rate : 0, s_rs.matches, s_rs.mismatches, s_rs.sectors,
                         s_rs.consumer_waits, s_rs.consumer_wait_cycles);
}

// ---- bursts and load activity ----

void cd_burst_note_sector()
{
    const uint32_t frame = frame_now();
    const uint64_t ms = platform_time_ms();
    CdromBurst* b = s_burst_total ? &s_bursts[(s_burst_total - 1) % k_cdrom_burst_capacity] : nullptr;
    // After a last sector at frame 100, one at frame 130 joins the burst and one at 131 starts a
    // new one. The 64-bit sum cannot wrap near the top of the frame counter.
    if (!b || uint64_t(b->last_frame) + k_load_linger_frames < frame) {
        b = &s_bursts[s_burst_total % k_cdrom_burst_capacity];
        s_burst_total++;
        std::memset(b, 0, sizeof *b);
        b->first_frame = frame;
        b->start_ms = ms;
    }
    b->sectors++;
    b->last_frame = frame;
    b->last_ms = ms;
    const int32_t ar = s_rs.active_route;
    b->rate = s_rs.active ? (ar >= 0 && ar < s_route_count ? s_routes[ar].rate : 32) : g_cd.instant_max_per_frame;
    // 0 here also marks a burst paced by a route, for which the divisor does not apply.
    b->divisor = s_rs.active ? 0 : g_cd.divisor;
}

// Copies newest first: with 10 bursts recorded and n 3, it returns the tenth, ninth and eighth.
// The clamps keep it from reaching slots that are overwritten or not yet used.
int32_t cdrom_copy_bursts(CdromBurst* out, int32_t n)
{
    if (!out || n <= 0) return 0;
    uint32_t k = uint32_t(n);
    if (k > uint32_t(k_cdrom_burst_capacity)) k = k_cdrom_burst_capacity;
    if (k > s_burst_total) k = s_burst_total;
    for (uint32_t i = 0; i < k; i++) out[i] = s_bursts[(s_burst_total - 1 - i) % k_cdrom_burst_capacity];
    return int32_t(k);
}

uint32_t cdrom_burst_count() { return s_burst_total; }

// Stays true for 30 frames after the last sector, which bridges the gaps between the reads of one
// load.
bool cdrom_load_active()
{
    if (g_cd.xa_stream_active) return false;
    if (g_cd.reading) return true;
    if (s_burst_total == 0) return false;
    const CdromBurst& b = s_bursts[(s_burst_total - 1) % k_cdrom_burst_capacity];
    return uint64_t(b.last_frame) + k_load_linger_frames >= frame_now();
}

int32_t cdrom_data_read_active() { return g_cd.reading && !g_cd.xa_stream_active ? 1 : 0; }

int32_t cdrom_streaming()
{
    if (g_cd.xa_stream_active) return 1;
    return g_cd.reading && (g_cd.mode & (k_mode_xa_filter | k_mode_whole_sector | k_mode_xa_adpcm)) ? 1 : 0;
}

uint64_t cdrom_sectors_delivered() { return g_cd_counters.sectors_delivered; }

// ---- post-load boost ----

void cdrom_clamp_pending_delays(int32_t log)
{
    const uint64_t now = cd_now();
    if (g_cd.pending_active && g_cd.pending_due > now + k_boost_cap) {
        if (log) {
            const uint64_t old = g_cd.pending_due - now;
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", g_cd.pending_cmd,
                         int32_t(old > 0x7FFFFFFF ? 0x7FFFFFFF : old), k_boost_cap);
        }
        g_cd.pending_due = now + k_boost_cap;
    }
    // XA reads are left out so that streamed audio keeps its rate. The delay itself is cut as well
    // as the due time.
    if (g_cd.reading && !g_cd.xa_stream_active && g_cd.read_delay > k_boost_cap) {
        if (log) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", g_cd.read_delay, k_boost_cap);
        g_cd.read_delay = k_boost_cap;
        g_cd.read_due = now + k_boost_cap;
    }
    if (g_cd.irq_due > now + k_boost_cap) g_cd.irq_due = now + k_boost_cap;
}

void cdrom_arm_post_load_boost()
{
    g_cd.boost_remaining = k_boost_vblanks;
    const char* probe = platform_env_get("PSX_POST_LOAD_PROBE");
    const bool log = probe && probe[0] == '1';
    cdrom_clamp_pending_delays(log ? 1 : 0);
    if (log) {
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", k_boost_vblanks,
                     k_boost_cap);
    }
}

// Clamps again on each tick, because delays set since the last one may be long again.
void cdrom_post_load_boost_tick()
{
    if (g_cd.boost_remaining <= 0) return;
    cdrom_clamp_pending_delays(0);
    g_cd.boost_remaining--;
}

// Busy means that the boost still has something to shorten: a command not yet due or a data read.
int32_t cdrom_post_load_boost_busy()
{
    if (g_cd.boost_remaining <= 0) return 0;
    if (g_cd.pending_active && g_cd.pending_due > cd_now()) return 1;
    return g_cd.reading && !g_cd.xa_stream_active ? 1 : 0;
}

int32_t cdrom_post_load_boost_remaining() { return g_cd.boost_remaining; }
