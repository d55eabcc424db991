// Mod policy checks and the widescreen state (see mod_policy.h).
#include "mods/mod_policy.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <numeric>

#include "core/probe.h"
#include "geometry/gte.h"
#include "platform/env.h"
#include "geometry/widescreen.h"
#include "mods/netplay_links.h"
#include "gpu/gpu.h"
#include "present/present.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/render_gl.h"

// The checks below store into this and apply_widescreen_state reads its aspect and native-wide
// choice. Its applied_widescreen part remembers what the engine was last given; a mode of -1 there
// marks that as stale, so the next apply sends the state again.
ModPolicySettings g_mod_policy;
ModPolicyHost g_mod_policy_host;

namespace {

// Both terms 1..99 and at least 4:3 wide (3·num >= 4·den, in unsigned 32-bit).
bool aspect_in_range(uint32_t num, uint32_t den)
{
    // The limits are tested before the products, which therefore stay below 400 and cannot wrap.
    // 4:3 passes with 12 >= 12, while 5:4 fails with 15 against 16.
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && 3u * num >= 4u * den;
}

void store_fixed_aspect(uint32_t num, uint32_t den)
{
    g_mod_policy.display_aspect[0] = num;
    g_mod_policy.display_aspect[1] = den;
    // A fixed choice ends an adaptive one, but the stored adaptive maximum is left alone and
    // simply no longer applies.
    g_mod_policy.adaptive_aspect = false;
    std::printf("korvinale: mod selected fixed display aspect %u:%u\n", num, den);
    std::fflush(stdout);
}

void store_adaptive_aspect(uint32_t num, uint32_t den)
{
    // The display aspect is not changed: it remains the initial aspect. The pair stored here is
    // the upper limit, with 0:0 meaning none.
    g_mod_policy.adaptive_aspect = true;
    g_mod_policy.adaptive_max[0] = num;
    g_mod_policy.adaptive_max[1] = den;
    const int initial_num = int(g_mod_policy.display_aspect[0]), initial_den = int(g_mod_policy.display_aspect[1]);
    if (num == 0 && den == 0)
        std::printf("korvinale: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                    "limit)\n",
                    initial_num, initial_den);
    else
        std::printf("korvinale: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                    initial_num, initial_den, num, den);
    std::fflush(stdout);
}

// The FOV ratio of step 2: 1000 : (scale x 1000 + 0.5, at least 2), or 1:1 for the faithful
// scale 1.0, a scale not above 0 and one that is not a number.
void apply_fov_ratio()
{
    const double s = g_mod_policy_host.fov_scale;
    // A NaN fails the first comparison and an infinity the last, so both fall through to 1:1.
    if (s > 0.0 && s != 1.0 && std::isfinite(s)) {
        const double scaled = s * 1000.0 + 0.5;
        // The limit is tested on the double, because converting a value beyond the int range is
        // undefined. A scale of 1.5 gives 1500.5, truncated to 1500, and so the ratio 1000:1500.
        int32_t v = scaled >= 2147483647.0 ? 2147483647 : int32_t(scaled);
        if (v < 2) v = 1;
        gte_set_fov_ratio(1000, v);
    } else {
        gte_set_fov_ratio(1, 1);
    }
}

// In the netplay split view with a session: the aspect of one half, (2·num):den reduced, when
// the display area is shown, not 24-bit, at least 2 pixels wide and of non-zero height, and
// the reduced numerator fits; false otherwise.
bool split_half_aspect(uint32_t num, uint32_t den, int32_t* out_num, int32_t* out_den)
{
    if (den == 0) return false;
    DisplayArea a{};
    ws_display_area(&a);
    if (a.disabled || a.depth24 || a.width < 2 || a.height == 0) return false;
    // Doubled in 64 bits so that a large numerator cannot wrap. 16:9 becomes 32:9, already
    // reduced, and 21:9 becomes 42:9, reduced by 3 to 14:3.
    const uint64_t doubled = uint64_t(num) * 2;
    const uint64_t g = std::gcd(doubled, den);
    const uint64_t n = doubled / g;
    // A numerator of 0 ends here as well, as it stays 0 after the reduction. The outputs are
    // written only on success, so the caller may keep its own values on false.
    if (n < 1 || n > 0x7FFFFFFFull) return false;
    *out_num = int32_t(n);
    *out_den = int32_t(den / g);
    return true;
}

} // namespace

