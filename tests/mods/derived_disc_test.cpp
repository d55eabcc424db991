// Derived discs: a real VCDIFF made here with Debian's xdelta3 encoder and decoded through the
// runtime's decoder call into the cache; a fake decoder for failures and for arguments with
// spaces; argument quoting and the CUE sheet's source file.
#include <gtest/gtest.h>

#include "mods/mod_checks.h"
#include "mods/mods.h"
#include "mods/mods_state.h"
#include "platform/env.h"
#include "platform/process.h"
#include "tests/support/bounded_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace KorvinaleV4;

namespace {

// Gives a test a folder of its own, in which it lays out the mods tree, the stock disc, the patch
// and often a decoder script. The tests load the runtime from there, build a plan whose sizes and
// digests come from the bytes they wrote, and then inspect mods/cache under the same folder.
// Cleanup sits in the destructor because a failed ASSERT returns early from the test body.
struct Scratch {
    fs::path path;
    Scratch()
    {
        // The process id and the test name keep test processes running side by side out of each
        // other's folders.
        path = fs::temp_directory_path() / ("korv_derived_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run with the same process id may have left files here, and an old cache would
        // change the results.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch()
    {
        std::error_code ec;
        // The error_code overload is used because an exception thrown from a destructor would end
        // the process.
        fs::remove_all(path, ec);
        // The decoder setting belongs to the whole process, so a path into the deleted folder
        // would otherwise carry over to the next test.
        platform_env_set("KORVINALE_XDELTA3", nullptr);
    }
};

void write_bytes(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on file before a
    // caller hashes the file, runs it or hands it to another process. Existing content is
    // replaced.
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a content
// mismatch and not as an exception.
std::string read_bytes(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string sha(const std::string& bytes) { return mod_sha256_hex(bytes.data(), bytes.size()); }

// A stock image and the derived one: the same sectors with a few changed.
std::string stock_image()
{
    std::string s(2352 * 40, '\0');
    // The shift varies the pattern: i * 31 alone would repeat every 256 bytes. Byte 1 is 31, and
    // byte 128 is 0x80 ^ 1 = 0x81. With 2352 * 40 = 94080 bytes, a delta against this image
    // depends on reading the right offsets.
    for (size_t i = 0; i < s.size(); ++i) s[i] = char((i * 31) ^ (i >> 7));
    return s;
}

// The runtime loaded from t/mods with `disc` as the stock image.
void load_with_disc(const Scratch& t, const fs::path& disc)
{
    std::string error;
    ASSERT_TRUE(mods_load_at_startup((t.path / "mods").c_str(), "KORV-TEST", 0x80010000, "", &error)) << error;
    // Set straight on the shared state and not opened here, so a test may name a disc it writes
    // later, as the CUE sheet test does.
    mods_state().disc_path = disc;
}

// Builds a valid plan with one derived disc. The patch is read and hashed here, so it must already
// hold its final bytes, and a relative path must resolve from the current folder. Of `output`, the
// expected decoded content, just the size and digest enter the plan.
ModPlan plan_with(const fs::path& patch, const std::string& output)
{
    ModPlan plan;
    plan.valid = true;
    // The fingerprint names the cache file, here 64 letters d followed by ".bin". Plans that share
    // it share one cached disc.
    plan.fingerprint = std::string(64, 'd');
    ModPlanDerivedDisc d;
    d.kind = "vcdiff";
    d.patch_path = patch;
    d.patch_sha256 = sha(read_bytes(patch));
    d.output_size = output.size();
    d.output_sha256 = sha(output);
    // The package name turns up in the progress line and as the prefix of the checksum and size
    // errors.
    d.package = "remaster";
    plan.derived_discs.push_back(d);
    return plan;
}

// A fake decoder: records its arguments one a line, then writes `content` to the output (its
// last argument) and exits with `status`.
void fake_decoder(const fs::path& script, const fs::path& record, const std::string& content, int status)
{
    // The record path and `content` are pasted between single quotes, so neither may contain one.
    // `content` goes through '%s', which keeps percent signs literal. The single > truncates the
    // record, leaving the arguments of the latest run alone in it.
    write_bytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                            "'\nfor a in \"$@\"; do out=\"$a\"; done\nprintf '%s' '" + content +
                            "' > \"$out\"\nexit " + std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
}

}  // namespace

TEST(DerivedDisc, RealVcdiffIsDecodedCachedAndReused)
{
    std::string encoder;
    if (!platform_find_program("xdelta3", nullptr, &encoder)) GTEST_SKIP() << "xdelta3 is not installed";
    Scratch t;
    const std::string stock = stock_image();
    std::string derived = stock;
    // Offset 2352 * 16 + 40 = 37672 lies inside sector 16, so the change falls in the middle of
    // the image.
    derived.replace(2352 * 16 + 40, 8, "REMASTER");
    derived += std::string(2352, '\x5A');  // one sector longer
    write_bytes(t.path / "stock.bin", stock);
    write_bytes(t.path / "derived.bin", derived);
    const fs::path patch = t.path / "mods/installed/remaster/1.0.0/disc.vcdiff";
    // The encoder writes the patch but does not create the folders leading to it.
    fs::create_directories(patch.parent_path());
    // These strings own the characters that argv points to, so they have to outlive the run below.
    const std::string stock_path = (t.path / "stock.bin").string(), derived_path = (t.path / "derived.bin").string(),
                      patch_path = patch.string();
    const char* argv[] = {encoder.c_str(), "-e", "-f", "-s", stock_path.c_str(), derived_path.c_str(),
                          patch_path.c_str(), nullptr};
    PlatformSpawnRequest request;
    request.argv = argv;
    request.envp = platform_environment();
    PlatformExit exit;
    std::string output, error;
    ASSERT_EQ(test_run_capture(&request, &output, &exit, &error), 0) << error;
    // Both parts matter: a child ended by a signal has no exit code of its own to compare.
    ASSERT_TRUE(exit.exited && exit.code == 0) << output;

    // The stock image as a CUE sheet whose data file has a space in its name.
    write_bytes(t.path / "my disc.bin", stock);
    // The sheet names its data file relative to itself. The patch was made against the raw image,
    // so decoding gives the right bytes just when the source is "my disc.bin" and not the text of
    // the sheet.
    write_bytes(t.path / "game.cue", "FILE \"my disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    load_with_disc(t, t.path / "game.cue");
    platform_env_set("KORVINALE_XDELTA3", encoder.c_str());
    const ModPlan plan = plan_with(patch, derived);
    fs::path out;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_prepare_derived_disc(plan, &out)) << mods_state().last_error;
    const std::string printed = testing::internal::GetCapturedStdout();
    const fs::path cached = t.path / "mods/cache" / (std::string(64, 'd') + ".bin");
    EXPECT_EQ(out, cached);
    EXPECT_EQ(read_bytes(cached), derived);
    EXPECT_EQ(printed, "korvinale: building derived disc for remaster...\nkorvinale: cached derived disc " +
                           cached.string() + "\n");
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(t.path / "mods/cache")) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1u) << "no temporary file is left";

    // The second launch finds it and prints nothing; a cut-short cache is rebuilt.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_prepare_derived_disc(plan, &out));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // 100 bytes against the planned 41 * 2352 = 96432, so the cached file can be refused by its
    // size.
    fs::resize_file(cached, 100);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_prepare_derived_disc(plan, &out)) << mods_state().last_error;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("building derived disc"), std::string::npos);
    EXPECT_EQ(read_bytes(cached), derived);

