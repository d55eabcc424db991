// Timing records of the data read step: when each sector was due, read, answered and seen by
// the interrupt controller, and the statistics of a window of them.
#include "cdrom/cdrom_trace.h"

#include "cdrom/cdrom_internal.h"
#include "core/frame_count.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

CdromTimingRecord s_records[k_cdrom_timing_size];
// Reads ever noted. Starting a new window leaves it alone, so record numbers keep rising for as
// long as the program runs.
uint64_t s_count;
uint64_t s_window_first;     // first record of the window
uint64_t s_window_cycle;     // cycle the window started
uint64_t s_window_streams;   // stream starts counter at the window start
CdromCounters s_window_base; // operation totals at the window start
// Kept apart from s_last because another sector may be read before the line goes up, and the stamp
// belongs to the sector whose response was posted. -1 means none.
int64_t s_armed = -1;        // record whose response is posted, line not yet seen
int64_t s_last = -1;         // latest record

// Finds record seq, or null once its slot has been reused: with 5000 records written, seq 100 maps
// to slot 100, which now holds record 4196. The test against s_count matters for slots never
// written, whose zeroed seq would otherwise pass for record 0.
CdromTimingRecord* held(int64_t seq)
{
    if (seq < 0) return nullptr;
    CdromTimingRecord& r = s_records[uint64_t(seq) % k_cdrom_timing_size];
    return r.seq == uint64_t(seq) && uint64_t(seq) < s_count ? &r : nullptr;
}

} // namespace

// Moves the window start and copies the running totals as a baseline; no record is erased, so
// older ones can still be fetched by number.
uint64_t cdrom_timing_reset()
{
    s_window_first = s_count;
    s_window_cycle = cd_now();
    cdrom_get_counters(&s_window_base);
    s_window_streams = s_window_base.stream_starts;
    return s_window_cycle;
}

uint64_t cdrom_timing_record_count() { return s_count; }

int32_t cdrom_timing_record_get(uint64_t seq, CdromTimingRecord* out)
{
    // The seq >= s_count test has to precede the subtraction, which would wrap otherwise. With
    // 5000 records written, the oldest one accepted is 904.
    if (!out || seq == UINT64_MAX || seq >= s_count || s_count - seq > k_cdrom_timing_size) return 0;
    const CdromTimingRecord* r = held(int64_t(seq));
    if (!r) return 0;
    *out = *r;
    return 1;
}

void cdrom_timing_note_sector(uint64_t due, int32_t lba, uint8_t flags)
{
    const uint64_t n = s_count++;
    CdromTimingRecord& r = s_records[n % k_cdrom_timing_size];
    // Clears the stamps and flags of the record that held this slot a lap earlier.
    std::memset(&r, 0, sizeof r);
    r.seq = n;
    r.due = due;
    r.buffer = cd_now();
    r.frame = uint32_t(host_frame_count);
    r.lba = lba;
    r.flags = flags;
    s_last = int64_t(n);
}

// Stamps the latest sector read. Only the first post counts: a repeat for the same sector finds
// the flag set and leaves both the stamp and s_armed as they are.
void cdrom_timing_note_irq_armed()
{
    CdromTimingRecord* r = held(s_last);
    if (!r || (r->flags & k_cd_timing_irq_armed)) return;
    r->irq_arm = cd_now();
    r->flags |= k_cd_timing_irq_armed;
    s_armed = s_last;
}

void cdrom_timing_note_line_raised()
{
    CdromTimingRecord* r = held(s_armed);
    // Forgotten before the null test, so one post takes at most one line stamp and a later raise
    // without a new post changes nothing.
    s_armed = -1;
    if (!r) return;
    r->intc = cd_now();
    r->flags |= k_cd_timing_intc_seen;
}

