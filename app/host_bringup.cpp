// Host bring-up, display modes and the refresh check (see host_bringup.h).
#include "app/host_bringup.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/host_settings.h"
#include "gpu/gpu_diag.h"
#include "geometry/pgxp.h"
#include "assets/assets.h"
#include "app/hooks.h"
#include "app/dynres_step.h"
#include "app/host_display.h"
#include "app/statics.h"
#include "core/vblank.h"
#include "diag/diag_rings.h"
#include "devices/audio_host.h"
#include "devices/spu.h"
#include "devices/spu_taps.h"
#include "gpu/renderer.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/host_video.h"
#include "present/present.h"
#include "render_gl/postfx.h"
#include "present/present_gl_route.h"
#include "input/osd_compose.h"
#include "render_gl/gl_present.h"
#include "render_gl/gl_present_hr.h"
#include "mods/mod_policy.h"
#include "app/paths.h"
#include "assets/texture_image.h"
#include "platform/text_files.h"
#include <filesystem>
#include "render_gl/render_gl.h"

namespace {

// Refresh state.
double g_refresh_hz = 0;
double g_max_refresh_hz = 0;
int g_refresh_display = -1;
uint64_t g_refresh_checked_ms = 0;
double g_pacing_period_ms = 1000.0 / 59.94;
int g_vsync_setting = 1;
bool g_netplay_vsync_suppressed = false;
bool g_opengl_active = false;
// The hidden validation window that carries the OpenGL renderer's context in a hidden OpenGL
// run (a windowed run's context lives on the game window, which OpenGL then presents).
PlatformWindow* g_gl_window = nullptr;

// Display-mode state.
int g_display_mode = 0;
PlatformWindowState g_saved_window{0, 0, 0, 0, false, true, true};
bool g_saved_cursor_visible = true;

} // namespace

double host_guest_period_ms() { return vblank_is_pal() ? 20.0 : 1000.0 / 59.94; }

namespace {
HostVsyncInputs vsync_inputs()
{
    HostVsyncInputs in{};
    in.vsync_setting = g_vsync_setting;
    in.disabled_after_slow = host_vsync_disabled_after_slow();
    in.pacing_period_ms = g_pacing_period_ms;
    // Temporal blending paces its own presents (OpenGL only).
    in.frame_interpolation =
        g_opengl_active && (g_host_settings.frame_interpolation || g_mod_policy.interpolation != 0) ? 1 : 0;
    in.netplay_suppressed = g_netplay_vsync_suppressed;
    in.netplay_active = false;
    in.host_refresh_hz = g_refresh_hz;
    in.guest_period_ms = host_guest_period_ms();
    return in;
}

int fail(const char* format, const char* detail)
{
    std::fprintf(stderr, format, detail);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return 1;
}

int env_int(const char* name, int fallback)
{
    const char* v = platform_env_get(name);
    return v && *v ? std::atoi(v) : fallback;
}

void one_audio_pump()
{
    if (g_app_audio_mode != 1) host_audio_pump(uint32_t(g_app_audio_mode));
}

} // namespace

int host_display_mode() { return g_display_mode; }

