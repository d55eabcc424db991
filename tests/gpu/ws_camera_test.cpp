// The command wrapper's camera step in native-wide 2D scenes: the record handed to the
// renderer, the side clearing once per draw-area row and frame, the packets that keep their
// 4:3 place, and the layer packets that carry their own camera.
#include <vector>

#include "core/bus.h"
#include "ws_gpu_fixture.h"
#include "geometry/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_draw.h"

namespace {

constexpr uint32_t k_camera = 0x80050000u;  // x, min, max (halfwords), enable (byte)
constexpr uint32_t k_node = 0x80040000u;
constexpr uint32_t k_list = 0x80060000u;    // a layer list of 32-byte entries

class WsCameraTest : public WsGpuTest {
protected:
    void SetUp() override {
        WsGpuTest::SetUp();
        gpu_write_gp1(0x05000000);  // display start column 0
        ws_set_full_2d(true);
        ws_configure(16, 9, 0, 0, k_ws_native_wide);
        fake_clear();
    }
    // Camera at x within [min, max], sources configured and the record computed this frame.
    void camera(int16_t x, int16_t min, int16_t max) {
        bus_host_write16(k_camera, uint16_t(x));
        bus_host_write16(k_camera + 2, uint16_t(min));
        bus_host_write16(k_camera + 4, uint16_t(max));
        bus_host_write8(k_camera + 6, 1);
        ws_set_camera_sources(k_camera, k_camera + 2, k_camera + 4, k_camera + 6);
        ws_update_camera_extents();
    }
    void feed(uint32_t at, const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); i++) bus_host_write32(at + 4 * uint32_t(i), words[i]);
        for (size_t i = 0; i < words.size(); i++) {
            gpu_set_gp0_source(at + 4 * uint32_t(i));
            gpu_write_gp0(words[i]);
        }
        gpu_set_gp0_source(0xFFFFFFFFu);
    }
    static std::vector<uint32_t> rect(int32_t x, int32_t y) {
        return {0x60FFFFFFu, uint32_t(y) << 16 | uint32_t(x & 0xFFFF), 0x00100010u};
    }
};

TEST_F(WsCameraTest, WithoutSourcesOrLayerListNothingIsSent) {
    feed(k_node, rect(10, 10));
    EXPECT_TRUE(fake_calls_named("wide_set_params").empty());
    EXPECT_TRUE(fake_calls_named("wide_fill_sides").empty());
}

// The record sent per command, by where the camera stands in its scroll range.
TEST_F(WsCameraTest, RecordFollowsTheCameraRange) {
    const int32_t b = ws_native_margin();
    ASSERT_GT(b, 10);
    struct Case {
        const char* name;
        int16_t x, min, max;
        int64_t shift, left_pad, right_pad;
        bool clears;
    } cases[] = {
        {"free to scroll both ways", 500, 0, 1000, 0, 0, 0, false},
        {"at the left end", 10, 0, 1000, 10 - b, 0, 0, false},
        {"at the right end", 990, 0, 1000, b - 10, 0, 0, false},
        {"hemmed in on both sides", 10, 0, 20, 0, b - 10, b - 10, true},
    };
    for (const Case& c : cases) {
        g_frame++;
        gpu_ws_reset();
        camera(c.x, c.min, c.max);
        fake_clear();
        feed(k_node, rect(10, 10));
        auto p = fake_calls_named("wide_set_params");
        ASSERT_EQ(p.size(), 1u) << c.name;
        EXPECT_EQ(p[0].args, (std::vector<int64_t>{1, c.shift, c.left_pad, c.right_pad})) << c.name;
        EXPECT_EQ(fake_calls_named("wide_fill_sides").size(), c.clears ? 1u : 0u) << c.name;
    }
}