int32_t cdrom_timing_stats_json(char* buffer, int32_t length)
{
    if (!buffer || length < 1) return 0;
    // Starts at the window's first record or the oldest one still held, whichever is later. For a
    // window from record 100 and 5000 written, the scan starts at 904, with 4900 reported as
    // records and 804 as dropped.
    const uint64_t first = s_count > k_cdrom_timing_size && s_count - k_cdrom_timing_size > s_window_first
                               ? s_count - k_cdrom_timing_size
                               : s_window_first;
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, seen = 0, seen_sum = 0, seen_max = 0, over = 0;
    uint64_t pended = 0, lost = 0, dma = 0, first_due = 0, last_buffer = 0;
    for (uint64_t n = first; n < s_count; ++n) {
        const CdromTimingRecord* r = held(int64_t(n));
        // Sectors without the data flag still count in "records" but enter none of the figures
        // below.
        if (!r || !(r->flags & k_cd_timing_data)) continue;
        if (data++ == 0) first_due = r->due;
        last_buffer = r->buffer;
        // Wraps for a sector read before its due cycle, so it is used only under the buffer >= due
        // test below.
        const uint64_t lateness = r->buffer - r->due;
        if (r->buffer == r->due) exact++;
        else if (r->buffer > r->due) late++;
        else early++;
        if (r->buffer >= r->due) {
            late_sum += lateness;
            if (lateness > late_max) late_max = lateness;
            // Bins hold 0, 1 to 64, 65 to 1024, 1025 to 5000 and above 5000 cycles; 1500 lands in
            // bin 3. Early sectors go in no bin, so the bins add up to exact plus late.
            bins[lateness == 0 ? 0 : lateness <= 64 ? 1 : lateness <= 1024 ? 2 : lateness <= 5000 ? 3 : 4]++;
        }
        if (r->flags & k_cd_timing_irq_armed) {
            armed++;
            // Both delays run from the cycle the sector was read, not from the cycle it was due.
            const uint64_t d = r->irq_arm - r->buffer;
            arm_sum += d;
            if (d > arm_max) arm_max = d;
        }
        if (r->flags & k_cd_timing_intc_seen) {
            seen++;
            const uint64_t d = r->intc - r->buffer;
            seen_sum += d;
            if (d > seen_max) seen_max = d;
            if (d > 451584) over++;
        }
        if (r->flags & k_cd_timing_pended) pended++;
        if (r->flags & k_cd_timing_lost) lost++;
        if (r->flags & k_cd_timing_dma) dma++;
    }
    CdromCounters c;
    cdrom_get_counters(&c);
    const CdromCounters& b = s_window_base;
    const uint64_t records = s_count - s_window_first;
    // Differences against the baseline cover the whole window, even where the ring has already
    // dropped the sector records.
    const uint64_t rs_n = c.read_start_count - b.read_start_count, rs_c = c.read_start_cycles - b.read_start_cycles;
    const uint64_t pa_n = c.pause_count - b.pause_count, pa_c = c.pause_cycles - b.pause_cycles;
    const uint64_t se_n = c.seek_count - b.seek_count, se_c = c.seek_cycles - b.seek_cycles;
    const uint64_t mo_n = c.motor_count - b.motor_count, mo_c = c.motor_cycles - b.motor_cycles;
    const uint64_t st_n = c.stop_count - b.stop_count, st_c = c.stop_cycles - b.stop_cycles;
    // The result is the full text length even when the buffer was too small, so a value of length
    // or more means the text was cut. Each average is guarded against a zero count.
    return std::snprintf(
        buffer, size_t(length),
        "\"stream_starts\":%" PRIu64 ",\"records\":%" PRIu64 ",\"dropped\":%" PRIu64 ",\"data_sectors\":%" PRIu64
        ",\"schedule_exact\":%" PRIu64 ",\"schedule_early\":%" PRIu64 ",\"schedule_late\":%" PRIu64
        ",\"late_cycles_avg\":%" PRIu64 ",\"late_cycles_max\":%" PRIu64 ",\"late_bins\":[%" PRIu64 ",%" PRIu64
        ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 "],\"irq_armed\":%" PRIu64 ",\"arm_delay_avg\":%" PRIu64
        ",\"arm_delay_max\":%" PRIu64 ",\"intc_exposed\":%" PRIu64 ",\"exposure_delay_avg\":%" PRIu64
        ",\"exposure_delay_max\":%" PRIu64 ",\"exposure_over_1x_sector\":%" PRIu64 ",\"pended\":%" PRIu64
        ",\"lost\":%" PRIu64 ",\"dma_refills\":%" PRIu64 ",\"data_span_cycles\":%" PRIu64
        ",\"window_cycles\":%" PRIu64 ",\"read_start_count\":%" PRIu64 ",\"read_start_cycles\":%" PRIu64
        ",\"pause_count\":%" PRIu64 ",\"pause_cycles\":%" PRIu64 ",\"seek_count\":%" PRIu64
        ",\"seek_cycles\":%" PRIu64 ",\"motor_count\":%" PRIu64 ",\"motor_cycles\":%" PRIu64
        ",\"stop_count\":%" PRIu64 ",\"stop_cycles\":%" PRIu64 ",\"latency_upper_cycles\":%" PRIu64,
        c.stream_starts - s_window_streams, records, records > k_cdrom_timing_size ? records - k_cdrom_timing_size : 0,
        data, exact, early, late, late ? late_sum / late : 0, late_max, bins[0], bins[1], bins[2], bins[3], bins[4],
        armed, armed ? arm_sum / armed : 0, arm_max, seen, seen ? seen_sum / seen : 0, seen_max, over, pended, lost,
        dma, last_buffer > first_due ? last_buffer - first_due : 0, cd_now() - s_window_cycle, rs_n, rs_c, pa_n,
        pa_c, se_n, se_c, mo_n, mo_c, st_n, st_c, rs_c + pa_c + se_c + mo_c + st_c);
}