int host_set_display_mode(PlatformWindow* window, int mode)
{
    if (!window || mode < 0 || mode >= 3) return -1;
    if (mode == g_display_mode) return 0;
    if (g_display_mode == 0) {
        platform_window_get_state(window, &g_saved_window);
        g_saved_cursor_visible = platform_cursor_visible();
    }
    int display = platform_window_display(window);
    if (display < 0) display = 0;
    if (mode == 1) {
        int x, y, w, h;
        if (!platform_display_bounds(display, &x, &y, &w, &h)) return -1;
        if (!platform_window_borderless_fullscreen(window, display)) return -1;
        platform_window_sync(window, w, h, 1000);
        g_display_mode = 1;
        platform_cursor_show(false);
        return 0;
    }
    if (mode == 2) {
        PlatformDisplayMode desktop;
        if (!platform_display_desktop_mode(display, &desktop)) return -1;
        PlatformDisplayMode chosen = desktop;
        const int request = env_int("PS1_LUMIVAR_REFRESH_HZ", 0);
        if (request > 0) {
            std::vector<PlatformDisplayMode> modes;
            platform_display_modes(display, &modes);
            std::vector<HostDisplayMode> hm;
            for (const PlatformDisplayMode& m : modes)
                hm.push_back({m.width, m.height, host_refresh_from_mode(m.refresh_hz, 0)});
            const int i = host_choose_refresh_mode(hm.data(), int(hm.size()), desktop.width, desktop.height, request);
            if (i >= 0) {
                chosen = modes[size_t(i)];
                std::printf("Brambleworks: requested refresh %d Hz accepted at %dx%d\n", request, chosen.width,
                            chosen.height);
            } else {
                std::printf("Brambleworks: refresh %d Hz unsupported at %dx%d; using desktop %.2f Hz\n", request,
                            desktop.width, desktop.height, double(desktop.refresh_hz));
            }
        }
        if (!platform_window_exclusive_fullscreen(window, &chosen)) return -1;
        platform_window_sync(window, chosen.width, chosen.height, 1000);
        g_display_mode = 2;
        platform_cursor_show(false);
        return 0;
    }
    if (!platform_window_restore_state(window, &g_saved_window)) return -1;
    if (!g_saved_window.maximised) platform_window_sync(window, g_saved_window.width, g_saved_window.height, 1000);
    g_display_mode = 0;
    platform_cursor_show(g_saved_cursor_visible);
    return 0;
}

void host_check_refresh(bool force, bool skip_throttle)
{
    PlatformWindow* window = g_present_host.window;
    if (!window) return;
    int display = platform_window_display(window);
    const uint64_t now = platform_time_ms();
    if (!skip_throttle && g_refresh_checked_ms != 0 && display == g_refresh_display &&
        now - g_refresh_checked_ms < 1000)
        return;
    g_refresh_checked_ms = now ? now : 1;
    const int d = display < 0 ? 0 : display;
    double refresh = 0, maximum = 0;
    PlatformDisplayMode cur;
    if (platform_display_current_mode(d, &cur)) {
        refresh = host_refresh_from_mode(cur.refresh_hz, 0);
        std::vector<PlatformDisplayMode> modes;
        platform_display_modes(d, &modes);
        std::vector<HostDisplayMode> hm;
        for (const PlatformDisplayMode& m : modes) hm.push_back({m.width, m.height, host_refresh_from_mode(m.refresh_hz, 0)});
        maximum = host_max_refresh(hm.data(), int(hm.size()), cur.width, cur.height, refresh);
    }
    if (const char* v = platform_env_get("PSX_HOST_REFRESH_HZ")) {
        const double o = std::atof(v);
        if (o > 0) refresh = o;
    }
    if (const char* v = platform_env_get("PSX_HOST_REFRESH_MAX_HZ")) {
        const double o = std::atof(v);
        if (o > 0) maximum = o;
    }
    g_max_refresh_hz = refresh > maximum ? refresh : maximum;
    if (!force && display == g_refresh_display && std::fabs(refresh - g_refresh_hz) <= 0.05) return;
    g_refresh_display = display;
    g_refresh_hz = refresh;
    const double guest = host_guest_period_ms();
    const double guest_rate = guest > 0 ? 1000.0 / guest : 0;
    g_pacing_period_ms = host_pacing_period_for(refresh, guest);
    if (host_refresh_matches_guest(refresh, guest))
        std::printf("korvinale: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", refresh,
                    g_pacing_period_ms);
    else if (refresh > 0)
        std::printf("korvinale: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", refresh,
                    guest_rate);
    else
        std::printf("korvinale: host refresh unknown; keeping %.2f Hz pacing\n", guest_rate);
    host_apply_swap_interval();
}

double host_refresh_hz() { return g_refresh_hz; }

double host_display_rate_hz() { return g_vsync_setting == 2 && g_max_refresh_hz > 0.0 ? g_max_refresh_hz : g_refresh_hz; }
double host_pacing_period_ms() { return g_pacing_period_ms; }
bool host_vsync_eligible() { return host_vsync_eligible_for(vsync_inputs()); }
int host_swap_interval_value() { return host_swap_interval_for(vsync_inputs()); }

void host_set_netplay_vsync_suppressed(bool on) { g_netplay_vsync_suppressed = on; }
bool host_netplay_vsync_suppressed() { return g_netplay_vsync_suppressed; }