TEST_F(WsCameraTest, SidesAreClearedOncePerRowAndFrame) {
    camera(10, 0, 20);
    feed(k_node, rect(10, 10));
    feed(k_node, rect(20, 10));
    auto f = fake_calls_named("wide_fill_sides");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].args, (std::vector<int64_t>{0, 0, 240, 0, 3}));
    gp0({0xE3000000u | 100u << 10});  // another top row
    feed(k_node, rect(10, 110));
    EXPECT_EQ(fake_calls_named("wide_fill_sides").size(), 2u);
    g_frame++;
    ws_update_camera_extents();
    gp0({0xE3000000u});
    feed(k_node, rect(10, 10));
    EXPECT_EQ(fake_calls_named("wide_fill_sides").size(), 3u) << "a new frame clears again";
    // A draw area that is not a displayed frame buffer is left alone.
    g_frame++;
    ws_update_camera_extents();
    ASSERT_FALSE(gpu_is_recent_display_start(512));
    gp0({0xE3000000u | 512u});
    feed(k_node, rect(520, 10));
    EXPECT_EQ(fake_calls_named("wide_fill_sides").size(), 3u);
}

TEST_F(WsCameraTest, HudPacketsKeepTheirPlace) {
    camera(10, 0, 1000);
    ws_set_nw_left_hud_packet(k_node, k_node + 0x100);
    feed(k_node, rect(10, 10));
    feed(k_node + 0x200, rect(10, 10));
    auto p = fake_calls_named("wide_set_params");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].args, (std::vector<int64_t>{1, 0, 0, 0})) << "inside the left-HUD range";
    EXPECT_EQ(p[1].args[1], 10 - ws_native_margin()) << "outside it";
}

// Layer packets: entries of the layer list whose tag word marks them, with their own camera x
// and pads, and x taken from 16 bits.
TEST_F(WsCameraTest, LayerPacketCarriesItsOwnCamera) {
    const int32_t b = ws_native_margin();
    ws_set_layer_list(k_list, 64);
    struct Case {
        const char* name;
        uint32_t entry;  // packet address = entry + 4
        uint32_t tag;
        uint32_t cam_x;
        bool layer;
        int32_t shift;
    } cases[] = {
        {"full-word camera x", k_list, 0x515A4247u, 0x00000030u, true, 0x30},
        {"16-bit camera x", k_list + 32, 0x515A4248u, 0x7777FFF0u, true, -16},
        {"mirror bit set", k_list, 0xD15A4247u, 0x00000008u, true, 8},
        {"other tag", k_list, 0x12345678u, 0x00000030u, false, 0},
        {"misaligned entry", k_list + 8, 0x515A4247u, 0x00000030u, false, 0},
        {"past the list", k_list + 64, 0x515A4247u, 0x00000030u, false, 0},
    };
    for (const Case& c : cases) {
        const uint32_t src = c.entry + 4;
        std::vector<uint32_t> words = {0x60FFFFFFu, 0x00100000u | 0x0400u, 0x00100010u, c.cam_x, 4u, 6u, c.tag};
        for (size_t i = 0; i < words.size(); i++) bus_host_write32(src + 4 * uint32_t(i), words[i]);
        gpu_set_gp0_source(src);
        gpu_regs()->gp0_cmd_source_addr = src;
        gpu_regs()->gp0_cmd_buf[0] = words[0];
        EXPECT_EQ(gpu_tagged_packet_base(), c.layer ? c.entry : 0u) << c.name;
        EXPECT_EQ(gpu_vertex_is_wide(), c.layer) << c.name;
        int32_t x = 0, y = 0;
        gpu_decode_vertex(words[1], &x, &y);
        EXPECT_EQ(x, c.layer ? 1024 : -1024) << c.name;
        CameraRecord r{};
        gpu_packet_camera_params(&r);
        if (c.layer) {
            EXPECT_EQ(r.shift, c.shift) << c.name;
            EXPECT_EQ(r.left_pad, 4) << c.name;
            EXPECT_EQ(r.right_pad, 6) << c.name;
            EXPECT_EQ(r.left_extra, c.shift + b - 4) << c.name;
            EXPECT_EQ(r.right_extra, 2 * b - 6 - (c.shift + b)) << c.name;
        } else {
            EXPECT_EQ(r.shift, 0) << c.name;
            EXPECT_EQ(r.left_extra, b) << c.name;
        }
    }
    gpu_regs()->gp0_cmd_source_addr = 0xFFFFFFFFu;
    ws_set_layer_list(0, 0);
}

