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
#include <thread>

#include "app/app.h"
#include "app/bios_select.h"
#include "app/cli.h"
#include "app/frame_hooks.h"
#include "app/guest_run.h"
#include "app/hooks.h"
#include "app/host_bringup.h"
#include "app/paths.h"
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
#include "core/vblank.h"
#include "debug/crash.h"
#include "debug/watchdog.h"
#include "debug/diag_rings.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "cdrom/cdrom.h"
#include "cdrom/disc_inspect.h"
#include "config/game_options.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "mods/mods.h"
#include "overlay/overlay.h"
#include "platform/env.h"
#include "platform/files.h"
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
int resolve_state_dir(const char* cli_dir, const StartupConfig& c, const fs::path& base, std::string* out)
{
    fs::path dir = cli_dir && *cli_dir ? fs::path(cli_dir) : !c.memcard_dir.empty() ? fs::path(c.memcard_dir) : base;
    if (!dir.is_absolute()) dir = base / dir;
    std::string error;
    if (platform_make_dirs(dir.c_str(), 0755, &error) != 0)
        return fail("korvinale: cannot create --memcard-dir " + dir.string() + ": " + error);
    *out = dir.string();
    return 0;
}

// Step 17: the overlay set-up worker on a thread of its own, joined here.
void run_overlay_worker()
{
    LaunchTimingScope scope;
    launch_timing_begin(&scope, k_launch_stage_overlay_join);
    std::string failure;
    std::thread worker([&failure] {
        try {
            overlay_worker_thread();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    worker.join();
    scope.record.ok = failure.empty() ? 1 : 0;
    launch_timing_commit(&scope);
    if (!failure.empty()) std::fprintf(stderr, "korvinale: overlay cache init failed: %s\n", failure.c_str());
}

// Step 18: the disc image. --disc wins over the game configuration's first disc.
std::string choose_disc(const char* cli_disc, const StartupConfig& c)
{
    if (cli_disc && *cli_disc) return cli_disc;
    if (!c.discs.empty()) return c.discs.front().string();
    return {};
}

// Step 24: the emulated devices in power-on state, the chosen disc in the drive, the video
// standard of its region, the memory cards, the guard reader and idle skip. 1 after the
// refusal when the drive cannot mount a chosen disc.
int init_devices(const StartupConfig& c, const std::string& disc, const std::string& state_dir)
{
    dma_reset();
    mdec_init();
    timers_reset();
    irq_reset();
    sio_reset();
    spu_reset();
    cdrom_init(disc.empty() ? nullptr : disc.c_str());
    if (!disc.empty() && !cdrom_is_disc_ready()) {
        const std::string text = "The disc image was found and verified, but the CD-ROM drive could not mount it, so "
                                 "the game would boot with an empty drive.\n\nSelected:\n" +
                                 disc +
                                 "\n\nIf this is a .cue, check that every FILE line it names exists next to it; "
                                 "selecting the .bin directly also works.";
        app_show_error("Disc Could Not Be Mounted", text.c_str());
        return 1;
    }
    bool pal = false;
    if (!disc.empty()) {
        const DiscInspection insp = disc_inspect(disc, c.id, 0, false, false, nullptr);
        pal = insp.region == "PAL";
        if (!insp.region.empty())
            std::printf("korvinale: disc region %s (serial %s)\n", insp.region.c_str(), insp.game_id.c_str());
    }
    gpu_set_pal(pal ? 1 : 0);
    app_update_pacing_for_standard();
    memcard_open(state_dir.c_str(), nullptr);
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
    // 7. Fault, signal and exit handlers (SIGHUP and SIGQUIT stand for console close and break).
    crash_handlers_install();
    // 8 and 9. Netplay defaults, then the command line.
    StartupOptions opts;
    netplay_config_defaults(&opts.netplay);
    netplay_config_from_env(&opts.netplay);
    if (app_parse_command_line(argc, argv, &opts) != 0) return 1;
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
    app_apply_startup_settings((base / "settings.toml").string(), &cfg);
    // 14. The writable-state directory.
    std::string state_dir;
    if (resolve_state_dir(opts.memcard_dir, cfg, base, &state_dir) != 0) return 1;
    // 15. Persistent game options.
    app_arm_game_options(cfg, state_dir);
    // 16. Mods.
    std::string mods_error;
    if (!mods_load_at_startup((base / "mods").c_str(), cfg.id.c_str(), cfg.entry_pc, g_app_game_title.c_str(),
                              &mods_error))
        std::fprintf(stderr, "korvinale: mods unavailable: %s\n", mods_error.c_str());
    // 17. Overlay set-up worker.
    if (cfg.overlay_cache) run_overlay_worker();
    // 18. Disc image.
    const std::string disc = choose_disc(opts.disc_path, cfg);
    if (cfg.loaded && disc.empty()) return fail("korvinale: no disc image selected; exiting.");
    // 19. Mod plan.
    std::string plan_error;
    if (!mods_resolve_startup_plan(disc.c_str(), &plan_error, 1))
        return fail("korvinale: cannot launch with selected mods: " + plan_error);
    // 20. Command-line overrides that win over every file.
    if (opts.window_title) g_app_window_title = opts.window_title;
    if (opts.memcard_dir && resolve_state_dir(opts.memcard_dir, cfg, base, &state_dir) != 0) return 1;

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
        bios = app_select_bios(req, base.string(), argv0);
    }
    if (bios.empty()) return fail("korvinale: no BIOS selected; exiting.");
    // 22. BIOS activation.
    std::printf("korvinale runtime: loading BIOS from %s%s\n", bios.c_str(), "");
    timing_init();
    app_reset_frame_state();
    host_frame_count = 0;
    cpu_current_function = 0;
    if (!app_verify_bios(bios)) return fail("korvinale: BIOS activate failed for " + bios);
    bus_init(bios.c_str());
    std::string expansion_exe;
    if (const char* exp = platform_env_get("KORVINALE_EXPANSION_EXE")) {
        std::string error;
        if (!app_place_expansion_exe(exp, &error))
            return fail("korvinale: KORVINALE_EXPANSION_EXE: " + error);
        expansion_exe = exp;
    }
    // 23. Renderer: a headless run always draws with the software backend.
    const int32_t renderer = g_app_headless                           ? int32_t(k_app_renderer_software)
                             : opts.renderer != k_app_renderer_none   ? opts.renderer
                             : cfg.settings_renderer >= 0             ? cfg.settings_renderer
                                                                      : int32_t(k_app_renderer_opengl);
    renderer_select(renderer);
    g_app_fullscreen_mode = app_port_ini_int(g_port_ini, "fullscreen", g_app_fullscreen_mode);
    if (g_app_fullscreen_mode < 0) g_app_fullscreen_mode = 0;
    if (g_app_fullscreen_mode > 2) g_app_fullscreen_mode = 2;
    gpu_power_on();
    // 24. Emulated devices.
    if (init_devices(cfg, disc, state_dir) != 0) return 1;
    arm_text_image_guard(cfg, expansion_exe, disc);
    // 25. Exit handlers and the watchdog.
    std::atexit(memcard_flush_all);
    std::atexit(game_options_save);
    watchdog_start("psx-runtime");
    // 26. The game's boot point.
    if (cfg.entry_pc != 0) probe_set_boot_pc(cfg.entry_pc);
    // 27. Host bring-up: SDL, audio, the window and the presentation (headless: the audio pump
    // hooks only).
    HostBringupConfig host;
    host.program_path = argv0;
    host.renderer = renderer;
    host.fullscreen = g_app_fullscreen_mode;
    if (app_host_bringup(host) != 0) return 1;
    // 28. The host VBlank callback.
    gpu_set_host_vblank_callback(host_vblank_callback);
    // 29. Netplay is not part of this runtime.
    if (opts.netplay.enabled) return fail("korvinale: netplay is not available in this runtime");
    // 30 and 31. The guest run and shutdown.
    GuestRunConfig run;
    run.hle_requested = cfg.bios_hle;
    run.keep_intro = cfg.keep_intro;
    run.fast_boot = cfg.fast_boot;
    run.entry_pc = cfg.entry_pc;
    run.disc_count = int32_t(cfg.discs.size());
    run.state_dir = state_dir;
    run.base_dir = base.string();
    return app_run_guest(run);
}
