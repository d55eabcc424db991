// Presentation state without a window: the present ring, the screenshot mailbox, the 60 FPS
// smoothing, the frame blend and the present buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "present/present.h"

// Records are addressed by a running index, and the total is the index the next record will get.
// The ring keeps the last 4096, so 5000 writes wrap it: total - 4096 is the oldest still readable
// and total - 4097 has been overwritten.
TEST(PresentRing, GetsRecordsWhileTheyAreInTheRing)
{
    // Other tests in the process may have recorded presents already, so the expected total is
    // counted from here.
    const uint64_t start = host_present_ring_total();
    for (int i = 0; i < 5000; ++i) host_present_record(3, 320 + i % 3, 240, 320);
    const uint64_t total = host_present_ring_total();
    ASSERT_EQ(total, start + 5000);
    PresentRecord r;
    EXPECT_EQ(host_present_ring_get(total, &r), 0);
    EXPECT_EQ(host_present_ring_get(total - 4097, &r), 0);
    ASSERT_EQ(host_present_ring_get(total - 4096, &r), 1);
    ASSERT_EQ(host_present_ring_get(total - 1, &r), 1);
    EXPECT_EQ(r.mode, 3);
    // The last pass has i = 4999, and 4999 % 3 is 1, so the newest record must show a width of
    // 321.
    EXPECT_EQ(r.display_w, 320 + (4999 % 3));
    EXPECT_EQ(r.display_h, 240);
    EXPECT_EQ(host_present_ring_get(total - 1, nullptr), 0);
}

// The mailbox has a single slot: a second request replaces the first, and taking it empties the
// slot. Null and empty paths are refused and stage nothing.
TEST(PresentShot, MailboxKeepsTheLastRequest)
{
    EXPECT_EQ(host_present_shot_request(""), 0);
    EXPECT_EQ(host_present_shot_request(nullptr), 0);
    char buf[512];
    EXPECT_EQ(host_present_shot_take(buf, sizeof buf), 0);
    EXPECT_EQ(host_present_shot_request("/tmp/first.png"), 1);
    EXPECT_EQ(host_present_shot_request("/tmp/second.png"), 1);
    ASSERT_EQ(host_present_shot_take(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/tmp/second.png");
    EXPECT_EQ(host_present_shot_take(buf, sizeof buf), 0);
    // Long paths are cut at 511 bytes, and again to the taker's buffer.
    const std::string long_path(700, 'a');
    EXPECT_EQ(host_present_shot_request(long_path.c_str()), 1);
    char small[10];
    ASSERT_EQ(host_present_shot_take(small, sizeof small), 1);
    EXPECT_STREQ(small, "aaaaaaaaa");
    const uint32_t seq = host_present_shot_seq();
    // Reporting completion stores the result and advances the sequence number, for failure as well
    // as success.
    host_present_shot_done(0);
    EXPECT_EQ(host_present_shot_seq(), seq + 1);
    EXPECT_EQ(host_present_shot_result(), 0);
    host_present_shot_done(1);
    EXPECT_EQ(host_present_shot_result(), 1);
}

namespace {
std::vector<uint32_t> frame(uint32_t colour, size_t n = 64) { return std::vector<uint32_t>(n, colour); }
} // namespace

// The call rewrites the buffer it is given. When a picture has been shown twice, the first frame
// of the next one is replaced by the average of both: 0x204060 and 0x6080A0 give 0x406080. The
// repeat that follows is shown as it is.
TEST(PresentSmoothing, RepeatedFramesBlendIntoTheNextPicture)
{
    g_present_settings.smooth_60fps = 1;
    host_smooth_60fps(nullptr, 0, 0, false);  // drop anything stored
    const uint32_t a = 0xFF204060, b = 0xFF6080A0;
    std::vector<uint32_t> shown;
    for (uint32_t c : {a, a, b, b}) {
        std::vector<uint32_t> f = frame(c);
        host_smooth_60fps(f.data(), 8, 8, true);
        shown.push_back(f[0]);
    }
    EXPECT_EQ(shown[0], a);
    EXPECT_EQ(shown[1], a);
    // Each colour is halved before adding so the sum cannot overflow, and the mask removes the bit
    // that slid in from the neighbouring channel.
    EXPECT_EQ(shown[2], 0xFF000000u | (((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F)));
    EXPECT_EQ(shown[3], b);
    // A scene cut (almost every sample changes a lot) is not blended.
    host_smooth_60fps(nullptr, 0, 0, false);
    const uint32_t black = 0xFF000000, white = 0xFFFFFFFF;
    // Black is sent twice because a repeat is what makes the next picture a candidate for
    // blending. White staying white is then due to the scene cut.
    std::vector<uint32_t> f1 = frame(black), f2 = frame(black), f3 = frame(white);
    host_smooth_60fps(f1.data(), 8, 8, true);
    host_smooth_60fps(f2.data(), 8, 8, true);
    host_smooth_60fps(f3.data(), 8, 8, true);
    EXPECT_EQ(f3[0], white);
    // The setting is global, so it is switched off again for the tests that follow.
    g_present_settings.smooth_60fps = 0;
}

// The first frame has no predecessor, so it is stored and false is returned. The second averages
// 0x00 and 0xFE to 0x7F in each colour, while alpha stays 0xFF.
TEST(PresentBlend, BlendsWithThePreviousFrameOfTheSameSize)
{
    std::vector<uint32_t> f1 = frame(0xFF000000, 16), f2 = frame(0xFFFEFEFE, 16), f3 = frame(0xFF000000, 8);
    EXPECT_FALSE(host_frame_blend(f1.data(), f1.size()));
    EXPECT_TRUE(host_frame_blend(f2.data(), f2.size()));
    EXPECT_EQ(f2[0], 0xFF7F7F7Fu);
    EXPECT_FALSE(host_frame_blend(f3.data(), f3.size()));  // size changed: stored unblended
    EXPECT_EQ(f3[0], 0xFF000000u);
    std::vector<uint32_t> huge(0x50001, 0xFF000000);
    EXPECT_FALSE(host_frame_blend(huge.data(), huge.size()));
}

// A smaller request keeps the same buffer, and growing preserves its contents. Growth may move it,
// so the pointer is fetched again before the last check.
TEST(PresentBuffer, GrowsOnly)
{
    ASSERT_TRUE(host_ensure_present_buffer(1000));
    uint32_t* p = host_present_buffer();
    ASSERT_NE(p, nullptr);
    p[999] = 0x12345678;
    ASSERT_TRUE(host_ensure_present_buffer(10));
    EXPECT_EQ(host_present_buffer(), p);
    ASSERT_TRUE(host_ensure_present_buffer(100000));
    EXPECT_EQ(host_present_buffer()[999], 0x12345678u);
}
