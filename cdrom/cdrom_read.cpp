// CD-ROM read scheduling and data sectors: the tick the timing core calls, the next-event
// answer, the start of ReadN/ReadS, the pacing of sectors and the reading of one sector into
// the ring of eight buffers, with the XA filter and the INT1 deferral while the guest has not
// acknowledged the previous interrupt.
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_trace.h"

#include "cdrom/disc.h"
#include "core/dma.h"
#include "core/vblank.h"
#include "diag/event_ring.h"
#include "platform/env.h"

#include <cstdio>
#include <cstring>

namespace {

// Scratch buffers for the sector in hand, overwritten by the next cdrom_read_sector. When a raw
// read fails, s_raw may still hold older bytes, so its contents count only while raw_ok is true.
uint8_t s_raw[k_cd_raw_bytes];
uint8_t s_user[k_cd_user_bytes];

int32_t sector_period()
{
    return (g_cd.mode & k_mode_double_speed) ? k_cd_period_double : k_cd_period_single;
}

// Data pacing takes the speed settings only while no XA stream plays and the mode does not
// ask for XA filtering or XA-ADPCM.
bool speed_applies()
{
    return !g_cd.xa_stream_active && !(g_cd.mode & (k_mode_xa_filter | k_mode_xa_adpcm));
}

// An active route's period takes precedence over the divisor, and streams to which the speed
// settings do not apply keep the console timing.
int32_t paced(int32_t console)
{
    if (!speed_applies()) return console;
    const int32_t route = cd_route_period();
    if (route > 0) return route;
    return cd_scaled_delay(console);
}

// The guest has not taken the previous sector: a deferred INT1, or a set flag while DMA
// channel 3 is not moving data.
bool consumer_unready() { return g_cd.int1_pending_now || (g_cd.irq_flag != 0 && !dma_cdrom_active()); }

// One tick of a running read: it may hold the countdown for a slow guest, otherwise counts down,
// and at zero reads one sector, signals it and sets the next period. At most one sector is read
// per call, however large elapsed is.
void read_step(uint32_t elapsed)
{
    // While a route is active the countdown stands still until the guest is ready; the waiting
    // time is handed to the route instead.
    if (cd_route_active() && consumer_unready()) {
        cd_route_consumer_wait(elapsed);
        return;
    }
    // Outside a route the hold is bounded by one console sector period. At double speed, with
    // ticks of 33868 cycles, seven ticks are held (237076 cycles, past 225792) and the eighth
    // counts down even if the guest is still not ready.
    if (speed_applies() && !(g_cd.mode & k_mode_whole_sector) && g_cd.divisor != 1 && consumer_unready() &&
        g_cd.read_hold < sector_period()) {
        g_cd.read_hold += int32_t(elapsed);
        g_cd_counters.read_hold_cycles += elapsed;
        g_cd_counters.read_hold_events++;
        return;
    }
    const int64_t left = int64_t(g_cd.read_delay) - int64_t(elapsed);
    // The floor keeps the counter well inside int32_t, so adding a period below cannot overflow
    // it.
    g_cd.read_delay = left < -0x40000000 ? -0x40000000 : int32_t(left);
    if (g_cd.read_delay >= 1) return;

    // Due time and LBA are saved first: reading the sector may end the stream and zero read_due,
    // and the position is advanced before the timing note is written.
    const uint64_t due = g_cd.read_due;
    const int32_t lba = cd_read_position_lba();
    // The disc does not wait for the acknowledge: the sector is read on time, but its INT1 cannot
    // be posted over a flag that is still set.
    if (g_cd.irq_flag != 0) {
        const bool dma = dma_cdrom_active();
        const int32_t delivered = cdrom_read_sector(g_cd.read_m, g_cd.read_s, g_cd.read_f);
        cd_advance_read_position();
        uint8_t flags = uint8_t((delivered ? k_cd_timing_data : 0) | (dma ? k_cd_timing_dma : 0));
        if (delivered) {
            g_cd.current_buffer = g_cd.write_buffer;
            // While DMA is moving data no INT1 is deferred; the newly read buffer simply becomes
            // the current one.
            if (!dma) {
                // There is room for one deferred INT1. A second sector before the acknowledge
                // replaces the first, whose interrupt is then counted as lost.
                if (g_cd.int1_pending_now) {
                    g_cd_counters.int1_lost++;
                    cdrom_trace_record('P', 0, lba, 0);
                    flags |= k_cd_timing_lost;
                }
                g_cd.int1_pending_now = 1;
                // Status and buffer are saved as they are now, since both can change before the
                // deferred INT1 is released.
                g_cd.int1_saved_stat = g_cd.stat;
                g_cd.int1_saved_buffer = int32_t(g_cd.write_buffer);
                g_cd_counters.int1_pended++;
                flags |= k_cd_timing_pended;
            }
        }
        cdrom_timing_note_sector(due, lba, flags);
    } else {
        const CdromSectorBuffer& cur = g_cd.buffers[g_cd.current_buffer & 7];
        // This only counts a buffer the guest left partly read; the new sector is delivered all
        // the same.
        if (cur.size > 0 && cur.read_pos < cur.size) {
            g_cd_counters.overwrites++;
            cdrom_trace_record('O', 0, cur.read_pos, 0);
        }
        const int32_t delivered = cdrom_read_sector(g_cd.read_m, g_cd.read_s, g_cd.read_f);
        cd_advance_read_position();
        cdrom_timing_note_sector(due, lba, uint8_t(delivered ? k_cd_timing_data : 0));
        // The end of an XA file is signalled by INT4, which takes the place of this sector's INT1.
        if (g_cd.xa_end_pending) {
            g_cd.xa_end_pending = 0;
            cd_post1(4, g_cd.stat);
            cdrom_timing_note_irq_armed();
        } else if (delivered) {
            g_cd.current_buffer = g_cd.write_buffer;
            cd_post1(1, g_cd.stat);
            cdrom_timing_note_irq_armed();
            g_cd_counters.sectors_delivered++;
        }
    }
    if (!g_cd.reading) return;  // auto-pause at an XA end of file

    g_cd.read_hold = 0;
    const int32_t period = paced(sector_period());
    // Adding to the counter carries the overshoot over, so the average rate holds: at -868, a
    // period of 225792 leaves 224924.
    g_cd.read_delay += period;
    // After a gap longer than a period the debt is dropped and a full period starts, which
    // prevents a burst of overdue sectors.
    if (g_cd.read_delay <= 0) g_cd.read_delay = period;
    g_cd.read_due = cd_now() + uint64_t(g_cd.read_delay);
}

} // namespace

