// The native-wide frame end to end: a guest program of our own draws a backdrop, a 3D object
// and a HUD sent by DMA; with native widescreen (16:9) on, the software backend draws every
// primitive into the wide surface as well. The backdrop, drawn before the first shaded
// polygon, is stretched over the whole wide frame; the HUD boxes, tagged by their packets
// as left, right and centre elements through the mod services, keep their 4:3 anchoring: as
// far from the wide frame's edges as they were from the 4:3 picture's.
//
// The wide frame is compared with a stored picture in tests/guestrun/golden/wshud_wide.raw
// (15-bit little-endian pixels, row after row; a PNG beside it for people to look at).
// KORV_UPDATE_GOLDEN=1 rewrites both; a mismatch writes wshud_wide.actual.png next to the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "config/game_config.h"
#include "core/bus.h"
#include "geometry/widescreen.h"
#include "gpu/gpu.h"
#include "guest_machine.h"
#include "mods/mods.h"
#include "platform/env.h"
#include "tests/guest/guest.h"

namespace {

constexpr int k_rows = 240;

struct WideFrame {
    int width = 0;
    std::vector<uint16_t> px;  // 15-bit, k_rows rows
    uint16_t at(int x, int y) const { return px[size_t(y) * width + x]; }
};

std::string golden(const char* ext) { return std::string(KORV_SOURCE_DIR) + "/tests/guestrun/golden/wshud_wide" + ext; }

bool save_png(const std::string& path, const WideFrame& f) {
    std::vector<uint8_t> rgb(f.px.size() * 3);
    for (size_t i = 0; i < f.px.size(); i++)
        for (int c = 0; c < 3; c++) {
            const uint32_t v = (f.px[i] >> (5 * c)) & 31;
            rgb[i * 3 + c] = uint8_t(v << 3 | v >> 2);
        }
    return stbi_write_png(path.c_str(), f.width, k_rows, 3, rgb.data(), f.width * 3) != 0;
}

std::vector<uint16_t> load_raw(const std::string& path) {
    std::vector<uint16_t> out;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return out;
    int lo, hi;
    while ((lo = std::fgetc(file)) != EOF && (hi = std::fgetc(file)) != EOF) out.push_back(uint16_t(lo | hi << 8));
    std::fclose(file);
    return out;
}

bool save_raw(const std::string& path, const std::vector<uint16_t>& px) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = true;
    for (uint16_t p : px) ok = ok && std::fputc(p & 0xFF, file) != EOF && std::fputc(p >> 8, file) != EOF;
    return std::fclose(file) == 0 && ok;
}

// The real neighbours, but no movie: a movie decoded by an earlier program of the same
// process would otherwise count as recent and suppress the wide frame.
WsSignals g_signals;

class WsHudFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ws_set_signals(nullptr);
        g_signals = *ws_signals();
        g_signals.mdec_recent = [](uint32_t) { return false; };
        ws_set_signals(&g_signals);
    }
    void TearDown() override {
        ws_reset_all();
        ws_set_signals(nullptr);
        guest_machine_shutdown();
    }
    // Runs the program with native widescreen at 16:9 (or off); `tag` tags the HUD packets.
    void run(bool widescreen, bool tag) {
        std::string error;
        ASSERT_TRUE(guest_machine_boot(guest_image_path("testbios.rom"),
                                       guest_read_file(guest_image_path("wshud.exe")), &error))
            << error;
        ws_apply_game_config(GameConfig{});  // start-up's hand-off of a game without widescreen keys
        ws_reset_all();
        if (widescreen) {
            ws_set_full_2d(true);  // the program's frame is gameplay
            ws_configure(16, 9, 0, 0, k_ws_native_wide);
            ws_set_nw_phase_backdrop(true);
        }
        // Until the program has built its HUD list and waits for the go.
        uint32_t list = 0;
        for (int i = 0; i < 400 && list == 0; i++) {
            const GuestRunStats st = guest_machine_run(200000);
            ASSERT_FALSE(st.finished) << guest_tty_text();
            list = guest_read32(GUEST_RESULT_ADDR(1));
        }
        ASSERT_NE(list, 0u) << "the program never built its HUD list";
        if (tag) {
            // As mod code does: through the services the engine handed to the mod runtime.
            const ModWidescreenServices* mod = mod_widescreen_services();
            ASSERT_NE(mod, nullptr);
            EXPECT_EQ(mod->tag_hud_packet(list, -1), 1);
            EXPECT_EQ(mod->tag_hud_packet(list + 16, 1), 1);
            EXPECT_EQ(mod->tag_hud_packet(list + 32, 0), 1);
        }
        bus_host_write32(GUEST_RESULT_ADDR(2), 1);
        const GuestRunStats st = guest_machine_run(50000000);
        ASSERT_TRUE(st.finished) << st.error << "\n" << guest_tty_text();
        ASSERT_EQ(guest_read32(GUEST_RESULT_ADDR(0)), uint32_t(GUEST_RESULT_MAGIC));
        EXPECT_EQ(guest_read32(GUEST_RESULT_ADDR(3)), 1u) << "the HUD list's DMA ended";
    }
    // The wide surface of the display buffer at column 0, as 15-bit pixels.
    WideFrame wide_frame() {
        WideFrame f;
        uint32_t w = 0, h = 0;
        std::vector<uint32_t> argb(size_t(1024) * 512);
        const int32_t n = renderer_wide_dump_full(argb.data(), int32_t(argb.size()), &w, &h, 0);
        if (n <= 0 || h < uint32_t(k_rows)) return f;
        f.width = int(w);
        f.px.resize(size_t(w) * k_rows);
        for (size_t i = 0; i < f.px.size(); i++) {
            const uint32_t c = argb[i];
            f.px[i] = uint16_t(((c >> 19) & 31) | ((c >> 11) & 31) << 5 | ((c >> 3) & 31) << 10);
        }
        return f;
    }
};

