// The census of hook tables: the drawing test build started as a user starts it (a game.toml,
// a disc, a window) reads, a few frames in, every table of function pointers that start-up
// installs or fills (tests/app/testbuild/hook_census.h), and every slot it finds empty must be
// on the short list below, with the reason nothing fills it in this configuration. An entry
// that no run finds empty any more fails as well, so the list stays true. A new table joins
// the census with one line in hook_census.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"

#ifdef KORV_APP_TESTBUILD_GPU

namespace {

const std::string k_guest_dir = KORV_APP_GUEST_DIR;

// The slots that stay empty, and why.
const std::map<std::string, std::string> k_may_stay_empty = {
    {"HostPumpHooks.exit_process",
     "null is the C library's exit, which runs the exit handlers that flush memory cards and options; tests "
     "put a catcher here"},
    {"HostPumpHooks.info_box", "null is the dialogs' own information box"},
    {"HostPumpHooks.open_dialog", "null is the settings pages themselves; tests put a recorder here"},
    {"MenuLoopHooks.ticks_ms", "null is the platform's clock; tests put a clock of their own here"},
    {"MenuLoopHooks.sleep_ms", "null is the platform's sleep; tests put a clock of their own here"},
    {"MenuLoopHooks.present", "null presents the held picture with the overlays, as the program wants"},
    {"MenuLoopHooks.wait_hook", "null is the host wait hook itself"},
    {"FramegenGlHooks.release_targets",
     "frame generation runs on the render thread only, which installs these when it starts"},
    {"FramegenGlHooks.release_reprojection",
     "frame generation runs on the render thread only, which installs these when it starts"},
    {"FramegenGlHooks.reset_recording",
     "frame generation runs on the render thread only, which installs these when it starts"},
    {"RendererBackend(software).set_dither", "the reference rasteriser draws without dithering"},
    {"RendererBackend(software).set_vertex_depth", "the reference rasteriser keeps no depth"},
    {"RendererBackend(software).texture_dump_event",
     "the software backend draws where the texture-pack hooks run, so the dispatch calls them directly"},
    {"RendererBackend(software).hd_upload", "the software backend keeps no upload bracket"},
    {"RendererBackend(opengl).texture_dump_event",
     "the OpenGL back table draws on the thread that runs the texture-pack hooks; only the render thread's "
     "front table carries the events over"},
    {"RendererBackend(opengl).hd_upload", "only the render thread's front table records the upload bracket"},
    {"RendererBackend(in use).texture_dump_event",
     "without the render thread the backend in use is a back table (see its entries)"},
    {"RendererBackend(in use).hd_upload", "without the render thread the backend in use is a back table"},
    {"OverlayServices.reserved7", "a reserved slot of the native-code interface"},
    {"OverlayServices.ws_record_object_site", "widescreen site service that the translator of this build never emits"},
    {"OverlayServices.ws_branch_outcome", "widescreen site service that the translator of this build never emits"},
    {"OverlayServices.ws_widen_angle", "widescreen site service that the translator of this build never emits"},
    {"OverlayServices.ws_condition_and", "widescreen site service that the translator of this build never emits"},
    {"OverlayServices.ws_branch_keep_outcome",
     "widescreen site service that the translator of this build never emits"},
    {"OverlayServices.ws_scale_by_margin", "widescreen site service that the translator of this build never emits"},
    {"OverlayServices.gte_sign_site", "GTE sign-site service that the translator of this build never emits"},
    {"RendererBackend(in use).set_dither", "with the software renderer the backend in use is the software table"},
    {"RendererBackend(in use).set_vertex_depth",
     "with the software renderer the backend in use is the software table"},
    {"InputHostCallbacks.user", "the host's sampling stages take no user pointer"},
    {"PassPlanSource", "render passes draw with the OpenGL renderer only, which installs the source when it starts"},
    {"RenderPassBackend",
     "render passes draw with the OpenGL renderer only, which installs the backend when it starts"},
};

struct Census {
    std::set<std::string> tables;  // every table the census read
    std::set<std::string> empty;   // "<table>.<slot>", or "<table>" when none is installed
};

// One windowed run of the drawing program (hidden window on an X server of its own) with a
// game.toml and a disc, as a user's run has them.
Census run_census(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* log)
{
    ScratchDir dir;
    EXPECT_TRUE(copy_file(KORV_APP_TESTBUILD_GPU, dir.file("korvinale"), true));
    std::filesystem::create_directories(dir.file("bios"));
    EXPECT_TRUE(copy_file(k_guest_dir + "/testbios.rom", dir.file("bios/openbios.bin")));
    EXPECT_TRUE(write_text(dir.file("game.toml"), "[game]\nname = \"Census\"\nid = \"KORV-CENSUS\"\nexe = \"" +
                                                      k_guest_dir + "/gpu.exe\"\n[recompiler]\nseeds = \"s.txt\"\n"));
    ChildCommand c;
    c.program = "/usr/bin/env";
    c.args = {"xvfb-run", "-a", "-s", "-screen 0 1280x720x24", dir.file("korvinale"), "--hidden-window", "--disc",
              k_guest_dir + "/alu_disc.cue"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.cwd = dir.path;
    c.env = {"KORVINALE_EXPANSION_EXE=" + k_guest_dir + "/gpu.exe",
             "KORVINALE_TEST_STOP=frames:6",
             "KORVINALE_TEST_CENSUS=" + dir.file("census.txt"),
             "SDL_AUDIODRIVER=dummy",
             "SDL_VIDEODRIVER=",
             "PSX_HEADLESS=",
             "MESA_GL_VERSION_OVERRIDE=3.3",
             "MESA_GLSL_VERSION_OVERRIDE=330"};
    c.env.insert(c.env.end(), env.begin(), env.end());
    const ChildRun r = run_child(c);
    *log = r.out + r.err;
    EXPECT_EQ(r.status, 0) << *log;
    Census census;
    for (const std::string& line : lines_of(read_text(dir.file("census.txt")))) {
        if (line.rfind("table ", 0) == 0) census.tables.insert(line.substr(6, line.find(' ', 6) - 6));
        if (line.rfind("empty ", 0) == 0) census.empty.insert(line.substr(6));
    }
    return census;
}

TEST(HookCensus, EveryTableStartUpFillsIsFullBarTheListedSlots)
{
    if (!on_path("xvfb-run")) GTEST_SKIP() << "needs xvfb-run";
    const struct {
        const char* name;
        std::vector<std::string> args, env;
    } runs[] = {
        {"software renderer", {"--renderer", "software"}, {}},
        {"OpenGL renderer", {"--renderer", "opengl"}, {}},
        {"OpenGL renderer on its render thread", {"--renderer", "opengl"}, {"PSX_RENDER_THREAD=1"}},
    };
    std::set<std::string> seen_empty;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        std::string log;
        const Census census = run_census(run.args, run.env, &log);
        // Every table of the census was read: the run reached the frame the census is taken at.
        ASSERT_GE(census.tables.size(), 20u) << log;
        for (const std::string& slot : census.empty) {
            seen_empty.insert(slot);
            EXPECT_TRUE(k_may_stay_empty.count(slot))
                << slot << " is empty after start-up and nothing on the list says why";
        }
    }
    for (const auto& entry : k_may_stay_empty)
        EXPECT_TRUE(seen_empty.count(entry.first)) << entry.first << " is listed as empty but every run fills it";
}

}  // namespace

#endif