    // Through media preparation the derived disc becomes the one to mount.
    ASSERT_TRUE(mod_plan_prepare_media(plan, false, false, &error)) << error;
    EXPECT_EQ(mods_derived_disc_path(), cached);
    EXPECT_STREQ(mods_private_disc()->path, cached.c_str());
}

TEST(DerivedDisc, FailuresLeaveNoCachedDisc)
{
    Scratch t;
    const std::string stock = stock_image();
    write_bytes(t.path / "stock.bin", stock);
    load_with_disc(t, t.path / "stock.bin");
    const fs::path patch = t.path / "pkg/disc.vcdiff";
    write_bytes(patch, "not really a patch");
    // Eight bytes, matched against each fake result. "derived" has seven and fails on size;
    // "DERIVED!" has eight and gets as far as the digest. The first case writes the right bytes
    // but exits with 2, which shows that the status counts even when the output is good.
    const std::string wanted = "derived!";
    const fs::path cached = t.path / "mods/cache" / (std::string(64, 'd') + ".bin");
    const fs::path folder = t.path / "decoder dir";
    const fs::path record = t.path / "args.txt";
    const struct {
        const char* name;
        std::string content;
        int status;
        std::string message;
    } cases[] = {
        {"exit status 2", wanted, 2, "trusted xdelta3 decoder failed with exit code 2"},
        {"short output", "derived", 0, "remaster: derived disc has the wrong output size"},
        {"other content", "DERIVED!", 0, "remaster: derived disc checksum failed"},
    };
    for (const auto& c : cases) {
        fake_decoder(folder / "fake xdelta3", record, c.content, c.status);
        platform_env_set("KORVINALE_XDELTA3", (folder / "fake xdelta3").c_str());
        // Starts non-empty so that the check below proves the call clears the path on failure.
        fs::path out = "x";
        testing::internal::CaptureStdout();
        EXPECT_FALSE(mod_prepare_derived_disc(plan_with(patch, wanted), &out)) << c.name;
        // The text is dropped, but the call is needed to end the capture before the next round
        // starts another.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(mods_state().last_error, c.message) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
        EXPECT_FALSE(fs::exists(cached)) << c.name;
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(t.path / "mods/cache")) entries += e.is_regular_file();
        EXPECT_EQ(entries, 0u) << c.name << ": the temporary output is removed";
    }
    // Each path reached the decoder as one argument.
    const std::string temp = (t.path / "mods/cache" / (std::string(64, 'd') + ".tmp." + std::to_string(::getpid()))).string();
    // The record is from the last case. The output path comes last, which is what the fake decoder
    // relies on to find it.
    EXPECT_EQ(read_bytes(record), "-f\n-n\n-d\n-s\n" + (t.path / "stock.bin").string() + "\n" + patch.string() + "\n" +
                                      temp + "\n");

    // A patch whose digest differs, and a missing decoder.
    ModPlan plan = plan_with(patch, wanted);
    // Changed after the plan was built, so the patch file stays as it was and just the expected
    // digest is wrong.
    plan.derived_discs[0].patch_sha256 = std::string(64, '0');
    fs::path out;
    EXPECT_FALSE(mod_prepare_derived_disc(plan, &out));
    EXPECT_EQ(mods_state().last_error, "remaster: derived-disc patch checksum failed");
    platform_env_set("KORVINALE_XDELTA3", (folder / "missing").c_str());
    EXPECT_FALSE(mod_prepare_derived_disc(plan_with(patch, wanted), &out));
    EXPECT_EQ(mods_state().last_error,
              "this mod needs the trusted xdelta3 decoder, but it is missing: " + (folder / "missing").string());

    // A failed derived disc fails media preparation and keeps the previous plan.
    ModPlan previous;
    previous.valid = true;
    previous.fingerprint = std::string(64, 'e');
    std::string error;
    // This plan has no derived disc, so it succeeds although the decoder setting still points at a
    // missing program. The same setting makes the next plan fail.
    ASSERT_TRUE(mod_plan_prepare_media(previous, false, false, &error)) << error;
    EXPECT_FALSE(mod_plan_prepare_media(plan_with(patch, wanted), false, false, &error));
    EXPECT_EQ(error, mods_state().last_error);
    EXPECT_EQ(mods_state().active_plan.fingerprint, std::string(64, 'e'));
    EXPECT_TRUE(mods_derived_disc_path().empty());
}

