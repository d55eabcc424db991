// Widescreen diagnostics, camera extents and the column refill: the status record, the
// backdrop ring JSON at buffer limits, the camera split, the layer hooks and the refill, and
// game.toml's layer tables reaching the engine (off unless the game names them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "geometry/widescreen.h"
#include "tests/geometry/ws_fixture.h"

namespace {

class WsDiagTest : public WsTest {
protected:
    void SetUp() override {
        WsTest::SetUp();
        ws_set_layer_write16([](uint32_t a, uint32_t v) { g_ws_fake.put16(a, v); });
    }
    void TearDown() override {
        ws_set_layer_write16(nullptr);
        WsTest::TearDown();
    }
    static void record(uint32_t n) {
        for (uint32_t i = 0; i < n; i++) ws_record_backdrop_event(i, 1, 2, 3, 4, 5, 6, 7, 0x80010000, 0x80020000);
    }
    // Camera sources at fixed addresses with x, bounds and the enable byte.
    void camera(int32_t f, int32_t d, int32_t e, uint8_t enable = 1) {
        g_ws_fake.put16(0x80100000, uint32_t(f));
        g_ws_fake.put16(0x80100002, uint32_t(d));
        g_ws_fake.put16(0x80100004, uint32_t(e));
        g_ws_fake.memory[0x80100006] = enable;
        ws_set_camera_sources(0x80100000, 0x80100002, 0x80100004, 0x80100006);
    }
};

size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

TEST_F(WsDiagTest, BackdropRingKeepsTheNewest512OldestFirst) {
    record(700);
    std::vector<char> buf(512 * 256);
    int len = ws_backdrop_ring_json(buf.data(), int(buf.size()));
    std::string s(buf.data());
    ASSERT_EQ(size_t(len), s.size());
    EXPECT_EQ(s.rfind("\"seq\":700,\"n\":512,\"bounds\":[\"00000000\",\"00000000\"],\"ents\":[{", 0), 0u);
    EXPECT_EQ(count_of(s, "{\"f\""), 512u);
    EXPECT_EQ(s.find("\"pc\":\"000000bc\""), s.find("\"pc\""));  // the oldest kept is record 188
    EXPECT_NE(s.find("\"pc\":\"000002bb\""), std::string::npos);  // the newest is record 699
    EXPECT_EQ(s.back(), ']');
    EXPECT_NE(s.find("\"base\":\"80010000\",\"dl\":\"80020000\"}"), std::string::npos);
}

// Buffer sizes around the fixed parts and the 200-character entry margin: the text always fits
// its buffer, is either empty or closed, and holds whole entries only.
struct LimitCase {
    const char* name;
    int extra;  // bytes beyond the empty fragment's size (negative: less)
    size_t entries;
};
const LimitCase k_limits[] = {
    {"no_room", -1000, 0},  // the buffer is clamped to 1 byte below
    {"prefix_only_short", -1, 0},
    {"prefix_and_closer", 1, 0},
    // An entry here is 110 characters (111 with its separator); one is added while at least
    // 200 remain after the text so far.
    {"below_margin", 198, 0},
    {"one_margin", 199, 1},
    {"just_short_of_two", 308, 1},
    {"two_margins", 309, 2},
};
class WsDiagLimitTest : public WsDiagTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(WsDiagLimitTest, RingJsonStaysInsideItsBuffer) {
    const LimitCase& c = GetParam();
    record(5);
    const std::string empty_fragment = "\"seq\":5,\"n\":5,\"bounds\":[\"00000000\",\"00000000\"],\"ents\":[]";
    int cap = int(empty_fragment.size()) + c.extra;
    if (cap < 1) cap = 1;
    std::vector<char> buf(size_t(cap) + 64, '#');
    int len = ws_backdrop_ring_json(buf.data(), cap);
    ASSERT_GE(len, 0);
    ASSERT_LT(len, cap);
    EXPECT_EQ(buf[size_t(len)], '\0');
    for (size_t i = size_t(cap); i < buf.size(); i++) ASSERT_EQ(buf[i], '#') << "written past the buffer at " << i;
    std::string s(buf.data());
    if (c.extra < 1) {
        EXPECT_EQ(len, 0);  // the fixed parts do not fit: nothing
        return;
    }
    EXPECT_EQ(s.back(), ']');
    EXPECT_EQ(count_of(s, "{\"f\""), c.entries);
    EXPECT_EQ(count_of(s, "{"), count_of(s, "}"));
}

INSTANTIATE_TEST_SUITE_P(Limits, WsDiagLimitTest, ::testing::ValuesIn(k_limits),
                         [](const ::testing::TestParamInfo<LimitCase>& i) { return std::string(i.param.name); });

TEST_F(WsDiagTest, JsonWritersRefuseNoBuffer) {
    EXPECT_EQ(ws_backdrop_ring_json(nullptr, 100), 0);
    char c = 'x';
    EXPECT_EQ(ws_backdrop_ring_json(&c, 0), 0);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(ws_ui_groups_json(nullptr, 100), 0);
}

TEST_F(WsDiagTest, UiGroupsJsonWithoutAListIsClosedAndEmpty) {
    char buf[2048];
    int len = ws_ui_groups_json(buf, sizeof buf);
    std::string s(buf);
    ASSERT_EQ(size_t(len), s.size());
    EXPECT_EQ(s.rfind("\"active\":0,\"squash\":0,\"dense\":0,\"rank\":-1,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,", 0), 0u);
    EXPECT_NE(s.find("\"stale_addr\":\"0x00000000\""), std::string::npos);
    EXPECT_NE(s.find("\"n\":0,\"rank_dropped\":[],\"items\":[]"), std::string::npos);
    // One byte short of the whole fragment: nothing rather than a cut text.
    char small[600];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(ws_ui_groups_json(small, len), 0);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(ws_ui_groups_json(small, len + 1), len);
}

TEST_F(WsDiagTest, LayerListIsActiveOnlyWhenAlignedAndLargeEnough) {
    struct Case {
        uint32_t addr, size;
        bool active;
    } cases[] = {{0x80060000u, 64, true}, {0x80060000u, 32, true}, {0x80060000u, 31, false},
                 {0x80060010u, 64, false}, {0, 64, false}};
    for (const Case& c : cases) {
        uint32_t before = 0, after = 0, addr = 1, size = 1;
        ws_layer_list(nullptr, nullptr, &before);
        ws_set_layer_list(c.addr, c.size);
        EXPECT_EQ(ws_layer_list(&addr, &size, &after), c.active) << std::hex << c.addr << " " << c.size;
        EXPECT_EQ(addr, c.active ? c.addr : 0u);
        EXPECT_EQ(size, c.active ? c.size : 0u);
        EXPECT_NE(after, before) << "every change is a new generation";
    }
    ws_set_layer_list(0x80060000u, 64);
    uint32_t before = 0, after = 0;
    ws_layer_list(nullptr, nullptr, &before);
    ws_reset_layer_fix();
    EXPECT_FALSE(ws_layer_list(nullptr, nullptr, &after));
    EXPECT_NE(after, before);
}

TEST_F(WsDiagTest, CameraSourcesCountOnlyWhenAllFourAreSet) {
    EXPECT_FALSE(ws_camera_sources_set());
    ws_set_camera_sources(0x80050000u, 0x80050002u, 0x80050004u, 0);
    EXPECT_FALSE(ws_camera_sources_set());
    ws_set_camera_sources(0x80050000u, 0x80050002u, 0x80050004u, 0x80050006u);
    EXPECT_TRUE(ws_camera_sources_set());
}

TEST_F(WsDiagTest, CameraDefaultsToAnEvenSplitOfTheNativeMargin) {
    native(16, 9);
    CameraRecord r{};
    ws_camera_params(&r);
    EXPECT_EQ(std::make_tuple(r.left_extra, r.right_extra, r.shift, r.left_pad, r.right_pad),
              std::make_tuple(53, 53, 0, 0, 0));
    projection(16, 9);
    ws_camera_params(&r);
    EXPECT_EQ(std::make_tuple(r.left_extra, r.right_extra), std::make_tuple(0, 0));
    ws_camera_params(nullptr);  // no record, no effect
}

struct CameraCase {
    const char* name;
    int32_t f, d, e;
    uint8_t enable;
    CameraRecord want;
};
const CameraCase k_camera[] = {
    {"at_left_bound", 100, 100, 400, 1, {0, 106, -53, 0, 0}},
    {"some_room_left", 120, 100, 400, 1, {20, 86, -33, 0, 0}},
    {"at_right_bound", 400, 100, 400, 1, {106, 0, 53, 0, 0}},
    {"hemmed_in", 110, 100, 140, 1, {10, 30, -10, 33, 33}},
    {"middle", 250, 100, 400, 1, {53, 53, 0, 0, 0}},
    {"past_right_bound", 401, 100, 400, 1, {53, 53, 0, 0, 0}},
    {"before_left_bound", 99, 100, 400, 1, {53, 53, 0, 0, 0}},
    {"disabled", 100, 100, 400, 0, {53, 53, 0, 0, 0}},
};
class WsCameraTest : public WsDiagTest, public ::testing::WithParamInterface<CameraCase> {};

TEST_P(WsCameraTest, ExtentsFollowTheScrollRoom) {
    const CameraCase& c = GetParam();
    native(16, 9);
    camera(c.f, c.d, c.e, c.enable);
    ws_update_camera_extents();
    CameraRecord r{};
    ws_camera_params(&r);
    EXPECT_EQ(std::make_tuple(r.left_extra, r.right_extra, r.shift, r.left_pad, r.right_pad),
              std::make_tuple(c.want.left_extra, c.want.right_extra, c.want.shift, c.want.left_pad, c.want.right_pad));
    EXPECT_EQ(r.left_extra + r.left_pad + r.right_pad + r.right_extra, 106);
}

INSTANTIATE_TEST_SUITE_P(Camera, WsCameraTest, ::testing::ValuesIn(k_camera),
                         [](const ::testing::TestParamInfo<CameraCase>& i) { return std::string(i.param.name); });

TEST_F(WsDiagTest, HeldCameraRecordExpiresAndBoundsOverride) {
    native(16, 9);
    camera(100, 100, 400);
    ws_update_camera_extents();
    EXPECT_TRUE(ws_camera_record_live());
    g_ws_fake.frame += 1;  // the previous frame's record still holds
    EXPECT_TRUE(ws_camera_record_live());
    g_ws_fake.frame += 1;
    EXPECT_FALSE(ws_camera_record_live());
    CameraRecord r{};
    ws_camera_params(&r);
    EXPECT_EQ(r.left_extra, 53);
    // The override moves the left bound away: room on both sides.
    ws_set_camera_bounds(true, 0, 1000);
    ws_update_camera_extents();
    ws_camera_params(&r);
    EXPECT_EQ(std::make_tuple(r.left_extra, r.right_extra), std::make_tuple(53, 53));
    // An override with max below min is ignored.
    ws_set_camera_bounds(true, 10, 5);
    ws_update_camera_extents();
    ws_camera_params(&r);
    EXPECT_EQ(std::make_tuple(r.left_extra, r.right_extra), std::make_tuple(0, 106));
}

// A layer whose struct asks for it (kind bit of its index, bit 7 of byte 82) cannot show more
// extra width than its map has beyond the 4:3 view: 256 pixels per map unit (bytes 77, 78)
// against the x scroll at byte 10. The layer's camera record keeps what the extents were.
TEST_F(WsDiagTest, LayerExtentsStopAtTheMapEnds) {
    native(16, 9);
    const LayerFixParams p{0x80090000, 0x800A0000, 0x800B0000, 0x800B0004, 64, 3, 84, 1000};
    ws_set_layer_fix_params(&p);
    camera(500, 0, 1000);  // free to scroll: 53 each side
    ws_update_camera_extents();
    const uint32_t layer1 = 0x80090000 + 84;
    g_ws_fake.memory[layer1 + 77] = 0;  // map 0..512
    g_ws_fake.memory[layer1 + 78] = 1;
    struct Case {
        const char* name;
        int layer;
        uint32_t kind_bits;
        uint8_t byte82;
        int32_t scroll;
        int32_t left, right;
    } cases[] = {
        {"near the map's left end", 1, 2, 0x80, 20, 20, 53},
        {"near its right end", 1, 2, 0x80, 300, 53, 0},
        {"in the middle", 1, 2, 0x80, 100, 53, 53},
        {"kind bit of another layer", 1, 1, 0x80, 20, 53, 53},
        {"byte 82 without bit 7", 1, 2, 0x00, 20, 53, 53},
        {"no such layer", 8, 0x1FF, 0x80, 20, 53, 53},
    };
    for (const Case& c : cases) {
        g_ws_fake.put16(layer1 + 10, uint32_t(c.scroll));
        g_ws_fake.memory[layer1 + 82] = c.byte82;
        ws_note_layer(c.layer, 0x80070000, c.kind_bits);
        CameraRecord r{};
        ws_layer_extents(&r, c.layer);
        EXPECT_EQ(std::make_tuple(r.left_extra, r.right_extra), std::make_tuple(c.left, c.right)) << c.name;
        if (c.layer > 7) continue;
        ws_note_layer_record_range(c.layer, 0x80070000, 0x80070100);
        CameraRecord noted{};
        ASSERT_TRUE(ws_layer_camera_lookup(0x800700F0, &noted)) << c.name;
        EXPECT_EQ(std::make_tuple(noted.left_extra, noted.right_extra), std::make_tuple(c.left, c.right)) << c.name;
    }
    EXPECT_FALSE(ws_layer_camera_lookup(0x80070100, nullptr)) << "the range's end is outside";
}

TEST_F(WsDiagTest, LayerHooksWidenOnlyInNativeWide) {
    EXPECT_EQ(ws_layer_count_hook(21), 21);
    EXPECT_EQ(ws_layer_startx_hook(40), 40);
    EXPECT_TRUE(ws_layer_cap_hook(999, 1000));
    EXPECT_FALSE(ws_layer_cap_hook(1000, 1000));
    native(16, 9);
    // 53 pixels each side: 4 columns.
    EXPECT_EQ(ws_layer_count_hook(21), 29);
    EXPECT_EQ(ws_layer_startcol_hook(2, 63), 62);
    EXPECT_EQ(ws_layer_startcol64_hook(1), 61);
    EXPECT_EQ(ws_layer_startx_hook(40), -24);
    EXPECT_EQ(ws_layer_stream_hook(100), 164);
    EXPECT_TRUE(ws_layer_cap_hook(999, 500));  // the configured packet cap (1000) applies
    EXPECT_FALSE(ws_layer_cap_hook(1000, 5000));
    // An active layer list hands the layers to the game.
    ws_set_layer_list(0x80070000, 64);
    EXPECT_EQ(ws_layer_count_hook(21), 21);
    ws_set_layer_list(0x80070004, 64);  // not 32-byte aligned: inactive
    EXPECT_EQ(ws_layer_count_hook(21), 29);
}

TEST_F(WsDiagTest, RefillStaysOffWithoutTheGamesAddresses) {
    native(16, 9);
    EXPECT_TRUE(ws_gallo_freshfix_enabled());
    ws_gallo_refill();
    EXPECT_EQ(ws_gallo_refill_cols(), 0);
    EXPECT_TRUE(g_ws_fake.memory.empty());  // nothing written anywhere
    int bad = -1;
    EXPECT_EQ(ws_gallo_freshfix_validate(&bad), 0);
    EXPECT_EQ(bad, 0);
}

// One background layer scrolled to x 32 over a tile map, its ring full of stale cells.
void one_layer_tables() {
    const LayerFixParams p{0x80090000, 0x800A0000, 0x800B0000, 0x800B0004, 64, 1, 84, 1000};
    ws_set_layer_fix_params(&p);
    g_ws_fake.memory[0x800B0000] = 2;              // two map units of rows
    g_ws_fake.put16(0x800B0004, 64);                // map stride in tiles
    g_ws_fake.put32(0x1F800004, 0x800C0000);        // tile map
    g_ws_fake.put16(0x80090000 + 10, 32);           // x scroll: columns left of 0 exist
    g_ws_fake.put16(0x80090000 + 14, 0);
    g_ws_fake.memory[0x80090000 + 77] = 0;
    g_ws_fake.memory[0x80090000 + 78] = 3;
    for (uint32_t i = 0; i < 64 * 32; i++) g_ws_fake.put16(0x800C0000 + 2 * i, 0x100 + i);
    for (uint32_t i = 0; i < 64 * 32; i++) g_ws_fake.put16(0x800A0000 + 2 * i, 0xEEEE);
}

TEST_F(WsDiagTest, RefillClearsAndFillsTheAddedColumns) {
    native(16, 9);
    one_layer_tables();
    int bad = 0;
    EXPECT_GT(ws_gallo_freshfix_validate(&bad), 0);
    EXPECT_GT(bad, 0);
    ws_gallo_refill();
    // Columns -4..24 from x 32: two are left of 0 and cleared, 27 are filled.
    EXPECT_EQ(ws_gallo_refill_cols(), 27);
    EXPECT_EQ(g_ws_fake.byte(0x800A0000 + 2 * 62), 0u);  // column -2 wraps to 62, cleared
    EXPECT_EQ(g_ws_fake.byte(0x800A0000 + 2 * 5) | g_ws_fake.byte(0x800A0000 + 2 * 5 + 1) << 8, 0x105u);
    const int cells = ws_gallo_freshfix_validate(&bad);
    EXPECT_EQ(cells, 29 * 17);
    EXPECT_EQ(bad, 0);
    ws_gallo_freshfix_set(false);
    EXPECT_FALSE(ws_gallo_freshfix_enabled());
}

// ---- Debug commands ---------------------------------------------------------------------------------

std::string run_command(const char* name, int id, const char* line, int cap = 0) {
    for (const WsDebugCommand* c = ws_debug_commands; c->name; c++) {
        if (std::strcmp(c->name, name) != 0) continue;
        std::vector<char> out(size_t(cap > 0 ? cap : c->reply_size), '#');
        const int len = c->handler(id, line, out.data(), int(out.size()));
        std::string s(out.data());
        EXPECT_EQ(size_t(len), s.size()) << name;
        return s;
    }
    ADD_FAILURE() << name << " is not in the table";
    return "";
}

TEST_F(WsDiagTest, CommandTableNamesTheThreeCommands) {
    std::vector<std::string> names;
    for (const WsDebugCommand* c = ws_debug_commands; c->name; c++) {
        names.push_back(c->name);
        EXPECT_NE(c->handler, nullptr) << c->name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ws_backdrop_ring", "ws_ui_groups", "gallo_freshfix"}));
    EXPECT_EQ(ws_debug_commands[0].reply_size, 64 * 1024);
    EXPECT_EQ(ws_debug_commands[1].reply_size, 512 * 1024);
}

// The fragment commands wrap the engine's fragment in the success object; a buffer too small
// for the fragment's fixed parts gives the error object, and one too small for that nothing.
TEST_F(WsDiagTest, FragmentCommandsWrapTheirFragment) {
    record(700);
    struct Case {
        const char* name;
        int (*fragment)(char*, int);
    } cases[] = {{"ws_backdrop_ring", ws_backdrop_ring_json}, {"ws_ui_groups", ws_ui_groups_json}};
    for (const Case& c : cases) {
        std::vector<char> frag(64 * 1024);
        ASSERT_GT(c.fragment(frag.data(), int(frag.size())), 0) << c.name;
        const std::string reply = run_command(c.name, -3, "{\"cmd\":\"x\",\"id\":-3}");
        EXPECT_EQ(reply, "{\"id\":-3,\"ok\":true," + std::string(frag.data()) + "}") << c.name;
        EXPECT_EQ(run_command(c.name, 5, "", 48), "{\"id\":5,\"ok\":false,\"error\":\"reply too large\"}") << c.name;
        EXPECT_EQ(run_command(c.name, 5, "", 40), "") << c.name;
    }
    const std::string ring = run_command("ws_backdrop_ring", 1, "");
    EXPECT_EQ(count_of(ring, "{\"f\""), 512u) << "the whole ring fits the command's buffer";
    EXPECT_EQ(ring.substr(ring.size() - 2), "]}");
}

// gallo_freshfix: "on" switches the refill when it is 0 or more, "validate" above 0 checks the
// columns; the reply shows the switch, the last refill and the check (0 and -1 without one).
TEST_F(WsDiagTest, GalloFreshfixSwitchesAndValidates) {
    native(16, 9);
    one_layer_tables();
    struct Case {
        const char* name;
        const char* line;
        int id;
        const char* reply;
    } cases[] = {
        {"plain line reports", "gallo_freshfix", 0,
         "{\"id\":0,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}"},
        {"off", "{\"cmd\":\"gallo_freshfix\",\"id\":4,\"on\":0}", 4,
         "{\"id\":4,\"ok\":true,\"freshfix\":0,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}"},
        {"negative keeps it off", "{\"on\":-1}", 2,
         "{\"id\":2,\"ok\":true,\"freshfix\":0,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}"},
        {"quoted one, stale ring", "{\"on\": \"1\",\"validate\":1}", 3,
         "{\"id\":3,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":493,\"validate_bad\":493}"},
        {"validate 0 does not check", "{\"validate\":0}", 3,
         "{\"id\":3,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}"},
    };
    for (const Case& c : cases) EXPECT_EQ(run_command("gallo_freshfix", c.id, c.line), c.reply) << c.name;
    ws_gallo_refill();
    EXPECT_EQ(run_command("gallo_freshfix", 9, "{\"validate\":0x1}"),
              "{\"id\":9,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":27,\"validate_total\":493,\"validate_bad\":0}");
    EXPECT_EQ(run_command("gallo_freshfix", 9, "", 30), "") << "not even the error object fits";
}

TEST_F(WsDiagTest, GameTomlLayerTablesReachTheEngine) {
    GameConfig c;
    ws_apply_game_config(c);
    LayerFixParams p{};
    ws_layer_fix_params(&p);
    EXPECT_EQ(std::make_tuple(p.layer_base, p.ring_base, p.map_size_addr, p.layer_stride_addr),
              std::make_tuple(0u, 0u, 0u, 0u));
    c.bg2d.layer_base = 0x80090000;
    c.bg2d.ring_base = 0x800A0000;
    c.bg2d.map_size_addr = 0x800B0000;
    c.bg2d.layer_stride_addr = 0x800B0004;
    c.bg2d.ring_cols = 32;
    c.bg2d.packet_cap = 700;
    ws_apply_game_config(c);
    ws_layer_fix_params(&p);
    EXPECT_EQ(std::make_tuple(p.layer_base, p.ring_base, p.map_size_addr, p.layer_stride_addr, p.ring_cols, p.packet_cap),
              std::make_tuple(0x80090000u, 0x800A0000u, 0x800B0000u, 0x800B0004u, 32u, 700u));
}

TEST_F(WsDiagTest, StatusReportsModeRatioAndNativeWidth) {
    ws_status(nullptr);
    native(16, 9);
    WidescreenStatus s{};
    ws_status(&s);
    EXPECT_EQ(s.mode, k_ws_native_wide);
    EXPECT_EQ(s.native_extra_width, 106);
    EXPECT_EQ(s.projection_active, 0u);
    EXPECT_EQ(s.frame, g_ws_fake.frame);
    EXPECT_EQ(s.ui_rank, -1);
    EXPECT_EQ(s.camera_live, 0u);
    projection(16, 9);
    ws_status(&s);
    EXPECT_EQ(s.projection_active, 1u);
    EXPECT_EQ(s.effective, 1u);
    EXPECT_EQ(s.native_extra_width, 0);
    EXPECT_NE(s.ratio_num, s.ratio_den);
    g_ws_fake.coverage_on = true;
    g_ws_fake.coverage_a = g_ws_fake.coverage_b = g_ws_fake.frame - 3;
    ws_status(&s);
    EXPECT_EQ(s.coverage_hold, 1u);
    g_ws_fake.coverage_a = g_ws_fake.coverage_b = g_ws_fake.frame - 7;
    ws_status(&s);
    EXPECT_EQ(s.coverage_hold, 0u);
}

}  // namespace
