// The start-up sequence (see startup.h). Each numbered step names what it does; the helpers
// above app_main hold the steps that take more than a few lines.
#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/app.h"
#include "app/bios_select.h"
#include "app/cli.h"
#include "app/disc_select.h"
#include "app/floor_tables.h"
#include "app/frame_hooks.h"
#include "app/frame_pump.h"
#include "app/guest_run.h"
#include "app/hooks.h"
#include "app/mod_plan.h"
#include "app/netplay_start.h"
#include "app/host_settings.h"
#include "app/host_bringup.h"
#include "app/paths.h"
#include "app/pump_hooks.h"
#include "app/run_end.h"
#include "app/startup_config.h"
#include "app/statics.h"
#include "app/switches.h"
#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/host_window.h"
#include "core/irq.h"
#include "core/probe.h"
#include "core/root_counter.h"
#include "core/scheduler.h"
#include "core/timing.h"
#include "core/uart_console.h"
#include "core/vblank.h"
#include "diag/crash.h"
#include "debug/dbg_server.h"
#include "diag/watchdog.h"
#include "diag/diag_rings.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_pad.h"
#include "devices/spu.h"
#include "cdrom/cdrom.h"
#include "cdrom/disc_inspect.h"
#include "config/game_options.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "input/controls.h"
#include "input/event_pump.h"
#include "input/input.h"
#include "input/menu_loops.h"
#include "input/mouse.h"
#include "input/osd.h"
#include "mods/mod_policy.h"
#include "mods/mods.h"
#include "overlay/overlay.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "present/present.h"
#include "state/state.h"

namespace fs = std::filesystem;

int g_app_fullscreen_mode = 0;