// Packets inside a layer's noted address range take that layer's camera; the first of
// overlapping ranges wins, the end is outside, and records older than the previous frame or
// without camera sources count for nothing.
TEST_F(WsCameraTest, LayerRecordsAreFoundByAddressRange) {
    const int32_t b = ws_native_margin();
    camera(10, 0, 1000);  // camera at its left end: shift 10 - b
    ws_note_layer_record_range(0, 0x80070000u, 0x80070100u);
    ws_note_layer_record_range(2, 0x80070080u, 0x80070200u);  // overlaps layer 0's upper half
    camera(990, 0, 1000);  // at its right end: shift b - 10
    ws_note_layer_record_range(1, 0x80070080u, 0x80070180u);  // overlaps both, noted later
    ws_note_layer_record(3, 0x80070400u);                   // one address, no range
    camera(500, 0, 1000);  // the plain camera: shift 0
    const int32_t left = 10 - b, right = b - 10;
    struct Case {
        const char* name;
        uint32_t src;
        int64_t frames_later;
        int32_t shift;
    } cases[] = {
        {"start of layer 0", 0x80070000u, 0, left},
        {"physical address of the same packet", 0x00070004u, 0, left},
        {"last word of layer 0", 0x800700FCu, 0, left},
        {"overlap of 0, 1 and 2: layer 0 first", 0x80070080u, 0, left},
        {"overlap of 1 and 2: layer 1 first", 0x80070100u, 0, right},
        {"only layer 2", 0x80070180u, 0, left},
        {"end of layer 2 is outside", 0x80070200u, 0, 0},
        {"below every range", 0x8006FFFCu, 0, 0},
        {"single-address record matches nothing", 0x80070400u, 0, 0},
        {"noted in the previous frame", 0x80070000u, 1, left},
        {"noted two frames ago", 0x80070000u, 2, 0},
    };
    const int64_t noted = g_frame;
    for (const Case& c : cases) {
        g_frame = noted + c.frames_later;
        ws_update_camera_extents();
        gpu_regs()->gp0_cmd_source_addr = c.src;
        CameraRecord r{};
        gpu_packet_camera_params(&r);
        EXPECT_EQ(r.shift, c.shift) << c.name;
    }
    // The records need the camera sources, like the held camera.
    g_frame = noted;
    ws_set_camera_sources(0, 0, 0, 0);
    gpu_regs()->gp0_cmd_source_addr = 0x80070000u;
    CameraRecord r{};
    gpu_packet_camera_params(&r);
    EXPECT_EQ((std::vector<int32_t>{r.left_extra, r.right_extra, r.shift}), (std::vector<int32_t>{b, b, 0}));
    gpu_regs()->gp0_cmd_source_addr = 0xFFFFFFFFu;
    // The wrapper hands the layer's camera to the renderer.
    camera(500, 0, 1000);
    fake_clear();
    feed(0x80070010u, rect(10, 10));
    auto p = fake_calls_named("wide_set_params");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].args[1], left);
    uint32_t start = 0;
    EXPECT_EQ(ws_layer_camera_record(1, &start), 320);
    EXPECT_EQ(start, 0x80070080u) << "the start address stays readable per layer";
}