// The fields hold plain binary numbers, not BCD. 00:02:00 gives LBA 0.
int32_t cd_read_position_lba() { return (g_cd.read_m * 60 + g_cd.read_s) * 75 + g_cd.read_f - 150; }

void cd_advance_read_position()
{
    // Carries from frames to seconds to minutes, as from 00:59:74 to 01:00:00.
    if (++g_cd.read_f >= 75) {
        g_cd.read_f = 0;
        if (++g_cd.read_s >= 60) {
            g_cd.read_s = 0;
            g_cd.read_m++;
        }
    }
}

void cd_clear_read_state()
{
    // The position in read_m, read_s and read_f is left alone, so Getlocp can still report it
    // after the read has ended.
    g_cd.reading = 0;
    g_cd.read_cmd = 0;
    g_cd.read_delay = 0;
    g_cd.read_due = 0;
    g_cd.read_hold = 0;
    g_cd.stat &= uint8_t(~k_stat_reading);
    cd_drop_deferred_int1();
}

void cdrom_tick(uint32_t n)
{
    cd_ensure_init();
    cd_shell_step();
    cdrom_deliver_irq();
    // The pending second response gets its turn before the queued command, because issuing a
    // command cancels a pending response.
    cdrom_complete_pending_command();
    cd_run_queued_command();
    cd_release_deferred_int1();
    // Tested after the command steps, since a command run in this tick may have started or stopped
    // the read.
    if (g_cd.reading) read_step(n);
    if (g_cd.playing) cd_cdda_step(n);
    cdrom_deliver_data_end();
    // Catches an XA end that was found while a flag was set and so could not be signalled by
    // read_step; it stays pending until the guest acknowledges.
    if (g_cd.xa_end_pending && g_cd.irq_flag == 0) {
        g_cd.xa_end_pending = 0;
        cd_post1(4, g_cd.stat);
    }
    // A second pass, because the steps above may have posted an interrupt or run a command.
    cd_shell_step();
    cdrom_deliver_irq();
}