uint16_t rgb15_of(uint32_t colour24) { return gpu_color_to_15(colour24); }

TEST_F(WsHudFrame, BackdropFillsTheWideFrameAndTheHudKeepsItsCorners) {
    run(true, true);
    const int32_t m = ws_native_margin();
    ASSERT_EQ(m, 53);
    const WideFrame f = wide_frame();
    ASSERT_EQ(f.width, 320 + 2 * m);

    // Sky bands and the ground reach both edges of the wide frame.
    for (int y : {10, 50, 90, 130, 230}) {
        EXPECT_NE(f.at(0, y), 0) << "row " << y;
        EXPECT_NE(f.at(f.width - 1, y), 0) << "row " << y;
    }
    // The mountains, whose base spans the 4:3 picture, are stretched over the wide frame: at
    // row 190 they reach from about column 24 to 402 (unstretched: 71 to 355).
    const uint16_t mountain = rgb15_of(0x305030u);
    EXPECT_EQ(f.at(30, 190), mountain);
    EXPECT_EQ(f.at(f.width - 30, 190), mountain);
    EXPECT_NE(f.at(15, 190), mountain);
    EXPECT_EQ(f.at(160 + m, 115), mountain) << "the peak stays in the middle";

    // HUD: the left box 8 pixels from the left edge, the right box 8 pixels from the right
    // edge, the centre box in the centre; the boxes are not stretched.
    const uint16_t left = rgb15_of(0xF0C020u), right = rgb15_of(0x20C0F0u), centre = rgb15_of(0x30F030u);
    EXPECT_EQ(f.at(8, 8), left);
    EXPECT_EQ(f.at(71, 23), left);
    EXPECT_NE(f.at(72, 16), left);
    EXPECT_NE(f.at(7, 16), left);
    EXPECT_EQ(f.at(f.width - 9, 8), right);
    EXPECT_EQ(f.at(f.width - 72, 23), right);
    EXPECT_NE(f.at(f.width - 8, 16), right);
    EXPECT_NE(f.at(f.width - 73, 16), right);
    EXPECT_EQ(f.at(140 + m, 216), centre);
    EXPECT_EQ(f.at(179 + m, 231), centre);
    EXPECT_NE(f.at(180 + m, 224), centre);

    // The 3D object stays in the middle, unstretched: its apex at 160 + m.
    EXPECT_NE(f.at(160 + m, 150), f.at(160 + m, 130));

    const std::vector<uint16_t> stored = load_raw(golden(".raw"));
    const char* update = platform_env_get("KORV_UPDATE_GOLDEN");
    if (update && update[0] == '1') {
        ASSERT_TRUE(save_raw(golden(".raw"), f.px));
        ASSERT_TRUE(save_png(golden(".png"), f));
        return;
    }
    ASSERT_FALSE(stored.empty()) << golden(".raw") << " is missing (KORV_UPDATE_GOLDEN=1 writes it)";
    ASSERT_EQ(stored.size(), f.px.size());
    size_t differing = 0;
    for (size_t i = 0; i < stored.size(); i++) differing += stored[i] != f.px[i];
    if (differing) save_png("wshud_wide.actual.png", f);
    EXPECT_EQ(differing, 0u) << "pixels differ from " << golden(".raw");
}

TEST_F(WsHudFrame, UntaggedHudIsNotMovedIntoTheMargins) {
    run(true, false);
    const int32_t m = ws_native_margin();
    const WideFrame f = wide_frame();
    ASSERT_EQ(f.width, 320 + 2 * m);
    // Without tags the boxes keep their 4:3 columns: shifted by the margin only.
    EXPECT_EQ(f.at(8 + m, 8), rgb15_of(0xF0C020u));
    EXPECT_NE(f.at(8, 8), rgb15_of(0xF0C020u));
    EXPECT_EQ(f.at(248 + m, 8), rgb15_of(0x20C0F0u));
}

TEST_F(WsHudFrame, WidescreenOffDrawsNoWideFrame) {
    run(false, false);
    EXPECT_EQ(wide_frame().width, 0);
    // The 4:3 picture in VRAM has the HUD where the program put it.
    EXPECT_EQ(gpu_vram()->px[8][8] & 0x7FFF, rgb15_of(0xF0C020u));
    EXPECT_EQ(gpu_vram()->px[8][248] & 0x7FFF, rgb15_of(0x20C0F0u));
}

}  // namespace
