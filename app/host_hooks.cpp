// Host hooks (see host_hooks.h).
#include "app/host_hooks.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/dynres_step.h"
#include "app/fast_forward.h"
#include "app/frame_pump.h"
#include "app/frame_reports.h"
#include "cdrom/cdrom.h"
#include "devices/audio_host.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "app/host_settings.h"
#include "app/statics.h"
#include "geometry/ws_engine.h"
#include "gpu/renderer.h"
#include "input/mouse.h"
#include "input/osd.h"
#include "mods/mods.h"
#include "platform/clock.h"
#include "present/frame_pacing.h"
#include "render_gl/render_gl.h"
#include "state/state.h"
#include "platform/host_video.h"
#include "present/dynres.h"
#include "present/dynres_governor.h"
#include "present/present.h"
#include "present/render_pass.h"

namespace {

// Holds the small pieces of host state that menus, mods and the save-state code change, and
// reports on them and on the dynamic-resolution governors. The JSON writers share one path: text
// is appended to a FixedText, whose failure flag sticks, and finish turns it into a length or 0.
// The setters store a value here and pass it on to the renderer, input or present code, so the
// stored copy and the receiver have to change together. After a state load or rollback, the two
// restore functions bring presentation and sound back in step with the restored machine. The
// statics have no locking.
StackSample g_stack_ring[k_stack_ring_size];
// Counts every sample since the last reset, not the number held; modulo the ring size it gives the
// next slot to write.
uint32_t g_stack_total = 0;
StackSample g_stack_latest = {0, 0};
uint32_t g_stack_max_kib = 0;

// A text built into a fixed buffer: every append is checked, and one that does not fit marks
// the whole text failed (the writer then returns 0 rather than a cut text).
struct FixedText {
    char* buf;
    size_t length;
    // Characters written so far, without the terminator. It moves only after an append that
    // fitted, so it stays below length.
    size_t pos;
    bool ok;
};

// The format attribute lets the compiler check the arguments against the format string, counting
// from the FixedText pointer as argument 1.
__attribute__((format(printf, 2, 3))) void append(FixedText* t, const char* format, ...)
{
    if (!t->ok) return;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(t->buf + t->pos, t->length - t->pos, format, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, without the terminator. With 10 bytes left, 9
    // characters fit but 10 do not, hence the >= test.
    if (n < 0 || size_t(n) >= t->length - t->pos) {
        t->ok = false;
        return;
    }
    t->pos += size_t(n);
}

// The buffer may hold cut text after a failed append, so it is emptied before 0 is returned.
int finish(FixedText* t)
{
    if (t->ok) return int(t->pos);
    if (t->length > 0) t->buf[0] = 0;
    return 0;
}

} // namespace

// The slot is taken before the count goes up: with 512 samples stored, the next one lands in slot
// 0 and replaces the oldest. The maximum covers the whole run, including samples the ring has
// since dropped.
void host_stack_sample(uint32_t frame, uint32_t kib)
{
    g_stack_ring[g_stack_total % k_stack_ring_size] = {frame, kib};
    ++g_stack_total;
    g_stack_latest = {frame, kib};
    if (kib > g_stack_max_kib) g_stack_max_kib = kib;
}

uint32_t host_stack_samples_total() { return g_stack_total; }

// The ring's contents stay; a total of 0 is enough to keep readers away from them.
void host_stack_reset()
{
    g_stack_total = 0;
    g_stack_latest = {0, 0};
    g_stack_max_kib = 0;
}

int host_stack_profile_json(char* buf, size_t length)
{
    if (!buf || length == 0) return 0;
    FixedText t{buf, length, 0, true};
    const uint32_t n = g_stack_total < k_stack_ring_size ? g_stack_total : k_stack_ring_size;
    append(&t, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
           g_stack_latest.frame, g_stack_latest.kib, g_stack_max_kib, k_stack_sample_stride, n);
    for (uint32_t i = 0; i < n && t.ok; ++i) {
        // The longest entry, with a comma and two ten-digit numbers, takes 33 characters, so 48
        // bytes hold it plus the closing "]}" and the terminator. Stopping here yields a shorter
        // list instead of failing the whole text.
        if (t.length - t.pos < 48) break;
        // Starts at the oldest sample still held: with 600 taken and 512 kept, i = 0 reads slot 88
        // and the last i reads slot 87.
        const StackSample& s = g_stack_ring[(g_stack_total - n + i) % k_stack_ring_size];
        append(&t, "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame, s.kib);
    }
    append(&t, "]}");
    return finish(&t);
}

// The sign is tested before the cast, since a negative size would turn into a huge size_t.
int host_ram_usage_json(char* buf, int size) { return size > 0 ? host_stack_profile_json(buf, size_t(size)) : 0; }

int host_window_resize(int width, int height)
{
    if (!g_present_host.window || width < 64 || width > 16384 || height < 64 || height > 16384) return 0;
    platform_window_set_size(g_present_host.window, width, height);
    return 1;
}

void host_video_info_get(int* requested_lines, int* native_lines, int* requested_scale, int* match_display,
                         int* window_w, int* window_h, int* drawable_w, int* drawable_h)
{
    const int scale = renderer_get_scale();
    // Derived from the scale the renderer has now, so scale 4 reports 960 and anything up to 1
    // reports 1. The requested scale below comes from the settings instead and can differ.
    if (requested_lines) *requested_lines = scale <= 1 ? 1 : 240 * scale;
    if (native_lines) *native_lines = 240;
    if (requested_scale) *requested_scale = g_present_settings.internal_scale;
    if (match_display) *match_display = 0;
    // These zeros are what the caller gets when there is no window.
    int ww = 0, wh = 0, dw = 0, dh = 0;
    if (g_present_host.window) {
        platform_window_size(g_present_host.window, &ww, &wh);
        platform_window_size_in_pixels(g_present_host.window, &dw, &dh);
    }
    if (window_w) *window_w = ww;
    if (window_h) *window_h = wh;
    if (drawable_w) *drawable_w = dw;
    if (drawable_h) *drawable_h = dh;
}

int host_debug_key_status(uint32_t, char* buf, size_t length)
{
    if (buf && length > 0) std::snprintf(buf, length, "%s", "unavailable (debug tools not built)");
    return 0;
}

void host_dynres_info_get(int* on, int* level, int* lowest, int* highest)
{
    // Off, the renderer's fixed scale is the level; on, the OpenGL renderer reports it.
    const bool enabled = host_dynres_enabled();
    // Zeroed and filled only when enabled; the off case below reads the renderer's scale instead.
    DynresStatus status{};
    if (enabled) host_dynres_links()->status(&status);
    const int scale = renderer_get_scale();
    if (on) *on = enabled ? 1 : 0;
    if (level) *level = enabled ? status.level : scale;
    if (lowest) *lowest = host_dynres_floor_level();
    if (highest) *highest = enabled ? status.ceiling : scale;
}

namespace {
// The members of the "up_blocked" object: each level whose up step is still blocked, with the
// seconds left, while the object's text stays under 232 characters.
template <typename Governor>
void append_up_blocked(FixedText* t, const Governor& g, double now,
                       double (*blocked)(const Governor*, int, double))
{
    append(t, ",\"up_blocked\":{");
    // Marks where the members begin, both to measure their length and to tell whether a comma is
    // needed before the next one.
    const size_t start = t->pos;
    for (int level = g.floor; level <= g.ceiling && t->ok; ++level) {
        const double left = blocked(&g, level, now);
        // The length is tested before an entry is added, so the entry that crosses 232 is still
        // written and later ones are skipped. The limit keeps this object from using up the
        // caller's buffer.
        if (left <= 0.0 || t->pos - start >= 232) continue;
        append(t, "%s\"%d\":%.1f", t->pos > start ? "," : "", level, left);
    }
    append(t, "}");
}

// The keys both governors' fragments open with, after "mode".
template <typename Governor>
void append_head(FixedText* t, const DynresHostFigures& f, const DynresStatus& s, const Governor& g)
{
    // Ends with a comma, as append_counters does, so the caller must follow it with another key.
    append(t, "\"enabled\":1,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
              "\"forced\":%d,\"load\":%.3f,",
           f.requested, s.ceiling, g.floor, s.level, s.level * 240, g.forced, g.load);
}

// The hold, the last reason and the step counters both fragments carry.
template <typename Governor>
void append_counters(FixedText* t, const Governor& g, double hold_s)
{
    // The "hold" flag is derived from the seconds left, so the two cannot disagree. The casts
    // match %llu on platforms where the 64-bit counters are a different integer type, and a null
    // reason becomes an empty string.
    append(t,
           "\"scaled_share\":%.3f,\"hold\":%d,\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,"
           "\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu,",
           g.scaled_share, hold_s > 0.0 ? 1 : 0, hold_s, g.last_reason ? g.last_reason : "",
           (unsigned long long)g.downs, (unsigned long long)g.ups, (unsigned long long)g.undos,
           (unsigned long long)g.relapses, (unsigned long long)g.windows, (unsigned long long)g.held_windows);
}

// Writes the fragment for the cost governor. The key order is fixed by the commas each piece
// carries: mode, head and counters end with one, while append_up_blocked starts with one and ends
// without.
void append_cost_json(FixedText* t, const DynresHostFigures& f, const DynresStatus& s)
{
    const DynresCostGovernor& g = *host_dynres_cost_governor();
    uint64_t timing[k_dynres_timing_count];
    host_dynres_links()->timing(timing);
    append(t, "\"mode\":\"render_thread\",");
    append_head(t, f, s, g);
    append(t,
           "\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,\"cpu_ms\":%.2f,\"gpu_ms\":%.2f,\"guest_bound\":%d,"
           "\"over\":%d,",
           1.0 - g.tuning.budget_margin, g.bp_share, g.guest_hz, f.cpu_ms, f.gpu_ms, g.guest_bound, g.over);
    // The hold and the blocked times are all measured against f.now, so one fragment describes a
    // single moment.
    append_counters(t, g, dynres_cost_governor_hold_left(&g, f.now));
    append(t,
           "\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"steps\":%llu,\"last_from\":%d,\"last_to\":%d,"
           "\"last_ms\":%.2f,\"frames_measured\":%llu,\"gpu_frames\":%llu,\"frames_dropped\":%llu,"
           "\"down_blocked_s\":%.2f",
           (unsigned long long)g.guest_bound_windows, (unsigned long long)g.thin_windows,
           (unsigned long long)s.steps, s.last_from, s.last_to, s.last_ms,
           (unsigned long long)timing[k_dynres_timing_frames], (unsigned long long)timing[k_dynres_timing_gpu_frames],
           (unsigned long long)timing[k_dynres_timing_dropped], dynres_cost_governor_down_blocked(&g, f.now));
    append_up_blocked(t, g, f.now, dynres_cost_governor_up_blocked);
    append(t, ",\"fast_downs\":%llu,\"descent_armed\":%d", (unsigned long long)g.fast_downs, g.descent_armed);
}

// The load governor's counterpart. It writes no "mode" key, which is how a reader can tell the two
// fragments apart.
void append_load_json(FixedText* t, const DynresHostFigures& f, const DynresStatus& s)
{
    const DynresLoadGovernor& g = *host_dynres_load_governor();
    append_head(t, f, s, g);
    append(t, "\"late\":%d,\"vblank_hz\":%.2f,", g.late, g.vblank_hz);
    append_counters(t, g, dynres_load_governor_hold_left(&g, f.now));
    append(t,
           "\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.2f,"
           "\"last_interval_ms\":%.2f,\"last_prep_ms\":%.2f,\"last_seed_ms\":%.2f,\"last_rects_ms\":%.2f,"
           "\"last_wide_ms\":%.2f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,\"step_cost_ms\":%.3f,"
           "\"down_blocked_s\":%.2f",
           (unsigned long long)s.steps, (unsigned long long)s.deferred, s.last_from, s.last_to, s.last_ms,
           f.last_interval_ms, s.last_prep_ms, s.last_seed_ms, s.last_rects_ms, s.last_wide_ms,
           (unsigned long long)s.hr_reallocs, (unsigned long long)s.wide_reallocs, g.step_cost * 1000.0,
           dynres_load_governor_down_blocked(&g, f.now));
    append_up_blocked(t, g, f.now, dynres_load_governor_up_blocked);
}
} // namespace

int host_dynres_json(char* buf, size_t length)
{
    if (!buf || length == 0) return 0;
    FixedText t{buf, length, 0, true};
    // Taken once, so the enabled test, the choice of governor and the figures printed come from
    // the same snapshot.
    const DynresHostFigures f = host_dynres_figures();
    if (f.enabled) {
        DynresStatus s{};
        host_dynres_links()->status(&s);
        if (f.cost_in_charge) {
            append_cost_json(&t, f, s);
        } else {
            append_load_json(&t, f, s);
        }
        return finish(&t);
    }
    // Without dynamic resolution the fixed scale serves as both ceiling and level, and the
    // remaining keys get neutral values so that readers find the common ones in either case.
    const int scale = renderer_get_scale();
    append(&t,
           "\"enabled\":0,\"requested\":%d,\"ceiling\":%d,\"floor\":0,\"level\":%d,\"internal_lines\":%d,\"forced\":0,"
           "\"hold_s\":0,\"down_blocked_s\":0,\"last_reason\":\"\",\"up_blocked\":{}",
           f.requested, scale, scale, scale * 240);
    return finish(&t);
}

// ---- save-state notices and run-time settings ----

namespace {
constexpr uint32_t k_result_notice_ms = 2000;
constexpr uint32_t k_text_notice_ms = 3000;
constexpr uint64_t k_post_load_hold_min_ms = 90;
constexpr uint64_t k_post_load_hold_max_ms = 700;
constexpr double k_savestate_dynres_hold_s = 2.0;
uint64_t g_hold_min_deadline = 0, g_hold_max_deadline = 0;
int g_scanlines_on = 0;
float g_scanline_strength = 0.5f;
int g_texture_filter_mode = -1;
uint32_t g_direct_hotkey_mask = 0;
HostRumbleRequest g_rumble[2] = {};
} // namespace

int host_notify_savestate_result(int is_load, int slot, int ok)
{
    char text[64];
    // Only a successful save does this; a load or a failed save leaves the menu's data as it was.
    if (ok && !is_load) savestate_menu_invalidate();
    if (ok && is_load) {
        // One clock reading feeds both deadlines, so they stay 610 ms apart: a load at 10000 gives
        // 10090 and 10700. A failed load leaves earlier deadlines in place.
        const uint64_t t = platform_time_ms();
        g_hold_min_deadline = t + k_post_load_hold_min_ms;
        g_hold_max_deadline = t + k_post_load_hold_max_ms;
    }
    // Slots count from 0 inside and from 1 on screen, so slot 0 reads "slot 1".
    const int n = std::snprintf(text, sizeof text,
                                ok ? (is_load ? "Loaded slot %d" : "Saved slot %d")
                                   : (is_load ? "Load failed slot %d" : "Save failed slot %d"),
                                slot + 1);
    osd_toast(text, k_result_notice_ms);
    return n;
}

void host_notify_savestate_text(uint32_t, uint32_t, const char* text) { osd_toast(text, k_text_notice_ms); }

void host_post_load_hold_deadlines(uint64_t* minimum, uint64_t* maximum)
{
    if (minimum) *minimum = g_hold_min_deadline;
    if (maximum) *maximum = g_hold_max_deadline;
}

int host_scanlines_set(int on, float strength)
{
    g_scanlines_on = on != 0;
    // A NaN fails both comparisons, so it too keeps the stored strength.
    if (strength >= 0.0f && strength <= 1.0f) g_scanline_strength = strength;
    set_scanlines(g_scanlines_on, g_scanline_strength);
    return g_scanlines_on;
}

int host_scanlines_get(float* strength)
{
    if (strength) *strength = g_scanline_strength;
    return g_scanlines_on;
}

void host_fmv_state_get(int* auto_skip, int* no_xa_hold, int* total_table, int* movie_id, const char** config_path)
{
    const HostSettings& hs = g_host_settings;
    if (auto_skip) *auto_skip = hs.auto_skip_fmv ? 1 : 0;
    if (no_xa_hold) *no_xa_hold = hs.fmv_skip_no_xa_hold;
    if (total_table) *total_table = hs.fmv_skip_total_table;
    if (movie_id) *movie_id = hs.fmv_skip_movie_id;
    // The pointer refers to the global path's own storage, so it is good only until that path
    // changes.
    if (config_path) *config_path = g_app_game_config_path.empty() ? "(null)" : g_app_game_config_path.c_str();
}

int host_set_smooth_60fps(int on)
{
    // The flag lives in both the host settings and the present settings; writing only one would
    // leave them disagreeing.
    g_host_settings.smooth_60fps = on != 0;
    g_present_settings.smooth_60fps = on != 0 ? 1 : 0;
    return on != 0 ? 1 : 0;
}

void host_set_texture_filter(int mode)
{
    if (mode < 0 || mode > 2) return;
    g_texture_filter_mode = mode;
    renderer_texture_filter(mode);
}

int host_texture_filter_mode() { return g_texture_filter_mode; }

int host_allow_direct_hotkey(int binding)
{
    if (binding < 0 || binding > 3) return 0;
    // Bits add up over calls: bindings 0 and 2 give mask 5. The whole mask is passed on each time,
    // and only host_mod_requests_clear removes bits.
    g_direct_hotkey_mask |= 1u << binding;
    host_set_binding_direct_mask(g_direct_hotkey_mask);
    return 1;
}

uint32_t host_direct_hotkey_mask() { return g_direct_hotkey_mask; }

int host_set_rewind_title_blocked(int blocked)
{
    // The state is read back after the call, so the result is what the save-state code now holds
    // rather than an echo of the argument.
    rewind_set_title_blocked(blocked);
    return rewind_title_blocked() ? 1 : 0;
}

int host_set_savestates_disabled(int disabled)
{
    savestate_set_disabled(disabled);
    return savestate_is_disabled() ? 1 : 0;
}

int host_set_auto_ui_size(int value)
{
    if (value != 0 && value != 1) return 0;
    ws_set_auto_ui_size(value == 1);
    return 1;
}

int host_rumble_request(int slot, int small_on, int strength)
{
    // Checked ahead of the netplay test, so a bad slot returns 0 even during a session.
    if (slot < 0 || slot > 1) return 0;
    // During a netplay session (none runs in this runtime) requests are accepted and ignored:
    // rumble is not part of the session's state.
    if (netplay_is_active() || netplay_is_resimulating()) return 1;
    HostRumbleRequest& r = g_rumble[slot];
    r.small_on = small_on != 0;
    // Limited at both ends: -5 is stored as 0 and 300 as 255.
    r.strength = strength < 0 ? 0 : strength > 255 ? 255 : strength;
    r.fresh = 1;
    r.frame = host_frame_count;
    return 1;
}

// Returns the live record, not a copy, so a later request for the same slot changes what the
// pointer shows.
const HostRumbleRequest* host_rumble_record(int slot) { return slot == 0 || slot == 1 ? &g_rumble[slot] : nullptr; }

namespace {

// What both re-synchronisations finish with: the staged VRAM is uploaded again (only the
// Vulkan backend keeps a staged copy; it is not part of this build) and the next frame
// presents afresh.
void restage_after_restore()
{
    vk_restage_vram();
}

}  // namespace

// Drops or restarts what still describes the time before the load: projection records, mouse
// capture, frame pacing, the FPS window and queued sound. The mod plan is applied again because
// the restore has replaced the state it acted on.
void host_on_savestate_loaded()
{
    gte_projection_records_clear();
    mouse_release();
    mod_plan_reapply_after_restore();
    // Asks dynamic resolution to hold for two seconds, so the frames around the load do not drive
    // a level change.
    host_dynres_request_hold(k_savestate_dynres_hold_s);
    host_present_reset_after_load();
    *host_pacer_deadline() = PacerDeadline{};
    host_fps_window_reset();
    host_audio_request_flush();
    restage_after_restore();
    host_post_load_probe_arm();
}

void host_on_rollback_restored()
{
    host_audio_request_flush();
    const bool is24 = gpu_display_is_24bit();
    // Both the display depth and the decoder's recent activity are consulted, since either alone
    // can indicate a movie.
    const bool mdec = mdec_recently_active(8);
    const bool movie = is24 || mdec || cdrom_streaming() != 0 || cdrom_xa_stream_active() != 0;
    // The second argument is narrower than the first: a disc or XA stream with neither 24-bit
    // display nor recent MDEC work passes true, then false.
    host_present_reset_after_rollback(movie, is24 || mdec);
    restage_after_restore();
    netplay_on_rollback_restored();
}

void host_mod_requests_clear()
{
    g_direct_hotkey_mask = 0;
    // The binding code has its own copy of the mask, so clearing only the static would leave the
    // hotkeys active.
    host_set_binding_direct_mask(0);
    g_rumble[0] = g_rumble[1] = HostRumbleRequest{};
}

// Resets the values stored here but does not call the renderer for scanlines or the texture
// filter. The stack history is separate and has its own host_stack_reset.
void host_hooks_reset()
{
    g_hold_min_deadline = g_hold_max_deadline = 0;
    g_scanlines_on = 0;
    g_scanline_strength = 0.5f;
    g_texture_filter_mode = -1;
    host_mod_requests_clear();
}
