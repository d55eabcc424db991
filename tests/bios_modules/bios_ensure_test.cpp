#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bios_test_support.h"
#include "core/bios_backend.h"
#include "core/bios_builder.h"
#include "core/bios_module.h"
#include "core/cache_check.h"
#include "platform/clock.h"
#include "tests/support/temp_env.h"

#include <unistd.h>

namespace {

struct ProgressCall {
    float fraction;
    std::string text;
};
std::vector<ProgressCall> g_progress;
void record_progress(void* user, float fraction, const char* text)
{
    *static_cast<int*>(user) += 1;
    g_progress.push_back({fraction, text});
}

class BiosEnsureTest : public ::testing::Test {
protected:
    BiosTempDir tmp;
    std::string base, image_path, cache_path, toolchain;
    char error[256];
    int progress_calls = 0;

    void SetUp() override
    {
        bios_backend_reset();
        bios_backend_register(bios_test_bundled_module());
        g_progress.clear();
        bios_set_progress_callback(record_progress, &progress_calls);
        std::memset(error, 0, sizeof error);
        base = tmp / "base";
        image_path = tmp / "scph1001.bin";
        bios_test_write(image_path, bios_test_image_with_crc(k_test_crc_scph1001, 0x80000));
        cache_path = base + "/cache/bios/linux-x64/bm2_0bea7895_f2/SCPH1001_37157331.so";
    }
    void TearDown() override
    {
        bios_set_progress_callback(nullptr, nullptr);
        bios_backend_reset();
    }
    // The module in the cache as its builder leaves it: the library and its manifest.
    void put_cached(const char* module_path)
    {
        put_cached_library(module_path);
        std::string line, why;
        ASSERT_TRUE(cache_stamp_line(cache_path.c_str(), k_bios_module_abi, &line, &why)) << why;
        bios_test_write(manifest_path(), "# korvinale bios module manifest\n" + line + "\n");
    }
    // The library alone.
    void put_cached_library(const char* module_path)
    {
        std::string folder = cache_path.substr(0, cache_path.rfind('/'));
        std::string bytes = bios_test_read(module_path);
        ASSERT_FALSE(bytes.empty());
        std::filesystem::create_directories(folder);
        bios_test_write(cache_path, bytes);
    }
    std::string manifest_path() const { return cache_path.substr(0, cache_path.size() - 3) + ".manifest"; }
    const BiosModule* ensure(int may_build)
    {
        testing::internal::CaptureStdout();
        const BiosModule* m = bios_backend_ensure(image_path.c_str(), base.c_str(), may_build, error, sizeof error);
        log = testing::internal::GetCapturedStdout();
        return m;
    }
    std::string log;
};

TEST_F(BiosEnsureTest, ForgedImageHasTheKnownCrc)
{
    uint32_t crc = 0, size = 0;
    ASSERT_EQ(bios_read_file(image_path.c_str(), &crc, &size), 1);
    EXPECT_EQ(crc, k_test_crc_scph1001);
    EXPECT_EQ(size, 0x80000u);
    EXPECT_STREQ(bios_image_model_name(crc, size), "SCPH-1001");
    EXPECT_EQ(bios_image_model_name(crc, 0x80001), nullptr);
    EXPECT_EQ(bios_image_model_name(0x12345678, 0x80000), nullptr);
}

TEST_F(BiosEnsureTest, SetupHostHasNoBundledBackend)
{
    bios_backend_reset();
    EXPECT_EQ(ensure(1), nullptr);
    EXPECT_STREQ(error, "no bundled backend (setup host)");
}

TEST_F(BiosEnsureTest, UnreadableOrUnknownImages)
{
    struct Case {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"", "cannot read the BIOS file"},
        {std::string(0x800001, 'x'), "cannot read the BIOS file"},
        {std::string(0x800000, 'x'), "no shipped profile matches this image (size/CRC)"},
        {bios_test_image_with_crc(0x12345678, 0x80000), "no shipped profile matches this image (size/CRC)"},
        // A known CRC at another size is no known image.
        {bios_test_image_with_crc(k_test_crc_scph1001, 0x40000), "no shipped profile matches this image (size/CRC)"},
    };
    for (const Case& c : cases) {
        bios_test_write(image_path, c.bytes);
        EXPECT_EQ(ensure(1), nullptr) << c.bytes.size();
        EXPECT_STREQ(error, c.message) << c.bytes.size();
    }
    image_path = tmp / "absent.bin";
    EXPECT_EQ(ensure(1), nullptr);
    EXPECT_STREQ(error, "cannot read the BIOS file");
    image_path = tmp.path;  // a folder
    EXPECT_EQ(ensure(1), nullptr);
    EXPECT_STREQ(error, "cannot read the BIOS file");
    EXPECT_FALSE(bios_test_exists(base));
}

