// The render-pass commands reach the OpenGL side: with the renderer up and a blender that
// takes passes, the refusal switch turns the ordinary pass's status from ready to refused and
// back, a dump request arms the renderer's image dumps, and the report carries the renderer's
// counters and its availability.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <string>

#include "../render_gl/gl_fixture.h"
#include "json_check.h"
#include "platform/files.h"
#include "render_gl/gl_pass.h"
#include "test_util.h"

namespace {

const PassBlendLink k_link = {
    [] { return 1; }, [] { return 0; }, [] { return 1; }, [] { return 30.0; }, [] { return 1; },
    [](int32_t* w, int32_t* h) { *w = *h = 64; },
    [] { return 0; }, [] { return -1; }, nullptr, nullptr, nullptr, nullptr, [] { return 2; }, nullptr,
};

class DebugRenderPassGl : public GlFixture {
protected:
    void SetUp() override
    {
        start(1);
        pass_set_blend_link(&k_link);
        pass_force_refuse(0);
    }
    void TearDown() override
    {
        pass_force_refuse(0);
        pass_dump_arm(nullptr, 0);
        pass_set_blend_link(nullptr);
        GlFixture::TearDown();
    }
    std::unique_ptr<DebugOptIn> opt_in = std::make_unique<DebugOptIn>();  // the commands change the renderer
};

TEST_F(DebugRenderPassGl, RefusalAndDumpsReachTheRenderer)
{
    const std::string ready = run_debug_request("render_pass_stats");
    EXPECT_TRUE(json_valid(ready)) << ready;
    EXPECT_TRUE(has(ready, "\"status\":0,")) << ready;
    EXPECT_TRUE(has(ready, "\"journaled\":")) << ready;

    EXPECT_EQ(run_debug_request("{\"cmd\":\"render_pass_refuse\"}"), "{\"id\":0,\"ok\":true,\"on\":1,\"status\":2}\n");
    EXPECT_EQ(pass_unavailable(), 2);
    EXPECT_TRUE(has(run_debug_request("render_pass_stats"), "\"status\":2,"));
    EXPECT_EQ(run_debug_request("{\"cmd\":\"render_pass_refuse\",\"on\":0}"),
              "{\"id\":0,\"ok\":true,\"on\":0,\"status\":0}\n");
    EXPECT_EQ(pass_unavailable(), 0);

    EXPECT_EQ(run_debug_request("{\"cmd\":\"render_pass_dump\",\"path\":\"passes\",\"count\":3}"),
              "{\"id\":0,\"ok\":true,\"count\":3}\n");
    const char* dir = nullptr;
    EXPECT_EQ(pass_dump_armed(&dir), 3);
    ASSERT_NE(dir, nullptr);
    // The renderer writes into the folder "passes" made in the output folder.
    std::string real;
    ASSERT_TRUE(platform_final_path(dir, &real)) << dir;
    EXPECT_EQ(real, std::filesystem::canonical(opt_in->out + "/passes").string());
    EXPECT_EQ(run_debug_request("{\"cmd\":\"render_pass_dump\",\"path\":\"passes\",\"count\":0}"),
              "{\"id\":0,\"ok\":true,\"count\":0}\n");
    EXPECT_EQ(pass_dump_armed(nullptr), 0);
}

// A stereo dump request arms the renderer: the next published pair is recorded and reported.
TEST_F(DebugRenderPassGl, StereoDumpAndReportReachTheRenderer)
{
    stereo_reset();
    EXPECT_EQ(run_debug_request("{\"cmd\":\"stereo_dump\",\"path\":\"pairs\",\"count\":1}"),
              "{\"id\":0,\"ok\":true,\"count\":1}\n");
    for (int eye = 0; eye < 2; ++eye) {
        ASSERT_EQ(stereo_begin(0, 0, 32, 16, 0), 1);
        ASSERT_EQ(stereo_end(eye, 1), 1);
    }
    const int32_t views[6] = {-2, 0, 0, 2, 0, 0};
    ASSERT_EQ(stereo_publish(9, 1234, views), 1);
    const std::string reply = run_debug_request("stereo_stats");
    EXPECT_TRUE(json_valid(reply)) << reply;
    EXPECT_TRUE(has(reply, "\"published\":{\"valid\":1,\"pair_id\":9,\"guest_cycle\":1234,\"width\":32,\"height\":16,"))
        << reply;
    EXPECT_TRUE(has(reply, "\"captures\":[{\"pair_id\":9,\"guest_cycle\":1234,\"width\":32,\"height\":16,\"left_eye\":0,"
                           "\"right_eye\":1,\"view_offset\":[[-2,0,0],[2,0,0]]}]}"))
        << reply;
    stereo_reset();
}

} // namespace
