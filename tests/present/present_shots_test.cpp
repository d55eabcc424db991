// Present screenshots: the settings' parsers, the burst file names, single shots and bursts
// served from a fake window picture and published as PNG files, and the VR mirror switch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "present/present.h"
#include "present/present_shots.h"
#include "tests/support/temp_env.h"

namespace {

// A window picture whose pixel (x, y) (y counted from the top) is (x, y, seed) and whose rows
// come bottom first when asked so, as OpenGL reads them.
struct FakeWindow {
    // Written as the blue byte of each pixel, so a decoded file tells which window it was read
    // from. It is cast to uint8_t, so seeds 256 apart would look alike.
    int seed = 0;
    // The tests give present_shot_step the same value as this flag. If the two disagreed, the
    // published picture would come out upside down.
    bool bottom_up = false;
    bool fail = false;
    // Counted before the failure check, so a refused read shows up too. Tests compare it to prove
    // that a step left the window alone.
    int reads = 0;
};

// Matches the reader callback that present_shot_step takes. The user pointer must be a FakeWindow,
// and dst must have room for w * h * 3 bytes, since rows are packed with no padding.
bool read_fake(void* user, uint8_t* dst, int w, int h)
{
    FakeWindow* f = static_cast<FakeWindow*>(user);
    ++f->reads;
    if (f->fail) return false;
    for (int y = 0; y < h; ++y) {
        // With h = 30 and bottom_up set, the first row written carries 29 in its green byte and
        // the last carries 0. The green byte thus names the row's true place in the window,
        // whatever the order of delivery.
        const int top_y = f->bottom_up ? h - 1 - y : y;
        for (int x = 0; x < w; ++x) {
            uint8_t* p = dst + (size_t(y) * w + x) * 3;
            p[0] = uint8_t(x);
            p[1] = uint8_t(top_y);
            p[2] = uint8_t(f->seed);
        }
    }
    return true;
}

// The PNG at path as top-first RGB, its size in w and h; empty when it cannot be read.
std::vector<uint8_t> load(const std::string& path, int* w, int* h)
{
    int n = 0;
    uint8_t* px = stbi_load(path.c_str(), w, h, &n, 3);
    if (!px) return {};
    // The pixels are copied out so that the decoder's buffer can be freed here, and a caller that
    // stops at a failed assertion leaks nothing. Three channels were requested, so the size holds
    // whatever channel count the file itself has.
    std::vector<uint8_t> out(px, px + size_t(*w) * size_t(*h) * 3);
    stbi_image_free(px);
    return out;
}

// Whether a decoded picture is the fake window's of that seed.
bool is_fake(const std::vector<uint8_t>& rgb, int w, int h, int seed)
{
    // The size is compared first because the loops below index by w and h and would otherwise run
    // past the end of a shorter buffer.
    if (rgb.size() != size_t(w) * h * 3) return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            if (p[0] != uint8_t(x) || p[1] != uint8_t(y) || p[2] != uint8_t(seed)) return false;
        }
    return true;
}

// Screenshot requests and settings live in process-wide state, so the fixture clears them around
// each test and gives it a folder of its own. A test picks its settings, stages a path with
// host_present_shot_request, then drives present_shot_step once per pretended present.
class PresentShots : public ::testing::Test {
protected:
    void SetUp() override
    {
        present_shots_reset();
        char drain[512];
        // Taking a request removes it, so this discards one left behind by an earlier test. The
        // result is ignored because an empty mailbox is just as good.
        host_present_shot_take(drain, sizeof drain);
    }
    void TearDown() override
    {
        present_shots_reset();
        env_.restore();
    }
    // Settings in effect from the next step on.
    void settings(const char* burst, const char* generated)
    {
        env_.set("PSX_PRESENT_SHOT_BURST", burst);
        env_.set("PSX_PRESENT_SHOT_GENERATED", generated);
        // The reset has to follow both changes, since it is what makes the new values count.
        // Without it a test could run with the settings of the step before.
        present_shots_reset();
    }
    EnvChanges env_;
    TempFolder dir_;
};

} // namespace