TEST_F(BiosEnsureTest, RegisteredImageIsReturnedWithoutTouchingTheCache)
{
    static const psx_bios_image image = {0, 0, 0, 0, 0, 0x80000, k_test_crc_scph1001, 0, "", "REG", 0};
    static const BiosModule module = {&image, nullptr, nullptr, nullptr, 0, nullptr, 0};
    ASSERT_EQ(bios_backend_register(&module), 1);
    put_cached(KORV_TEST_BIOS_MODULE_WRONG_HASH);  // would be rejected and deleted if looked at
    EXPECT_EQ(ensure(1), &module);
    EXPECT_TRUE(bios_test_exists(cache_path));
    EXPECT_EQ(log, "");
}

TEST_F(BiosEnsureTest, CachedModuleIsLoaded)
{
    put_cached(KORV_TEST_BIOS_MODULE_GOOD);
    EXPECT_EQ(bios_module_cached_path(image_path.c_str(), base.c_str()), 1);
    const BiosModule* m = ensure(0);
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(m->image->crc32, k_test_crc_scph1001);
    EXPECT_EQ(bios_backend_find_image(k_test_crc_scph1001, 0x80000), m);
    EXPECT_TRUE(g_progress.empty());
}

// A library in the module cache runs no code (not even its constructor) unless the manifest
// its builder wrote vouches for these very bytes, built for this program's module ABI, and the
// file is this user's own, inside the cache.
TEST_F(BiosEnsureTest, ACachedLibraryIsCheckedBeforeAnyOfItsCodeRuns)
{
    EnvChanges env;
    const std::string mark = tmp / "loaded.txt";
    env.set("KORV_TEST_LOADED_MARK", mark.c_str());
    const std::string outside = tmp / "planted.so";
    bios_test_write(outside, bios_test_read(KORV_TEST_BIOS_MODULE_GOOD));
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* reason;
    } cases[] = {
        {"no manifest", [&] { put_cached_library(KORV_TEST_BIOS_MODULE_GOOD); }, "cannot open"},
        {"another library's digest",
         [&] {
             put_cached(KORV_TEST_BIOS_MODULE_OTHER_IMAGE);
             put_cached_library(KORV_TEST_BIOS_MODULE_GOOD);
         },
         "differs from its manifest's"},
        {"another ABI",
         [&] {
             put_cached(KORV_TEST_BIOS_MODULE_GOOD);
             std::string text = bios_test_read(manifest_path());
             text.replace(text.find("L 00020002"), 10, "L 00020001");
             bios_test_write(manifest_path(), text);
         },
         "built for ABI 0x20001"},
        {"a link to a file outside the cache",
         [&] {
             put_cached(KORV_TEST_BIOS_MODULE_GOOD);
             std::filesystem::remove(cache_path);
             std::filesystem::create_symlink(outside, cache_path);
         },
         "cannot open"},
        {"writable by others",
         [&] {
             put_cached(KORV_TEST_BIOS_MODULE_GOOD);
             std::filesystem::permissions(cache_path, std::filesystem::perms::others_write,
                                          std::filesystem::perm_options::add);
         },
         "may be written by other users"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(base);
        c.plant();
        EXPECT_EQ(ensure(0), nullptr) << c.name;
        EXPECT_STREQ(error, "not built yet") << c.name;
        EXPECT_NE(log.find("psx_bios_module: cached module " + cache_path + " rejected: refused before loading: "),
                  std::string::npos)
            << c.name << ": " << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << c.name << ": " << log;
        EXPECT_FALSE(bios_test_exists(mark)) << c.name << ": the library's constructor ran";
        EXPECT_FALSE(bios_test_exists(cache_path)) << c.name;
    }
    // The same library with its manifest loads, and its constructor then runs.
    std::filesystem::remove_all(base);
    put_cached(KORV_TEST_BIOS_MODULE_GOOD);
    ASSERT_NE(ensure(0), nullptr) << error << log;
    EXPECT_TRUE(bios_test_exists(mark));
}

