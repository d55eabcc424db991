// The output rectangle rule of the OpenGL presentation, as a table.
#include <gtest/gtest.h>

#include "platform/env.h"
#include "render_gl/gl_present.h"

// The rectangle rule is called with both settings passed as texts, so the rows need no
// environment. A null text stands for an unset variable.
TEST(PresentFitRect, Table)
{
    const struct {
        int32_t W, H, num, den;
        const char* aspect;
        const char* fill;
        PresentImageRect want;
    } cases[] = {
        {1920, 1080, 4, 3, nullptr, nullptr, {240, 0, 1440, 1080}},   // pillarbox
        {1920, 1080, 4, 3, "16:9", nullptr, {0, 0, 1920, 1080}},      // forced 16:9 fills
        {1920, 1080, 4, 3, "21:9", nullptr, {0, 129, 1920, 822}},     // 1920 x 9 / 21 = 822 (truncated)
        {1920, 1080, 4, 3, "4:3", nullptr, {240, 0, 1440, 1080}},     // other aspect texts change nothing
        {1920, 1080, 4, 3, "16:9 ", nullptr, {240, 0, 1440, 1080}},   // exact text only
        {1920, 1080, 4, 3, nullptr, "1", {0, 0, 1920, 1080}},         // fill
        {1920, 1080, 4, 3, "21:9", "1yes", {0, 0, 1920, 1080}},       // fill wins over the aspect
        {1920, 1080, 4, 3, nullptr, "0", {240, 0, 1440, 1080}},       // "0" and "true" do not fill
        {1920, 1080, 4, 3, nullptr, "true", {240, 0, 1440, 1080}},
        {640, 720, 4, 3, nullptr, nullptr, {0, 120, 640, 480}},       // letterbox
        {641, 480, 4, 3, nullptr, nullptr, {0, 0, 641, 480}},         // 641 x 3 / 4 = 480 (truncated): full width
        {1000, 600, 16, 9, nullptr, nullptr, {0, 19, 1000, 562}},     // 1000 x 9 / 16 = 562
        {800, 600, 0, 3, nullptr, nullptr, {0, 0, 800, 600}},         // a non-positive aspect fills
        {800, 600, 4, -3, nullptr, nullptr, {0, 0, 800, 600}},
        {0, 0, 4, 3, nullptr, nullptr, {0, 0, 0, 0}},                 // empty drawable
        {46341, 46341, 46341, 1, nullptr, nullptr, {0, 23170, 46341, 1}},  // 64-bit product
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " " << c.num << ":" << c.den << " aspect="
                                        << (c.aspect ? c.aspect : "unset") << " fill=" << (c.fill ? c.fill : "unset"));
        // The leftover space is halved to centre the picture: 1080 x 4 / 3 = 1440 leaves 480
        // columns, so x is 240, and 1080 - 822 = 258 rows give y = 129. In the last row 46341 x
        // 46341 = 2147488281 is just above the 32-bit signed maximum, so a 32-bit product would
        // overflow before the division.
        const PresentImageRect r = present_fit_rect_for(c.W, c.H, c.num, c.den, c.aspect, c.fill);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
    }
}

// The environment is read at every call, not once.
TEST(PresentFitRect, ReadsTheEnvironmentAtEveryCall)
{
    platform_env_set("PS1_LUMIVAR_FILL_SCREEN", "");
    platform_env_set("PS1_LUMIVAR_OUTPUT_ASPECT", "21:9");
    PresentImageRect r = present_fit_rect(1920, 1080, 4, 3);
    EXPECT_EQ(r.h, 822);
    // An empty variable acts like an unset one: the 4:3 of the call applies again, with 1080 x 4 /
    // 3 = 1440 columns.
    platform_env_set("PS1_LUMIVAR_OUTPUT_ASPECT", "");
    r = present_fit_rect(1920, 1080, 4, 3);
    EXPECT_EQ(r.w, 1440);
    // The same arguments now give the full width of 1920, so nothing of the earlier result is
    // kept.
    platform_env_set("PS1_LUMIVAR_FILL_SCREEN", "1");
    r = present_fit_rect(1920, 1080, 4, 3);
    EXPECT_EQ(r.w, 1920);
    EXPECT_TRUE(present_fill_screen_now());
    platform_env_set("PS1_LUMIVAR_FILL_SCREEN", "");
    EXPECT_FALSE(present_fill_screen_now());
}

TEST(PresentThreadConfigure, SlotCountIsTwoToFour)
{
    // Requests outside 2 to 4 are clamped to the nearer end rather than refused: -5 becomes 2 and
    // 7 becomes 4.
    const struct {
        int32_t asked, want;
    } cases[] = {{0, 2}, {-5, 2}, {2, 2}, {3, 3}, {4, 4}, {7, 4}};
    for (const auto& c : cases) {
        present_thread_configure(1, c.asked);
        EXPECT_EQ(present_thread_slots_configured(), c.want) << c.asked;
        EXPECT_TRUE(present_thread_wanted());
    }
    // A first argument of 0 turns the thread off even though the slot count is a valid one.
    present_thread_configure(0, 3);
    EXPECT_FALSE(present_thread_wanted());
}