void cdrom_tick_1ms() { cdrom_tick(33868); }

// Gives the timing core the cycles until the nearest controller event: 0 means due now, 0xFFFFFFFF
// none. Bit 2 of the mask stands for the CD-ROM line; without it there is nothing to wait for.
uint32_t cdrom_cycles_to_next_event(uint32_t line_mask)
{
    if (!(line_mask & (1u << 2))) return 0xFFFFFFFFu;
    const uint64_t now = cd_now();
    auto until = [now](uint64_t due) -> uint32_t {
        if (due <= now) return 0;
        const uint64_t d = due - now;
        return d > 0x7FFFFFFF ? 0x7FFFFFFFu : uint32_t(d);
    };
    uint32_t best = 0xFFFFFFFFu;
    // Once the line is raised the flag waits on the guest, not on time.
    if ((g_cd.irq_flag & g_cd.irq_enable & 7) && !g_cd.irq_raised) best = until(g_cd.irq_due);
    if (g_cd.pending_active) {
        // An overdue response counts as an event only if it can go out now. With the flag set it
        // waits for the guest, and answering 0 would name an event that cannot happen yet.
        if (g_cd.pending_due <= now) {
            if (g_cd.irq_flag == 0) best = 0;
        } else if (until(g_cd.pending_due) < best) {
            best = until(g_cd.pending_due);
        }
    }
    if (g_cd.int1_release_due != 0) {
        const uint32_t d = until(g_cd.int1_release_due);
        if (d < best) best = d;
    }
    // A read held by a route does not count down, so its remaining delay would be a false event
    // time.
    if (g_cd.reading && !(cd_route_active() && consumer_unready())) {
        if (g_cd.read_delay > 0 && uint32_t(g_cd.read_delay) < best) best = uint32_t(g_cd.read_delay);
    }
    return best;
}

namespace {

// PSX_RB_CD_BISECT: one line on standard error for every read start, to bisect a stream's
// timing between runs.
EnvSwitch s_bisect = {"PSX_RB_CD_BISECT", ENV_ON_WHEN_SET};

void report_read_start(int32_t delay)
{
    const uint64_t now = cd_now();
    const int32_t lba = (g_cd.read_m * 60 + g_cd.read_s) * 75 + g_cd.read_f - 150;
    // Cycles left until the posted interrupt is due, or 0 when that time has passed.
    const int32_t irq_left = g_cd.irq_due > now ? int32_t(g_cd.irq_due - now) : 0;
    std::fprintf(stderr,
                 "korvinale: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 (unsigned long long)now, vblank_frame_cycles(), delay, unsigned(g_cd.mode), int(g_cd.divisor),
                 unsigned(g_cd.read_cmd), lba, int(g_cd.read_m), int(g_cd.read_s), int(g_cd.read_f),
                 unsigned(g_cd.irq_flag), irq_left);
    std::fflush(stderr);
}

}  // namespace