// Capacity 0 selects single shots, and unset, empty, negative and non-numeric text all lead there.
// Larger numbers stop at 240, and text after the digits is ignored, so "12frames" gives 12.
TEST(PresentShotSettings, BurstCapacityIsClampedAndTextIsSingleShot)
{
    const struct {
        const char* text;
        int capacity;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"-5", 0}, {"abc", 0}, {"3", 3}, {"240", 240}, {"500", 240},
                 {"12frames", 12}};
    for (const auto& c : cases) EXPECT_EQ(present_shot_burst_parse(c.text), c.capacity) << (c.text ? c.text : "unset");
}

// A leading 0 switches it off whatever follows, which is why "0x1" is off although it reads as the
// number 1.
TEST(PresentShotSettings, GeneratedOnlySwitch)
{
    EXPECT_FALSE(present_shot_generated_parse(nullptr));
    EXPECT_FALSE(present_shot_generated_parse(""));
    EXPECT_FALSE(present_shot_generated_parse("0"));
    EXPECT_FALSE(present_shot_generated_parse("0x1"));
    EXPECT_TRUE(present_shot_generated_parse("1"));
    EXPECT_TRUE(present_shot_generated_parse("yes"));
}

// Mode 0 needs only a leading 0, while modes 2 and 3 need an exact, case-sensitive word. Near
// misses such as "22", "ri", "BOTH" and " 2" fall back to mode 1, the same as unset.
TEST(PresentShotSettings, MirrorModeTable)
{
    const struct {
        const char* text;
        int mode;
    } cases[] = {{nullptr, 1}, {"", 1},     {"0", 0},     {"0x", 0},  {"both", 2}, {"sbs", 2},
                 {"2", 2},     {"22", 1},   {"right", 3}, {"r", 3},   {"3", 3},    {"ri", 1},
                 {"left", 1},  {"BOTH", 1}, {" 2", 1},    {"rightx", 1}};
    for (const auto& c : cases) EXPECT_EQ(present_vr_mirror_parse(c.text), c.mode) << (c.text ? c.text : "unset");
}

TEST(PresentShotSettings, MirrorIsNeverReadyWithoutAVrSession)
{
    EnvChanges env;
    for (const char* v : {"both", "right", "0", ""}) {
        env.set("PSX_VR_DESKTOP_MIRROR", v);
        present_shots_reset();
        EXPECT_EQ(present_vr_mirror_mode(), present_vr_mirror_parse(v));
        EXPECT_FALSE(present_vr_mirror_ready()) << v;
    }
    // This test does not use the fixture, so it cleans up by itself. Restoring comes before the
    // reset so that later readers start from the original environment.
    env.restore();
    present_shots_reset();
}

TEST(PresentShotSettings, BurstNames)
{
    char name[600];
    // The result counts characters without the terminator: 4 for the base, 3 for "_00", 2 for
    // "_r", 6 for "_f1234" and 4 for ".png" make 19.
    EXPECT_EQ(present_shot_burst_name(name, sizeof name, "shot", 0, 'r', 1234), 19);
    EXPECT_STREQ(name, "shot_00_r_f1234.png");
    present_shot_burst_name(name, sizeof name, "/tmp/a/b", 17, 'g', 18446744073709551615ull);
    EXPECT_STREQ(name, "/tmp/a/b_17_g_f18446744073709551615.png");
    // A name longer than the buffer is cut, never overrun.
    char small[8];
    // The fill leaves no zero byte in the buffer, so the terminator found below must have been
    // written by the call.
    std::memset(small, 'x', sizeof small);
    // Eight bytes hold at most seven characters, so a result above 7 tells the caller that the
    // name was cut.
    EXPECT_GT(present_shot_burst_name(small, sizeof small, "longbase", 1, 'r', 5), 7);
    EXPECT_STREQ(small, "longbas");
}