// Puts the per-mod choices back to "none made". The markers -1 and 0xFFFFFFFF lie outside what the
// checks accept, so a stored choice can never be mistaken for one. Aspect, pacing, vsync, renderer
// and FMV settings are not touched here.
void mod_policy_reset_for_mods()
{
    for (int p = 0; p < 2; ++p) {
        g_mod_policy.controller_mode[p] = -1;
        g_mod_policy.controller_presentation[p] = ModControllerPresentation{};
    }
    g_mod_policy.load_accel_multiplier = 0xFFFFFFFFu;
    g_mod_policy.load_accel_release_frames = 0xFFFFFFFFu;
    g_mod_policy.disc_speed_divisor = 0xFFFFFFFFu;
    g_mod_policy.disc_instant_budget = -1;
    g_mod_policy.bezel_artwork.clear();
    g_mod_policy.interpolation_blend = 0;
    g_mod_policy.interpolation_source = 0;
}

// ---- The checks ----

bool mod_policy_fixed_display_aspect(uint32_t num, uint32_t den)
{
    // As in the other checks, a refused request is logged and returns before anything is stored,
    // so the previous choice stays in force.
    if (!aspect_in_range(num, den)) {
        std::fprintf(stderr, "korvinale: mod rejected invalid display aspect %u:%u\n", num, den);
        return false;
    }
    store_fixed_aspect(num, den);
    return true;
}

bool mod_policy_adaptive_display_aspect(uint32_t num, uint32_t den)
{
    // 0:0 has to be let through separately, since the range test refuses zeros. A pair with only
    // one zero is still rejected.
    if (!(num == 0 && den == 0) && !aspect_in_range(num, den)) {
        std::fprintf(stderr, "korvinale: mod rejected invalid adaptive display aspect %u:%u\n", num, den);
        return false;
    }
    store_adaptive_aspect(num, den);
    return true;
}

bool mod_policy_native_vblank_rate(uint32_t fps)
{
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "korvinale: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return false;
    }
    g_mod_policy.native_vblank_pacing = true;
    // Milliseconds per guest frame, with 0 for uncapped: 120 FPS gives 1000 / 120 = 8.3333.
    g_mod_policy.guest_frame_ms = fps == 0 ? 0.0 : 1000.0 / double(fps);
    // Uncapped and faster than 60 both switch vsync off; at exactly 60 the vsync setting stays as
    // it was.
    if (fps == 0 || fps > 60) g_mod_policy.vsync = 0;
    if (fps == 0)
        std::printf("korvinale: mod selected uncapped native guest VBlank pacing\n");
    else
        std::printf("korvinale: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps,
                    g_mod_policy.guest_frame_ms);
    return true;
}

bool mod_policy_interpolated_rate(uint32_t fps)
{
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "korvinale: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return false;
    }
    // Blending brings its own requirements: renderer 1 and vsync off replace whatever was chosen
    // before. The guest frame time is left alone, and a rate of 0 is stored as is, meaning the
    // display's refresh rate.
    g_mod_policy.renderer = 1;
    g_mod_policy.vsync = 0;
    g_mod_policy.interpolation = 1;
    g_mod_policy.interpolated_rate = fps;
    if (fps == 0)
        std::printf("korvinale: mod selected display-refresh presentation-only temporal blending; guest timing "
                    "remains stock (no motion vectors)\n");
    else
        std::printf("korvinale: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                    "remains stock (no motion vectors)\n",
                    fps);
    return true;
}