// The decoder runs with an environment of its own, takes a path that starts with '-' as a
// path, and a decoder that never finishes is stopped after the time limit with a message.
TEST(DerivedDisc, DecoderChildIsBoundedAndIsolated)
{
    Scratch t;
    const std::string stock = stock_image();
    write_bytes(t.path / "stock.bin", stock);
    load_with_disc(t, t.path / "stock.bin");
    const fs::path record = t.path / "env.txt";
    // Records its environment and arguments, writes the wanted output.
    write_bytes(t.path / "dec/env xdelta3", "#!/bin/sh\nenv > '" + record.string() +
                                                "'\nfor a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done >> '" +
                                                record.string() + "'\nfor a in \"$@\"; do out=\"$a\"; done\n"
                                                "printf 'derived!' > \"$out\"\n");
    ::chmod((t.path / "dec/env xdelta3").c_str(), 0755);
    platform_env_set("KORVINALE_XDELTA3", (t.path / "dec/env xdelta3").c_str());
    platform_env_set("KORV_SECRET_FOR_TEST", "leaked");
    const fs::path patch = "-p.vcdiff";  // relative, in the working folder
    const fs::path cwd = fs::current_path();
    // The plan helper reads the relative patch path, so the working folder has to change before it
    // is called.
    fs::current_path(t.path);
    write_bytes(t.path / patch, "patch bytes");
    fs::path out;
    testing::internal::CaptureStdout();
    // The result is stored and checked later, so that the working folder and the variable are
    // restored before any check can fail.
    const bool built = mod_prepare_derived_disc(plan_with(patch, "derived!"), &out);
    testing::internal::GetCapturedStdout();
    fs::current_path(cwd);
    platform_env_set("KORV_SECRET_FOR_TEST", nullptr);
    EXPECT_TRUE(built) << mods_state().last_error;
    const std::string seen = read_bytes(record);
    EXPECT_EQ(seen.find("KORV_SECRET_FOR_TEST"), std::string::npos) << seen;
    // The leading "./" keeps a decoder from reading "-p.vcdiff" as an option.
    EXPECT_NE(seen.find("arg ./-p.vcdiff\n"), std::string::npos) << seen;

    // A decoder that hangs: stopped after one second.
    write_bytes(t.path / "dec/slow xdelta3", "#!/bin/sh\nexec sleep 30\n");
    ::chmod((t.path / "dec/slow xdelta3").c_str(), 0755);
    platform_env_set("KORVINALE_XDELTA3", (t.path / "dec/slow xdelta3").c_str());
    platform_env_set("KORVINALE_XDELTA3_TIMEOUT", "1");
    // The working folder is back to the old one, so the patch now needs its full path.
    ModPlan plan = plan_with(t.path / patch, "derived!");
    // The first half left a good disc cached under the letter d. With that fingerprint it would be
    // reused and the slow decoder would not be started.
    plan.fingerprint = std::string(64, 'f');
    EXPECT_FALSE(mod_prepare_derived_disc(plan, &out));
    platform_env_set("KORVINALE_XDELTA3_TIMEOUT", nullptr);
    EXPECT_EQ(mods_state().last_error, "trusted xdelta3 decoder did not finish within 1 seconds and was stopped");
}