// The request only stages a path; the next step reads the window, writes the file and advances the
// sequence number. Running both row orders against the same expected picture shows that
// bottom-first rows are turned over before they are published.
TEST_F(PresentShots, SingleShotWritesTheWindowTopRowFirst)
{
    settings(nullptr, nullptr);
    for (const bool bottom_up : {false, true}) {
        SCOPED_TRACE(bottom_up);
        const std::string path = dir_.file(bottom_up ? "gl.png" : "sdl.png");
        ASSERT_EQ(host_present_shot_request(path.c_str()), 1);
        const uint32_t seq = host_present_shot_seq();
        FakeWindow win{7, bottom_up};
        present_shot_step(40, 30, bottom_up, read_fake, &win, 0);
        EXPECT_EQ(host_present_shot_seq(), seq + 1);
        EXPECT_EQ(host_present_shot_result(), 1);
        int w = 0, h = 0;
        const std::vector<uint8_t> rgb = load(path, &w, &h);
        EXPECT_EQ(w, 40);
        EXPECT_EQ(h, 30);
        EXPECT_TRUE(is_fake(rgb, w, h, 7));
        // Nothing staged: the next present writes nothing and reads nothing.
        present_shot_step(40, 30, bottom_up, read_fake, &win, 0);
        EXPECT_EQ(host_present_shot_seq(), seq + 1);
        EXPECT_EQ(win.reads, 1);
    }
    EXPECT_TRUE(no_publish_temporaries(dir_.path));
}

