// Whole runs of the guest program ovl.exe, which copies its overlay into RAM and calls it:
// interpreted (no shard), natively from the shard korv_recompiler built from the overlay, and
// in diff mode, where each native call is first compared with the interpreter. The native run
// must leave exactly what the interpreted run leaves and take the native path; the diff-mode
// run must find no divergence in the real shard and find the deliberately wrong one.
#include "overlay_fixture.h"


#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/cache_check.h"
#include "core/gen_tables.h"
#include "overlay/capture.h"
#include "overlay/capture_internal.h"
#include "overlay/overlay.h"
#include "overlay/overlay_internal.h"
#include "platform/files.h"
#include "tests/e2e/e2e_machine.h"
#include "tests/guest/guest.h"

extern const GenCodeTree e2eovl_tree;
extern const BiosModule e2eovl_bios_module;

namespace overlay_test {
namespace {

constexpr uint64_t k_cycle_budget = 400000000;
const E2eProgram k_program = {"ovl.exe", &e2eovl_tree, &e2eovl_bios_module};

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

struct OvlRun {
    E2eRunStats stats;
    E2eOutcome outcome;
    uint64_t native = 0, fallback = 0, calls = 0, shadow = 0, divergences = 0;
    uint32_t blacklists = 0, first_divergence = 0;
    std::string shadow_json;
};

enum class Mode { interpreted, native, native_off, diff };

class OvlProgramTest : public OverlayTest {
protected:
    void TearDown() override
    {
        e2e_shutdown();
        OverlayTest::TearDown();
    }
    // Puts the library and its manifest into the cache under the name the translator gave.
    void install_shard(const char* library, const std::string& src, const std::string& manifest)
    {
        install(library, shard_dir(), trimmed(file_text(src + "/shard.name")), manifest);
    }
    OvlRun run(Mode mode)
    {
        OvlRun r;
        overlay_runtime_reset();
        std::string error;
        EXPECT_TRUE(e2e_boot(k_program, guest_read_file(guest_image_path("ovl.exe")), &error)) << error;
        if (mode == Mode::native_off) env.set("PSX_OVERLAY_NATIVE_OFF", "1");
        if (mode == Mode::diff) env.set("PSX_OVERLAY_DIFF", "1");
        if (mode != Mode::interpreted) init_runtime();
        r.stats = e2e_run(k_cycle_budget);
        r.outcome = e2e_outcome();
        overlay_loader_counters(nullptr, nullptr, nullptr, nullptr, nullptr, &r.native, &r.fallback, nullptr, nullptr,
                                nullptr, nullptr);
        overlay_native_call_counters(&r.calls, nullptr);
        overlay_shadow_counters(&r.shadow, &r.divergences, &r.first_divergence);
        overlay_validation_counters(nullptr, &r.blacklists, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        static char json[65536];
        overlay_shadow_json(json, sizeof json);
        r.shadow_json = json;
        env.set("PSX_OVERLAY_NATIVE_OFF", nullptr);
        env.set("PSX_OVERLAY_DIFF", nullptr);
        e2e_shutdown();
        return r;
    }
    void expect_same_outcome(const OvlRun& a, const OvlRun& b, const char* what)
    {
        EXPECT_EQ(a.outcome.tty, b.outcome.tty) << what;
        ASSERT_EQ(a.outcome.results.size(), b.outcome.results.size()) << what;
        for (size_t i = 0; i < a.outcome.results.size(); ++i)
            EXPECT_EQ(a.outcome.results[i], b.outcome.results[i]) << what << ": result slot " << i;
        EXPECT_EQ(a.outcome.kernel_state, b.outcome.kernel_state) << what;
    }
    // The manifest of the wrong shard: its own records and pair id, with the CRCs of the real
    // overlay's code, so that it validates against the guest bytes and its wrong code runs.
    std::string wrong_manifest()
    {
        const std::string real = file_text(std::string(KORV_OVL_SHARD_SRC) + "/shard.ranges");
        std::string wrong = file_text(std::string(KORV_OVL_SHARD_WRONG_SRC) + "/shard.ranges");
        std::istringstream lines(real);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.compare(0, 2, "F ") != 0) continue;
            const size_t at = wrong.find(line.substr(0, 11));
            EXPECT_NE(at, std::string::npos) << line;
            if (at != std::string::npos) wrong.replace(at, line.size(), line);
        }
        return wrong;
    }
};

TEST_F(OvlProgramTest, TheProgramRunsInterpreted)
{
    const OvlRun r = run(Mode::interpreted);
    ASSERT_TRUE(r.stats.finished) << r.stats.halt_text << "\nTTY:\n" << r.outcome.tty;
    EXPECT_EQ(r.outcome.results[0], uint32_t(GUEST_RESULT_MAGIC));
    EXPECT_EQ(r.outcome.results[6], 0x1234u);
    EXPECT_EQ(r.outcome.results[7], 0x5678u);  // the patched word ran
    EXPECT_EQ(r.outcome.results[8], 0x1234u);
    EXPECT_EQ(r.outcome.results[10], 80u);     // two callbacks per round
    EXPECT_NE(r.outcome.tty.find("ovl: done"), std::string::npos);
    EXPECT_EQ(r.calls, 0u);
}

// The shard built by our translator runs the overlay natively and leaves exactly what the
// interpreter leaves, cycle for cycle.
TEST_F(OvlProgramTest, NativeRunEqualsTheInterpretedRun)
{
    install_shard(KORV_OVL_SHARD, KORV_OVL_SHARD_SRC, file_text(std::string(KORV_OVL_SHARD_SRC) + "/shard.ranges"));
    const OvlRun interp = run(Mode::interpreted);
    const OvlRun native = run(Mode::native);
    ASSERT_TRUE(native.stats.finished) << native.stats.halt_text << "\nTTY:\n" << native.outcome.tty;
    expect_same_outcome(interp, native, "native");
    EXPECT_EQ(native.stats.cycles, interp.stats.cycles);
    // Every round calls four overlay functions; callbacks return into ovl_apply (a covering
    // lookup) twice a round.
    EXPECT_GE(native.native, 40u * 6u) << overlay_last_message();
    EXPECT_LT(native.stats.interpreted, interp.stats.interpreted);
    EXPECT_EQ(native.blacklists, 1u);  // ovl_selfpatch wrote into its own code while running
    // The native run interpreted the patched constant: the stale candidate never ran.
    EXPECT_EQ(native.outcome.results[7], 0x5678u);
}

TEST_F(OvlProgramTest, NativeOffRunsEverythingInterpreted)
{
    install_shard(KORV_OVL_SHARD, KORV_OVL_SHARD_SRC, file_text(std::string(KORV_OVL_SHARD_SRC) + "/shard.ranges"));
    const OvlRun interp = run(Mode::interpreted);
    const OvlRun off = run(Mode::native_off);
    ASSERT_TRUE(off.stats.finished);
    expect_same_outcome(interp, off, "native off");
    EXPECT_EQ(off.native, 0u);
    EXPECT_EQ(off.calls, 0u);
}

// Diff mode checks the first 32 calls of each candidate against the interpreter: the shard of
// our translator never diverges.
TEST_F(OvlProgramTest, ShadowComparisonAgreesWithTheRealShard)
{
    install_shard(KORV_OVL_SHARD, KORV_OVL_SHARD_SRC, file_text(std::string(KORV_OVL_SHARD_SRC) + "/shard.ranges"));
    const OvlRun interp = run(Mode::interpreted);
    const OvlRun diff = run(Mode::diff);
    ASSERT_TRUE(diff.stats.finished) << diff.stats.halt_text;
    expect_same_outcome(interp, diff, "diff mode");
    EXPECT_GE(diff.shadow, 40u) << diff.shadow_json;
    EXPECT_EQ(diff.divergences, 0u) << diff.shadow_json;
}

// The deliberately wrong shard returns another constant from ovl_constant: the comparison
// finds it (a GPR divergence in v0), the guest keeps the interpreter's result, and the
// candidate never runs natively again.
TEST_F(OvlProgramTest, ShadowComparisonFindsTheWrongShard)
{
    install_shard(KORV_OVL_SHARD_WRONG, KORV_OVL_SHARD_SRC, wrong_manifest());
    const OvlRun interp = run(Mode::interpreted);
    const OvlRun diff = run(Mode::diff);
    ASSERT_TRUE(diff.stats.finished) << diff.stats.halt_text;
    expect_same_outcome(interp, diff, "wrong shard in diff mode");
    EXPECT_EQ(diff.divergences, 1u) << diff.shadow_json;
    EXPECT_NE(diff.first_divergence, 0u);
    EXPECT_NE(diff.shadow_json.find("\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"0x00004321\",\"reg_interp\":"
                                    "\"0x00001234\""),
              std::string::npos)
        << diff.shadow_json;
    // Without diff mode the same wrong shard would have changed the program's result.
    const OvlRun native = run(Mode::native);
    EXPECT_EQ(native.outcome.results[6], 0x4321u);
}

// The whole loop as the runtime drives it: a run with an empty cache interprets the overlay
// while capture gathers its evidence; the snapshot goes to the project's compile script,
// which translates the captured bytes with korv_recompiler and compiles them with the system
// compiler in a child process; the published shard is installed, and the next run of the
// program takes the native path with the interpreter's exact result.
TEST_F(OvlProgramTest, CapturedOverlayIsCompiledInTheBackgroundAndThenRunsNatively)
{
    const OvlRun interp = run(Mode::interpreted);
    overlay_capture_reset();
    overlay_autocompile_reset();
    const std::string store = folder->file("captures/overlay_captures.json");
    ASSERT_EQ(overlay_capture_set_store_path(store.c_str()), 1);
    overlay_capture_set_enabled(1);
    overlay_capture_history_init(0, nullptr, k_game_id);
    capture_arm();

    // The first run: nothing in the cache, the overlay runs in the interpreter and is captured
    // half-way, while its rounds run (the program's later writes into its own code take the
    // evidence of that page back, as any code change does).
    overlay_runtime_reset();
    std::string error;
    ASSERT_TRUE(e2e_boot(k_program, guest_read_file(guest_image_path("ovl.exe")), &error)) << error;
    init_runtime();
    const E2eRunStats first = e2e_run(interp.stats.cycles / 2);
    ASSERT_FALSE(first.finished);
    ASSERT_NE(overlay_capture_flush_shutdown(), 0u);

    // The compile run, from its argument vector as the runtime builds it.
    const std::vector<std::string> argv = {KORV_PYTHON, KORV_COMPILE_SCRIPT, "--captures", store, "--recompiler",
                                           KORV_RECOMPILER, "--runtime-include", KORV_SOURCE_ROOT, "--out-dir", root};
    // The command's text for messages and checks: paths in double quotes, options bare.
    std::string text;
    for (const std::string& a : argv) {
        if (!text.empty()) text += ' ';
        text += a.compare(0, 2, "--") == 0 ? a : "\"" + a + "\"";
    }
    overlay_autocompile_set_paths(root.c_str(), store.c_str());
    overlay_autocompile_configure_args(argv, text.c_str(), folder->path.c_str());
    ASSERT_EQ(overlay_autocompile_configured(), 1);
    const int64_t before = overlay_registered_count();
    ASSERT_EQ(overlay_autocompile_run(), 1);
    char status[16384] = "";
    for (int i = 0; i < 12000; ++i) {
        overlay_autocompile_step();
        overlay_autocompile_status_json(status, sizeof status);
        if (std::strstr(status, "\"state\":\"idle\"")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    e2e_shutdown();
    ASSERT_NE(std::strstr(status, "\"state\":\"idle\""), nullptr) << status;
    EXPECT_NE(std::strstr(status, "\"fails\":0,"), nullptr) << status;
    EXPECT_NE(std::strstr(status, "\"shard_ok\":1,"), nullptr) << status;
    EXPECT_GT(overlay_registered_count(), before) << status;
    // The shard and its manifest are in the cache, named after the captured bytes.
    int libraries = 0, manifests = 0;
    for (const auto& e : std::filesystem::directory_iterator(shard_dir())) {
        libraries += e.path().extension() == ".so";
        manifests += e.path().extension() == ".ranges";
    }
    EXPECT_EQ(libraries, 1);
    EXPECT_EQ(manifests, 1);
    // The publisher stamped the manifest with the library's digest; a shard of an earlier
    // publisher (no stamp) is built and stamped again by the next compile run.
    std::string library, manifest;
    for (const auto& e : std::filesystem::directory_iterator(shard_dir())) {
        if (e.path().extension() == ".so") library = e.path().string();
        if (e.path().extension() == ".ranges") manifest = e.path().string();
    }
    std::string stamp, why;
    ASSERT_TRUE(cache_stamp_line(library.c_str(), k_overlay_abi_tag, &stamp, &why)) << why;
    std::string unstamped = file_text(manifest);
    const size_t at = unstamped.find(stamp + "\n");
    ASSERT_NE(at, std::string::npos) << unstamped;
    unstamped.erase(at, stamp.size() + 1);
    ASSERT_EQ(platform_publish_file(manifest.c_str(), unstamped.data(), unstamped.size(), nullptr), 0);
    ASSERT_EQ(overlay_autocompile_run(), 1);
    for (int i = 0; i < 12000; ++i) {
        overlay_autocompile_step();
        overlay_autocompile_status_json(status, sizeof status);
        if (std::strstr(status, "\"state\":\"idle\"")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(file_text(manifest).find(stamp + "\n"), std::string::npos) << status;

    // The second run finds the shard in the cache and runs the overlay natively.
    const OvlRun native = run(Mode::native);
    ASSERT_TRUE(native.stats.finished) << native.stats.halt_text;
    expect_same_outcome(interp, native, "compiled");
    EXPECT_GE(native.native, 40u * 6u) << overlay_last_message();
    overlay_autocompile_reset();
    overlay_capture_reset();
}

}  // namespace
}  // namespace overlay_test
