// Fast-forward, load acceleration and present thinning (see fast_forward.h).
#include "app/fast_forward.h"

#include <cstdio>

#include "app/frame_pump.h"
#include "app/hooks.h"
#include "cdrom/cdrom.h"
#include "core/bios_shortcut.h"
#include "core/bus.h"
#include "devices/audio_host.h"
#include "devices/mdec.h"
#include "devices/spu_taps.h"
#include "devices/sio_pad.h"
#include "core/probe.h"
#include "diag/diag_rings.h"
#include "input/event_pump.h"
#include "input/osd.h"
#include "platform/clock.h"
#include "present/frame_pacing.h"
#include "state/state.h"

int host_accelerating = 0;

namespace {

LoadAccelSettings g_settings;
LoadAccelState g_load{};
FmvSkipSettings g_fmv_settings;
FmvSkipState g_fmv{};
FmvAudioState g_fmv_audio{};
bool g_accel_muted = false;  // acceleration muted the audio last frame
bool g_ff_notice = false;    // the fast-forward notice was shown for this hold
bool g_fmv_frame = false;
uint32_t g_fmv_present_counter = 0;
uint32_t g_ff_counter = 0;
bool g_ff_active = false;  // fast-forward held this frame
uint32_t g_load_present_counter = 0;
}  // namespace

bool fmv_skip_step(FmvSkipState* s, const FmvSkipSettings& settings, uint32_t decodes, bool xa)
{
    const bool fresh = decodes != s->last_decodes;
    s->last_decodes = decodes;
    if (!settings.enabled) {
        s->countdown = 0;
        return false;
    }
    if (fresh && (xa || settings.without_xa)) {
        s->countdown = settings.without_xa && !xa ? settings.press_frames : 4;
        return true;
    }
    if (s->countdown > 0) {
        --s->countdown;
        return s->countdown > 0 && (xa || settings.without_xa);
    }
    return false;
}

int fmv_audio_step(FmvAudioState* s, bool fmv_frame)
{
    if (fmv_frame) {
        s->muted = true;
        s->hold = k_fmv_unmute_hold;
        return 1;
    }
    if (!s->muted) return 0;
    if (s->hold > 0) {
        --s->hold;
        return 1;
    }
    s->muted = false;
    return 0;
}

bool fast_forward_skips_present(uint32_t* counter, int32_t speed)
{
    const uint32_t modulus = speed >= 2 && speed <= 4 ? 2 : 4;
    *counter = (*counter + 1) % modulus;
    return *counter != 0;
}

bool thin_present_1_in_30(uint32_t* counter)
{
    *counter = (*counter + 1) % 30;
    return *counter != 0;
}

double accelerated_period_ms(double period_ms, int32_t speed)
{
    if (speed < 2 || !(period_ms > 0.0)) return 0.0;
    return period_ms / double(speed);
}

void host_set_load_accel_settings(const LoadAccelSettings& settings) { g_settings = settings; }
void host_set_fmv_skip_settings(const FmvSkipSettings& settings) { g_fmv_settings = settings; }
const LoadAccelSettings& host_load_accel_settings() { return g_settings; }
uint64_t host_load_accel_frames() { return g_load.accelerated_frames; }

void host_load_accel_status(LoadAccelSettings* settings, uint64_t* accelerated_frames, int* accelerating)
{
    if (settings) *settings = g_settings;
    if (accelerated_frames) *accelerated_frames = g_load.accelerated_frames;
    if (accelerating) *accelerating = host_accelerating;
}

void host_load_accel_frame(uint64_t host_frame)
{
    const bool reached = probe_boot_reached();
    const bool loading = reached && (cdrom_load_active() || cdrom_post_load_boost_busy() != 0);
    const bool allowed = !netplay_is_active() && !selfcheck_in_window();
    const bool boot_skip = hle_boot_skip_pending();
    bool accel = load_accel_step(&g_load, g_settings, loading, allowed, boot_skip);
    load_transition_note(uint32_t(host_frame), uint32_t(platform_time_ms()), g_load.loading_frames,
                         cdrom_data_read_active() != 0, loading, accel);
    // FMV skip: a pressing frame writes the configured value (or holds Start on pad 1) and
    // runs accelerated.
    FmvSkipSettings fmv = g_fmv_settings;
    fmv.enabled = fmv.enabled && allowed;
    g_fmv_frame = fmv_skip_step(&g_fmv, fmv, mdec_decode_count(), cdrom_xa_stream_active() != 0);
    if (g_fmv_frame) {
        if (fmv.base) bus_host_write16(fmv.base + 2u * bus_read8(fmv.index_address), fmv.value);
        else sio_pad_set_buttons(0, 0xFFF7);
        accel = true;
    }
    host_accelerating = accel ? 1 : 0;
    if (netplay_is_resimulating() || selfcheck_in_window()) return;
    host_frame_audio(uint32_t(host_frame), g_fmv_frame, accel && g_settings.mute_audio);
}

