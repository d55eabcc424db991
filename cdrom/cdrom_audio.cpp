// CD audio produced by the controller: XA-ADPCM sectors met while reading are decoded and
// resampled to 44100 Hz; CD-DA tracks started with Play are read one raw sector at a time.
// Both go through the CD volume matrix to the SPU's CD-audio input.
#include "cdrom/cdrom_internal.h"

#include "cdrom/cdrom_audio_out.h"
#include "cdrom/cdrom_trace.h"
#include "cdrom/disc.h"
#include "devices/spu.h"
#include "devices/spu_taps.h"

#include <cstdlib>
#include <cstring>

namespace {

// Turns disc sectors into 44100 Hz stereo frames for the SPU. An XA sector is decoded with the
// ADPCM history kept in g_cd, resampled, and pushed at once; CD-DA is paced by a countdown in
// cd_cdda_step, which also posts position reports and ends or advances the track. Both paths build
// their output in s_out, so a sector must be pushed before the next one is prepared.
const int32_t k_xa_max_frames = 9408;
// Sized for a mono sector: 18 groups * 8 units * 28 samples = 4032 frames. At 18900 Hz these
// resample to 4032 * 44100 / 18900 = 9408 frames, the largest output.
int16_t s_decoded[4032 * 2];
int16_t s_out[k_xa_max_frames * 2];
uint8_t s_cdda[k_cd_raw_bytes];

const int32_t k_filter_k0[4] = {0, 60, 115, 98};
const int32_t k_filter_k1[4] = {0, 0, -52, -55};

int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

void apply_volume(int16_t* frames, int32_t count)
{
    const uint8_t* v = g_cd.vol_applied;
    // 0x80 is unity gain, so this matrix would change nothing.
    if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
    for (int32_t i = 0; i < count; i++) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        // Entries 0 and 1 send left to left and right; 2 and 3 send right to left and right. Gains
        // reach nearly 2 and two products are added, hence the clamp.
        frames[2 * i] = clamp16(((l * v[0]) >> 7) + ((r * v[2]) >> 7));
        frames[2 * i + 1] = clamp16(((l * v[1]) >> 7) + ((r * v[3]) >> 7));
    }
}

// Decodes the 28 samples of sound unit u of a group into out (stride samples apart).
void decode_unit(const uint8_t* group, int32_t u, int32_t* hist, int16_t* out, int32_t stride)
{
    const uint8_t param = group[4 + u];
    int32_t shift = 12 - (param & 0x0F);
    if (shift < 0) shift = 0;
    const int32_t f = (param >> 4) & 3;
    for (int32_t j = 0; j < 28; j++) {
        const uint8_t byte = group[16 + 4 * j + (u >> 1)];
        int32_t n = (u & 1) ? (byte >> 4) : (byte & 0x0F);
        if (n & 8) n -= 16;
        // hist[0] is the newest sample and the weights are in 64ths. With filter 1, hist[0] =
        // 1000, nibble 2 and shift 4, pred is 60032 >> 6 = 938 and the sample is 32 + 938 = 970.
        const int32_t pred = (k_filter_k0[f] * hist[0] + k_filter_k1[f] * hist[1] + 32) >> 6;
        const int32_t s = clamp16(n * (1 << shift) + pred);
        hist[1] = hist[0];
        hist[0] = s;
        out[j * stride] = int16_t(s);
    }
}

} // namespace

CdromAudioOutLog g_cdrom_audio_out;

void cd_audio_out_push(const int16_t* frames, int32_t count)
{
    if (frames && count > 0) {
        g_cdrom_audio_out.last_first_left = frames[0];
        g_cdrom_audio_out.last_first_right = frames[1];
    }
    g_cdrom_audio_out.audio_pushes++;
    g_cdrom_audio_out.audio_frames += uint64_t(count > 0 ? count : 0);
    spu_cd_audio_push(frames, count);
}

void cd_audio_out_reset()
{
    g_cdrom_audio_out.audio_resets++;
    spu_cd_audio_reset();
}

int32_t cdrom_xa_stream_active() { return g_cd.xa_stream_active; }

namespace {

// Runs of silence in a decoded XA sector go to the audio event ring (kind XA_ZERO, the LBA):
// the detail holds the run length (at most 0x3FFF) in bits 0..13, its first frame in bits
// 14..27 and, for the runs of the resampled frames, bit 28.
constexpr int32_t k_zero_run_min = 64;
constexpr uint32_t k_zero_run_resampled = 1u << 28;

void report_zero_run(int32_t lba, int32_t first, int32_t length, uint32_t flag)
{
    if (length < k_zero_run_min) return;
    const uint32_t len = uint32_t(length > 0x3FFF ? 0x3FFF : length);
    audio_event_record(AUDIO_EVENT_XA_ZERO, uint32_t(lba), len | (uint32_t(first) & 0x3FFF) << 14 | flag);
}

void report_zero_runs(const int16_t* frames, int32_t count, int32_t lba, uint32_t flag)
{
    int32_t first = -1;
    for (int32_t i = 0; i < count; i++) {
        const bool zero = frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (zero && first < 0) first = i;
        if (!zero && first >= 0) {
            report_zero_run(lba, first, i - first, flag);
            first = -1;
        }
    }
    // A run still open at the end of the sector has no nonzero frame to close it.
    if (first >= 0) report_zero_run(lba, first, count - first, flag);
}

}  // namespace