void host_apply_swap_interval()
{
    const int interval = host_swap_interval_value();
    if (g_present_host.renderer) platform_renderer_set_vsync(g_present_host.renderer, interval != 0);
    if (g_opengl_active && g_present_host.window) set_swap_interval(interval);
    latency_set_present_mode(interval);
}

void host_report_present_cadence()
{
    if (host_vsync_eligible())
        std::printf("korvinale: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                    g_refresh_hz, g_pacing_period_ms);
    else if (g_pacing_period_ms <= 0)
        std::printf("korvinale: present cadence: uncapped (no pacer, no vsync)\n");
    else if (g_vsync_setting == 0)
        std::printf("korvinale: present cadence: wall-clock pacer (%.4f ms/frame)\n", g_pacing_period_ms);
    else if (g_refresh_hz > 0)
        std::printf("korvinale: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    g_pacing_period_ms, g_refresh_hz);
    else
        std::printf("korvinale: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                    "unknown)\n",
                    g_pacing_period_ms);
}

namespace {

// Start-up's HD texture pack (PS1_LUMIVAR_HD_TEXTURE_ROOT; replacement and dumping when
// PS1_LUMIVAR_HD_REPLACEMENTS and PS1_LUMIVAR_HD_DUMP begin with "1") and the marker line that
// reports it with the precision and texture settings. A pack that cannot be opened is reported
// and the run goes on without it.
void open_hd_textures()
{
    if (const char* root = platform_env_get("PS1_LUMIVAR_HD_TEXTURE_ROOT")) {
        const char* rep = platform_env_get("PS1_LUMIVAR_HD_REPLACEMENTS");
        const char* dump = platform_env_get("PS1_LUMIVAR_HD_DUMP");
        char error[512] = {};
        if (!hd_open_pack(root, rep && rep[0] == '1', dump && dump[0] == '1', error, sizeof error))
            std::fprintf(stderr, "LUMIVAR_TEXTURES failed: %s\n", error);
    }
    HdDiag hd = {};
    hd_diag(&hd);
    // Replacements are drawn by the OpenGL renderer only: say so once where another one draws.
    if (hd.replacements && !g_opengl_active)
        std::printf("korvinale: texture pack '%s': replacements are drawn only by the OpenGL renderer; this run "
                    "draws the original textures (start with --renderer opengl)\n",
                    hd.root);
    std::printf("LUMIVAR_RENDERER geometry=%d perspective=%d cpu_tracking=%d color=%d lod=%d aniso=%d hd_active=%d "
                "replacements=%d dump=%d replacement_count=%zu\n",
                pgxp_geometry_correction_enabled() ? 1 : 0, gpu_perspective_texturing() ? 1 : 0,
                pgxp_cpu_mode_enabled() ? 1 : 0, g_host_settings.pgxp_color_correction ? 1 : 0,
                g_host_settings.texture_lod, g_host_settings.anisotropic_filtering, hd.active, hd.replacements, hd.dump,
                size_t(hd.replacement_count));
    std::fflush(stdout);
}

// The post-processing settings, before gl_init: the anti-aliasing preset, the bloom strength
// (PSX_BLOOM wins) and the user's preset file (PSX_POST_SHADER wins; a bad file is reported and
// left off).
void apply_post_processing()
{
    post_aa(uint32_t(g_host_settings.antialiasing_mode));
    set_bloom(g_host_settings.bloom);
    post_shader(g_host_settings.post_shader.c_str());
}

// Step 12, match display: the scale that brings the reference lines up to the height of the
// window's display (supersampling included, 32x at most), handed to the renderer.
int match_display_scale(PlatformWindow* window)
{
    const int height = app_display_height_px(window);
    const int scale = host_choose_internal_scale(-1, g_host_settings.resolution_reference_lines, height, 32,
                                                 g_host_settings.supersample);
    renderer_set_scale(scale);
    g_video_startup.effective_scale = scale;
    g_host_settings.supersampling = scale;
    std::printf("korvinale: internal resolution Match display: %d px -> %dx requested\n", height, scale);
    return scale;
}

// Step 12: the OpenGL renderer on the game window, which it then presents through OpenGL;
// false after gl_init's message.
bool start_opengl(PlatformWindow* window, bool avoid_software_driver)
{
    gl_avoid_software_driver(avoid_software_driver);
    set_swap_interval(host_swap_interval_value());
    apply_post_processing();
    // The game window stays the presentation's (g_present_host): its owner destroys it.
    return gl_init(window) != 0;
}

// The new window, with the frame the window manager gave it, fitted into the usable area of the
// primary display and centred there, so that its title bar is on the screen.
void place_window_in_usable_area(PlatformWindow* window, int w, int h)
{
    int ux = 0, uy = 0, uw = 0, uh = 0;
    if (!platform_primary_usable_rect(&ux, &uy, &uw, &uh)) return;
    int left = 0, top = 0, right = 0, bottom = 0;
    platform_window_frame(window, &left, &top, &right, &bottom);
    int fw = w, fh = h;
    host_fit_window_to_usable(&fw, &fh, uw, uh, left + right, top + bottom);
    if (fw != w || fh != h) platform_window_set_size(window, fw, fh);
    const int x = ux + left + (uw - left - right - fw) / 2, y = uy + top + (uh - top - bottom - fh) / 2;
    platform_window_set_position(window, x, y);
}

// Temporal blending of the OpenGL presentation: [video] frame_interpolation and
// frame_interpolation_fps (or their PSX_ switches; a mod's choice of the rate counts too) at
// the host refresh, for the guest rate of the pacing period, with the blend and the source a
// mod chose.
void configure_temporal_blending()
{
    const HostSettings& hs = g_host_settings;
    const bool on = hs.frame_interpolation || g_mod_policy.interpolation != 0;
    const double rate = hs.frame_interpolation_fps > 0 ? double(hs.frame_interpolation_fps)
                                                       : double(g_mod_policy.interpolated_rate);
    const double guest_rate = g_pacing_period_ms > 0 ? 1000.0 / g_pacing_period_ms : 59.94;
    set_interpolation(on ? 1 : 0, g_refresh_hz, rate, guest_rate, int32_t(g_mod_policy.interpolation_blend));
    set_interpolation_source(int32_t(g_mod_policy.interpolation_source));
}

// The bezel artwork a mod selected, decoded and handed to the OpenGL presentation.
void load_bezel(const char* program_path)
{
    const std::string& chosen = g_mod_policy.bezel_artwork;
    if (chosen.empty()) return;
    const std::filesystem::path path = app_resolve_path(app_base_dir(program_path ? program_path : ""), chosen);
    std::string bytes;
    TextureImage image;
    std::string error;
    if (platform_read_file(path.string().c_str(), &bytes) == PLATFORM_READ_OK &&
        hd_decode_image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), k_texture_max_pixels * 4, &image,
                        &error) &&
        set_bezel(image.rgba.data(), int32_t(image.width), int32_t(image.height))) {
        std::printf("korvinale: bezel artwork %ux%u from %s\n", image.width, image.height, path.string().c_str());
    } else {
        std::printf("korvinale: bezel artwork not loaded: %s\n", path.string().c_str());
    }
}

} // namespace

