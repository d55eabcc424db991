// The CD-ROM command set: one command byte with the parameter FIFO's bytes gives a first
// response at once and, for some commands, a second response after a delay.
//
// Every count and index that comes from the guest is checked: parameters are BCD values in
// their documented ranges and track numbers lie on the disc; a bad value gets the error reply
// [stat|0x01, 0x10] INT5 and changes nothing.
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_trace.h"

#include "cdrom/disc.h"
#include "diag/event_ring.h"

#include <cstring>

namespace {

// Bytes that cdrom_issue_command dispatches on. A value not listed here falls to the default case
// there and gets a one-byte INT5 reply. Commands with a second response appear again in
// cdrom_complete_pending_command, so a new one of that kind needs a case in both switches.
enum : uint8_t {
    k_cmd_getstat = 0x01,
    k_cmd_setloc = 0x02,
    k_cmd_play = 0x03,
    k_cmd_readn = 0x06,
    k_cmd_motoron = 0x07,
    k_cmd_stop = 0x08,
    k_cmd_pause = 0x09,
    k_cmd_init = 0x0A,
    k_cmd_mute = 0x0B,
    k_cmd_demute = 0x0C,
    k_cmd_setfilter = 0x0D,
    k_cmd_setmode = 0x0E,
    k_cmd_getparam = 0x0F,
    k_cmd_getlocl = 0x10,
    k_cmd_getlocp = 0x11,
    k_cmd_gettn = 0x13,
    k_cmd_gettd = 0x14,
    k_cmd_seekl = 0x15,
    k_cmd_seekp = 0x16,
    k_cmd_test = 0x19,
    k_cmd_getid = 0x1A,
    k_cmd_reads = 0x1B,
    k_cmd_readtoc = 0x1E,
};

const uint8_t k_err_bad_param = 0x10;
// Delays are in guest cycles. At 451584 cycles per sector and 75 sectors a second, one second is
// 33868800 cycles, so 33868 is about 1 ms and 30000000 about 0.89 s. These three go to schedule
// unchanged, while the seek and motor values below pass through cd_scaled_delay and follow the
// speed divisor.
const uint32_t k_init_delay = 131072;
const uint32_t k_getid_delay = 33868;
const uint32_t k_readtoc_delay = 30000000;
const int32_t k_seek_long = 1806336;
const int32_t k_seek_short = 2048;
const int32_t k_motor_base = 30000;

// Parameters of the command being executed, copied out of the FIFO by cdrom_issue_command. Bytes
// from s_nparams on are left over from earlier commands, so a handler must test the count before
// it reads an index.
uint8_t s_params[k_cd_fifo_size];
int32_t s_nparams;

// There is a single slot for second responses. The due time is absolute, and the response goes out
// at the first tick at or after it that finds no interrupt flag set.
void schedule(uint8_t cmd, uint64_t delay)
{
    g_cd.pending_cmd = cmd;
    g_cd.pending_active = 1;
    g_cd.pending_phase = 1;
    g_cd.pending_due = cd_now() + delay;
}

// The status is sampled at the call, so a handler changes g_cd.stat before this line for the guest
// to see it in the first response, or after it to hold the change back.
void reply_stat() { cd_post1(3, g_cd.stat); }
// The error bit goes into the reply byte only; g_cd.stat keeps its value, so a later Getstat does
// not repeat the error.
void reply_error(uint8_t code) { cd_post2(5, uint8_t(g_cd.stat | k_stat_error), code); }

// A valid BCD byte (both digits 0..9), converted to its value; -1 otherwise.
int32_t from_bcd(uint8_t p)
{
    if ((p & 0x0F) > 9 || (p >> 4) > 9) return -1;
    // Each tens digit counts 16 in the byte but 10 in the value, hence 6 off per ten: 0x59 is 89,
    // minus 30, gives 59.
    return int32_t(p - 6 * (p >> 4));
}

// LBA 0 lies at 00:02:00, so the result is negative for the first two seconds: 00:00:00 gives
// -150. Callers must expect that.
int32_t msf_lba(int32_t m, int32_t s, int32_t f) { return m * 4500 + s * 75 + f - 150; }

int32_t motor_delay() { return cd_scaled_delay(k_motor_base); }

void stop_everything_audio()
{
    cd_stop_cdda();
    cd_clear_xa_state();
    cd_clear_audio_ring();
}

// Pause's delay: the drive spins down from the current position.
int32_t pause_delay_at(int32_t lba)
{
    if (lba < 0) lba = 0;
    // The product is taken in 64 bits because it leaves the int32_t range from LBA 50416 up. At
    // LBA 45000 the sum is 425960 + 1124584 = 1550544 cycles, doubled to 3101088 at single speed.
    int64_t d = int64_t(lba) * 42596 / 4500 + 1124584;
    if (!(g_cd.mode & k_mode_double_speed)) d *= 2;
    return int32_t(d);
}

void cmd_getstat()
{
    if (!cd_disc_present()) g_cd.stat |= k_stat_shell_open;
    else g_cd.stat |= k_stat_motor;
    // The reply goes out before the latched shell bit is cleared, so the guest sees an opening
    // once even if the shell has closed again since. With a disc present, the following Getstat no
    // longer shows it.
    reply_stat();
    if (!g_cd.shell_open && g_cd.shell_bit_latched) {
        g_cd.shell_bit_latched = 0;
        g_cd.stat &= uint8_t(~k_stat_shell_open);
    }
}

void cmd_setloc()
{
    // Too few parameters are acknowledged like a good command, but the old target stays.
    if (s_nparams < 3) {
        reply_stat();
        return;
    }
    const int32_t m = from_bcd(s_params[0]);
    const int32_t s = from_bcd(s_params[1]);
    const int32_t f = from_bcd(s_params[2]);
    // All three values are tested before any field is written, so a bad one leaves the old target
    // whole. Minutes need no upper test, since two BCD digits end at 99.
    if (m < 0 || s < 0 || f < 0 || s > 59 || f > 74) {
        reply_error(k_err_bad_param);
        return;
    }
    // Distance is measured from the last sector read, or from the old target when none has been
    // read. This must come before setloc_lba is overwritten, or the distance would be 0 in the
    // second case.
    const int32_t previous = g_cd.last_lba >= 0 ? g_cd.last_lba : g_cd.setloc_lba;
    g_cd.setloc_m = uint8_t(m);
    g_cd.setloc_s = uint8_t(s);
    g_cd.setloc_f = uint8_t(f);
    g_cd.setloc_lba = msf_lba(m, s, f);
    g_cd.setloc_unconsumed = 1;
    const int32_t distance = g_cd.setloc_lba > previous ? g_cd.setloc_lba - previous : previous - g_cd.setloc_lba;
    // From LBA 1000, a target of 1016 is still a short seek and 1017 a long one. cmd_seek picks
    // its delay by this flag.
    g_cd.long_seek = distance > 16 ? 1 : 0;
    cd_route_setloc(g_cd.setloc_lba);
    reply_stat();
}

// Shared by both forms of Play. Reading and playing exclude each other, so the read state goes
// first, and an end still pending from an earlier track is dropped. CD audio runs at single speed
// whatever the mode byte says.
void start_play(int32_t track, int32_t start)
{
    cd_clear_read_state();
    cd_clear_audio_ring();
    g_cd.play_end_pending = 0;
    g_cd.playing = 1;
    g_cd.play_track = track;
    g_cd.play_lba = start;
    g_cd.play_countdown = k_cd_period_single;
}

void cmd_play()
{
    if (!cd_disc_present()) {
        cd_post1(5, uint8_t(g_cd.stat | k_stat_error));
        return;
    }
    DiscImage* d = g_cd.disc;
    const int32_t tracks = disc_layout_track_count(d);
    // Track 0 and a missing parameter both mean playing from the Setloc target. Invalid BCD
    // becomes -1 and is refused by the range test below.
    const int32_t t = s_nparams > 0 ? from_bcd(s_params[0]) : 0;
    if (t < 0 || t > tracks) {
        reply_error(k_err_bad_param);
        return;
    }
    if (t > 0) {
        if (!disc_layout_track_is_audio(d, t)) {
            reply_error(k_err_bad_param);
            return;
        }
        start_play(t, int32_t(disc_layout_track_start(d, t)));
    } else {
        int32_t start = g_cd.setloc_lba;
        // A target inside the first two seconds has a negative LBA, for example -75 for 00:01:00,
        // and playback then starts at LBA 0.
        if (start < 0) {
            start = msf_lba(g_cd.setloc_m, g_cd.setloc_s, g_cd.setloc_f);
            if (start < 0) start = 0;
        }
        int32_t found = 0;
        // The last match wins, which relies on tracks lying in ascending order. Comparing with the
        // pregap start makes a position inside a pregap belong to the track that follows it.
        for (int32_t n = 1; n <= tracks; n++) {
            if (int64_t(disc_layout_track_pregap_start(d, n)) <= start) found = n;
        }
        if (found > 0 && disc_layout_track_is_audio(d, found)) start_play(found, start);
        else cd_clear_read_state();
    }
    // The mask 0x1D drops the motor, reading, seeking and playing bits, and 0x82 sets motor and
    // playing again. A status of 0x22 becomes 0x82.
    g_cd.stat = uint8_t((g_cd.stat & 0x1D) | 0x82);
    reply_stat();
}

void cmd_read(uint8_t cmd)
{
    if (!cd_disc_present()) {
        cd_post1(5, uint8_t(g_cd.stat | k_stat_error));
        return;
    }
    // read_m, read_s and read_f name the next sector to be read, not the last one delivered.
    const bool at_target = g_cd.read_m == g_cd.setloc_m && g_cd.read_s == g_cd.setloc_s && g_cd.read_f == g_cd.setloc_f;
    // A repeated read command must not restart a running stream, since that would empty the
    // buffers and cost the first-sector delay again. With 00:10:20 next, a Setloc to 00:10:20 lets
    // the read run on, while 00:10:21 restarts it.
    if (!g_cd.reading || (g_cd.setloc_unconsumed && !at_target)) {
        cdrom_start_read(cmd);
    } else {
        g_cd.setloc_unconsumed = 0;
    }
    reply_stat();
}

void cmd_motoron()
{
    if (g_cd.stat & k_stat_motor) {
        reply_error(0x20);
        return;
    }
    // The first response still shows the motor off; the bit is set when the second response is
    // delivered.
    reply_stat();
    const int32_t d = motor_delay();
    schedule(k_cmd_motoron, uint64_t(d));
    g_cd_counters.motor_count++;
    g_cd_counters.motor_cycles += uint64_t(d);
}

void cmd_stop()
{
    cd_clear_read_state();
    stop_everything_audio();
    // 0x1F clears reading, seeking and playing but keeps the motor bit, which goes off with the
    // second response.
    g_cd.stat &= 0x1F;
    reply_stat();
    const int32_t d = motor_delay();
    schedule(k_cmd_stop, uint64_t(d));
    g_cd_counters.stop_count++;
    g_cd_counters.stop_cycles += uint64_t(d);
}

void cmd_pause()
{
    // The delay must be worked out before the state is cleared below, because it depends on the
    // reading flag and the status bits. An idle drive takes the fixed 5000 cycles.
    int32_t d = 5000;
    if (g_cd.reading) d = pause_delay_at(cd_read_position_lba());
    else if (g_cd.stat & (k_stat_reading | k_stat_playing)) d = pause_delay_at(g_cd.last_lba);
    cd_clear_read_state();
    stop_everything_audio();
    g_cd.stat &= 0x5F;
    reply_stat();
    schedule(k_cmd_pause, uint64_t(d));
    g_cd_counters.pause_count++;
    g_cd_counters.pause_cycles += uint64_t(d);
}

void cmd_init()
{
    cd_clear_read_state();
    stop_everything_audio();
    // The status is replaced rather than masked, so old error and activity bits do not survive an
    // Init.
    g_cd.stat = cd_disc_present() ? k_stat_motor : k_stat_shell_open;
    reply_stat();
    schedule(k_cmd_init, k_init_delay);
}

void cmd_setfilter()
{
    if (s_nparams >= 2) {
        // File and channel are raw bytes, not BCD. cdrom_read_sector compares them directly with
        // the sector's subheader, so converting them here would break the match.
        g_cd.filter_file = s_params[0];
        g_cd.filter_channel = s_params[1];
        cd_clear_xa_state();
    }
    reply_stat();
}

void cmd_setmode()
{
    if (s_nparams >= 1) {
        // A running read is not restarted. read_step takes the speed bit when it sets the next
        // period, and cdrom_read_sector looks at the other bits for each sector.
        g_cd.mode = s_params[0];
        if (!(g_cd.mode & k_mode_xa_adpcm)) {
            cd_clear_xa_state();
            cd_clear_audio_ring();
        }
    }
    reply_stat();
}

void cmd_getparam()
{
    const uint8_t r[5] = {g_cd.stat, g_cd.mode, 0x00, g_cd.filter_file, g_cd.filter_channel};
    cd_post(3, r, 5);
}

void cmd_getlocl()
{
    uint8_t r[8];
    cd_lba_to_bcd_msf(g_cd.last_lba >= 0 ? g_cd.last_lba : cd_read_position_lba(), &r[0], &r[1], &r[2]);
    // raw_mode is 0 when no raw sector could be read; mode 2 is reported in that case.
    r[3] = g_cd.raw_mode ? g_cd.raw_mode : 0x02;
    r[4] = g_cd.xa_file;
    r[5] = g_cd.xa_channel;
    r[6] = g_cd.xa_submode;
    r[7] = g_cd.xa_coding;
    cd_post(3, r, 8);
}

void cmd_getlocp()
{
    int32_t pos = cd_read_position_lba();
    int32_t track = 1;
    int32_t start = 0;
    if (g_cd.playing) {
        pos = g_cd.play_lba;
        track = g_cd.play_track;
        start = int32_t(disc_layout_track_start(g_cd.disc, track));
    }
    // With play_lba 5000 in a track that starts at 4500, the relative time is 500 frames,
    // 00:06:50, and the absolute time 01:08:50. Inside a pregap the difference is negative and is
    // held at 0.
    int32_t rel = pos - start;
    if (rel < 0) rel = 0;
    uint8_t r[8];
    r[0] = cd_bcd(track);
    r[1] = 0x01;
    // Relative time counts from 0, absolute time from the LBA + 150.
    cd_lba_to_bcd_msf(rel - 150, &r[2], &r[3], &r[4]);
    cd_lba_to_bcd_msf(pos, &r[5], &r[6], &r[7]);
    cd_post(3, r, 8);
}

void cmd_gettn()
{
    int32_t last = 1;
    if (g_cd.disc) {
        last = disc_layout_track_count(g_cd.disc);
        // Two BCD digits hold at most 99, and cd_bcd would turn 100 into 0. Without a disc the
        // answer is a single track.
        if (last < 1) last = 1;
        if (last > 99) last = 99;
    }
    const uint8_t r[3] = {g_cd.stat, 0x01, cd_bcd(last)};
    cd_post(3, r, 3);
}

void cmd_gettd()
{
    if (!cd_disc_present()) {
        reply_error(0x80);
        return;
    }
    const uint8_t p = s_nparams > 0 ? s_params[0] : 0;
    uint32_t lba = 0;
    // 0xAA is not valid BCD, so it has to be caught before from_bcd, which would return -1 and
    // lead to the error reply.
    if (p == 0xAA || p == 0x00) {
        lba = disc_layout_leadout(g_cd.disc);
    } else {
        const int32_t t = from_bcd(p);
        if (t < 1 || t > disc_layout_track_count(g_cd.disc)) {
            reply_error(k_err_bad_param);
            return;
        }
        lba = disc_layout_track_start(g_cd.disc, t);
    }
    uint8_t m, s, f;
    cd_lba_to_bcd_msf(int32_t(lba), &m, &s, &f);
    // The frame is left out of the reply: a track at LBA 4500 lies at 01:02:00 and is answered as
    // 0x01, 0x02.
    const uint8_t r[3] = {g_cd.stat, m, s};
    cd_post(3, r, 3);
}

void cmd_seek(uint8_t cmd)
{
    if (!cd_disc_present()) {
        cd_post1(5, uint8_t(g_cd.stat | k_stat_error | k_stat_seek_error));
        return;
    }
    cd_clear_read_state();
    stop_everything_audio();
    // The read position jumps to the target at once, so Getlocp already reports it while the seek
    // is pending.
    g_cd.read_m = g_cd.setloc_m;
    g_cd.read_s = g_cd.setloc_s;
    g_cd.read_f = g_cd.setloc_f;
    g_cd.stat = uint8_t((g_cd.stat & 0x3F) | k_stat_seeking);
    reply_stat();
    // long_seek is cleared when the seek completes, so a second seek without a new Setloc takes
    // the short delay.
    const int32_t d = cd_scaled_delay(g_cd.long_seek ? k_seek_long : k_seek_short);
    schedule(cmd, uint64_t(d));
    g_cd_counters.seek_count++;
    g_cd_counters.seek_cycles += uint64_t(d);
}

void cmd_test()
{
    if (s_nparams >= 1 && s_params[0] == 0x20) {
        const uint8_t r[4] = {0x94, 0x09, 0x19, 0xC0};
        cd_post(3, r, 4);
        return;
    }
    reply_stat();
}

void getid_second()
{
    // The disc is examined when the second response is due, not when the command was issued, so a
    // shell opened in between changes the answer. An open shell, an empty drive and a disc whose
    // first track is audio each get INT5.
    if (!cd_disc_present()) {
        if (g_cd.shell_open) {
            cd_post2(5, uint8_t(g_cd.stat | k_stat_error), 0x80);
        } else {
            const uint8_t r[8] = {uint8_t(g_cd.stat | k_stat_id_error), 0x40, 0, 0, 0, 0, 0, 0};
            cd_post(5, r, 8);
        }
        return;
    }
    if (disc_track_is_audio(g_cd.disc, 1)) {
        const uint8_t r[8] = {uint8_t(g_cd.stat | k_stat_id_error), 0x90, 0, 0, 0, 0, 0, 0};
        cd_post(5, r, 8);
        return;
    }
    const char* region = cd_region_letters();
    const uint8_t r[8] = {g_cd.stat, 0x00, 0x20, 0x00, uint8_t(region[0]), uint8_t(region[1]),
                          uint8_t(region[2]), uint8_t(region[3])};
    cd_post(2, r, 8);
}

} // namespace