void cdrom_start_read(uint8_t command)
{
    cd_stop_cdda();
    // Size 0 marks a buffer as empty, so sectors of the previous stream are neither handed out nor
    // counted as dropped.
    for (CdromSectorBuffer& b : g_cd.buffers) {
        b.size = 0;
        b.read_pos = 0;
    }
    g_cd.request &= 0x7F;
    // cdrom_read_sector steps the write index before it stores, so the first sector of the stream
    // lands in buffer 1.
    g_cd.current_buffer = g_cd.write_buffer = 0;
    cd_drop_deferred_int1();
    if (g_cd.mode & k_mode_xa_adpcm) {
        cd_clear_xa_state();
        cd_clear_audio_ring();
    }
    // Marking the target as used lets a repeated read command continue this stream instead of
    // restarting it.
    g_cd.setloc_unconsumed = 0;
    g_cd.read_m = g_cd.setloc_m;
    g_cd.read_s = g_cd.setloc_s;
    g_cd.read_f = g_cd.setloc_f;
    g_cd.read_cmd = command;
    // The first sector takes two sector periods on the console, 903168 cycles at single speed,
    // before any speed setting is applied.
    const int32_t delay =
        paced((g_cd.mode & k_mode_double_speed) ? k_cd_first_double : k_cd_first_single);
    g_cd_counters.read_start_count++;
    g_cd_counters.read_start_cycles += uint64_t(delay);
    g_cd_counters.stream_starts++;
    g_cd.read_delay = delay;
    g_cd.read_due = cd_now() + uint64_t(delay);
    g_cd.read_hold = 0;
    g_cd.reading = 1;
    g_cd.stat |= k_stat_reading;
    event_ring_record(EventKind::ENQ, k_event_src_cdrom_sector, uint32_t(delay));
    if (platform_env_switch(s_bisect)) report_read_start(delay);
}