int app_host_bringup(const HostBringupConfig& c)
{
    g_vsync_setting = env_int("PSX_VSYNC", c.vsync);
    // 1. Audio pump hooks of a headless run (no device).
    if (g_app_headless) {
        audio_reset_taps();
        app_install_audio_host();
        vblank_set_audio_pump(app_vblank_audio_hook);
        spu_set_sample_callback(app_spu_idle);
        one_audio_pump();
        // 2. Headless modes.
        if (g_app_hidden_gl_validation) {
            if (!platform_video_init_only()) return fail("korvinale: hidden OpenGL SDL init failed: %s", platform_video_error());
            app_gl_context_attributes();
            PlatformWindow* w = platform_window_create("korvinale hidden OpenGL validation", 640, 480,
                                                       k_platform_window_opengl | k_platform_window_hidden);
            if (!w) {
                const int r = fail("korvinale: hidden OpenGL window failed: %s", platform_video_error());
                platform_video_quit();
                return r;
            }
            set_swap_interval(0);
            apply_post_processing();
            const bool gl = gl_init(w) != 0;
            if (gl && renderer_kind() == k_renderer_opengl && platform_window_has_flag(w, k_platform_window_opengl)) {
                g_gl_window = w;
                g_opengl_active = true;
                latency_set_backend("opengl");
                latency_set_present_mode(0);
                std::printf("korvinale: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
                std::fflush(stdout);
                host_dynres_setup();
                open_hd_textures();
                return 0;
            }
            std::fprintf(stderr, "korvinale: hidden OpenGL validation unavailable; refusing fallback\n");
            if (gl) gl_shutdown();
            platform_window_destroy(w);
            platform_video_quit();
            return 1;
        }
        std::printf("korvinale: headless frontend enabled\n");
        std::fflush(stdout);
        // Headless runs draw too (screenshots, dumps): the same texture pack as a window's.
        open_hd_textures();
        return 0;
    }
    // 3. Hints.
    platform_set_hint("SDL_RENDER_SCALE_QUALITY", c.antialiasing ? "1" : "0");
    platform_set_hint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    platform_set_hint("SDL_JOYSTICK_HIDAPI", "1");
    platform_set_hint("SDL_JOYSTICK_RAWINPUT", "0");
    platform_set_hint("SDL_JOYSTICK_ENHANCED_REPORTS", "1", true);
    platform_set_hint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
    // 4. SDL with video and gamepads.
    if (!platform_video_init()) return fail("SDL_Init failed: %s", platform_video_error());
    // 6. The audio stream; failures leave the run silent.
    audio_reset_taps();
    app_install_audio_host();
    host_audio_open(c.audio_rate, c.audio_buffer_ms);
    // 7. Window flags. OpenGL and Vulkan windows are not made: neither backend exists here.
    uint32_t flags = k_platform_window_resizable;
    int fullscreen = c.fullscreen;
    if (g_app_hidden_window) {
        flags |= k_platform_window_hidden;
        fullscreen = 0;
    }
    // The OpenGL renderer draws and presents on the game window itself.
    if (c.renderer == 1) {
        flags |= k_platform_window_opengl;
        if (g_video_startup.scaling_allowed &&
            (c.internal_scale >= 2 || app_internal_resolution_lines(g_host_settings) == -1))
            flags |= k_platform_window_high_density;
        app_gl_context_attributes();
    }
    // 8. The audio pump hooks.
    vblank_set_audio_pump(app_vblank_audio_hook);
    spu_set_sample_callback(app_spu_idle);
    one_audio_pump();
    // 9. Window size.
    int w = c.window_width, h = 0, uw = 0, uh = 0;
    if (!platform_primary_usable_bounds(&uw, &uh)) uw = uh = 0;
    host_initial_window_size_for(&w, &h, c.aspect_num, c.aspect_den, uw, uh);
    host_window_size_override(platform_env_get("PS1_LUMIVAR_WINDOW_WIDTH"), platform_env_get("PS1_LUMIVAR_WINDOW_HEIGHT"),
                              &w, &h);
    // A size the port settings give (a resolution preset) may be made for a larger screen.
    host_fit_window_to_usable(&w, &h, uw, uh, 0, 0);
    // 10. The window and its icon.
    const std::string title = g_app_window_title.empty() ? (g_app_game_title.empty() ? "korvinale" : g_app_game_title)
                                                         : g_app_window_title;
    PlatformWindow* window = platform_window_create(title.c_str(), w, h, flags);
    if (!window) return fail("SDL_CreateWindow failed: %s", platform_video_error());
    g_present_host.window = window;
    app_set_window_icon(window, c.program_path);
    if (!g_app_hidden_window) place_window_in_usable_area(window, w, h);
    // 11. Display mode and refresh.
    g_display_mode = 0;
    g_saved_window = PlatformWindowState{0, 0, 0, 0, false, true, true};
    g_saved_cursor_visible = true;
    if (host_set_display_mode(window, fullscreen) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", platform_video_error());
    host_check_refresh(true, true);
    // 12. The OpenGL renderer on the game window; when it cannot start, the software backend
    // draws and SDL's 2D renderer presents. 13. No Vulkan backend. "Match display" becomes a
    // scale now that the window's display is known.
    int internal_scale = c.internal_scale;
    if (c.renderer == 1 && g_video_startup.scaling_allowed && app_internal_resolution_lines(g_host_settings) == -1)
        internal_scale = match_display_scale(window);
    g_opengl_active = c.renderer == 1 && start_opengl(window, !c.renderer_given && !c.netplay);
    if (c.renderer != 0 && !g_opengl_active) {
        renderer_select(0);
        set_cpu_auth_dual(0);
        g_video_startup.gl_cpu_present = true;
        // Under netplay the software raster is the authority and draws at 1x; without an
        // OpenGL presentation nothing else may use the requested scale.
        if (c.netplay) renderer_set_scale(1);
    }
    host_dynres_setup();
    if (g_opengl_active) {
        load_bezel(c.program_path);
        host_present_gl_configure(g_host_settings.gl_force_cpu_present, g_host_settings.fmv_filter);
        osd_set_gl_present_hold(host_present_gl_hold);
        configure_temporal_blending();
    }
    // The software presentation is sized for what draws: the software backend's own scale when
    // it took over from an OpenGL renderer that could not start (the OpenGL scale may be far
    // above what a texture can hold).
    const int drawn = c.renderer != 0 && !g_opengl_active ? renderer_get_scale() : internal_scale;
    const int scale = c.netplay ? 1 : (drawn < 1 ? 1 : drawn);
    // 14. Latency diagnostics.
    latency_set_backend(g_opengl_active ? "opengl" : "software");
    latency_set_present_mode(host_swap_interval_value());
    // 15. SDL's 2D renderer and its logical presentation (the software presentation path only).
    g_present_settings.internal_scale = scale;
    g_present_settings.smooth = c.antialiasing;
    g_present_settings.rgb24_trim = c.rgb24_trim;
    present_settings_from_env();
    if (!g_opengl_active) {
        platform_set_hint("SDL_RENDER_DRIVER", "opengl");
        PlatformRenderer* renderer = platform_renderer_create(window, host_swap_interval_value() != 0);
        if (!renderer) {
            platform_set_hint("SDL_RENDER_DRIVER", "");
            renderer = platform_renderer_create(window, false);
        }
        if (!renderer) return fail("SDL_CreateRenderer failed: %s", platform_video_error());
        g_present_host.renderer = renderer;
        const int logical_h = 480 * scale;
        const int logical_w = c.aspect_num * logical_h / (c.aspect_den > 0 ? c.aspect_den : 3);
        platform_renderer_set_logical(renderer, logical_w, logical_h);
    }
    // 16. Marker line.
    if (g_opengl_active) {
        GlScaleInfo info = {};
        scale_info(&info);
        int dw = 0, dh = 0;
        platform_window_size_in_pixels(window, &dw, &dh);
        std::printf("LUMIVAR_DISPLAY renderer=opengl requested_scale=%d effective_scale=%d drawable=%dx%d max_scale=%d "
                    "clamp_reason=%d\n",
                    info.requested_scale, info.effective_scale, dw, dh, info.gl_max_scale, info.gl_clamp_reason);
    } else {
        std::printf("LUMIVAR_DISPLAY renderer=%d requested_scale=%d\n", int(renderer_kind()), renderer_get_scale());
    }
    std::fflush(stdout);
    // 17. HD texture packs, then the renderer marker line.
    open_hd_textures();
    // 18. Presentation buffers.
    int s = c.netplay ? 1 : renderer_get_scale();
    if (s > 4) s = 4;
    if (s < 1) s = 1;
    if (!host_ensure_present_buffer(size_t(s) * s * 368640)) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", s);
        return 1;
    }
    if (!g_opengl_active && host_ensure_present_texture(640 * scale, 576 * scale) != 0)
        return fail("SDL_CreateTexture failed: %s", platform_video_error());
    // 19. Cadence.
    host_report_present_cadence();
    std::fflush(stdout);
    return 0;
}

void app_host_shutdown()
{
    // In order: the render thread and the GL context, the presentation texture, the 2D
    // renderer, the windows, then the video subsystem.
    const bool had_gl = g_opengl_active || gl_pipeline_active();
    osd_set_gl_present_hold(nullptr);
    gl_shutdown();
    g_opengl_active = false;
    platform_texture_destroy(g_present_host.texture);
    platform_renderer_destroy(g_present_host.renderer);
    platform_window_destroy(g_present_host.window);
    if (g_gl_window != g_present_host.window) platform_window_destroy(g_gl_window);
    g_gl_window = nullptr;
    g_present_host = PresentHost{};
    platform_video_quit();
    std::printf("korvinale: host shut down (%s, presentation, window, video)\n",
                had_gl ? "render thread, OpenGL context" : "software renderer");
    std::fflush(stdout);
}