uint8_t cd_bcd(int32_t v)
{
    if (v < 0) v = 0;
    // Values wrap at 100 so that both digits stay decimal: 37 gives 0x37 and 100 gives 0x00.
    v %= 100;
    return uint8_t((v / 10) << 4 | (v % 10));
}

void cd_lba_to_bcd_msf(int32_t lba, uint8_t* m, uint8_t* s, uint8_t* f)
{
    // The inverse of msf_lba: LBA 0 gives 00:02:00. Anything below -150 is held at 00:00:00.
    int32_t a = lba + 150;
    if (a < 0) a = 0;
    *m = cd_bcd(a / 4500);
    *s = cd_bcd((a % 4500) / 75);
    *f = cd_bcd(a % 75);
}

void cdrom_issue_command(uint8_t command)
{
    event_ring_record(EventKind::ENQ, k_event_src_cdrom_command, command);
    // A new command cancels a second response that has not gone out yet. This has to precede the
    // switch, because the handler may fill the same slot. A running read is kept in separate state
    // and is not cancelled here.
    if (g_cd.pending_active) {
        g_cd.pending_active = 0;
        g_cd_counters.cancelled_responses++;
        cdrom_trace_record('X', 0, g_cd.pending_cmd, 0);
    }
    // The count is held to 0..16 so that the copy stays inside both arrays.
    s_nparams = g_cd.param_count < 0 ? 0 : (g_cd.param_count > k_cd_fifo_size ? k_cd_fifo_size : g_cd.param_count);
    std::memcpy(s_params, g_cd.params, size_t(s_nparams));
    g_cd.response_read = g_cd.response_count = 0;
    cdrom_trace_record('C', 0, command, 0);
    cdrom_command_history_record('C', command, s_params, s_nparams);

    switch (command) {
    case k_cmd_getstat: cmd_getstat(); break;
    case k_cmd_setloc: cmd_setloc(); break;
    case k_cmd_play: cmd_play(); break;
    case k_cmd_readn:
    case k_cmd_reads: cmd_read(command); break;
    case k_cmd_motoron: cmd_motoron(); break;
    case k_cmd_stop: cmd_stop(); break;
    case k_cmd_pause: cmd_pause(); break;
    case k_cmd_init: cmd_init(); break;
    case k_cmd_mute: g_cd.muted = 1; reply_stat(); break;
    case k_cmd_demute: g_cd.muted = 0; reply_stat(); break;
    case k_cmd_setfilter: cmd_setfilter(); break;
    case k_cmd_setmode: cmd_setmode(); break;
    case k_cmd_getparam: cmd_getparam(); break;
    case k_cmd_getlocl: cmd_getlocl(); break;
    case k_cmd_getlocp: cmd_getlocp(); break;
    case k_cmd_gettn: cmd_gettn(); break;
    case k_cmd_gettd: cmd_gettd(); break;
    case k_cmd_seekl:
    case k_cmd_seekp: cmd_seek(command); break;
    case k_cmd_test: cmd_test(); break;
    case k_cmd_getid:
        reply_stat();
        schedule(k_cmd_getid, k_getid_delay);
        break;
    case k_cmd_readtoc:
        reply_stat();
        schedule(k_cmd_readtoc, k_readtoc_delay);
        break;
    default: cd_post1(5, uint8_t(g_cd.stat | k_stat_error)); break;
    }
    // The FIFO is emptied after the handler, so parameters do not leak into the next command.
    g_cd.param_count = 0;
    cdrom_deliver_irq();
}