TEST_F(BiosEnsureTest, NothingCachedAndNoBuildAllowed)
{
    EXPECT_EQ(bios_module_cached_path(image_path.c_str(), base.c_str()), 0);
    EXPECT_EQ(ensure(0), nullptr);
    EXPECT_STREQ(error, "not built yet");
}

TEST_F(BiosEnsureTest, NoToolchain)
{
    EXPECT_EQ(ensure(1), nullptr);
    EXPECT_STREQ(error, "no overlay toolchain beside the executable (or no compiler)");
}

TEST_F(BiosEnsureTest, CachedModuleOfAnotherImageIsDeletedRebuiltAndLoaded)
{
    put_cached(KORV_TEST_BIOS_MODULE_OTHER_IMAGE);
    toolchain = bios_test_make_toolchain(base, true);
    bios_test_builder_plan(toolchain, std::string("copy ") + KORV_TEST_BIOS_MODULE_GOOD);
    const BiosModule* m = ensure(1);
    ASSERT_NE(m, nullptr) << error << "\n" << log;
    EXPECT_EQ(m->image->crc32, k_test_crc_scph1001);
    EXPECT_NE(log.find("psx_bios_module: cached module " + cache_path +
                       " rejected: module built for another image (CRC 8D8CB7E4, 524288 bytes; wanted CRC 37157331, "
                       "524288 bytes) (rebuilding)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("psx_bios_module: building SCPH1001 backend from " + image_path +
                       " with gcc (one-time; this can take a while)"),
              std::string::npos)
        << log;
    // The builder's output (both streams) is echoed.
    EXPECT_NE(log.find("note: on the error stream\n"), std::string::npos) << log;
    EXPECT_NE(log.find("psx_bios_module: loaded " + cache_path + " (TESTMOD, CRC 37157331)"), std::string::npos);
    EXPECT_TRUE(bios_test_exists(cache_path));

    // Progress: the start, then one report per builder line (the opcode line is ignored).
    std::vector<float> fractions;
    for (const ProgressCall& p : g_progress) fractions.push_back(p.fraction);
    std::vector<float> expected = {0.02f, 0.05f, 0.15f, 0.30f, -1.0f, 0.90f, 1.0f, -1.0f};
    EXPECT_EQ(fractions, expected);
    ASSERT_EQ(g_progress.size(), expected.size());
    EXPECT_EQ(g_progress[0].text, "Starting the BIOS build…");
    EXPECT_EQ(g_progress[1].text, "dump: reading " + image_path);
    EXPECT_EQ(g_progress[3].text, "Compiling the BIOS backend (this is the long step)…");
    EXPECT_EQ(g_progress[4].text, "note: on the error stream");
    EXPECT_EQ(g_progress[7].text, "done");  // the last line had no line end
    EXPECT_EQ(progress_calls, int(expected.size()));
}

TEST_F(BiosEnsureTest, CachedBrokenModuleRebuiltForAnotherImageIsRejected)
{
    put_cached(KORV_TEST_BIOS_MODULE_WRONG_HASH);
    toolchain = bios_test_make_toolchain(base, true);
    bios_test_builder_plan(toolchain, std::string("copy ") + KORV_TEST_BIOS_MODULE_OTHER_IMAGE);
    EXPECT_EQ(ensure(1), nullptr);
    EXPECT_STREQ(error, "freshly built module rejected: module built for another image (CRC 8D8CB7E4, 524288 "
                        "bytes; wanted CRC 37157331, 524288 bytes)");
    EXPECT_NE(log.find("rejected: codegen hash 0bea7896 != host 0bea7895 (rebuilding)"), std::string::npos) << log;
    EXPECT_FALSE(bios_test_exists(cache_path));
    EXPECT_EQ(bios_backend_count(), 1);  // only the bundled one
}