bool mod_policy_interpolation_blend(uint32_t blend)
{
    static const char* const names[] = {"linear crossfade", "motion-adaptive clarity",
                                        "hold (render passes supply in-between frames)"};
    // The limit guards the lookup in the name table further down, so the table and this bound must
    // grow together.
    if (blend > 2) {
        std::fprintf(stderr, "korvinale: mod rejected invalid frame-interpolation blend %u\n", blend);
        return false;
    }
    // Start-up hands the stored blend to the presentation's temporal blending; a later choice
    // reaches it at once.
    g_mod_policy.interpolation_blend = blend;
    set_interpolation_blend(int32_t(blend));
    std::printf("korvinale: frame-interpolation blend = %s\n", names[blend]);
    return true;
}

bool mod_policy_interpolation_source(uint32_t source)
{
    if (source > 1) {
        std::fprintf(stderr, "korvinale: mod rejected invalid frame-interpolation source %u\n", source);
        return false;
    }
    g_mod_policy.interpolation_source = source;
    // Like the blend, the source is both stored and passed on at once, so a choice made while
    // running takes effect without a restart.
    set_interpolation_source(int32_t(source));
    std::printf("korvinale: frame-interpolation source = %s\n", source == 0 ? "every guest VBlank" : "guest frame flips");
    return true;
}

bool mod_policy_auto_skip_fmv(uint32_t value)
{
    if (value > 1) {
        // Printed as signed, so an argument of 0xFFFFFFFF appears as -1 in the message.
        std::fprintf(stderr, "korvinale: mod rejected invalid auto-skip-FMV value %d\n", int32_t(value));
        return false;
    }
    g_mod_policy.auto_skip_fmv = value;
    std::printf("korvinale: mod %s automatic FMV skipping\n", value ? "enabled" : "disabled");
    return true;
}

bool mod_policy_bezel_artwork(const char* path)
{
    // The pointer is tested before it is read, so null and the empty string are refused alike.
    if (!path || !*path) {
        std::fprintf(stderr, "korvinale: mod rejected empty bezel artwork path\n");
        return false;
    }
    g_mod_policy.bezel_artwork = path;
    // Choosing artwork also selects renderer 1, as interpolation does.
    g_mod_policy.renderer = 1;
    std::printf("korvinale: mod selected bezel artwork %s\n", path);
    return true;
}

bool mod_policy_load_acceleration(uint32_t multiplier, uint32_t release_frames)
{
    // Only upper bounds are needed, as the values are unsigned; 0 is accepted for both.
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "korvinale: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                     release_frames);
        return false;
    }
    g_mod_policy.load_accel_multiplier = multiplier;
    g_mod_policy.load_accel_release_frames = release_frames;
    return true;
}