// 16x16 tiles of the layer list: mirrored by the tag's top bit, dropped when they ask for a
// texture bank the renderer cannot give.
TEST_F(WsCameraTest, LayerTilesMirrorAndSelectTheirBank) {
    ws_set_layer_list(k_list, 64);
    struct Case {
        const char* name;
        uint32_t tag, cam_word;
        const char* call;  // null: dropped
        bool mirrored;
    } cases[] = {
        {"short tag, plain", 0x515A4248u, 0x00000010u, "draw_textured_rect", false},
        {"short tag, mirrored", 0xD15A4248u, 0x00000010u, "draw_textured_rect_scaled", true},
        {"long tag ignores the bit", 0xD15A4247u, 0x00000010u, "draw_textured_rect", false},
        {"bank without OpenGL", 0x515A4248u, 0x00030010u, nullptr, false},
    };
    for (const Case& c : cases) {
        const uint32_t src = k_list + 4;
        const std::vector<uint32_t> words = {0x7C808080u, 20u | 30u << 16, 0x00004020u, c.cam_word, 0u, 0u, c.tag};
        for (size_t i = 3; i < words.size(); i++) bus_host_write32(src + 4 * uint32_t(i), words[i]);
        fake_clear();
        feed(src, {words[0], words[1], words[2]});
        auto plain = fake_calls_named("draw_textured_rect");
        auto scaled = fake_calls_named("draw_textured_rect_scaled");
        if (!c.call) {
            EXPECT_TRUE(plain.empty() && scaled.empty()) << c.name;
            continue;
        }
        ASSERT_EQ((c.mirrored ? scaled : plain).size(), 1u) << c.name;
        if (c.mirrored) {
            EXPECT_EQ(scaled[0].args[4], 0x20 + 15) << "U runs from U + 15";
            EXPECT_EQ(scaled[0].args[6], 0x20 - 1) << "down to U - 1";
            EXPECT_EQ(scaled[0].args[2], 16);
        }
    }
    ws_set_layer_list(0, 0);
}

// The clear-reveal fill blackens every displayed buffer's margins once per frame, and only
// while the column refill is not the one filling them.
TEST_F(WsCameraTest, ClearRevealFillsEachDisplayBufferOncePerFrame) {
    gpu_write_gp1(0x05000000u | 320u);  // a second display buffer at column 320
    // The recent start list lives for the whole run: other tests may have added columns.
    uint32_t starts[4];
    const int buffers = gpu_recent_display_starts(starts);
    ASSERT_GE(buffers, 2);
    const LayerFixParams tables{0x80097000u, 0x800A2000u, 0x800CD000u, 0x8008E000u, 64, 3, 84, 1000};
    struct Case {
        const char* name;
        bool reveal, native, refill_tables;
        int filled;
    } cases[] = {
        {"switch off", false, true, false, 0},
        {"native wide, refill idle", true, true, false, -1},
        {"projection mode", true, false, false, 0},
        {"the refill fills the margins", true, true, true, 0},
    };
    for (const Case& c : cases) {
        g_frame++;
        ws_set_clear_reveal(c.reveal);
        ws_configure(16, 9, 0, 0, c.native ? k_ws_native_wide : k_ws_projection);
        ws_set_layer_fix_params(c.refill_tables ? &tables : nullptr);
        EXPECT_EQ(ws_layer_refill_idle(), !c.refill_tables) << c.name;
        fake_clear();
        const int want = c.filled < 0 ? buffers : c.filled;  // -1: every recent buffer
        EXPECT_EQ(ws_clear_reveal_fill(), want) << c.name;
        auto f = fake_calls_named("wide_fill_sides");
        ASSERT_EQ(f.size(), size_t(want)) << c.name;
        if (c.filled < 0) {
            for (int i = 0; i < buffers; i++)
                EXPECT_EQ(f[size_t(i)].args, (std::vector<int64_t>{int64_t(starts[i]), 0, 512, 0, 3}));
            EXPECT_EQ(f.back().args[0], 320);
            EXPECT_EQ(ws_clear_reveal_fill(), 0) << "once per frame";
            g_frame++;
            EXPECT_EQ(ws_clear_reveal_fill(), buffers) << "and again the next";
        }
    }
    ws_set_layer_fix_params(nullptr);
}

}  // namespace
