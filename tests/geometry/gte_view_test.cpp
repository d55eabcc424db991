// Projection settings: ratios, the fov_scale file reader, and the diagnostic entries.
#include <cstdio>
#include <fstream>
#include <string>

#include "geometry/gte_work.h"
#include "gte_rig.h"

namespace {

// The ratio kept is (4/3) / (w/h), reduced by the greatest common divisor: 16:9 gives 4*9 / (3*16)
// = 36/48 = 3/4, and 3:4 gives 16/9. For usable sizes the return value equals the reduced
// denominator. A size that is zero or negative leaves 1/1, but the return value tells the cases
// apart: 0 for a bad width, 1 for a zero height.
TEST_F(GteTest, AspectSquashReducesTheRatio) {
    struct Case {
        int32_t w, h;
        int32_t result;
        uint32_t num, den;
    } cases[] = {{16, 9, 4, 3, 4}, {4, 3, 1, 1, 1}, {0, 9, 0, 1, 1}, {16, 0, 1, 1, 1}, {-4, 3, 0, 1, 1},
                 {21, 9, 7, 4, 7}, {3, 4, 9, 16, 9}};
    for (const auto& c : cases) {
        // Without this, a rejected size that simply left the state alone would still read 1/1 and
        // pass.
        ws_set_aspect_squash(16, 9);  // a non-neutral ratio before each case
        EXPECT_EQ(ws_set_aspect_squash(c.w, c.h), c.result) << c.w << ":" << c.h;
        EXPECT_EQ(gte_projection_state()->squash_num, c.num) << c.w << ":" << c.h;
        EXPECT_EQ(gte_projection_state()->squash_den, c.den) << c.w << ":" << c.h;
    }
}

// The dome ratio runs the other way round from the squash: 3*w over 4*h, so 16:9 gives 48/36 and
// stays that way. Shapes no wider than 4:3 give 1/1, which is why 3:4 does not yield 9/16. The
// dome stays switched on even when its ratio is neutral.
TEST_F(GteTest, DomeRatioIsNotReduced) {
    struct Case {
        int32_t w, h;
        uint32_t num, den;
    } cases[] = {{16, 9, 48, 36}, {4, 3, 1, 1}, {3, 4, 1, 1}, {0, 9, 1, 1}};
    for (const auto& c : cases) {
        ws_set_dome_ratio(true, c.w, c.h);
        EXPECT_TRUE(gte_projection_state()->dome_on);
        EXPECT_EQ(gte_projection_state()->dome_num, c.num) << c.w << ":" << c.h;
        EXPECT_EQ(gte_projection_state()->dome_den, c.den) << c.w << ":" << c.h;
    }
    ws_set_far_threshold(1234);
    EXPECT_EQ(ws_far_threshold(), 1234u);
}

struct FovFileCase {
    // Goes into both the file name and the test name, so it must be unique in the table and made
    // of characters that GoogleTest accepts in a test name.
    const char* name;
    // Null means that no file exists at the path when the reader runs.
    const char* text;
    double expected;
    const char* message;  // part of the message on standard error, or null for silence
};

class GteFovFile : public ::testing::TestWithParam<FovFileCase> {};

TEST_P(GteFovFile, ReadsOrRejects) {
    const FovFileCase& c = GetParam();
    const std::string path = std::string(KORV_TEST_BINARY_DIR) + "/fov_" + c.name + ".toml";
    if (c.text) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the reader opens the file.
        std::ofstream(path) << c.text;
    } else {
        // A file left by an earlier run would turn the missing-file case into an ordinary read.
        std::remove(path.c_str());
    }
    ::testing::internal::CaptureStderr();
    const double got = gte_read_fov_scale(path.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Exact comparison works because 1.0, 1.25 and 8.0 have exact binary representations.
    EXPECT_EQ(got, c.expected);
    if (c.message) {
        // Position 0 means that nothing was printed ahead of the message.
        EXPECT_EQ(err.find("korvinale: [video] fov_scale ignored ("), 0u) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(err.find("); using 1.0 (faithful)\n"), std::string::npos) << err;
    } else {
        EXPECT_EQ(err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GteFovFile,
    ::testing::Values(FovFileCase{"zero", "[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
                      FovFileCase{"big", "[video]\nfov_scale = 8.5\n", 1.0, "must be > 0 and <= 8"},
                      FovFileCase{"text", "[video]\nfov_scale = \"wide\"\n", 1.0, "must be a number"},
                      FovFileCase{"nan", "[video]\nfov_scale = nan\n", 1.0, "must be > 0 and <= 8"},
                      FovFileCase{"eight", "[video]\nfov_scale = 8\n", 8.0, nullptr},
                      FovFileCase{"float", "[video]\nfov_scale = 1.25\n", 1.25, nullptr},
                      FovFileCase{"novideo", "[audio]\nvolume = 3\n", 1.0, nullptr},
                      FovFileCase{"nokey", "[video]\nwidth = 3\n", 1.0, nullptr},
                      FovFileCase{"broken", "[video\nfov_scale = 2\n", 1.0, "fov_scale"},
                      // Bytes that are not UTF-8 never reach the TOML library.
                      FovFileCase{"latin1", "# caf\xE9\n[video]\nfov_scale = 2\n", 1.0, "not valid UTF-8: byte 5"},
                      FovFileCase{"missing", nullptr, 1.0, "fov_scale"}),
    [](const ::testing::TestParamInfo<FovFileCase>& info) { return std::string(info.param.name); });

TEST(GteDiagnostics, ReportNothing) {
    EXPECT_EQ(gte_exec_count(), 0u);
    // Filled with non-zero characters so that the terminator written by the call can be seen.
    char text[8] = "xxxxxxx";
    EXPECT_EQ(gte_trace_stub(text, sizeof text), 0u);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(gte_trace_stub(nullptr, 0), 0u);
}

// The return value is the address with bits 2 to 14 cleared. It equals 0x800F0000 only for
// word-aligned addresses from 0x800F0000 to 0x800F7FFC; 0x800F0012 would leave 0x800F0002. The
// steps build on one another: the rejected addresses must leave the earlier 0x800F0010 readable,
// and that general hint is still set when the tagged ones take precedence.
TEST(GteHints, KeepOnlyAddressesOfTheHintWindow) {
    EXPECT_EQ(gte_hint_set(0x800F0010), 0x800F0000u);
    EXPECT_EQ(gte_hint_get(), 0x800F0010u);
    EXPECT_EQ(gte_hint_set(0x80100010), 0x80100010u & ~0x7FFCu) << "outside: not stored";
    EXPECT_EQ(gte_hint_get(), 0x800F0010u);
    gte_hint_set(0x800F0012);  // not word aligned
    EXPECT_EQ(gte_hint_get(), 0x800F0010u);
    // Tags hold four characters with the first one in the lowest byte.
    const uint32_t glow = 'G' | ('L' << 8) | ('O' << 16) | (static_cast<uint32_t>('W') << 24);
    const uint32_t code = 'C' | ('O' << 8) | ('D' << 16) | (static_cast<uint32_t>('E') << 24);
    gte_hint_set_tagged(0x800F0100, glow);
    EXPECT_EQ(gte_hint_get(), 0x800F0100u) << "a tagged slot comes before the general one";
    gte_hint_set_tagged(0x800F0200, code);
    EXPECT_EQ(gte_hint_get(), 0x800F0200u) << "CODE comes first";
    // 0x800F7FFC is the last word of the window, so this checks the upper end.
    EXPECT_EQ(gte_hint2_set(0x800F7FFC), 0x800F0000u);
    EXPECT_EQ(gte_hint2_get(), 0x800F7FFCu);
}

}  // namespace