bool mod_policy_disc_speed(uint32_t divisor, uint32_t instant_budget)
{
    // Two forms are valid: a divisor from 1 to 1024, where the budget is not looked at, or divisor
    // 0 with an instant budget from 1 to 256. So (2, 500) is accepted and (0, 0) is not.
    const bool ok = (divisor >= 1 && divisor <= 1024) || (divisor == 0 && instant_budget >= 1 && instant_budget <= 256);
    if (!ok) {
        std::fprintf(stderr, "korvinale: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     instant_budget);
        return false;
    }
    g_mod_policy.disc_speed_divisor = divisor;
    // The budget is kept only for divisor 0; otherwise -1 replaces it, so a budget from an earlier
    // choice cannot linger.
    g_mod_policy.disc_instant_budget = divisor == 0 ? int32_t(instant_budget) : -1;
    return true;
}

bool mod_policy_controller_mode(uint32_t player, uint32_t mode)
{
    // The player number indexes a two-element array, so anything above 1 must be stopped here.
    if (player > 1 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "korvinale: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return false;
    }
    g_mod_policy.controller_mode[player] = int32_t(mode);
    return true;
}

bool mod_policy_controller_presentation(uint32_t player, ModControllerPolicy policy, uint32_t initial_mode, int32_t lock)
{
    if (!policy || player > 1 || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "korvinale: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return false;
    }
    // The whole record is replaced, so policy, initial mode and lock always belong to the same
    // request. Any non-zero lock counts as locked.
    g_mod_policy.controller_presentation[player] = ModControllerPresentation{policy, int32_t(initial_mode), lock != 0};
    return true;
}

// The variant for a change while running. A fixed aspect is stored and then handed to the display,
// the window and the widescreen state; an adaptive one goes through the adaptive check, which only
// stores it.
bool mod_policy_set_display_aspect(uint32_t num, uint32_t den, uint32_t adaptive)
{
    if (adaptive != 0) return mod_policy_adaptive_display_aspect(num, den);
    if (!aspect_in_range(num, den)) {
        std::fprintf(stderr, "korvinale: mod rejected invalid display aspect %u:%u\n", num, den);
        return false;
    }
    store_fixed_aspect(num, den);
    set_display_aspect(int32_t(num), int32_t(den));
    present_window_aspect(int32_t(num), int32_t(den));
    // Marks the applied state as stale so that the apply below reaches the engine even when mode
    // and aspect look unchanged.
    g_mod_policy.applied_widescreen.mode = -1;
    apply_widescreen_state();
    return true;
}

void mod_policy_set_native_wide(uint32_t on)
{
    g_mod_policy.native_wide = on != 0 ? 1 : 0;
    g_mod_policy.applied_widescreen.mode = -1;
    apply_widescreen_state();
}

// Reports the request, which may differ from what is in effect; the next function answers that.
uint32_t mod_policy_native_wide() { return uint32_t(g_mod_policy.native_wide); }

// True only once native wide has really been sent to the engine. It is false at 4:3 and before the
// boot point, even when native wide was requested.
bool mod_policy_native_wide_applied() { return g_mod_policy.applied_widescreen.mode == k_ws_native_wide; }

// ---- The widescreen state ----

void apply_widescreen_state()
{
    ModPolicySettings& p = g_mod_policy;
    const ModPolicyHost& host = g_mod_policy_host;
    // 1. Before the boot point the engine stays at 4:3 without widescreen.
    if (!p.preboot_4_3 && !probe_boot_reached()) {
        // The flag latches the waiting phase, so later calls before the boot point skip this
        // block. Only mod_policy_frame_widescreen clears it again.
        p.preboot_4_3 = true;
        p.applied_widescreen.mode = -1;
        ws_set_aspect_squash(4, 3);
        ws_configure(4, 3, int(host.ws_sprite_anchor), 0, k_ws_off);
    }
    // 2. The field of view applies from the start.
    apply_fov_ratio();
    // 3. Nothing else before the boot point.
    if (p.preboot_4_3) return;
    // 4, 5. The aspect and whether native-wide rendering applies.
    int32_t num = int32_t(p.display_aspect[0]), den = int32_t(p.display_aspect[1]);
    // Cross-multiplied in 64 bits, so unreduced forms such as 16:12 also count as 4:3 and large
    // terms cannot overflow.
    const bool is_43 = 3 * int64_t(num) == 4 * int64_t(den);
    const bool split = host.split_view && (host.split_projection || mod_netplay_session_active());
    const bool session_view = mod_netplay_session_active() && ws_local_viewport_state_matches();
    bool wide = p.native_wide != 0;
    // In split view the mod's native-wide request is overridden: wide rendering then depends on
    // the session and its local viewport, and is ruled out when the host asks for split
    // projection.
    if (split) wide = !host.split_projection && session_view;
    // 6. The mode: off at 4:3, native wide when allowed, projection (with the squash) unless
    // the engine's projection is held off.
    int32_t mode = k_ws_off;
    bool squash = false;
    if (is_43 || wide) {
        mode = is_43 ? k_ws_off : k_ws_native_wide;
    } else if (!ws_plugin_cull_gate()) {
        // Reached only for an aspect other than 4:3 without native wide. If the gate holds
        // projection off, the mode stays off but the chosen aspect is still passed on.
        mode = k_ws_projection;
        squash = true;
        int32_t half_num = 0, half_den = 0;
        // Each player sees half the picture, so the projection uses the aspect of that half: 16:9
        // is configured as 32:9. When the half cannot be worked out, the full aspect remains.
        if (split && session_view && 3 * int64_t(num) > 4 * int64_t(den) &&
            split_half_aspect(uint32_t(num), uint32_t(den), &half_num, &half_den)) {
            num = half_num;
            den = half_den;
        }
    }
    // 7. Only a change reaches the engine.
    if (mode == p.applied_widescreen.mode && num == p.applied_widescreen.num && den == p.applied_widescreen.den) return;
    // Remembered before the engine calls; from here on the same mode and aspect return early,
    // which makes calling this every frame cheap.
    p.applied_widescreen.mode = mode;
    p.applied_widescreen.num = num;
    p.applied_widescreen.den = den;
    // Outside projection mode the squash is set back to 4:3, otherwise one left from an earlier
    // projection state would still act on the picture.
    if (squash) ws_set_aspect_squash(num, den);
    else ws_set_aspect_squash(4, 3);
    ws_configure(num, den, int(host.ws_sprite_anchor), int(host.ws_hud_squash), mode);
}

// Meant to run once per frame. It normally just reapplies the state, and it also ends the waiting
// phase on the first frame after the boot point is reached.
void mod_policy_frame_widescreen()
{
    if (!g_mod_policy.preboot_4_3) {
        apply_widescreen_state();
        return;
    }
    if (!probe_boot_reached()) return;
    // The flag must be cleared before the apply, which returns early while it is set. The stale
    // mark makes the first real state replace the 4:3 one.
    g_mod_policy.preboot_4_3 = false;
    g_mod_policy.applied_widescreen.mode = -1;
    apply_widescreen_state();
}

void mod_policy_apply_display_aspect(int32_t netplay)
{
    const ModPolicyHost& host = g_mod_policy_host;
    // Outside a netplay split view, or with preset 0, the local viewport is switched off and the
    // mod's own aspect is kept.
    if (!netplay || !host.split_view || host.split_aspect_preset == 0) {
        ws_set_local_viewport(false, 0);
        return;
    }
    ws_set_local_viewport(true, host.local_player);
    switch (host.split_aspect_preset) {
    case 1: store_fixed_aspect(16, 9); break;
    case 2: store_fixed_aspect(21, 9); break;
    case 3:
        // The order matters: storing a fixed aspect clears the adaptive flag, so the adaptive
        // range has to follow. The result starts at 16:9 and may widen to 21:9.
        store_fixed_aspect(16, 9);
        store_adaptive_aspect(21, 9);
        break;
    case 4: {
        // Compared by cross products, so 7:3 counts as 21:9 too (63 = 63). This preset keeps 21:9
        // when already chosen and turns everything else into 16:9, ending an adaptive choice
        // either way.
        const bool is_21_9 = 9u * g_mod_policy.display_aspect[0] == 21u * g_mod_policy.display_aspect[1];
        store_fixed_aspect(is_21_9 ? 21 : 16, 9);
        break;
    }
    // An unknown preset leaves the aspect alone, though the local viewport has already been
    // switched on.
    default: break;
    }
}

// An unset or empty variable, or a null name, gives the fallback. Text that does not start with a
// number gives 0 instead.
uint32_t env_uint(const char* name, uint32_t fallback)
{
    const char* text = name ? platform_env_get(name) : nullptr;
    if (!text || !*text) return fallback;
    // Base 0 follows the prefix: "0x10" is 16, "010" is octal 8 and "10" is ten.
    const unsigned long long value = std::strtoull(text, nullptr, 0);
    // Values beyond 32 bits saturate instead of being cut: 0x100000000 becomes 0xFFFFFFFF, not 0.
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(value);
}
