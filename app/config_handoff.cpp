// The configuration hand-off (see host_settings.h): game.toml, then settings.toml, then the
// controller mode lock and the mod-owned clamps, then the environment.
#include "app/host_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/disc_select.h"
#include "app/hooks.h"
#include "app/paths.h"
#include "app/startup_config.h"
#include "assets/assets.h"
#include "config/fingerprint.h"
#include "config/game_config.h"
#include "config/user_settings.h"
#include "core/clock.h"
#include "core/dispatch.h"
#include "core/bios_shortcut.h"
#include "core/scheduler.h"
#include "core/probe.h"
#include "diag/trace.h"
#include "core/timing.h"
#include "devices/sio_pad.h"
#include "geometry/gte.h"
#include "geometry/ws_engine.h"
#include "platform/host_input.h"
#include "platform/env.h"
#include "render_gl/render_gl.h"
#include "state/state.h"

// Turns the parsed game.toml and settings.toml, with some PSX_* environment variables, into the
// values the host starts with. app_handoff_game_config goes first: it fills HostSettings and
// StartupConfig and passes the rest straight to subsystems through a table of setters.
// app_overlay_settings then replaces the fields settings.toml sets, app_settings_clamps puts back
// those a player may not change, and app_settings_environment comes last. Later steps overwrite
// and read what earlier ones left (the Vulkan offer, the locked controller modes), so the order
// decides which source wins. The functions work on the structures they are given and do not touch
// the two globals defined here.
HostSettings g_host_settings;
VideoStartupState g_video_startup;

namespace {

// Adapts the reader installer to a setter without arguments, so that the hand-off decides when the
// reader is installed but not which one it is.
void install_guard_reader() { timing_set_guard_reader(app_guest_ram_read); }

// Default hotkey bindings, in the order of HostSettings' four pad fields.
constexpr int32_t k_default_bindings[4] = {1272, 2040, 1528, 0};

// An environment value as a whole decimal number; false when unset or not a number.
bool env_decimal(const char* name, long* out)
{
    const char* v = platform_env_get(name);
    if (!v || !*v) return false;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // No digits were consumed. *out is written only on success, so a caller's earlier value
    // survives a failure and must not be taken for a new one.
    if (end == v) return false;
    *out = n;
    return true;
}

// PSX_GTE_FOV_SCALE: a number (trailing white space allowed) greater than 0 and at most 8.
void fov_scale_from_env(double* scale)
{
    // An unset variable leaves *scale alone without a word; a variable that is set but refused
    // leaves it alone too and prints a line.
    const char* v = platform_env_get("PSX_GTE_FOV_SCALE");
    if (!v) return;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    bool whole = end != v;
    // Looks at everything after the number: "1.5" followed by blanks or a line end passes, while
    // "1.5x" stops at the x and is refused. When no number was read the loop does not run and
    // whole stays false.
    for (const char* p = end; whole && *p; ++p) whole = *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r';
    // strtod also accepts "inf" and "nan", and returns infinity for a number too large for a
    // double, hence the finite test beside the range.
    if (whole && std::isfinite(d) && d > 0.0 && d <= 8.0) *scale = d;
    else std::fprintf(stderr, "korvinale: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", v);
}

} // namespace

// The entries are matched to HandoffSetters by position. Several have the same shape, so two
// swapped entries could still compile and send values to the wrong subsystem; keep this order and
// the structure's in step.
const HandoffSetters k_handoff_setters = {
    slice_config,
    vsync_query_add_horizon_site,
    vsync_query_add_extra_site,
    timing_enable_multiplier_gate,
    timing_clear_multiplier_guards,
    install_guard_reader,
    timing_add_multiplier_guard,
    timing_set_clock_multiplier,
    sio_set_multitap_analog,
    sio_set_dualshock_protocol,
    exec_set_hle_scheduler_default,
    gte_read_fov_scale,
    ws_apply_game_config,
    xlate_init,
    netplay_negotiation_flag_set,
    set_texture_window_batching,
    set_wide_fast,
    draw_clamp_load_sites,
    overlay_set_region,
    [] {
        // Peers must agree on a title's settings package: its profile asks for negotiation.
        const TitleNetplayProfile* profile = title_profile_get();
        // A title without a profile, or with a profile that names no settings package, does not
        // ask for negotiation by this route; game.toml can still do so.
        return profile && profile->settings_package != nullptr;
    },
};