namespace {

constexpr const char k_setup_title[] = "Setup host \xE2\x80\x94 finish translating and rebuilding";
constexpr const char k_setup_text[] =
    "This executable is the first-run setup host (no game/BIOS code linked).\n\n"
    "Translate your BIOS image and game with korv_recompiler, then rebuild:\n"
    "  cmake -S . -B build -G Ninja -DKORV_BIOS_IMAGE=/path/bios.bin -DKORV_GAME_TOML=/path/game.toml\n"
    "  cmake --build build\n\n"
    "Then run build/bin/korvinale (bios/, mods/ and the settings live beside it).";
constexpr uint32_t k_launch_stage_overlay_join = 12;

// A start-up failure: its one line on standard error; the status 1 for main to return.
int fail(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    return 1;
}

// Steps 14 and 20: the writable-state directory (absolute, created part by part); 1 after the
// refusal line when it cannot be created.
int resolve_state_dir(const char* cli_dir, const StartupConfig& c, const fs::path& base, std::string* out,
                      bool announce = true)
{
    // A folder typed on the command line is the user's, relative to the folder they typed it in;
    // one named in game.toml or settings.toml belongs with those files, beside the program.
    const bool typed = cli_dir && *cli_dir;
    fs::path dir = typed ? fs::path(cli_dir) : !c.memcard_dir.empty() ? fs::path(c.memcard_dir) : base;
    if (!dir.is_absolute()) {
        std::error_code ec;
        const fs::path cwd = typed ? fs::current_path(ec) : fs::path();
        dir = (typed && !ec ? cwd : base) / dir;
    }
    std::string error;
    if (platform_make_dirs(dir.c_str(), 0755, &error) != 0)
        return fail("korvinale: cannot create --memcard-dir " + dir.string() + ": " + error);
    *out = dir.string();
    if (announce && cli_dir && *cli_dir) std::printf("korvinale: CLI writable-state directory = %s\n", out->c_str());
    return 0;
}

// Step 17: the overlay set-up worker on a thread of its own, joined here.
struct OverlayWorkerRun {
    const OverlayWorkerArgs* args;
    std::string failure;
};

void overlay_worker_entry(void* arg)
{
    OverlayWorkerRun* run = static_cast<OverlayWorkerRun*>(arg);
    run->failure = overlay_worker_thread(*run->args);
}

void run_overlay_worker(const OverlayWorkerArgs& args)
{
    LaunchTimingScope scope;
    launch_timing_begin(&scope, k_launch_stage_overlay_join);
    OverlayWorkerRun run;
    run.args = &args;
    if (PlatformThread* worker = platform_thread_start(overlay_worker_entry, &run)) {
        platform_thread_join(worker);
    } else {
        run.failure = "cannot start the worker thread";
    }
    scope.record.ok = run.failure.empty() ? 1 : 0;
    launch_timing_commit(&scope);
    if (!run.failure.empty()) std::fprintf(stderr, "korvinale: overlay cache init failed: %s\n", run.failure.c_str());
}

// Step 18: the disc image. The configured path is settings.toml's [disc] path, else the game's
// first listed disc; for a multi-disc game without --disc, [disc] selected picks the disc (the
// user's own copy of it wins), else the configured path tells which disc it is.
std::string choose_disc(const char* cli_disc, StartupConfig& c, const std::string& base, const char* argv0)
{
    DiscSelectRequest req;
    req.cli_disc = cli_disc;
    req.game_config = c.loaded;
    req.configured = !c.settings_disc_path.empty() ? c.settings_disc_path
                     : !c.discs.empty()           ? c.discs.front().string()
                                                  : std::string();
    req.configured_from = !c.settings_disc_path.empty() ? std::string("settings.toml ([disc] path)") : c.path;
    req.project_root = c.settings_disc_path.empty() ? c.project_root : std::string();
    if (!(cli_disc && *cli_disc) && c.discs.size() > 1) {
        if (c.disc_selected) {
            const std::string chosen = app_disc_list_choose(c.discs, c.disc_number, req.configured);
            if (!chosen.empty()) req.configured = app_disc_mount_path(chosen);
        } else {
            const int i = app_disc_list_index(c.discs, req.configured);
            c.disc_number = i >= 0 ? i + 1 : 1;
        }
    }
    req.game_id = c.id;
    req.game_title = g_app_game_title;
    return app_select_disc(req, base, argv0);
}

// Step 24: the controller ports from the configured devices, modes and deadzone. Under
// netplay both emulated pads start as the same plain digital pads on every peer.
void init_controller_ports(const StartupConfig& c, bool netplay)
{
    for (int n = 0; n < 2; ++n) {
        InputPort& p = g_input_ports[n];
        std::string name;
        p.kind = app_controller_kind(c.devices[n], &name);
        std::snprintf(p.device_key, sizeof p.device_key, "%s", name.c_str());
        p.mode = c.modes[n] == 2 ? 2 : 1;
        p.deadzone = c.deadzone;
        p.instance = -1;
        if (netplay) continue;
        const bool connected = p.kind != INPUT_KIND_NONE || (n == 0 && dev_input_enabled());
        sio_pad_set_connected(n, connected ? 1 : 0);
        sio_pad_set_analog(n, p.mode == 1 ? 1 : 0, 128, 128, 128, 128);
        sio_pad_set_config_enabled(n, p.mode != 2 ? 1 : 0);
    }
    if (netplay) sio_pad_reset_link();
}

// A memory card that cannot be saved is said on screen for a good while: the game itself
// believes its save worked.
void card_notice(const char* text) { osd_toast(text, 8000); }

// Step 24: the emulated devices in power-on state, the controller ports, the SPU, the chosen
// disc in the drive, the disc-swap list, warm CD routes, the video standard of its region,
// the disc speed and the memory cards. 1 after the refusal when the drive cannot mount a
// chosen disc. mount: what the drive opens for the disc (the mods' private disc may stand in).
int init_devices(const StartupConfig& c, const std::string& disc, const std::string& mount, const std::string& state_dir,
                 bool netplay)
{
    dma_reset();
    mdec_init();
    timers_reset();
    irq_reset();
    sio_set_multitap_port(c.multitap_port);
    sio_reset();
    timing_event_step_conservative();
    init_controller_ports(c, netplay);
    spu_shadow_set_default(g_host_settings.spu_hq);
    if (g_host_settings.spu_hq) std::printf("korvinale: SPU float-shadow enabled (verified-enhancement)\n");
    spu_reset();
    cdrom_init(disc.empty() ? nullptr : mount.c_str());
    if (!disc.empty() && !cdrom_is_disc_ready()) {
        const std::string text = "The disc image was found and verified, but the CD-ROM drive could not mount it, so "
                                 "the game would boot with an empty drive.\n\nSelected:\n" +
                                 disc + (mount != disc ? "\nMounted as:\n" + mount : std::string()) +
                                 "\n\nIf this is a .cue, check that every FILE line it names exists next to it; "
                                 "selecting the .bin directly also works.";
        app_show_error("Disc Could Not Be Mounted", text.c_str());
        return 1;
    }
    if (c.discs.size() >= 2) {
        std::vector<std::string> mounts;
        for (const auto& d : c.discs) mounts.push_back(app_disc_mount_path(d.string()));
        std::vector<const char*> list;
        for (const std::string& m : mounts) list.push_back(m.c_str());
        const int i = app_disc_list_index(c.discs, disc);
        cdrom_set_disc_roster(list.data(), int32_t(list.size()), i >= 0 ? i + 1 : c.disc_number);
    }
    for (const StartupConfig::WarmRoute& w : c.warm_routes) {
        cdrom_add_warm_route(w.arm_lba, w.lbas.data(), int32_t(w.lbas.size()), w.sectors_per_frame);
        std::printf("korvinale: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", w.arm_lba,
                    w.lbas.size(), w.sectors_per_frame);
    }
    bool pal = false;
    if (!disc.empty()) {
        const DiscInspection insp = disc_inspect(disc, app_disc_expected_id(disc, c.id), 0, false, false, nullptr);
        pal = insp.region == "PAL";
        if (!insp.region.empty())
            std::printf("korvinale: disc region %s (serial %s)\n", insp.region.c_str(), insp.game_id.c_str());
    }
    gpu_set_pal(pal ? 1 : 0);
    app_update_pacing_for_standard();
    const int32_t mod_divisor = int32_t(g_mod_policy.disc_speed_divisor);
    const int32_t divisor = mod_divisor >= 0 ? mod_divisor : app_disc_speed_divisor(c.disc_speed);
    cdrom_set_read_speed_divisor(divisor);
    if (g_mod_policy.disc_instant_budget > 0) cdrom_set_instant_max_per_frame(g_mod_policy.disc_instant_budget);
    else if (c.instant_max_per_frame > 0) cdrom_set_instant_max_per_frame(int32_t(c.instant_max_per_frame));
    if (divisor != 1)
        std::printf("korvinale: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    cdrom_instant_max_per_frame());
    MemcardOptions cards = {};
    for (int n = 0; n < 2; ++n) {
        cards.path[n] = c.cards[n].empty() ? nullptr : c.cards[n].c_str();
        cards.enabled[n] = c.card_enabled[n] ? 1 : 0;
    }
    memcard_set_notice(card_notice);
    memcard_open(state_dir.c_str(), &cards);
    timing_set_guard_reader(app_guest_ram_read);
    timing_set_idle_skip(c.idle_skip);
    return 0;
}

// The text image guard: game.toml's executable, else the program placed in the expansion
// window, else the disc's boot file (the load address from game.toml, else from the header).
void arm_text_image_guard(const StartupConfig& c, const std::string& expansion_exe, const std::string& disc)
{
    const std::string exe = !c.exe.empty() ? c.exe.string() : expansion_exe;
    app_arm_text_image_guard(exe.c_str(), c.exe.empty() ? 0 : c.load_address, disc.c_str());
}

// The widescreen values of the configuration that the mod policy passes on: the widescreen
// engine's two values, the field-of-view scale (game.toml, settings.toml, PSX_GTE_FOV_SCALE),
// the native-wide switch and the title's netplay view.
void hand_widescreen_to_policy(const StartupConfig& c, const HostSettings& hs)
{
    g_mod_policy_host.ws_sprite_anchor = c.sprite_anchor_addr;
    g_mod_policy_host.ws_hud_squash = c.hud_sprt_squash ? 1 : 0;
    g_mod_policy_host.fov_scale = hs.fov_scale;
    g_mod_policy_host.split_view = c.split_view;
    g_mod_policy_host.split_aspect_preset = c.split_aspect_preset;
    g_mod_policy_host.split_projection = c.split_projection;
    g_mod_policy.native_wide = c.native_wide ? 1 : 0;
}

// This platform has no file dialog, so a disc or BIOS named on the command line that the run
// starts with is remembered in disc.cfg / bios.cfg as a dialog's choice would be, and the next
// start without options finds it. A BIOS that was refused for the shipped one is not.
void remember_given_paths(const StartupOptions& opts, const std::string& disc, const std::string& bios,
                          const fs::path& base, const char* argv0)
{
    std::error_code ec;
    if (opts.disc_path && *opts.disc_path && !disc.empty()) {
        const fs::path chosen = fs::absolute(disc, ec);
        app_remember_path(base.string(), "disc.cfg", ec ? disc : chosen.string());
    }
    if (opts.bios_from_command_line && opts.bios_path && *opts.bios_path &&
        app_resolve_bios_path(opts.bios_path, argv0) == bios) {
        const fs::path chosen = fs::absolute(bios, ec);
        app_remember_path(base.string(), "bios.cfg", ec ? bios : chosen.string());
    }
}

// Host bring-up's controls: input.ini and keybinds.ini beside the program, the hotkeys of
// config.ini (beside the program, else in the working folder, else the defaults), the
// players of the port settings, then the gamepads. Headless runs take host input as well:
// this runtime has no window yet, and scripted runs drive the pads through it. Without SDL's
// input the run goes on with neutral pads.
void bring_up_input(const fs::path& base, const StartupConfig& c)
{
    // The event pump's and the menu loops' tables, whole: the notices, the window's mode and
    // title, the scanlines, the disc reinsert, the save-state menu and the quit paths.
    app_install_pump_hooks();
    // The anti-deadzone and the number of players from the host settings; the configured dead
    // zones (the shared one, settings.toml's per port) win over input.ini's.
    g_input_anti_deadzone = g_host_settings.anti_deadzone;
    g_input_players = g_host_settings.pad_count;
    const InputDeadzones deadzones = {c.deadzone, {c.port_deadzones[0], c.port_deadzones[1]}};
    const std::string keymap = app_keymap_path(base.string());
    std::string error;
    const bool up = input_init((base / "korvinale").c_str(), keymap.empty() ? nullptr : keymap.c_str(),
                               g_port_ini.entries, &deadzones, &error);
    if (!up) std::fprintf(stderr, "korvinale: %s\n", error.c_str());
    host_set_input_active(up);
}

} // namespace

bool app_place_expansion_exe(const char* path, std::string* error)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        *error = std::string(path) + ": cannot be opened";
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() <= k_bus_exp1_size)
        bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    if (bytes.size() < 2048 || std::memcmp(bytes.data(), "PS-X EXE", 8) != 0) {
        *error = std::string(path) + ": not a PS-X EXE";
        return false;
    }
    if (bytes.size() > k_bus_exp1_size) {
        *error = std::string(path) + ": larger than the expansion 1 window (1 MiB)";
        return false;
    }
    const uint32_t at = bus_alloc_exp1(uint32_t(bytes.size()), 4);
    if ((at & 0x1FFFFFFF) != 0x1F000000) {
        *error = "the expansion 1 window is already in use";
        return false;
    }
    std::memcpy(bus_exp1_base(), bytes.data(), bytes.size());
    return true;
}

