// The native overlay runtime in a run of the test build, as a user runs it: game.toml turns the
// overlay cache on, the shard that korv_recompiler built from ovl.exe's overlay sits in the
// cache beside the program under the configuration's directory, and the program's overlay
// runs natively (the exit report counts the native dispatches) with the same result as the
// interpreted run that PSX_OVERLAY_NATIVE_OFF asks for.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "child_process.h"
#include "config/fingerprint.h"
#include "config/game_config.h"
#include "core/cache_check.h"
#include "overlay/overlay_abi.h"

#if defined(KORV_APP_TESTBUILD_OVL) && defined(KORV_APP_OVL_SHARD)

namespace {

const std::string k_guest_dir = KORV_APP_GUEST_DIR;

struct OverlayRun {
    ChildRun child;
    std::string report;  // psx_last_run_report.json
};

OverlayRun run_ovl(const std::vector<std::string>& env)
{
    ScratchDir dir;
    EXPECT_TRUE(copy_file(KORV_APP_TESTBUILD_OVL, dir.file("korvinale"), true));
    std::filesystem::create_directories(dir.file("bios"));
    EXPECT_TRUE(copy_file(k_guest_dir + "/testbios.rom", dir.file("bios/openbios.bin")));
    EXPECT_TRUE(write_text(dir.file("game.toml"), "[game]\nname = \"Overlay\"\nid = \"KORV-OVL\"\nexe = \"" + k_guest_dir +
                                                      "/ovl.exe\"\n[recompiler]\nseeds = \"s.txt\"\n"
                                                      "[runtime]\noverlay_cache = true\n"));
    // The shard goes where the runtime looks: the configuration fingerprint names the folder.
    GameConfig cfg = cfg_load_game_config(dir.file("game.toml"));
    char leaf[64];
    std::snprintf(leaf, sizeof leaf, "cg18_0bea7895_gc%08x_f2", cfg_fingerprint(cfg));
    game_config_destroy(cfg);
    const std::string cache = dir.file("cache/KORV-OVL/gcc/linux-x64/") + leaf;
    std::filesystem::create_directories(cache);
    std::string name = read_text(std::string(KORV_APP_OVL_SHARD_SRC) + "/shard.name");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    EXPECT_TRUE(copy_file(KORV_APP_OVL_SHARD, cache + "/" + name));
    // The manifest as the compile command publishes it: the translator's with the library's
    // stamp added.
    std::string stamp, why;
    EXPECT_TRUE(cache_stamp_line((cache + "/" + name).c_str(), k_overlay_abi_tag, &stamp, &why)) << why;
    EXPECT_TRUE(write_text(cache + "/" + name.substr(0, name.size() - 3) + ".ranges",
                           read_text(std::string(KORV_APP_OVL_SHARD_SRC) + "/shard.ranges") + stamp + "\n"));

    ChildCommand c;
    c.program = dir.file("korvinale");
    c.args = {"--headless", "--disc", k_guest_dir + "/alu_disc.cue"};
    c.cwd = dir.path;
    c.env = {"KORVINALE_EXPANSION_EXE=" + k_guest_dir + "/ovl.exe", "DISPLAY=", "WAYLAND_DISPLAY=",
             "SDL_VIDEODRIVER=korvinale-no-video", "PSX_OVERLAY_NATIVE_OFF=", "PSX_OVERLAY_DIFF="};
    c.env.insert(c.env.end(), env.begin(), env.end());
    OverlayRun r;
    r.child = run_child(c);
    r.report = read_text(dir.file("psx_last_run_report.json"));
    return r;
}

// A number of the report's "overlay_loader" object.
long report_number(const std::string& report, const char* key)
{
    const size_t at = report.find("\"overlay_loader\": {");
    if (at == std::string::npos) return -1;
    const std::string loader = report.substr(at, report.find('}', at) - at);
    std::smatch m;
    if (!std::regex_search(loader, m, std::regex(std::string("\"") + key + "\": ([0-9]+)"))) return -1;
    return std::stol(m[1]);
}

std::string ovl_line(const std::string& err)
{
    std::smatch m;
    return std::regex_search(err, m, std::regex("tty: ovl: sum [^\n]*")) ? m.str() : "";
}

}  // namespace

TEST(OverlayRun, ShardInTheCacheRunsTheOverlayNatively)
{
    const OverlayRun native = run_ovl({});
    ASSERT_EQ(native.child.status, 0) << native.child.err;
    const OverlayRun off = run_ovl({"PSX_OVERLAY_NATIVE_OFF=1"});
    ASSERT_EQ(off.child.status, 0) << off.child.err;
    const std::string line = ovl_line(native.child.err);
    ASSERT_FALSE(line.empty()) << native.child.err;
    EXPECT_EQ(line, ovl_line(off.child.err));
    EXPECT_NE(native.child.err.find("tty: ovl: done"), std::string::npos);
    // The overlay loader was active in both runs; only the first ran the shard.
    EXPECT_EQ(report_number(native.report, "active"), 1) << native.report;
    EXPECT_EQ(report_number(off.report, "active"), 1) << off.report;
    EXPECT_GE(report_number(native.report, "loads"), 1) << native.report;
    EXPECT_GE(report_number(native.report, "disp_native"), 240) << native.report;
    EXPECT_EQ(report_number(off.report, "disp_native"), 0) << off.report;
}

#endif