// Keeps a hotkey code only when it lies in one of the accepted groups: 0, 1..26, 100..111 or above
// 1000. Anything else, such as 50, 1000 or a negative number, becomes default_code. Codes above
// 1000 are the gamepad form that the direct shortcut in app_handoff_game_config builds.
int32_t app_hotkey_binding_or_default(int32_t value, int32_t default_code)
{
    const bool code = value == 0 || (value >= 1 && value <= 26) || (value >= 100 && value <= 111) || value > 1000;
    return code ? value : default_code;
}

// Copies game.toml's values in a fixed sequence, part into hs and c and part through set. Fields
// guarded by a condition (an optional key, a positive width) keep what the structures held on
// entry, so both must arrive with their defaults. Going through set rather than calling the
// subsystems directly lets a caller supply other receivers.
void app_handoff_game_config(const GameConfig& g, HostSettings* hs, StartupConfig* c, const HandoffSetters& set)
{
    const RuntimeOptions& r = g.runtime_options;
    // 1. Name, ID, players.
    hs->pad_count = g.players <= 1 ? 1 : 2;
    // 4. Netplay content negotiation: the game asks for it, or the title's netplay profile.
    set.netplay_negotiation_flag_set(g.content_negotiation || set.title_requires_negotiation() ? 1 : 0);
    // 6. Translations for the configured language.
    c->language = r.language.empty() ? "en" : r.language;
    // Both pointers are good only for a limited time: the folder text belongs to a temporary that
    // dies when this statement ends, and the language text changes when c->language is assigned
    // again.
    set.xlate_init(g.config_path.parent_path().c_str(), c->language.c_str());
    // 7. Window title and writable-state directory.
    if (r.window_title) c->window_title = *r.window_title;
    if (r.memcard_dir) c->memcard_dir = r.memcard_dir->string();
    // 8. Keys that no longer do anything.
    if (r.turbo_loads || r.offer_turbo_loads)
        std::printf("korvinale: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the "
                    "player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                    r.turbo_loads ? "turbo_loads" : "", r.turbo_loads && r.offer_turbo_loads ? " / " : "",
                    r.offer_turbo_loads ? "offer_turbo_loads" : "");
    // 9. The turbo audio sink.
    c->turbo_audio_sink = r.turbo_audio_sink;
    if (r.turbo_audio_sink) std::printf("korvinale: turbo_audio_sink enabled (opt-in)\n");
    // 10. Idle skipping (PSX_IDLE_SKIP wins).
    c->idle_skip = r.idle_skip;
    const char* idle_env = platform_env_get("PSX_IDLE_SKIP");
    // Only the first character counts: "1" turns skipping on, and any other text, "true" included,
    // turns it off even when game.toml enabled it.
    if (idle_env) c->idle_skip = idle_env[0] == '1';
    std::printf("korvinale: idle_skip %s%s\n", c->idle_skip ? "enabled" : "disabled",
                idle_env ? " (environment override)" : "");
    // 11. Slices and the event-horizon sites.
    set.slice_config();
    for (uint32_t a : g.event_horizon_sites) set.horizon_add_site(a);
    for (uint32_t a : g.event_horizon_extra_sites) set.horizon_add_extra_site(a);
    // 12. [video] into the host settings.
    hs->supersampling = r.supersampling;
    hs->depth24_trailing_margin = r.depth24_trailing_margin;
    hs->internal_resolution = r.internal_resolution;
    hs->resolution_reference_lines = r.resolution_reference_lines;
    hs->dynamic_resolution = r.dynamic_resolution;
    hs->dynamic_resolution_min = r.dynamic_resolution_min;
    // A width of 0 or less counts as not given and leaves the width already in hs.
    if (r.window_width > 0) hs->window_width = r.window_width;
    hs->antialiasing = r.antialiasing;
    hs->antialiasing_mode = r.antialiasing_mode;
    hs->bloom = r.bloom;
    hs->post_shader = r.post_shader.string();
    hs->supersample = r.supersample;
    hs->texture_filtering = r.texture_filtering;
    hs->fmv_filter = r.fmv_filter;
    hs->geometry_correction = r.geometry_correction;
    hs->perspective_texturing = r.perspective_texturing;
    hs->pgxp_cpu_mode = r.pgxp_cpu_mode ? 1 : 0;
    // The _set flag is written in either case, so a receiver can tell a key that is absent from
    // one that happens to equal the default; the value beside it changes only when the key is
    // there. The position fallback below works the same way.
    hs->pgxp_tolerance_set = r.pgxp_tolerance.has_value();
    if (r.pgxp_tolerance) hs->pgxp_tolerance = float(*r.pgxp_tolerance);
    hs->pgxp_position_fallback_set = r.pgxp_position_fallback.has_value();
    if (r.pgxp_position_fallback) hs->pgxp_position_fallback = *r.pgxp_position_fallback;
    hs->pgxp_preserve_projection = r.pgxp_preserve_projection;
    hs->pgxp_mod_only = r.pgxp_mod_only;
    hs->pgxp_depth_buffer = r.pgxp_depth_buffer;
    hs->fmv_chroma_smoothing = r.fmv_chroma_smoothing;
    hs->texture_lod = r.texture_lod;
    hs->anisotropic_filtering = r.anisotropic_filtering;
    hs->accurate_blending = r.accurate_blending;
    hs->dithering = r.dithering;
    hs->pgxp_color_correction = r.pgxp_color_correction;
    hs->pgxp_seam = r.pgxp_seam;
    hs->pgxp_depth_threshold = float(r.pgxp_depth_threshold);
    hs->renderer = r.renderer;
    hs->crt_filter = r.crt_filter;
    hs->scanlines = r.scanlines;
    hs->scanline_strength = float(r.scanline_strength);
    hs->aspect_num = int32_t(r.aspect_ratio[0]);
    hs->aspect_den = int32_t(r.aspect_ratio[1]);
    c->offer_vulkan = r.offer_vulkan;
    // 13. The field-of-view scale.
    hs->fov_scale = set.read_fov_scale(g.config_path.c_str());
    // 14. Input latency, render thread and frame generation.
    hs->low_latency_input = r.low_latency_input;
    hs->render_thread = r.render_thread;
    hs->frame_generation = r.frame_generation;
    hs->frame_generation_method = r.frame_generation_method;
    hs->texture_window_batching = r.texture_window_batching;
    set.set_texture_window_batching(r.texture_window_batching ? 1 : 0);
    // 15. The guest cycle scale, its gate and its RAM guards; then PSX_GUEST_CYCLE_SCALE.
    set.timing_enable_multiplier_gate(r.guest_cycle_scale_gated);
    // The old guards go before the new ones are added; otherwise a second hand-off would pile its
    // guards on top of the first one's.
    set.timing_clear_multiplier_guards();
    set.timing_set_guard_reader();
    for (const CycleScaleGatePredicate& p : r.guest_cycle_scale_gate)
        set.timing_add_multiplier_guard(p.addr, p.size, p.mask, p.value);
    uint32_t scale = uint32_t(r.guest_cycle_scale);
    long env_scale = 0;
    // Only a positive number replaces game.toml's scale; 0, a negative number or text without
    // digits leaves it. With PSX_GUEST_CYCLE_SCALE=2 the multiplier becomes 2 and the line below
    // reports that instructions charge 1/2 of their cycles. The gate and the guards set above stay
    // in force.
    if (env_decimal("PSX_GUEST_CYCLE_SCALE", &env_scale) && env_scale > 0) scale = uint32_t(env_scale);
    set.timing_set_clock_multiplier(scale);
    if (scale != 1)
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     scale, r.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
                     r.guest_cycle_scale_gated ? ", mod gate" : "", scale);
    // 16. Presentation and FMV skipping.
    hs->present_thread = r.present_thread;
    hs->vsync = r.vsync;
    hs->frame_interpolation = r.frame_interpolation;
    hs->frame_interpolation_fps = r.frame_interpolation_fps;
    hs->fmv_skip_total_table = r.fmv_skip_total_table;
    hs->fmv_skip_movie_id = r.fmv_skip_movie_id;
    // 0 stands for a key that was not given, so the end total already in hs is kept.
    if (r.fmv_skip_end_total != 0) hs->fmv_skip_end_total = r.fmv_skip_end_total;
    hs->fmv_skip_no_xa = r.fmv_skip_no_xa;
    hs->fmv_skip_no_xa_hold = r.fmv_skip_no_xa_hold;
    // 17. Widescreen, with the values start-up keeps for its own lines; then the wide-surface
    // fast path and the draw-distance clamp sites.
    c->auto_ui_size = g.auto_ui_size != 0;
    c->native_wide = g.native_wide != 0;
    c->sprite_anchor_addr = g.sprite_anchor_addr;
    c->hud_sprt_squash = g.hud_sprt_squash != 0;
    c->split_view = g.local_viewport == "vertical_split";
    const std::string& preset = g.local_viewport_aspect;
    // A preset name outside these four, or none at all, becomes 0.
    c->split_aspect_preset = preset == "16:9"       ? 1
                             : preset == "21:9"     ? 2
                             : preset == "adaptive" ? 3
                             : preset == "fixed"    ? 4
                                                    : 0;
    c->split_projection = g.local_viewport_renderer == "projection";
    set.apply_widescreen(g);
    // The sense is inverted: a game that asks for the full mirror turns the wide-surface fast path
    // off.
    set.set_wide_fast(g.nw_full_mirror ? 0 : 1);
    std::vector<DrawClampSite> clamps;
    for (const DrawDistanceClamp& d : g.clamp)
        clamps.push_back(DrawClampSite{d.address, d.expected, uint32_t(d.reg), d.max});
    // The array belongs to this function and is gone when it returns, so the receiver can use it
    // only during the call. Without clamp entries the count is 0 and the pointer may be null.
    set.draw_clamp_load_sites(clamps.data(), int(clamps.size()));
    // 18. SPU shadow and automatic FMV skipping.
    hs->spu_hq = r.spu_hq;
    hs->audio_buffer_ms = r.buffer_ms;
    hs->auto_skip_fmv = r.auto_skip_fmv;
    // 19. A gamepad button straight to one hotkey binding.
    if (!r.direct_shortcut.empty()) {
        // Picks the field to bind by the shortcut's name; an unknown name gives null and ends in
        // the message below. Since settings.toml is applied later, a pad binding set there
        // replaces this one.
        int32_t* target = r.direct_shortcut == "rewind"                ? &hs->rewind_pad
                          : r.direct_shortcut == "save_state_menu"     ? &hs->save_state_menu_pad
                          : r.direct_shortcut == "fast_forward"        ? &hs->fast_forward_pad
                          : r.direct_shortcut == "fast_forward_toggle" ? &hs->fast_forward_toggle_pad
                                                                       : nullptr;
        const int button = platform_gamepad_button_from_name(r.direct_shortcut_button.c_str());
        // The binding is 1000 plus one bit for the button: button 4 gives 1000 + 16 = 1016. Even
        // button 0 gives 1001, which is above 1000 and so counts as a gamepad code in
        // app_hotkey_binding_or_default.
        if (target && button >= 0 && button <= 25) {
            *target = 1000 + (1 << button);
        } else {
            std::fprintf(stderr, "korvinale: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                         r.direct_shortcut.c_str(), r.direct_shortcut_button.c_str());
        }
    }
    // 20. Controllers.
    c->modes[0] = r.p1_mode;
    c->modes[1] = r.p2_mode;
    // A second copy of the game's modes. app_overlay_settings may change modes[], and
    // app_settings_clamps restores them from here when the lock is on.
    c->locked_modes[0] = r.p1_mode;
    c->locked_modes[1] = r.p2_mode;
    c->mode_lock = r.lock_mode;
    if (r.p1_device) c->devices[0] = *r.p1_device;
    if (r.p2_device) c->devices[1] = *r.p2_device;
    // anti_deadzone_base remembers whether game.toml gave a dead zone: its value if so, -1 if not.
    // A dead zone from settings.toml later changes c->deadzone alone, so the two can differ.
    if (r.deadzone) {
        c->deadzone = *r.deadzone;
        c->anti_deadzone_base = *r.deadzone;
    } else {
        c->deadzone = 3277;
        c->anti_deadzone_base = -1;
    }
    if (r.anti_deadzone) hs->anti_deadzone = *r.anti_deadzone;
    if (r.multitap_analog) set.sio_set_multitap_analog(*r.multitap_analog);
    c->multitap_port = r.multitap_port ? *r.multitap_port : 1;
    set.sio_set_dualshock_protocol(r.legacy_pad_config ? 1 : 0);
    // 21. Boot flags, the shipped BIOS preference, the scheduler default.
    c->fast_boot = r.fast_boot;
    c->bios_hle = r.bios_hle;
    c->keep_intro = r.bios_hle_keep_intro;
    hs->openbios = r.openbios;
    c->openbios = r.openbios;
    set.exec_set_hle_scheduler_default(r.hle_scheduler);
    c->hle_scheduler = r.hle_scheduler;
    c->stop_on_game_mismatch = r.game_mismatch == "stop";
    if (platform_env_get("PSX_GL_FORCE_CPU_PRESENT"))
        hs->gl_force_cpu_present = platform_env_switch_now("PSX_GL_FORCE_CPU_PRESENT", ENV_ON_WHEN_SET);
    // 22. The overlay region.
    app_overlay_region(g.load_address, g.text_size, r.overlay_region_floor ? *r.overlay_region_floor : 0,
                       platform_env_get("PSX_OVERLAY_REGION_FLOOR"), &c->overlay_region_floor, &c->text_image_lo);
    set.overlay_set_region(c->overlay_region_floor, c->text_image_lo);
    std::printf("korvinale: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                c->overlay_region_floor, c->text_image_lo);
    // 23. What the overlay set-up worker is handed, with the configuration fingerprint.
    if (r.overlay_cache) {
        // Filled only when the overlay cache is on; otherwise c->overlay stays as it was.
        OverlayWorkerArgs& o = c->overlay;
        o.project_root = g.project_root.string();
        o.game_id = g.id;
        o.capture_history = r.overlay_capture_history;
        o.capture_persist_dir = r.overlay_capture_persist_dir;
        // Computed from the game configuration alone, so what the player sets in settings.toml
        // does not change the fingerprint.
        o.config_fingerprint = cfg_fingerprint(g);
        o.native_block = r.overlay_native_block;
        o.backend = r.overlay_backend;
        o.game_toml_path = g.config_path.string();
        // A command that is absent and one that is empty are treated alike: the flag is false and
        // the text copied below is empty.
        o.has_autocompile_cmd = r.overlay_autocompile_cmd && !r.overlay_autocompile_cmd->empty();
        o.has_autocompile_cmd_tcc = r.overlay_autocompile_cmd_tcc && !r.overlay_autocompile_cmd_tcc->empty();
        o.autocompile_cmd = r.overlay_autocompile_cmd.value_or(std::string());
        o.autocompile_cmd_tcc = r.overlay_autocompile_cmd_tcc.value_or(std::string());
    }
}

// Works out the overlay floor in three layers, each replacing the one before: the end of the
// game's text, the configured floor, the environment. Addresses are masked to 29 bits, so
// 0x80020000 counts as 0x20000. With that load address and a size of 0x30000, *floor is 0x50000
// and *text_image_lo is 0x20000; a configured 0x80060000 then moves only *floor, to 0x60000.
void app_overlay_region(uint32_t load_address, uint32_t text_size, uint32_t configured_floor, const char* env,
                        uint32_t* floor, uint32_t* text_image_lo)
{
    *floor = 0;
    *text_image_lo = 0;
    const uint32_t end = (load_address + text_size) & 0x1FFFFFFF;
    if (end > 0x10000) *floor = end;
    const uint32_t start = load_address & 0x1FFFFFFF;
    // Compared with the floor derived from the text, before any override. A game loaded at exactly
    // 0x10000 fails the first test and leaves *text_image_lo at 0.
    if (start > 0x10000 && start < *floor) *text_image_lo = start;
    // A configured floor below 0x10000 is passed over; the caller relies on this when it passes 0
    // for a missing key.
    if ((configured_floor & 0x1FFFFFFF) >= 0x10000) *floor = configured_floor & 0x1FFFFFFF;
    uint32_t v = 0;
    if (env && *env && platform_parse_u32(env, ENV_BASE_DETECT, &v) && (v & 0x1FFFFFFF) >= 0x10000)
        *floor = v & 0x1FFFFFFF;
}

// Applies only the keys that settings.toml sets, so the others keep game.toml's value. bios_named
// and disc_given keep a path from the command line ahead of the stored one. Must run after
// app_handoff_game_config, which fills c->offer_vulkan. Relative paths are resolved against
// base_dir, and multitap_analog may be null.
void app_overlay_settings(const UserSettings& u, HostSettings* hs, StartupConfig* c, bool bios_named, bool disc_given,
                          const std::string& base_dir, void (*multitap_analog)(bool on))
{
    const std::filesystem::path base(base_dir);
    auto from_base = [&base](const std::filesystem::path& p) { return app_resolve_path(base, p).string(); };
    if (u.renderer.set) {
        hs->renderer_given = true;
        // 2 is Vulkan and 1 OpenGL, as in AppRendererRequest. The fallback still counts as a
        // renderer the user gave.
        if (u.renderer.value == 2 && !c->offer_vulkan) {
            hs->renderer = 1;
            std::printf("korvinale: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using OpenGL.\n");
        } else {
            hs->renderer = u.renderer.value;
        }
    }
    if (u.supersampling.set) {
        hs->supersampling = u.supersampling.value;
        // An explicit factor drops the line count game.toml asked for. This has to come before the
        // next statement: when settings.toml sets both keys, its internal_resolution is stored
        // afterwards and stays.
        hs->internal_resolution = 0;
    }
    if (u.internal_resolution.set) hs->internal_resolution = u.internal_resolution.value;
    if (u.dynamic_resolution.set) hs->dynamic_resolution = u.dynamic_resolution.value;
    if (u.dynamic_resolution_min.set) hs->dynamic_resolution_min = u.dynamic_resolution_min.value;
    if (u.window_width.set) hs->window_width = u.window_width.value;
    if (u.antialiasing.set) hs->antialiasing = u.antialiasing.value;
    if (u.texture_filtering.set) hs->texture_filtering = u.texture_filtering.value;
    if (u.fmv_filter.set) hs->fmv_filter = u.fmv_filter.value;
    if (u.geometry_correction.set) hs->geometry_correction = u.geometry_correction.value;
    if (u.perspective_texturing.set) hs->perspective_texturing = u.perspective_texturing.value;
    if (u.crt_filter.set) hs->crt_filter = u.crt_filter.value;
    if (u.scanlines.set) hs->scanlines = u.scanlines.value;
    if (u.scanline_strength.set) hs->scanline_strength = float(u.scanline_strength.value);
    if (u.fov_scale.set) {
        const double v = u.fov_scale.value;
        if (std::isfinite(v) && v > 0.0 && v <= 8.0) hs->fov_scale = v;
        else std::fprintf(stderr, "korvinale: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n", v);
    }
    // Runs whether or not settings.toml has the key, and after it, so a valid PSX_GTE_FOV_SCALE
    // wins over both files.
    fov_scale_from_env(&hs->fov_scale);
    if (u.auto_skip_fmv.set) hs->auto_skip_fmv = u.auto_skip_fmv.value;
    if (u.turbo_loads.set && u.turbo_loads.value)
        std::printf("korvinale: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
                    "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    if (u.fast_boot.set) c->fast_boot = u.fast_boot.value;
    if (u.bios_hle.set) c->bios_hle = u.bios_hle.value;
    if (u.fullscreen.set) hs->fullscreen = u.fullscreen.value;
    if (u.aspect_ratio.set) {
        hs->aspect_num = u.aspect_ratio.value.width;
        hs->aspect_den = u.aspect_ratio.value.height;
    }
    if (u.frequency.set) hs->frequency = u.frequency.value;
    if (u.spu_hq.set) hs->spu_hq = u.spu_hq.value;
    if (u.rewind.set) hs->rewind = u.rewind.value;
    if (u.rewind_depth.set) hs->rewind_depth = u.rewind_depth.value;
    if (u.rewind_interval.set) hs->rewind_interval = u.rewind_interval.value;
    const SettingValue<int32_t>* pads[4] = {&u.rewind_pad, &u.save_state_menu_pad, &u.fast_forward_pad,
                                            &u.fast_forward_toggle_pad};
    int32_t* fields[4] = {&hs->rewind_pad, &hs->save_state_menu_pad, &hs->fast_forward_pad,
                          &hs->fast_forward_toggle_pad};
    // The three arrays share one order: rewind, save-state menu, fast forward, fast-forward
    // toggle. An entry moved in one must move in the others, or a bad code gets another hotkey's
    // default.
    for (int i = 0; i < 4; ++i)
        if (pads[i]->set) *fields[i] = app_hotkey_binding_or_default(pads[i]->value, k_default_bindings[i]);
    // An empty BIOS path is ignored, unlike an empty disc path below, which clears the stored
    // disc.
    if (u.bios_path.set && !u.bios_path.value.empty() && !bios_named) c->settings_bios_path = from_base(u.bios_path.value);
    if (u.bios_console.set) c->bios_console = u.bios_console.value;
    if (u.disc_path.set && !disc_given)
        c->settings_disc_path = u.disc_path.value.empty() ? std::string() : app_disc_mount_path(from_base(u.disc_path.value));
    c->disc_number = 1;
    // A selection counts only when there is a disc list; without one the number stays 1. The
    // number is counted from 1 and clamped to the list: with three discs, 0 becomes 1 and 7
    // becomes 3.
    c->disc_selected = !c->discs.empty() && u.selected.set;
    if (c->disc_selected) {
        int32_t n = u.selected.value < 1 ? 1 : u.selected.value;
        if (n > int32_t(c->discs.size())) n = int32_t(c->discs.size());
        c->disc_number = n;
    }
    if (u.dir.set) c->memcard_dir = from_base(u.dir.value);
    if (u.card1.set) c->cards[0] = from_base(u.card1.value);
    if (u.card2.set) c->cards[1] = from_base(u.card2.value);
    if (u.enable1.set) c->card_enabled[0] = u.enable1.value;
    if (u.enable2.set) c->card_enabled[1] = u.enable2.value;
    if (u.multitap_analog.set && multitap_analog) multitap_analog(u.multitap_analog.value);
    if (u.language.set) c->language = u.language.value;
    if (u.p1_device.set) c->devices[0] = u.p1_device.value;
    if (u.p2_device.set) c->devices[1] = u.p2_device.value;
    if (u.p1_mode.set) c->modes[0] = u.p1_mode.value;
    if (u.p2_mode.set) c->modes[1] = u.p2_mode.value;
    if (u.deadzone.set) c->deadzone = u.deadzone.value;
    if (u.p1_deadzone.set) c->port_deadzones[0] = u.p1_deadzone.value;
    if (u.p2_deadzone.set) c->port_deadzones[1] = u.p2_deadzone.value;
    if (u.low_latency_input.set) hs->low_latency_input = u.low_latency_input.value;
    if (u.render_thread.set) hs->render_thread = u.render_thread.value;
    if (u.present_thread.set) hs->present_thread = u.present_thread.value;
    if (u.frame_generation.set) hs->frame_generation = u.frame_generation.value;
    if (u.vsync.set) hs->vsync = u.vsync.value;
    if (u.frame_interpolation.set) hs->frame_interpolation = u.frame_interpolation.value;
    if (u.frame_interpolation_fps.set) hs->frame_interpolation_fps = u.frame_interpolation_fps.value;
}

// Takes back values that settings.toml may not decide. It sees only the merged result, so a value
// that came from game.toml is reset in the same way. It has to follow app_overlay_settings, or the
// settings would overwrite the resets.
void app_settings_clamps(HostSettings* hs, StartupConfig* c, void (*multitap_analog)(bool on))
{
    if (c->mode_lock) {
        c->modes[0] = c->locked_modes[0];
        c->modes[1] = c->locked_modes[1];
        // With both ports locked to mode 2, this undoes a multitap setting that
        // app_overlay_settings may just have turned on through the same callback.
        if (c->modes[0] == 2 && c->modes[1] == 2 && multitap_analog) multitap_analog(false);
    }
    if (hs->auto_skip_fmv) {
        std::printf("korvinale: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        hs->auto_skip_fmv = false;
    }
    // A frame rate left behind while interpolation is off also triggers the reset, so both fields
    // end up cleared together.
    if (hs->frame_interpolation || hs->frame_interpolation_fps != 0) {
        std::printf("korvinale: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
        hs->frame_interpolation = false;
        hs->frame_interpolation_fps = 0;
    }
    // Compares the pair itself, not the ratio: 8:6 would be rewritten to 4:3 as well.
    if (hs->aspect_num != 4 || hs->aspect_den != 3) {
        std::printf("korvinale: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n", hs->aspect_num,
                    hs->aspect_den);
        hs->aspect_num = 4;
        hs->aspect_den = 3;
    }
}

// Runs after the clamps, so interpolation asked for in the environment survives the reset there. A
// variable that is unset or holds no number leaves its field alone; for the on/off fields any
// number but 0 means on.
void app_settings_environment(HostSettings* hs)
{
    long v = 0;
    if (env_decimal("PSX_LOW_LATENCY_INPUT", &v)) hs->low_latency_input = v != 0;
    if (env_decimal("PSX_VSYNC", &v)) hs->vsync = int32_t(v);
    if (env_decimal("PSX_SMOOTH_60FPS", &v)) hs->smooth_60fps = v != 0;
    if (env_decimal("PSX_FRAME_INTERPOLATION", &v)) hs->frame_interpolation = v != 0;
    // Accepts 0 or a rate of at least 90; 60, for example, is passed over silently and the field
    // keeps its value.
    if (env_decimal("PSX_FRAME_INTERPOLATION_FPS", &v) && (v == 0 || v >= 90)) hs->frame_interpolation_fps = int32_t(v);
}