void host_frame_audio(uint32_t frame, bool fmv_frame, bool accel_mute)
{
    audio_set_event_frame(frame);
    const bool was_muted = g_fmv_audio.muted;
    // FMV frames and the 8 frames after the last one hold the mute; the pump does not run.
    const bool pump = fmv_audio_step(&g_fmv_audio, fmv_frame) == 0;
    if (fmv_frame && !was_muted) host_audio_mute();  // fades the waiting output out
    if (was_muted && !g_fmv_audio.muted) host_audio_unmute(k_audio_unmute_fmv);
    if (fmv_frame) {
        g_app_audio_mode = 1;
        return;
    }
    if (accel_mute) {
        if (!g_accel_muted) audio_event_record(AUDIO_EVENT_MUTE, 0, k_audio_unmute_accel);
        g_app_audio_mode = 2;
    } else {
        if (g_accel_muted) host_audio_unmute(k_audio_unmute_accel);
        g_app_audio_mode = g_fmv_audio.muted ? 1 : 0;
    }
    g_accel_muted = accel_mute;
    if (pump) host_audio_pump(accel_mute ? 1u : 0u);
}

namespace {
// One frame's wait at `speed` times the frame rate, added to `waited_ticks`; false when that
// speed has no period (unlimited, or no pacing at all) and nothing was waited.
bool accelerated_wait(int32_t speed, uint64_t* waited_ticks)
{
    const double period = accelerated_period_ms(host_frame_period_ms(), speed);
    if (!(period > 0.0)) return false;
    *waited_ticks += pacer_wait_deadline(host_pacer_deadline(), period);
    latency_stamp(k_latency_paced);
    return true;
}
}  // namespace

bool host_accel_pace_frame(bool fast_forward_held, bool* paced, uint64_t* waited_ticks)
{
    *paced = false;
    g_ff_active = fast_forward_held;
    if (fast_forward_held) {
        host_accelerating = 1;
        const int32_t speed = fast_forward_speed();
        if (!g_ff_notice && !fast_forward_locked()) {
            char text[32];
            if (speed < 0) std::snprintf(text, sizeof text, "Fast forward: max");
            else std::snprintf(text, sizeof text, "Fast forward: %dx", int(speed));
            osd_toast(text, 900);
        }
        g_ff_notice = true;
        accelerated_wait(speed, waited_ticks);
        // Fast-forward never takes the normal wait, so an unlimited speed runs unpaced.
        *paced = true;
        return fast_forward_skips_present(&g_ff_counter, speed);
    }
    g_ff_counter = 0;
    g_ff_notice = false;
    if (g_fmv_frame) {
        *paced = true;  // the FMV runs unpaced while its presses last
        return thin_present_1_in_30(&g_fmv_present_counter);
    }
    if (host_accelerating) {
        ++g_load.accelerated_frames;
        if (accelerated_wait(g_settings.speed, waited_ticks)) *paced = true;
        return thin_present_1_in_30(&g_load_present_counter);
    }
    return false;
}

int host_fast_forward_active() { return g_ff_active ? 1 : 0; }

void host_fast_forward_reset()
{
    g_ff_active = false;
    g_load = LoadAccelState{};
    g_fmv = FmvSkipState{};
    g_fmv_audio = FmvAudioState{};
    g_accel_muted = false;
    g_ff_notice = false;
    g_fmv_frame = false;
    g_fmv_present_counter = 0;
    load_transition_reset();
    g_ff_counter = 0;
    g_load_present_counter = 0;
    host_accelerating = 0;
}