// Reads one sector and decides where it goes: into the ring for the guest (returns 1), or to the
// XA decoder or nowhere (returns 0). It posts no interrupt and does not advance the position; both
// are left to the caller.
int32_t cdrom_read_sector(int32_t minute, int32_t second, int32_t frame)
{
    const int32_t lba = (minute * 60 + second) * 75 + frame - 150;
    bool raw_ok = false;
    // A sector that cannot be read raw is tried as plain user data, and failing that becomes
    // zeros. Without a disc or before LBA 0 it is zeros at once. The stream goes on in each case.
    if (g_cd.disc && lba >= 0) {
        raw_ok = disc_read_raw_sector(g_cd.disc, uint32_t(lba), s_raw, k_cd_raw_bytes) != 0;
        // Mode 1 sectors carry their user data right after the header, Mode 2 after the subheader.
        if (raw_ok) std::memcpy(s_user, s_raw + (s_raw[15] == 1 ? 16 : 24), k_cd_user_bytes);
        else if (!disc_read_data_sector(g_cd.disc, uint32_t(lba), s_user, k_cd_user_bytes))
            std::memset(s_user, 0, k_cd_user_bytes);
    } else {
        std::memset(s_user, 0, k_cd_user_bytes);
    }
    g_cd_counters.sectors_read++;

    // Mode 0 stands for a missing raw sector as well; the subheader fields then stay 0 and the XA
    // tests below fail.
    const uint8_t raw_mode = raw_ok ? s_raw[15] : 0;
    uint8_t file = 0, channel = 0, submode = 0, coding = 0;
    if (raw_mode == 2) {
        file = s_raw[16];
        channel = s_raw[17];
        submode = s_raw[18];
        coding = s_raw[19];
    }
    // Both bits must be set: submode 0x64 qualifies, while 0x08 is plain data.
    const bool realtime_audio = raw_mode == 2 && (submode & 0x40) && (submode & 0x04);
    const bool filter_on = (g_cd.mode & k_mode_xa_filter) != 0;
    const bool filter_match = !filter_on || (file == g_cd.filter_file && channel == g_cd.filter_channel);
    bool decoded = false;
    bool rejected = false;
    int32_t xa_frames = 0;  // frames the decoded sector handed to the SPU
    if (realtime_audio && (g_cd.mode & k_mode_xa_adpcm) && !g_cd.muted) {
        if (!filter_match) {
            rejected = true;
            g_cd_counters.xa_skipped++;
            g_cd_counters.sectors_filtered++;
        } else if ((coding & 0x30) == 0 && ((coding >> 2) & 3) <= 1) {
            xa_frames = cd_xa_decode_sector(s_raw, lba);
            decoded = true;
            g_cd_counters.xa_sectors++;
        } else {
            g_cd_counters.xa_unsupported++;
            cdrom_trace_record('X', lba, int32_t(file) << 16 | int32_t(channel) << 8 | coding, 0);
        }
    }
    // With the filter on, real-time audio never reaches the guest as data, even when it matched
    // but was not decoded. With the filter off, audio that was not decoded, for instance while
    // muted, is delivered like any other sector.
    const bool delivered = !decoded && !(realtime_audio && (filter_on || rejected));

    // An end-of-file mark on an audio sector of a rejected file or channel is ignored, so another
    // interleaved stream cannot end this one.
    if (raw_mode == 2 && (submode & 0x80) && (submode & 0x04) && filter_match) {
        g_cd.xa_end_pending = 1;
        // Auto-pause ends the read here. read_step then finds reading at 0 and sets no further
        // period.
        if (g_cd.mode & k_mode_auto_pause) {
            g_cd.reading = 0;
            g_cd.read_cmd = 0;
            g_cd.read_delay = 0;
            g_cd.read_due = 0;
            cd_drop_deferred_int1();
        }
    }

    if (delivered) {
        // The index wraps from 7 to 0, so an unread sector is lost once seven more have been
        // delivered after it and the next arrives.
        const uint32_t next = (g_cd.write_buffer + 1) & 7;
        CdromSectorBuffer& b = g_cd.buffers[next];
        if (b.size > 0 && b.read_pos < b.size) g_cd_counters.ring_dropped++;
        std::memset(b.data, 0, sizeof b.data);
        if ((g_cd.mode & k_mode_whole_sector) && raw_ok) {
            // Skipping the 12 sync bytes leaves 2352 - 12 = 2340 bytes, exactly the buffer's size.
            std::memcpy(b.data, s_raw + 12, k_cd_sector_bytes);
            b.size = k_cd_sector_bytes;
        } else if (g_cd.mode & k_mode_whole_sector) {
            // Without raw data a header is built from the LBA with mode 2. The eight subheader
            // bytes stay zero from the memset above, and user data follows at offset 12, for 2060
            // bytes in all.
            cd_lba_to_bcd_msf(lba, &b.data[0], &b.data[1], &b.data[2]);
            b.data[3] = 0x02;
            std::memcpy(b.data + 12, s_user, k_cd_user_bytes);
            b.size = 12 + k_cd_user_bytes;
        } else {
            std::memcpy(b.data, s_user, k_cd_user_bytes);
            b.size = k_cd_user_bytes;
        }
        b.read_pos = 0;
        g_cd.write_buffer = next;
        std::memcpy(g_cd.last_data, b.data, k_cd_sector_bytes);
        g_cd.last_size = b.size;
        cd_burst_note_sector();
        cd_route_count_sector();
    } else {
        std::memcpy(g_cd.last_data, s_user, k_cd_user_bytes);
        std::memset(g_cd.last_data + k_cd_user_bytes, 0, k_cd_sector_bytes - k_cd_user_bytes);
        g_cd.last_size = k_cd_user_bytes;
    }
    // Recorded for filtered and decoded sectors too, so Getlocl, the Setloc distance and Pause
    // follow the drive rather than what the guest received.
    g_cd.last_lba = lba;
    g_cd.last_frame = uint32_t(lba + 150) % 75;
    g_cd.last_mode = g_cd.mode;
    g_cd.have_raw = raw_ok ? 1 : 0;
    g_cd.raw_mode = raw_mode;
    g_cd.xa_file = file;
    g_cd.xa_channel = channel;
    g_cd.xa_submode = submode;
    g_cd.xa_coding = coding;
    if (decoded)
        cdrom_trace_record('A', lba,
                           int32_t(uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(coding) << 8 |
                                   (uint32_t(xa_frames / 32) & 0xFF)),
                           0);
    else if (rejected) cdrom_trace_record('a', lba, int32_t(file) << 16 | int32_t(channel) << 8 | coding, 0);
    cdrom_trace_record(delivered ? 'S' : 's', delivered ? 0 : lba,
                       delivered ? lba : int32_t(uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(submode) << 8 | coding),
                       0);
    cdrom_sector_history_note(delivered, decoded, realtime_audio && (decoded || rejected || filter_on));
    return delivered ? 1 : 0;
}