void cdrom_complete_pending_command()
{
    // A response that is due waits while an interrupt flag is set; otherwise it would replace a
    // first response the guest has not acknowledged.
    if (!g_cd.pending_active || cd_now() < g_cd.pending_due || g_cd.irq_flag != 0) return;
    g_cd.pending_active = 0;
    g_cd.pending_due = 0;
    g_cd.response_read = g_cd.response_count = 0;
    switch (g_cd.pending_cmd) {
    case k_cmd_motoron: g_cd.stat |= k_stat_motor; cd_post1(2, g_cd.stat); break;
    // Where 0x1F was used for the first response, 0x1D also takes away the motor bit: the drive
    // now counts as stopped.
    case k_cmd_stop: g_cd.stat &= 0x1D; cd_post1(2, g_cd.stat); break;
    case k_cmd_pause: g_cd.stat &= 0xDF; cd_post1(2, g_cd.stat); break;
    case k_cmd_seekl:
    case k_cmd_seekp:
        // 0x9F removes the reading and seeking bits, then reading is set, so a status of 0x42
        // becomes 0x22.
        g_cd.stat = uint8_t((g_cd.stat & 0x9F) | k_stat_reading);
        g_cd.long_seek = 0;
        g_cd.setloc_unconsumed = 0;
        cd_post1(2, g_cd.stat);
        break;
    case k_cmd_init:
    case k_cmd_readtoc: cd_post1(2, g_cd.stat); break;
    case k_cmd_getid: getid_second(); break;
    case k_cmd_readn:
    case k_cmd_reads:
        if (cdrom_read_sector(g_cd.read_m, g_cd.read_s, g_cd.read_f)) {
            cd_advance_read_position();
            g_cd.current_buffer = g_cd.write_buffer;
            cd_post1(1, g_cd.stat);
        } else {
            cd_advance_read_position();
        }
        break;
    default: break;
    }
    cdrom_deliver_irq();
}

void cd_run_queued_command()
{
    if (!g_cd.queued || g_cd.irq_flag != 0) return;
    const int32_t n = g_cd.queued_count > k_cd_fifo_size ? k_cd_fifo_size : g_cd.queued_count;
    std::memcpy(g_cd.params, g_cd.queued_params, size_t(n));
    g_cd.param_count = n;
    // The queue entry is released before the command runs, so it cannot be issued twice.
    g_cd.queued = 0;
    g_cd.queued_count = 0;
    cdrom_issue_command(g_cd.queued_cmd);
}