int app_main(int argc, char** argv)
{
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    // The tables through which the lower floors reach the higher ones, before anything runs.
    app_install_floor_tables();

    // The options and what they do, before anything else is printed.
    if (app_wants_help(argc, argv)) {
        app_print_help(stdout);
        return 0;
    }
    // 1. Runtime-information mode.
    if (app_has_arg(argc, argv, "--lumivar-runtime-info")) {
        app_print_build_marker(stdout);
        return 0;
    }
    // 2. Marker lines.
    app_print_build_marker(stdout);
    std::printf("PS1_PGXP_HOOKS:1\n");
    std::fflush(stdout);
    // 3. Port INI into the environment, before anything else reads it.
    const fs::path base = app_base_dir(argv0);
    app_read_port_ini(g_port_ini, base / "lumivar-port.ini");
    app_warn_unknown_keys(g_port_ini.path.string(), app_port_ini_unknown_keys(g_port_ini));
    app_apply_port_ini_env();
    std::printf("PS1_NATIVE_SETTINGS:1\n");
    std::fflush(stdout);
    // 4. Settings-information mode.
    if (app_has_arg(argc, argv, "--lumivar-settings-info")) {
        app_print_settings_info(stdout);
        return 0;
    }
    // 5. Line buffering and the entry lines.
    static char out_buf[512], err_buf[512];
    std::setvbuf(stdout, out_buf, _IOLBF, sizeof out_buf);
    std::setvbuf(stderr, err_buf, _IOLBF, sizeof err_buf);
    std::fprintf(stderr, "korvinale: main() entered\n");
    std::fprintf(stderr, "korvinale: execution=%s identity=%s\n", "ENHANCED", app_identity_digest());
    std::fflush(stderr);
    // 6. Mod plug-in audit mode.
    if (app_has_arg(argc, argv, "--audit-mod-plugins")) return app_run_mod_plugin_audit(argc, argv, stdout);
    // 7. Fault, signal and exit handlers (SIGHUP and SIGQUIT stand for console close and break);
    // a fatal halt in a windowed run is also shown in a message box.
    crash_handlers_install();
    crash_set_fatal_notice(app_show_fatal_notice);
    crash_set_fatal_idle(app_fatal_idle);
    // 8 and 9. Netplay defaults, then the command line.
    StartupOptions opts;
    netplay_config_defaults(&opts.netplay);
    netplay_config_from_env(&opts.netplay);
    if (app_parse_command_line(argc, argv, &opts) != 0) return 1;
    netplay_config_check_offline(&opts.netplay);
    // This runtime has no netplay engine: say so before the set-up lines of a session, which
    // would otherwise read as if a match were about to start.
    if (opts.netplay.enabled) {
        std::printf("korvinale: netplay asked for, but this build has no netplay: start-up prepares the session and "
                    "then refuses it\n");
        std::fflush(stdout);
    }
    // 10. PSX_HEADLESS can only turn headless mode on.
    if (app_headless_from_env()) g_app_headless = true;

    // 11 and 12. game.toml.
    StartupConfig cfg;
    const char* game_arg = opts.game_path ? opts.game_path : "game.toml";
    const std::string game_path = fs::path(game_arg).is_absolute() ? std::string(game_arg)
                                                                   : app_locate_config_file(game_arg, argv0).string();
    g_app_game_config_path = game_path;
    if (game_path.empty() && opts.game_path)
        std::fprintf(stderr, "korvinale: --game %s not found; running without a game configuration\n", opts.game_path);
    if (!game_path.empty()) {
        try {
            app_load_startup_config(game_path, &cfg);
        } catch (const std::exception& e) {
            return fail("korvinale: failed to load --game " + game_path + ": " + e.what());
        }
        if (!cfg.name.empty()) g_app_game_title = cfg.name;
        g_app_window_title = cfg.window_title;
    }
    exec_set_hle_scheduler_default(cfg.hle_scheduler);
    // 13. settings.toml over the game configuration.
    app_apply_startup_settings((base / "settings.toml").string(), &cfg, opts.bios_named, opts.disc_path != nullptr);
    // 14. The writable-state directory.
    std::string state_dir;
    if (resolve_state_dir(opts.memcard_dir, cfg, base, &state_dir) != 0) return 1;
    // 15. Persistent game options.
    app_arm_game_options(cfg, state_dir);
    // 16. Mods.
    std::string mods_error;
    if (!mods_load_at_startup((base / "mods").c_str(), cfg.id.c_str(), cfg.entry_pc, cfg.exe.c_str(),
                              &mods_error))
        std::fprintf(stderr, "korvinale: mods unavailable: %s\n", mods_error.c_str());
    // 17. Overlay set-up worker.
    if (cfg.overlay_cache) {
        cfg.overlay.program_path = argv0 ? argv0 : "";
        run_overlay_worker(cfg.overlay);
    }
    // 18. Disc image.
    const std::string disc = choose_disc(opts.disc_path, cfg, base.string(), argv0);
    if (cfg.loaded && disc.empty()) return fail("korvinale: no disc image selected; exiting.");
    // 19. Mod plan, after the widescreen values the mod policy passes on.
    hand_widescreen_to_policy(cfg, g_host_settings);
    if (app_resolve_mod_plan(disc, &cfg, &g_host_settings, cfg.turbo_audio_sink, opts.netplay.enabled) != 0) return 1;
    // 20. Command-line overrides that win over every file and every mod.
    if (opts.renderer != k_app_renderer_none) {
        g_host_settings.renderer = opts.renderer;
        g_host_settings.renderer_given = true;
    }
    if (opts.window_title) g_app_window_title = opts.window_title;
    if (opts.memcard_dir && resolve_state_dir(opts.memcard_dir, cfg, base, &state_dir, false) != 0) return 1;

    // 21. BIOS selection; a build without a BIOS backend is the setup host.
    std::string bios;
    if (bios_backend_count() == 0) {
        app_show_error(k_setup_title, k_setup_text);
    } else {
        BiosSelectRequest req;
        // The command line's BIOS wins; settings.toml's [bios] path counts only without one.
        req.path = opts.bios_named ? opts.bios_path
                   : !cfg.settings_bios_path.empty() ? cfg.settings_bios_path.c_str()
                                                    : nullptr;
        req.prefer_openbios = cfg.openbios;
        req.from_command_line = opts.bios_from_command_line;
        bios = app_select_bios(req, base.string(), argv0);
    }
    if (bios.empty()) return fail("korvinale: no BIOS selected; exiting.");
    // The BIOS's own console: the command line or settings.toml's [bios] console.
    uart_console_enable(opts.bios_console || cfg.bios_console);
    // 22. BIOS activation.
    std::printf("korvinale runtime: loading BIOS from %s%s\n", bios.c_str(), "");
    timing_init();
    app_reset_frame_state();
    host_frame_count = 0;
    cpu_current_function = 0;
    if (!app_verify_bios(bios)) return fail("korvinale: BIOS activate failed for " + bios);
    bus_init(bios.c_str());
    // With the BIOS settled: the image the drive opens (the mods may mount a private disc).
    const std::string mount = disc.empty() ? disc : app_disc_path_to_mount(disc);
    std::string expansion_exe;
    if (const char* exp = platform_env_get("KORVINALE_EXPANSION_EXE")) {
        std::string error;
        if (!app_place_expansion_exe(exp, &error))
            return fail("korvinale: KORVINALE_EXPANSION_EXE: " + error);
        expansion_exe = exp;
    }
    // 23. Renderer and video settings: a headless run always draws with the software backend.
    const int32_t renderer =
        app_choose_renderer(&g_host_settings, g_app_headless, g_app_hidden_gl_validation, opts.netplay.enabled);
    if (renderer < 0) return 1;
    int32_t fullscreen = app_port_ini_int(g_port_ini, k_port_ini_fullscreen_key, g_host_settings.fullscreen);
    fullscreen = fullscreen < 0 ? 0 : fullscreen > 2 ? 2 : fullscreen;
    g_host_settings.fullscreen = fullscreen;
    g_app_fullscreen_mode = fullscreen;
    gpu_power_on();
    app_settle_video(&g_host_settings, renderer, &cfg, opts.netplay.enabled);
    // 24. Emulated devices.
    if (init_devices(cfg, disc, mount, state_dir, opts.netplay.enabled) != 0) return 1;
    remember_given_paths(opts, disc, bios, base, argv0);
    arm_text_image_guard(cfg, expansion_exe, disc);
    if (cfg.stop_on_game_mismatch && app_translated_game_mismatch()[0]) {
        const std::string text = std::string("This build was translated from another program than ") +
                                 app_translated_game_mismatch() +
                                 ".\n\nChoose the disc of the game this build is for, or set game_mismatch = "
                                 "\"interpret\" in game.toml's [runtime] table to run this one interpreted.";
        app_show_error("Game Mismatch", text.c_str());
        return 1;
    }
    mod_disc_enable();
    // 25. Exit handlers and the watchdog.
    std::atexit(memcard_flush_at_exit);
    std::atexit(game_options_save);
    watchdog_start("psx-runtime");
    if (opts.debug_port >= 0) {
        // The debug server writes its files into a folder of its own in the writable-state folder.
        dbg_server_set_output_default((fs::path(state_dir) / "debug-out").c_str());
        dbg_server_start(opts.debug_port);
    }
    // 26. The game's boot point.
    if (cfg.entry_pc != 0) probe_set_boot_pc(cfg.entry_pc);
    // 27. Host bring-up: SDL, audio, the window and the presentation (headless: the audio pump
    // hooks only), then the controls.
    HostBringupConfig host;
    host.program_path = argv0;
    host.renderer = renderer;
    host.renderer_given = g_host_settings.renderer_given;
    host.fullscreen = g_app_fullscreen_mode;
    host.internal_scale = g_video_startup.effective_scale;
    host.window_width = g_host_settings.window_width;
    host.aspect_num = g_host_settings.aspect_num;
    host.aspect_den = g_host_settings.aspect_den;
    host.antialiasing = g_host_settings.antialiasing;
    host.vsync = g_host_settings.vsync;
    host.audio_rate = g_host_settings.frequency;
    host.audio_buffer_ms = g_host_settings.audio_buffer_ms;
    host.rgb24_trim = g_host_settings.depth24_trailing_margin;
    host.netplay = opts.netplay.enabled;
    if (app_host_bringup(host) != 0) return 1;
    bring_up_input(base, cfg);
    // 28. The host VBlank callback; under netplay a title that needs OpenGL's retained
    // texture banks cannot run without the OpenGL backend.
    if (opts.netplay.enabled && title_profile_needs_gl_textures() && !renderer_gl_active())
        return fail("korvinale: this title's netplay profile requires OpenGL retained texture banks; the backend is "
                    "unavailable");
    gpu_set_host_vblank_callback(host_vblank_callback);
    // 29. A netplay session (never starts in this runtime).
    if (opts.netplay.enabled &&
        app_start_netplay(&opts.netplay, disc, cfg.id, g_input_ports[0].kind != INPUT_KIND_NONE,
                          g_input_ports[1].kind != INPUT_KIND_NONE) != 0)
        return 1;
    // The rewind front takes its settings and the run's identity (no rewind engine here).
    rewind_configure_enabled(g_host_settings.rewind ? 1 : 0);
    rewind_configure_depth(g_host_settings.rewind_depth);
    rewind_configure_interval(g_host_settings.rewind_interval);
    rewind_configure_identity(bus_bios_wordsum(), cfg.entry_pc);
    // 30 and 31. The guest run and shutdown.
    GuestRunConfig run;
    run.hle_requested = cfg.bios_hle;
    run.keep_intro = cfg.keep_intro;
    run.fast_boot = cfg.fast_boot;
    run.entry_pc = cfg.entry_pc;
    run.disc_count = int32_t(cfg.discs.size());
    // The running disc of a game of several discs names its save states' files.
    const int disc_at = app_disc_list_index(cfg.discs, disc);
    run.disc_index = disc_at >= 0 ? disc_at : cfg.disc_number - 1;
    run.state_dir = state_dir;
    run.base_dir = base.string();
    run.frame_limit = opts.frame_limit;
    if (opts.screenshot_path) run.screenshot_path = opts.screenshot_path;
    return app_run_guest(run);
}
