// The korv_disc_writer program as the build runs it: a CUE/BIN with a CD-DA track and an ISO
// from files on disk, both read back through the disc reader; bad command lines and missing
// inputs end with a message and a failure status.
#include "cdrom_rig.h"

#include "cdrom/disc_image.h"
#include "platform/process.h"
#include "tests/support/bounded_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace cdrig;

namespace {

// Runs the built disc writer as a child process and judges it by its exit code, its output and the
// images it leaves behind. The tool is located relative to the test binary folder, so it must be
// built before these tests run. Input files are written first, then the tool runs, then DiscImage
// opens the result.
const std::string k_tool = std::string(KORV_TEST_BINARY_DIR) + "/../tools/disc_writer/korv_disc_writer";

struct ToolRun {
    int code = -1;
    std::string output;
};

// The argument pointers refer to strings in args and k_tool, which outlive the call, and the list
// must end with a null. The code stays -1 if the run fails or the program does not exit normally,
// so it cannot pass for the 0, 1 or 2 the tests expect.
ToolRun run(std::vector<std::string> args)
{
    std::vector<const char*> argv = {k_tool.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    PlatformSpawnRequest plan;
    plan.argv = argv.data();
    ToolRun r;
    PlatformExit e;
    std::string error;
    if (test_run_capture(&plan, &r.output, &e, &error) != 0) {
        r.output = error;
        return r;
    }
    r.code = e.exited ? e.code : -1;
    return r;
}

void write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST(DiscWriterProgram, WritesCueBinWithAudioAndIso)
{
    Temp t;
    // 3000 bytes need two 2048-byte sectors, so reading the file back crosses a sector boundary.
    std::vector<uint8_t> exe(3000);
    for (size_t i = 0; i < exe.size(); i++) exe[i] = uint8_t(i * 5);
    write(t.file("prog.exe"), exe);
    std::vector<uint8_t> pcm(2352 * 3, 0);
    // The marker is the first two bytes of the audio, so finding it at track_start(2) shows that
    // the track starts at the first PCM sector, past any pregap.
    pcm[0] = 0x34;
    pcm[1] = 0x12;
    write(t.file("track.pcm"), pcm);

    ToolRun r = run({"--volume", "CLI", "--boot", "PROG.EXE", "--audio", t.file("track.pcm"), "--out", t.file("d.cue"),
                 "PROG.EXE=" + t.file("prog.exe")});
    ASSERT_EQ(r.code, 0) << r.output;
    DiscImage img;
    ASSERT_TRUE(img.open(t.file("d.cue")));
    EXPECT_EQ(img.volume_id, "CLI");
    ASSERT_EQ(img.track_count(), 2);
    EXPECT_TRUE(img.track_is_audio(2));
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(img.read_file("PROG.EXE", buf.data(), buf.size()), exe.size());
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + long(exe.size())), exe);
    std::vector<uint8_t> raw(2352);
    ASSERT_TRUE(img.read_raw_sector(img.track_start(2), raw.data()));
    EXPECT_EQ(raw[0], 0x34);
    EXPECT_EQ(raw[1], 0x12);
    // No SYSTEM.CNF was passed in; the tool makes it from the --boot name.
    const uint64_t n = img.read_file("SYSTEM.CNF", buf.data(), buf.size());
    EXPECT_NE(std::string(buf.begin(), buf.begin() + long(n)).find("cdrom:\\PROG.EXE;1"), std::string::npos);

    r = run({"--iso", "--out", t.file("d.iso"), "PROG.EXE=" + t.file("prog.exe")});
    ASSERT_EQ(r.code, 0) << r.output;
    DiscImage iso;
    ASSERT_TRUE(iso.open(t.file("d.iso")));
    EXPECT_EQ(iso.file_size("PROG.EXE"), exe.size());
}

TEST(DiscWriterProgram, RefusesBadCommandLinesAndMissingInputs)
{
    Temp t;
    ToolRun r = run({});
    // Status 2 stands for a command line that is refused, status 1 for a valid one whose input
    // file cannot be read.
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.output.find("usage:"), std::string::npos);
    r = run({"--out", t.file("x.iso"), "--bogus"});
    EXPECT_EQ(r.code, 2);
    r = run({"--out", t.file("x.cue"), "A.BIN=" + t.file("missing.bin")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("cannot read"), std::string::npos);
    r = run({"--iso", "--audio", t.file("missing.pcm"), "--out", t.file("y.iso")});
    EXPECT_EQ(r.code, 1);
}

} // namespace