void cd_clear_xa_state()
{
    std::memset(g_cd.xa_hist, 0, sizeof g_cd.xa_hist);
    g_cd.xa_id_file = g_cd.xa_id_channel = g_cd.xa_id_coding = 255;
    g_cd.xa_stream_active = 0;
}

void cd_clear_audio_ring() { cd_audio_out_reset(); }

// Also drops a pending end-of-play response, so a stopped track cannot announce its end later.
void cd_stop_cdda()
{
    g_cd.playing = 0;
    g_cd.play_track = 0;
    g_cd.play_countdown = 0;
    g_cd.play_end_pending = 0;
    g_cd.stat &= uint8_t(~k_stat_playing);
}

void cdrom_deliver_data_end()
{
    // While another interrupt is unacknowledged the pending flag stays set, so a later call can
    // still post the response.
    if (!g_cd.play_end_pending || g_cd.irq_flag != 0) return;
    g_cd.play_end_pending = 0;
    cd_post1(4, g_cd.stat);
}

int32_t cd_xa_decode_sector(const uint8_t* raw, int32_t lba)
{
    const uint8_t file = raw[16], channel = raw[17], coding = raw[19];
    // Prediction continues across sectors of one stream. A new file, channel or coding must start
    // from zero history, or the old stream's samples would leak into the new one.
    if (!g_cd.xa_stream_active || file != g_cd.xa_id_file || channel != g_cd.xa_id_channel ||
        coding != g_cd.xa_id_coding) {
        std::memset(g_cd.xa_hist, 0, sizeof g_cd.xa_hist);
        g_cd.xa_id_file = file;
        g_cd.xa_id_channel = channel;
        g_cd.xa_id_coding = coding;
        g_cd.xa_stream_active = 1;
    }
    const bool stereo = (coding & 1) != 0;
    const int32_t rate = ((coding >> 2) & 3) == 1 ? 18900 : 37800;
    int32_t frames = 0;
    for (int32_t g = 0; g < 18; g++) {
        const uint8_t* group = raw + 24 + 128 * g;
        if (stereo) {
            for (int32_t k = 0; k < 4; k++) {
                decode_unit(group, 2 * k, &g_cd.xa_hist[0], &s_decoded[2 * frames], 2);
                decode_unit(group, 2 * k + 1, &g_cd.xa_hist[2], &s_decoded[2 * frames + 1], 2);
                frames += 28;
            }
        } else {
            for (int32_t u = 0; u < 8; u++) {
                decode_unit(group, u, &g_cd.xa_hist[0], &s_decoded[2 * frames], 2);
                for (int32_t j = 0; j < 28; j++) s_decoded[2 * (frames + j) + 1] = s_decoded[2 * (frames + j)];
                frames += 28;
            }
        }
    }
    // Silence is looked for before the volume is applied, so a zero volume is not reported as
    // silent data.
    report_zero_runs(s_decoded, frames, lba, 0);
    // Linear resampling to 44100 Hz, phase and position from 0 for every sector.
    int32_t out = 0;
    int32_t p = 0, i = 0;
    while (i < frames && out < k_xa_max_frames) {
        // The last frame has no successor in this sector and is interpolated with itself.
        const int32_t b = i + 1 < frames ? i + 1 : i;
        for (int32_t c = 0; c < 2; c++) {
            const int32_t a = s_decoded[2 * i + c];
            const int32_t bb = s_decoded[2 * b + c];
            // A difference of up to 65535 times a phase of up to 44099 overflows 32 bits.
            s_out[2 * out + c] = int16_t(a + int32_t(int64_t(bb - a) * p / 44100));
        }
        out++;
        // p is the fraction of a source frame in 44100ths. At 37800 Hz it goes 0, 37800, then
        // 75600, which moves i to 1 and leaves 31500.
        p += rate;
        i += p / 44100;
        p %= 44100;
    }
    report_zero_runs(s_out, out, lba, k_zero_run_resampled);
    apply_volume(s_out, out);
    cd_audio_out_push(s_out, out);
    return out;
}