TEST_F(BiosEnsureTest, BuilderFailures)
{
    toolchain = bios_test_make_toolchain(base, true);
    bios_test_builder_plan(toolchain, "exit 3");
    EXPECT_EQ(ensure(1), nullptr);
    EXPECT_STREQ(error, "bios_module_build.py exited 3 (see log above)");
    bios_test_builder_plan(toolchain, "nowrite");
    EXPECT_EQ(ensure(1), nullptr);
    EXPECT_STREQ(error, "builder reported success but wrote no module");
    // The cache folders were made for the builder.
    EXPECT_TRUE(std::filesystem::is_directory(cache_path.substr(0, cache_path.rfind('/'))));
}

// A builder that hangs is stopped at the time limit and the start-up is told why; one that asks
// a question reads end of input at once instead of our own standard input (here a pipe holding
// an answer, as a terminal would).
TEST_F(BiosEnsureTest, HungOrPromptingBuilderIsStoppedAndReported)
{
    toolchain = bios_test_make_toolchain(base, true);
    bios_test_builder_plan(toolchain, "hang");
    EnvChanges env;
    env.set("PSX_BIOS_BUILD_TIMEOUT_S", "2");
    const uint64_t start = platform_time_ms();
    EXPECT_EQ(ensure(1), nullptr);
    EXPECT_LT(platform_time_ms() - start, 30000u);
    EXPECT_STREQ(error, "the BIOS build was still running after 2 s and was stopped (a compiler that hangs or waits "
                        "for input?)");
    EXPECT_NE(log.find("psx_bios_module: the builder was still running after 2 s: stopped"), std::string::npos) << log;

    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    ASSERT_EQ(write(answer[1], "y\n", 2), 2);
    const int saved_stdin = dup(0);
    dup2(answer[0], 0);
    bios_test_builder_plan(toolchain, "prompt");
    EXPECT_EQ(ensure(1), nullptr);
    dup2(saved_stdin, 0);
    for (int fd : {saved_stdin, answer[0], answer[1]}) close(fd);
    EXPECT_STREQ(error, "bios_module_build.py exited 8 (see log above)");
    EXPECT_NE(log.find("no answer: standard input is closed"), std::string::npos) << log;
}

TEST_F(BiosEnsureTest, BuilderGetsAnArgumentVectorNotAShellLine)
{
    // Characters a shell would act on reach the builder unchanged.
    image_path = tmp / "my bios \"x\" $(touch pwned) ; `id`.bin";
    bios_test_write(image_path, bios_test_image_with_crc(k_test_crc_scph1001, 0x80000));
    toolchain = bios_test_make_toolchain(base, true);
    bios_test_builder_plan(toolchain, std::string("copy ") + KORV_TEST_BIOS_MODULE_GOOD);
    ASSERT_NE(ensure(1), nullptr) << error << log;
    std::vector<std::string> expected = {
        toolchain + "/bios_module_build.py",
        "--dump", image_path,
        "--toolchain", toolchain,
        "--stem", "SCPH1001",
        "--out", cache_path,
        "--flavor", "2",
        "--arch-abi", "linux-x64",
        "--compiler", "gcc",
        "--gcc", toolchain + "/gcc",
    };
    EXPECT_EQ(bios_test_builder_args(toolchain), expected);
    EXPECT_FALSE(bios_test_exists("pwned"));
    // The logged command line encloses every path in double quotes.
    std::string line = "psx_bios_module: \"" + toolchain + "/python/python3\" \"" + toolchain +
                       "/bios_module_build.py\" --dump \"" + image_path + "\" --toolchain \"" + toolchain +
                       "\" --stem SCPH1001 --out \"" + cache_path +
                       "\" --flavor 2 --arch-abi linux-x64 --compiler gcc --gcc \"" + toolchain + "/gcc\"\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

TEST_F(BiosEnsureTest, CachePathTooLong)
{
    base = tmp.path + "/" + std::string(1400, 'd');
    EXPECT_EQ(ensure(1), nullptr);
    EXPECT_STREQ(error, "cache path too long");
}

TEST(BiosCachePath, FormatAndBufferLimit)
{
    char out[256];
    ASSERT_EQ(bios_module_cache_path("/base", "SCPH5501", 0x8D8CB7E4, out, sizeof out), 1);
    EXPECT_STREQ(out, "/base/cache/bios/linux-x64/bm2_0bea7895_f2/SCPH5501_8D8CB7E4.so");
    EXPECT_EQ(bios_module_cache_path("/base", "SCPH5501", 0x8D8CB7E4, out, 20), 0);
}

} // namespace