// A failure still advances the sequence number, so code waiting for it to change is released and
// then learns the outcome from the result. The cases cover an empty width, a negative height, a
// failing reader and a folder that does not exist.
TEST_F(PresentShots, SingleShotFailuresAreReported)
{
    settings("0", nullptr);
    const struct {
        int w, h;
        bool fail;
        const char* path;
    } cases[] = {{0, 30, false, "a.png"}, {40, -1, false, "b.png"}, {40, 30, true, "c.png"},
                 {40, 30, false, "missing/folder/d.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(host_present_shot_request(dir_.file(c.path).c_str()), 1);
        const uint32_t seq = host_present_shot_seq();
        FakeWindow win{1, false, c.fail};
        present_shot_step(c.w, c.h, false, read_fake, &win, 0);
        EXPECT_EQ(host_present_shot_seq(), seq + 1);
        EXPECT_EQ(host_present_shot_result(), 0);
        EXPECT_FALSE(dir_.exists(c.path));
    }
    EXPECT_TRUE(no_publish_temporaries(dir_.path));
}

TEST_F(PresentShots, GeneratedOnlyWaitsForAGeneratedFrame)
{
    settings(nullptr, "1");
    const std::string path = dir_.file("gen.png");
    ASSERT_EQ(host_present_shot_request(path.c_str()), 1);
    const uint32_t seq = host_present_shot_seq();
    // Different seeds show which frame ended up in the file: the final check accepts seed 2, the
    // generated one.
    FakeWindow real{1}, generated{2};
    present_shot_step(8, 8, false, read_fake, &real, 0);
    EXPECT_EQ(host_present_shot_seq(), seq) << "a real frame does not serve the request";
    present_shot_set_generated(true);
    present_shot_step(8, 8, false, read_fake, &generated, 0);
    present_shot_set_generated(false);
    EXPECT_EQ(host_present_shot_seq(), seq + 1);
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = load(path, &w, &h);
    EXPECT_TRUE(is_fake(rgb, w, h, 2));
}

TEST_F(PresentShots, BurstWritesConsecutiveFramesAtItsEnd)
{
    // With capacity 3 the requested path is a base name, to which each frame's index, kind and
    // frame number are added.
    settings("3", "1");  // generated-only does not hold a burst back
    const std::string base = dir_.file("shot");
    ASSERT_EQ(host_present_shot_request(base.c_str()), 1);
    const uint32_t seq = host_present_shot_seq();
    const bool generated[3] = {false, true, false};
    for (int i = 0; i < 3; ++i) {
        // Each frame gets its own seed, and the middle one arrives bottom row first, so a mix-up
        // of frames or of their row order would show in the decoded files.
        FakeWindow win{10 + i, i == 1};
        present_shot_set_generated(generated[i]);
        present_shot_step(16, 12, i == 1, read_fake, &win, uint64_t(1234 + i));
        if (i < 2) {
            EXPECT_EQ(present_shot_burst_count(), i + 1);
            EXPECT_EQ(host_present_shot_seq(), seq) << "files are written at the burst's end";
            EXPECT_FALSE(dir_.exists("shot_00_r_f1234.png"));
        }
    }
    present_shot_set_generated(false);
    EXPECT_EQ(present_shot_burst_count(), 0);
    // The whole burst counts as one request, so the sequence number moves by one and not by three.
    EXPECT_EQ(host_present_shot_seq(), seq + 1);
    EXPECT_EQ(host_present_shot_result(), 1);
    const char* names[3] = {"shot_00_r_f1234.png", "shot_01_g_f1235.png", "shot_02_r_f1236.png"};
    for (int i = 0; i < 3; ++i) {
        int w = 0, h = 0;
        const std::vector<uint8_t> rgb = load(dir_.file(names[i]), &w, &h);
        EXPECT_EQ(w, 16) << names[i];
        EXPECT_TRUE(is_fake(rgb, w, h, 10 + i)) << names[i];
    }
    EXPECT_TRUE(no_publish_temporaries(dir_.path));
}

TEST_F(PresentShots, ResizedWindowEndsTheBurstEarly)
{
    settings("3", nullptr);
    const std::string base = dir_.file("shot");
    ASSERT_EQ(host_present_shot_request(base.c_str()), 1);
    const uint32_t seq = host_present_shot_seq();
    FakeWindow win{3};
    present_shot_step(16, 12, false, read_fake, &win, 0);
    present_shot_step(16, 12, false, read_fake, &win, 0);
    EXPECT_EQ(host_present_shot_seq(), seq);
    // The width changes from 16 to 20 on the third step. That ends the burst, and the two frames
    // already held are still published.
    present_shot_step(20, 12, false, read_fake, &win, 0);
    EXPECT_EQ(host_present_shot_seq(), seq + 1);
    EXPECT_EQ(host_present_shot_result(), 0) << "a burst cut short reports failure";
    EXPECT_TRUE(dir_.exists("shot_00_r_f0.png"));
    EXPECT_TRUE(dir_.exists("shot_01_r_f0.png"));
    EXPECT_FALSE(dir_.exists("shot_02_r_f0.png"));
    EXPECT_EQ(win.reads, 2) << "the resized frame is not read";
    // A new request starts a fresh burst.
    ASSERT_EQ(host_present_shot_request(dir_.file("next").c_str()), 1);
    // The burst takes its size from its own first frame, so 20 x 12 is accepted here although it
    // ended the previous one.
    present_shot_step(20, 12, false, read_fake, &win, 0);
    EXPECT_EQ(present_shot_burst_count(), 1);
}

TEST_F(PresentShots, BurstOfOneAndUnreadableFirstFrame)
{
    settings("1", nullptr);
    ASSERT_EQ(host_present_shot_request(dir_.file("one").c_str()), 1);
    uint32_t seq = host_present_shot_seq();
    FakeWindow win{4};
    // A capacity of 1 starts and finishes within a single step, yet the file still gets a burst
    // name and not the plain path.
    present_shot_step(8, 8, false, read_fake, &win, 9);
    EXPECT_EQ(host_present_shot_seq(), seq + 1);
    EXPECT_EQ(host_present_shot_result(), 1);
    EXPECT_TRUE(dir_.exists("one_00_r_f9.png"));

    ASSERT_EQ(host_present_shot_request(dir_.file("bad").c_str()), 1);
    seq = host_present_shot_seq();
    FakeWindow broken{4, false, true};
    // With no frame captured there is nothing to publish, so the request ends at once as a failure
    // and the burst count stays at 0 instead of waiting for a readable frame.
    present_shot_step(8, 8, false, read_fake, &broken, 0);
    EXPECT_EQ(host_present_shot_seq(), seq + 1);
    EXPECT_EQ(host_present_shot_result(), 0);
    EXPECT_EQ(present_shot_burst_count(), 0);
}