void cd_cdda_step(uint32_t elapsed)
{
    const int32_t old = g_cd.play_countdown;
    // Without the cap, a huge elapsed value would turn negative as int32_t and lengthen the
    // countdown.
    g_cd.play_countdown -= int32_t(elapsed > 0x40000000u ? 0x40000000u : elapsed);
    if (int64_t(elapsed) < int64_t(old)) return;
    DiscImage* d = g_cd.disc;
    for (int32_t n = 0; n < 16 && g_cd.playing && g_cd.play_countdown < 1; n++) {
        // An unreadable sector plays as silence and the position still advances.
        if (g_cd.play_lba < 0 || !disc_read_cdda_sector(d, uint32_t(g_cd.play_lba), s_cdda, k_cd_raw_bytes)) {
            std::memset(s_cdda, 0, sizeof s_cdda);
        }
        int16_t* frames = s_out;
        std::memcpy(frames, s_cdda, k_cd_raw_bytes);
        if (g_cd.mode & k_mode_report) {
            const int32_t a = g_cd.play_lba + 150 < 0 ? 0 : g_cd.play_lba + 150;
            const int32_t f = a % 75;
            // Reports fall on frames 0, 10, 20 and so on of each second. One that meets a pending
            // interrupt is skipped, not queued.
            if (f % 10 == 0 && g_cd.irq_flag == 0) {
                const int32_t start = int32_t(disc_layout_track_start(d, g_cd.play_track));
                int32_t peak = 0;
                for (int32_t i = 0; i < 1176; i++) {
                    const int32_t v = std::abs(int32_t(frames[i]));
                    if (v > peak) peak = v;
                }
                // The magnitude of -32768 is 32768, one more than the field's maximum.
                if (peak > 0x7FFF) peak = 0x7FFF;
                uint8_t r[8];
                r[0] = g_cd.stat;
                r[1] = cd_bcd(g_cd.play_track);
                r[2] = g_cd.play_lba >= start ? 0x01 : 0x00;
                // Odd tens carry the distance from the track start, marked by 0x80 in the seconds;
                // even tens carry absolute time. With the track starting at LBA 0, LBA 0 gives 00
                // 02 00 and LBA 10 gives 00 80 10.
                if ((f / 10) & 1) {
                    const int32_t dist = std::abs(g_cd.play_lba - start);
                    r[3] = cd_bcd(dist / 4500);
                    r[4] = uint8_t(cd_bcd((dist % 4500) / 75) + 0x80);
                    r[5] = cd_bcd(dist % 75);
                } else {
                    r[3] = cd_bcd(a / 4500);
                    r[4] = cd_bcd((a % 4500) / 75);
                    r[5] = cd_bcd(f);
                }
                r[6] = uint8_t(peak & 0xFF);
                r[7] = uint8_t(peak >> 8);
                cd_post(1, r, 8);
            }
        }
        // Muting comes after the peak is measured, so reports still show the disc's level.
        if (g_cd.muted) std::memset(frames, 0, k_cd_raw_bytes);
        apply_volume(frames, 588);
        cd_audio_out_push(frames, 588);
        cdrom_trace_record('d', 0, g_cd.play_lba, uint8_t(g_cd.play_track));
        g_cd_counters.cdda_sectors++;
        // Adding the period instead of assigning it carries lateness over: a countdown of -50
        // makes the next sector due 50 cycles sooner.
        g_cd.play_countdown += k_cd_period_single;
        g_cd.play_lba++;

        const int32_t tracks = disc_layout_track_count(d);
        bool going = true;
        // A track with a successor ends where the next one's pregap starts; otherwise the leadout
        // is the limit. A boundary of 0 counts as unknown and play goes on.
        if (g_cd.play_track > 0 && g_cd.play_track < tracks) {
            const uint32_t next = disc_layout_track_pregap_start(d, g_cd.play_track + 1);
            if (next != 0) going = uint32_t(g_cd.play_lba) < next;
        } else {
            const uint32_t end = disc_layout_leadout(d);
            if (end != 0) going = uint32_t(g_cd.play_lba) < end;
        }
        if (!going) {
            if ((g_cd.mode & k_mode_auto_pause) || g_cd.play_track >= tracks ||
                !disc_layout_track_is_audio(d, g_cd.play_track + 1)) {
                // The playing bit is cleared before the end response is posted, because that
                // response carries stat.
                g_cd.playing = 0;
                g_cd.play_track = 0;
                g_cd.play_countdown = 0;
                g_cd.stat &= uint8_t(~k_stat_playing);
                g_cd.play_end_pending = 1;
                cdrom_deliver_data_end();
            } else {
                g_cd.play_track++;
            }
        }
    }
    // After 16 sectors in one call the remaining backlog is dropped, so a long gap cannot cause an
    // endless catch-up.
    if (g_cd.playing && g_cd.play_countdown < 1) g_cd.play_countdown = k_cd_period_single;
}