// A cached disc of the right name and size whose bytes are not the plan's (an earlier build,
// a damaged copy) is never mounted: it is rebuilt, and the rebuilt one is used.
TEST(DerivedDisc, CachedDiscWithOtherBytesIsRebuilt)
{
    Scratch t;
    write_bytes(t.path / "stock.bin", stock_image());
    load_with_disc(t, t.path / "stock.bin");
    const fs::path patch = t.path / "pkg/disc.vcdiff";
    write_bytes(patch, "not really a patch");
    const std::string wanted = "derived!";
    const fs::path cached = t.path / "mods/cache" / (std::string(64, 'd') + ".bin");
    fs::create_directories(cached.parent_path());
    write_bytes(cached, "DERIVED?");  // same size, other content
    const fs::path decoder = t.path / "xdelta3", record = t.path / "args.txt";
    fake_decoder(decoder, record, wanted, 0);
    platform_env_set("KORVINALE_XDELTA3", decoder.c_str());
    fs::path out;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_prepare_derived_disc(plan_with(patch, wanted), &out)) << mods_state().last_error;
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("korvinale: cached derived disc " + cached.string() +
                           " does not match the plan's checksum; rebuilding\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("building derived disc for remaster"), std::string::npos) << printed;
    EXPECT_EQ(out, cached);
    EXPECT_EQ(read_bytes(cached), wanted);
    // The good copy is then reused as it is.
    fs::remove(record);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_prepare_derived_disc(plan_with(patch, wanted), &out));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists(record)) << "the decoder ran again";
}

TEST(DerivedDisc, QuotingForTheWindowsParser)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\mods\\patch.vcdiff", "C:\\mods\\patch.vcdiff"},
        {"", ""},
        {"C:\\my mods\\", "\"C:\\my mods\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},
    };
    for (const auto& c : cases) EXPECT_EQ(mod_quote_command_arg(c.in), c.out) << c.in;
}

TEST(DerivedDisc, CueSheetSourceFile)
{
    Scratch t;
    // The disc path is set once while the sheet is rewritten between calls, so these checks also
    // need the sheet to be read afresh by each call.
    load_with_disc(t, t.path / "game.CUE");
    // Covers an upper-case extension, a lower-case keyword, leading spaces and a quoted name with
    // a space. Of the two file lines the first one wins.
    write_bytes(t.path / "game.CUE", "REM x\n  file \"Track 01.bin\" BINARY\nFILE other.bin BINARY\n");
    EXPECT_EQ(mod_disc_cue_source_file(), t.path / "Track 01.bin");
    write_bytes(t.path / "game.CUE", "\tFILE plain.bin BINARY\n");
    EXPECT_EQ(mod_disc_cue_source_file(), t.path / "plain.bin");
    write_bytes(t.path / "game.CUE", "TRACK 01 MODE2/2352\n");
    EXPECT_EQ(mod_disc_cue_source_file(), fs::path());
    EXPECT_EQ(mods_state().last_error, "disc CUE has no source file: " + (t.path / "game.CUE").string());
    // A path that is not a CUE sheet comes back as it is, even though no such file exists here.
    mods_state().disc_path = t.path / "single.iso";
    EXPECT_EQ(mod_disc_cue_source_file(), t.path / "single.iso");
}
