// The display-list prescan over linked lists built in guest RAM: list shapes (straight,
// circular, leaving RAM), the UI candidates and passes, and the stale checks of the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/bus.h"
#include "geometry/widescreen.h"
#include "gpu/dma_prescan.h"
#include "gpu/gpu.h"
#include "gpu/ws_draw.h"
#include "tests/core/bus_fixture.h"
#include "tests/geometry/ws_fixture.h"

namespace {

using Packet = std::vector<uint32_t>;

class PrescanTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        g_ws_fake = WsFake{};
        ws_set_signals(ws_fake_signals());
        ws_reset_all();
        ws_set_full_2d(true);  // a scene that is never suppressed
        ws_configure(16, 9, 0, 0, k_ws_projection);
        ws_set_auto_ui_squash(true);
        gpu_power_on();
        gpu_write_gp0(0xE3000000);            // draw area 0..319
        gpu_write_gp0(0xE4000000 | 239u << 10 | 319u);
    }
    void TearDown() override {
        ws_reset_all();
        ws_set_signals(nullptr);
    }
    // Packets laid out one after another from `at`, 0x100 bytes apart; returns their addresses.
    std::vector<uint32_t> build(const std::vector<Packet>& packets, uint32_t at = 0x10000) {
        std::vector<uint32_t> nodes;
        for (size_t i = 0; i < packets.size(); i++) nodes.push_back(at + 0x100 * uint32_t(i));
        for (size_t i = 0; i < packets.size(); i++) {
            uint32_t next = i + 1 < packets.size() ? nodes[i + 1] : 0xFFFFFF;
            poke32(nodes[i], uint32_t(packets[i].size()) << 24 | next);
            for (size_t w = 0; w < packets[i].size(); w++) poke32(nodes[i] + 4 + 4 * uint32_t(w), packets[i][w]);
        }
        return nodes;
    }
    static uint32_t xy(int32_t x, int32_t y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }
    // Untextured variable rectangle (a panel).
    static Packet panel(int32_t x, int32_t y, int32_t w, int32_t h) {
        return {0x60404040, xy(x, y), uint32_t(h) << 16 | uint32_t(w)};
    }
    // Textured 16 x 16 sprite with a CLUT.
    static Packet sprite16(int32_t x, int32_t y, uint32_t clut = 0x7F00) {
        return {0x7C808080, xy(x, y), clut << 16};
    }
};

TEST_F(PrescanTest, EmptyPacketHashesToTheOffsetBasisOfNothing) {
    EXPECT_EQ(gpu_list_hash_words(nullptr, 0), 0x44BD2BD473CCF799ull);
    build({{}, {}});
    gpu_list_prescan(0x10000);
    ASSERT_EQ(gpu_list_node_count(), 2u);
    EXPECT_EQ(gpu_list_nodes()[0].hash, 0x44BD2BD473CCF799ull);
    EXPECT_EQ(gpu_list_nodes()[1].header, 0x00FFFFFFu);
}

// Lists of many shapes: each is read to its end, or bounded by the node cap, and every node
// read stays inside RAM storage.
struct ShapeCase {
    const char* name;
    void (*lay)(PrescanTest* t);
    uint32_t start;
    uint32_t nodes;  // recorded nodes (0 when the prescan was abandoned)
    uint32_t cap;
};

void poke(uint32_t off, uint32_t v) {
    for (int b = 0; b < 4; ++b) bus_ram_base()[off + b] = uint8_t(v >> (8 * b));
}

const ShapeCase k_shapes[] = {
    {"straight", [](PrescanTest*) {
         for (uint32_t i = 0; i < 5; i++) poke(0x2000 + 8 * i, i == 4 ? 0xFFFFFF : 0x2000 + 8 * (i + 1));
     }, 0x2000, 5, 0},
    {"self_loop", [](PrescanTest*) { poke(0x3000, 0x003000); }, 0x3000, 0, 1},
    {"three_cycle", [](PrescanTest*) {
         poke(0x4000, 0x004010);
         poke(0x4010, 0x01004020);
         poke(0x4014, 0xE1000000);
         poke(0x4020, 0x004000);
     }, 0x4000, 0, 1},
    {"next_leaves_ram", [](PrescanTest*) {
         // 0xFFFFF0 lies past 2 MiB: it wraps to the mirror at 0x1FFFF0.
         poke(0x5000, 0x00FFFFF0);
         poke(0x1FFFF0, 0x00FFFFFF);
     }, 0x5000, 2, 0},
    {"words_cross_ram_end", [](PrescanTest*) {
         // 255 words from the last word of RAM wrap to its start.
         poke(0x1FFFFC, 0xFF000000u | 0x000000);
         poke(0x000000, 0x00FFFFFF);
     }, 0x1FFFFC, 2, 0},
    {"start_outside_ram", [](PrescanTest*) { poke(0x6000, 0x00FFFFFF); }, 0x80606000, 1, 0},
};

class PrescanShapeTest : public PrescanTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(PrescanShapeTest, ListIsBoundedAndStaysInRam) {
    const ShapeCase& c = GetParam();
    c.lay(this);
    gpu_list_prescan(c.start);
    EXPECT_EQ(gpu_list_node_count(), c.nodes);
    EXPECT_EQ(gpu_list_stats()->cap, c.cap);
    for (uint32_t i = 0; i < gpu_list_node_count(); i++) EXPECT_LT(gpu_list_nodes()[i].offset, bus_ram_size());
}

INSTANTIATE_TEST_SUITE_P(Shapes, PrescanShapeTest, ::testing::ValuesIn(k_shapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

// Generated lists: nodes at distinct random places in RAM, packets of random commands (UI
// sprites and panels, polygons, draw-area words, transfers, garbage) and empty slot packets,
// ending normally, looping back to an earlier node, or jumping out of RAM into whatever lies
// at the mirrored address. The prescan always ends within its caps, every node it records lies
// in RAM, an ended list is recorded node for node, a loop abandons the analysis, and walking
// the unchanged list afterwards finds nothing stale.
enum ListEnd { k_end_normal, k_end_loop, k_end_leaves_ram };

uint32_t random_packet(std::mt19937& rng, uint32_t node) {
    const uint32_t count = rng() % 4 == 0 ? 0 : 1 + rng() % 16;
    uint32_t w = 0;
    auto put = [&](uint32_t v) {
        if (w < count) poke(node + 4 + 4 * w++, v);
    };
    while (w < count) {
        const int32_t x = int32_t(rng() % 400) - 40, y = int32_t(rng() % 280) - 20;
        const uint32_t at = uint32_t(y & 0x7FF) << 16 | uint32_t(x & 0x7FF);
        switch (rng() % 6) {
        case 0: put(0x7C808080u), put(at), put((rng() & 0x7FFFu) << 16); break;  // 16 x 16 sprite
        case 1: put(0x60404040u), put(at), put((rng() % 64 + 1) << 16 | (rng() % 200 + 1)); break;
        case 2: put(0x28202020u); for (int i = 0; i < 4; i++) put(at + uint32_t(i) * 0x10010u); break;
        case 3: put(rng() % 2 ? 0xE3000000u | (rng() & 0xFFFFFu) : 0xE4000000u | (rng() & 0xFFFFFu)); break;
        case 4: put(0xA0000000u), put(at), put(0x00010001u); break;  // a transfer ends the packet's parse
        default: put(rng()); break;
        }
    }
    return count;
}

TEST_F(PrescanTest, GeneratedListsAreBoundedAndStayInRam) {
    std::mt19937 rng(20261217);
    const uint32_t ram_size = bus_ram_size();
    const uint32_t slots = ram_size / 128;  // a node and its 16 words fit in a slot
    std::vector<uint32_t> pool(slots);
    for (uint32_t i = 0; i < slots; i++) pool[i] = i;
    int analysed = 0;
    for (int list = 0; list < 120; list++) {
        const ListEnd end = ListEnd(list % 3);
        const uint32_t length = 1 + rng() % (list % 10 == 0 ? 9000 : 300);  // some longer than the node cap
        std::shuffle(pool.begin(), pool.end(), rng);
        std::vector<uint32_t> nodes(length), counts(length);
        for (uint32_t i = 0; i < length; i++) nodes[i] = pool[i] * 128;
        for (uint32_t i = 0; i < length; i++) counts[i] = random_packet(rng, nodes[i]);
        for (uint32_t i = 0; i < length; i++) {
            uint32_t next = i + 1 < length ? nodes[i + 1] : 0xFFFFFFu;
            if (i + 1 == length && end == k_end_loop) next = nodes[rng() % length];
            if (i + 1 == length && end == k_end_leaves_ram) next = 0x200000u + (rng() % 0xDFFFF0u & ~3u);
            poke(nodes[i], counts[i] << 24 | next);
        }
        const std::string name = "list " + std::to_string(list) + " of " + std::to_string(length) + " nodes";
        gpu_list_prescan(0x80000000u | nodes[0]);
        const uint32_t recorded = gpu_list_node_count();
        ASSERT_LE(recorded, k_list_node_cap) << name;
        ASSERT_LE(gpu_ui_count(), k_ui_element_cap) << name;
        for (uint32_t i = 0; i < recorded; i++) ASSERT_LT(gpu_list_nodes()[i].offset, ram_size) << name;
        const bool fits = length <= k_list_node_cap;
        if (end == k_end_normal) {
            EXPECT_EQ(recorded, fits ? length : 0u) << name;
            if (!fits) {
                EXPECT_GE(gpu_list_stats()->cap, 1u) << name;
            }
        } else if (end == k_end_loop) {
            EXPECT_EQ(recorded, 0u) << name;
            EXPECT_GE(gpu_list_stats()->cap, 1u) << name;
        } else if (recorded != 0) {
            EXPECT_GE(recorded, length) << name << ": the nodes before the jump are all recorded";
        }
        // The DMA walk over the same, unchanged nodes.
        for (uint32_t i = 0; i < length && i < recorded; i++) {
            gpu_list_check_header(nodes[i], peek_ram32(nodes[i]));
            gpu_list_check_words(nodes[i], counts[i]);
        }
        EXPECT_EQ(gpu_list_stats()->stale, 0u) << name;
        if (gpu_ui_count() == 0) continue;
        // One word changed behind the prescan's back drops the frame's analysis.
        analysed++;
        const uint32_t i = uint32_t(std::find_if(counts.begin(), counts.end(), [](uint32_t c) { return c > 0; }) -
                                    counts.begin());
        poke(nodes[i] + 4, peek_ram32(nodes[i] + 4) ^ 0x10u);
        gpu_list_check_words(nodes[i], counts[i]);
        EXPECT_EQ(gpu_list_stats()->stale_why[4], 1u) << name;
        EXPECT_EQ(gpu_ui_count(), 0u) << name;
    }
    EXPECT_GT(analysed, 20) << "most generated lists hold UI elements";
}

TEST_F(PrescanTest, ListLeavingEightMegabyteRamStaysInStorage) {
    boot(true);
    // The next address 0xFFFFF0 has bit 23 set: it is tried against the extra window and
    // otherwise mirrors into RAM; either way the packet read stays inside storage.
    poke32(0x5000, 0x00FFFFF0);
    poke32(0x7FFFF0, 0x00FFFFFF);
    gpu_list_prescan(0x5000);
    ASSERT_GE(gpu_list_node_count(), 2u);
    for (uint32_t i = 0; i < gpu_list_node_count(); i++)
        EXPECT_LT(gpu_list_nodes()[i].offset, k_bus_ram_storage + k_bus_extra_ram_size);
}

TEST_F(PrescanTest, NothingIsRecordedWhileTheUiSquashCannotApply) {
    build({{}, sprite16(100, 100)});
    ws_set_auto_ui_squash(false);
    gpu_list_prescan(0x10000);
    EXPECT_EQ(gpu_list_node_count(), 0u);
    ws_set_auto_ui_squash(true);
    ws_configure(4, 3, 0, 0, k_ws_projection);  // 4:3 squashes nothing
    gpu_list_prescan(0x10000);
    EXPECT_EQ(gpu_list_node_count(), 0u);
    ws_configure(16, 9, 0, 0, k_ws_projection);
    gpu_list_prescan(0x10000);
    EXPECT_EQ(gpu_list_node_count(), 2u);
    EXPECT_EQ(gpu_ui_count(), 1u);
}

TEST_F(PrescanTest, DrawingBeforeTheFirstEmptyPacketIsNoElement) {
    build({sprite16(100, 100), {}});
    gpu_list_prescan(0x10000);
    EXPECT_EQ(gpu_list_node_count(), 2u);
    EXPECT_EQ(gpu_ui_count(), 0u);
    EXPECT_EQ(gpu_ui_anchor_rank(), k_ui_no_rank);
}

TEST_F(PrescanTest, FullScreenBackgroundIsTooBig) {
    build({{}, panel(0, 0, 320, 240), {}, panel(3, 10, 316, 8)});
    gpu_list_prescan(0x10000);
    EXPECT_EQ(gpu_list_stats()->too_big, 2u);  // the second spans the layout within W/64
    EXPECT_EQ(gpu_ui_count(), 0u);
}

TEST_F(PrescanTest, PanelBehindASpriteJoinsAsBackingPanel) {
    build({{}, panel(60, 200, 200, 20), {}, sprite16(100, 202)});
    gpu_list_prescan(0x10000);
    ASSERT_EQ(gpu_ui_count(), 2u);
    EXPECT_EQ(gpu_list_stats()->backing_panels, 1u);
    EXPECT_EQ(gpu_ui_anchor_rank(), 1u);
    const UiElement* e = gpu_ui_elements();
    EXPECT_EQ(e[0].op, 0x60u);  // members keep their list order
    EXPECT_EQ(e[0].rank, 0u);
    EXPECT_EQ(e[1].op, 0x7Cu);
    EXPECT_EQ(e[1].x, 100);
    EXPECT_EQ(e[1].w, 16);
    EXPECT_EQ(e[1].wide_area, 1u);
    EXPECT_EQ(e[1].words, 3u);
    // The sprite overlaps its panel: one group, in the lower half, anchored at its bottom edge.
    EXPECT_EQ(e[1].root, e[0].root);
    EXPECT_EQ(e[0].anchor_y, 220);
    EXPECT_EQ(e[1].anchor_y, 220);
}

TEST_F(PrescanTest, ElementsOfLowerSlotsAreDroppedAndSampled) {
    // A small sprite two slots down, far from the UI: dropped.
    build({{}, sprite16(10, 10), {}, {}, sprite16(200, 100)});
    gpu_list_prescan(0x10000);
    ASSERT_EQ(gpu_ui_count(), 1u);
    EXPECT_EQ(gpu_ui_elements()[0].x, 200);
    EXPECT_EQ(gpu_list_stats()->rank, 1u);
    ASSERT_EQ(gpu_list_stats()->dropped_samples, 1u);
    EXPECT_EQ(gpu_list_stats()->rank_dropped[0].x, 10);
    EXPECT_EQ(gpu_list_stats()->rank_dropped[0].rank, 0u);
}

TEST_F(PrescanTest, CandidateStatisticsByCommandKind) {
    build({{},
           {0x40FFFFFF, xy(0, 0), xy(10, 10)},                       // line: opcode
           {0x20FFFFFF, xy(0, 0), xy(10, 0), xy(0, 10)},              // triangle: not_axis
           {0x60FFFFFF, xy(5, 5), 0},                                 // 0 x 0: degenerate
           {0x28FFFFFF, xy(10, 10), xy(30, 10), xy(10, 20), xy(30, 20)}});  // axis quad
    gpu_list_prescan(0x10000);
    const ListPrescanStats* st = gpu_list_stats();
    EXPECT_EQ(st->opcode, 1u);
    EXPECT_EQ(st->not_axis, 1u);
    EXPECT_EQ(st->degenerate, 1u);
    // The triangle lies beside the quad, not inside it: it is dropped.
    EXPECT_EQ(st->enclosed_parts, 0u);
    EXPECT_EQ(st->rank, 1u);
    EXPECT_EQ(gpu_ui_count(), 1u);
}

TEST_F(PrescanTest, TriangleInsideAPanelJoinsAsEnclosedPart) {
    build({{}, {0x28FFFFFF, xy(10, 10), xy(50, 10), xy(10, 40), xy(50, 40)},
           {0x20FFFFFF, xy(12, 12), xy(30, 12), xy(12, 30)}});
    gpu_list_prescan(0x10000);
    EXPECT_EQ(gpu_list_stats()->enclosed_parts, 1u);
    ASSERT_EQ(gpu_ui_count(), 2u);
    EXPECT_EQ(gpu_ui_elements()[1].not_axis, 1u);
}

TEST_F(PrescanTest, KeyFollowsClutTextureAndBand) {
    build({{}, sprite16(100, 100, 0x1234)});
    gpu_list_prescan(0x10000);
    ASSERT_EQ(gpu_ui_count(), 1u);
    uint32_t c = 108;
    uint32_t k = (0x1234u * 0x9E3779B1u) ^ (((c * 43691u) >> 17) & 0xF8u) ^ 2u;
    EXPECT_EQ(gpu_ui_elements()[0].key, k);
}

TEST_F(PrescanTest, ElementCapIsCounted) {
    std::vector<Packet> packets{{}};
    for (int i = 0; i < 2100; i++) packets.push_back(sprite16(100 + (i % 50), 100));
    // 2100 packets 0x100 bytes apart fit in RAM from 0x10000.
    build(packets);
    gpu_list_prescan(0x10000);
    EXPECT_EQ(gpu_list_stats()->cap, 2100u - k_ui_element_cap);
    EXPECT_EQ(gpu_ui_count(), k_ui_element_cap);
}

// Stale checks of the walk: what changed after the prescan, and the reason counted.
struct StaleCase {
    const char* name;
    int what;  // 0 header checked at an unknown address, 1 header differs, 2 count differs, 3 a word differs
    uint32_t reason;
};
const StaleCase k_stale[] = {
    {"unknown_address", 0, k_stale_not_found},
    {"header_changed", 1, k_stale_header_changed},
    {"count_changed", 2, k_stale_count_changed},
    {"word_changed", 3, k_stale_words_changed},
};
class PrescanStaleTest : public PrescanTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(PrescanStaleTest, ChangeDropsTheFrameAnalysis) {
    const StaleCase& c = GetParam();
    std::vector<uint32_t> n = build({{}, sprite16(100, 100)});
    gpu_list_prescan(0x10000);
    ASSERT_EQ(gpu_ui_count(), 1u);
    const uint32_t generation = gpu_ui_generation();
    // Unchanged packets pass.
    gpu_list_check_header(n[0], 0x00FFFFFFu & n[1]);
    gpu_list_check_words(n[0], 0);
    gpu_list_check_header(n[1], 0x03FFFFFFu);
    gpu_list_check_words(n[1], 3);
    ASSERT_EQ(gpu_ui_count(), 1u);
    switch (c.what) {
    case 0: gpu_list_check_header(0x12340, 0x00FFFFFF); break;
    case 1: gpu_list_check_header(n[1], 0x03012345); break;
    case 2: gpu_list_check_words(n[1], 2); break;
    default:
        poke32(n[1] + 8, xy(101, 100));
        gpu_list_check_words(n[1], 3);
        break;
    }
    EXPECT_EQ(gpu_ui_count(), 0u);
    EXPECT_EQ(gpu_list_node_count(), 0u);
    EXPECT_NE(gpu_ui_generation(), generation);
    EXPECT_EQ(gpu_ui_anchor_rank(), k_ui_no_rank);
    EXPECT_EQ(gpu_list_stats()->stale, 1u);
    EXPECT_EQ(gpu_list_stats()->stale_why[c.reason], 1u);
    EXPECT_EQ(gpu_2d_records_count(), 0u) << "the draw side's records go with the analysis";
    // Later checks of the same frame change nothing more.
    gpu_list_check_words(n[1], 1);
    EXPECT_EQ(gpu_list_stats()->stale, 1u);
}

INSTANTIATE_TEST_SUITE_P(Stale, PrescanStaleTest, ::testing::ValuesIn(k_stale),
                         [](const ::testing::TestParamInfo<StaleCase>& i) { return std::string(i.param.name); });

// The index order of the node lookup: by key, equal keys by index, whatever the entry size.
TEST(CompareByKey, OrdersByKeyThenIndex) {
    struct Entry {
        uint32_t key;
        uint32_t pad[5];
    };
    const Entry e[4] = {{30, {}}, {10, {}}, {30, {}}, {0xFFFFFFFFu, {}}};
    struct Case {
        uint16_t a, b;
        int want;
    } cases[] = {{0, 1, 1}, {1, 0, -1}, {0, 2, -1}, {2, 0, 1}, {2, 2, 0}, {3, 1, 1}, {1, 3, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(gpu_compare_by_key(e, sizeof(Entry), c.a, c.b), c.want) << c.a << " vs " << c.b;
    const uint32_t keys[3] = {5, 5, 1};
    EXPECT_EQ(gpu_compare_by_key(keys, sizeof(uint32_t), 0, 1), -1);
    EXPECT_EQ(gpu_compare_by_key(keys, sizeof(uint32_t), 0, 2), 1);
}

TEST_F(PrescanTest, NodesAreFoundOutOfListOrder) {
    // Packets laid out backwards in RAM: the walk order is not the address order.
    std::vector<uint32_t> n = build({{}, sprite16(100, 100), {}, sprite16(120, 100)}, 0x10000);
    std::vector<uint32_t> m = build({{}, sprite16(100, 100)}, 0x8000);
    poke32(n[3], 3u << 24 | m[0]);  // the list goes on from the high packets to the low ones
    gpu_list_prescan(0x10000);
    ASSERT_EQ(gpu_list_node_count(), 6u);
    ASSERT_GT(gpu_ui_count(), 0u);
    for (uint32_t node : {n[0], n[3], m[0], m[1]}) gpu_list_check_header(node, bus_read32(node));
    EXPECT_EQ(gpu_list_stats()->stale, 0u) << "every packet is found by its address";
    gpu_list_check_header(m[1] + 4, 0);
    EXPECT_EQ(gpu_list_stats()->stale_why[k_stale_not_found], 1u);
}

// Feeds a packet's words to GP0 from RAM, as DMA channel 2 does.
void feed_packet(uint32_t node) {
    const uint32_t count = bus_read32(node) >> 24;
    for (uint32_t i = 0; i < count; i++) {
        gpu_set_gp0_source(node + 4 + 4 * i);
        gpu_write_gp0(bus_read32(node + 4 + 4 * i));
    }
}

TEST_F(PrescanTest, MembersBecomeTheDrawSidesRecords) {
    std::vector<uint32_t> n = build({{}, panel(60, 200, 200, 20), {}, sprite16(100, 202), sprite16(140, 202)});
    gpu_list_prescan(0x10000);
    ASSERT_EQ(gpu_ui_count(), 3u);
    ASSERT_EQ(gpu_2d_records_count(), 3u);
    const uint64_t squashed = gpu_squashed_count();
    for (uint32_t node : n) feed_packet(node);
    EXPECT_EQ(gpu_squashed_count(), squashed + 3) << "every member is found by its packet address";
    // A list without UI elements leaves no records behind.
    build({{}, {}});
    gpu_list_prescan(0x10000);
    EXPECT_EQ(gpu_2d_records_count(), 0u);
}

// A recorded element whose command words differ when it is drawn: the frame's analysis is
// dropped with reason 0 at the command's address, and nothing more is squashed.
TEST_F(PrescanTest, DrawingAChangedElementDropsTheAnalysis) {
    std::vector<uint32_t> n = build({{}, sprite16(100, 100), sprite16(140, 100)});
    gpu_list_prescan(0x10000);
    ASSERT_EQ(gpu_2d_records_count(), 2u);
    const uint64_t squashed = gpu_squashed_count();
    feed_packet(n[0]);
    poke32(n[1] + 8, xy(141, 100));  // moved after the prescan, unseen by the walk
    feed_packet(n[1]);
    EXPECT_EQ(gpu_squashed_count(), squashed);
    EXPECT_EQ(gpu_list_stats()->stale_why[k_stale_element_changed], 1u);
    EXPECT_EQ(gpu_list_stats()->stale_addr, n[1] + 4);
    EXPECT_EQ(gpu_ui_count(), 0u);
    EXPECT_EQ(gpu_2d_records_count(), 0u);
    feed_packet(n[2]);  // the untouched sprite is no longer squashed either
    EXPECT_EQ(gpu_squashed_count(), squashed);
    EXPECT_EQ(gpu_list_stats()->stale, 1u);
}

TEST_F(PrescanTest, SwitchingTheUiSquashForgetsTheResults) {
    build({{}, sprite16(100, 100)});
    gpu_list_prescan(0x10000);
    ASSERT_EQ(gpu_ui_count(), 1u);
    ws_set_auto_ui_squash(true);  // a restart of the engine's UI state
    EXPECT_EQ(gpu_ui_count(), 0u);
}

TEST_F(PrescanTest, CheckpointRollsTheResultsBack) {
    std::vector<uint32_t> n = build({{}, sprite16(100, 100)});
    gpu_list_prescan(0x10000);
    gpu_list_checkpoint();
    poke32(n[1] + 8, 0);
    gpu_list_check_words(n[1], 3);
    ASSERT_EQ(gpu_ui_count(), 0u);
    gpu_list_rollback();
    EXPECT_EQ(gpu_ui_count(), 1u);
    EXPECT_EQ(gpu_list_node_count(), 2u);
    // The rolled-back nodes are found again.
    poke32(n[1] + 8, xy(100, 100));
    gpu_list_check_words(n[1], 3);
    EXPECT_EQ(gpu_ui_count(), 1u);
}

TEST_F(PrescanTest, UiGroupsJsonListsStatisticsDroppedAndItems) {
    build({{}, sprite16(10, 10), panel(0, 0, 320, 240), {}, {}, sprite16(200, 100, 0x1234), sprite16(230, 100)});
    gpu_list_prescan(0x10000);
    ASSERT_EQ(gpu_ui_count(), 2u);
    std::vector<char> buf(4096);
    int len = ws_ui_groups_json(buf.data(), int(buf.size()));
    std::string s(buf.data());
    ASSERT_EQ(size_t(len), s.size());
    EXPECT_EQ(s.rfind("\"active\":1,\"squash\":1,\"dense\":0,\"rank\":2,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"
                      "\"rejected\":{\"opcode\":0,\"not_axis\":0,\"degenerate\":0,\"too_big\":1,\"cap\":0,\"rank\":1,",
                      0),
              0u);
    EXPECT_NE(s.find("\"n\":2,\"rank_dropped\":[{\"op\":\"7c\",\"rank\":0,\"x\":10,\"w\":16,\"y\":10,\"h\":16}],"),
              std::string::npos);
    // Band of the first item: centre 208 / 24 = 8; rectangles are family 2.
    EXPECT_NE(s.find("\"items\":[{\"i\":0,\"op\":\"7c\""), std::string::npos);
    EXPECT_NE(s.find("\"band\":8,\"family\":2"), std::string::npos);
    EXPECT_NE(s.find("},{\"i\":1,"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 2), "}]");
    // Items are added only while 220 characters remain: a buffer just big enough for the
    // fixed parts and one margin holds the first item only.
    const size_t items_at = s.find("\"items\":[") + 9;
    const size_t first_item_end = s.find("},{\"i\":1,") + 1;
    std::vector<char> small(items_at + 220 + 1, '#');
    len = ws_ui_groups_json(small.data(), int(items_at + 220));
    std::string t(small.data());
    EXPECT_EQ(t, s.substr(0, first_item_end) + "]");
    EXPECT_EQ(small[items_at + 220], '#');
}

TEST_F(PrescanTest, GroupAcrossTheSplitCentreIsDrawnTwice) {
    ws_set_local_viewport(true, 0);
    g_ws_fake.left_age = g_ws_fake.right_age = 0;  // both halves drawn lately
    build({{}, panel(150, 100, 40, 10), panel(10, 100, 40, 10)});
    gpu_list_prescan(0x10000);
    ASSERT_EQ(gpu_ui_count(), 2u);
    const UiElement* e = gpu_ui_elements();
    EXPECT_EQ(e[0].doubled, 1u);
    EXPECT_EQ(e[0].anchor, 160);
    EXPECT_EQ(e[1].doubled, 0u);
    // Without recent drawing of both halves the split is not trusted.
    g_ws_fake.left_age = 9;
    gpu_list_prescan(0x10000);
    EXPECT_EQ(gpu_ui_elements()[0].doubled, 0u);
}

TEST_F(PrescanTest, ManyElementsMakeADenseFrameAnchoredAtTheCentre) {
    std::vector<Packet> packets{{}};
    for (int i = 0; i < 32; i++) packets.push_back(sprite16(8 * i, 20));
    build(packets);
    gpu_list_prescan(0x10000);
    ASSERT_EQ(gpu_ui_count(), 32u);
    EXPECT_TRUE(gpu_ui_dense());
    // Dense: every element is centred on its own, no grouping.
    EXPECT_EQ(gpu_ui_elements()[0].anchor, 160);
    EXPECT_EQ(gpu_ui_elements()[31].anchor, 160);
    EXPECT_EQ(gpu_ui_elements()[31].root, 31);
    ws_set_gte_game_mode(true);
    gpu_list_prescan(0x10000);
    EXPECT_FALSE(gpu_ui_dense());
    // Not dense: the overlapping row joins into one group spanning x 0..264, whose centre lies
    // in the middle third.
    EXPECT_EQ(gpu_ui_elements()[31].root, 0);
    EXPECT_EQ(gpu_ui_elements()[0].anchor, 160);
    ws_set_gte_game_mode(false);
    packets.pop_back();
    build(packets);
    gpu_list_prescan(0x10000);
    EXPECT_FALSE(gpu_ui_dense());
}

TEST_F(PrescanTest, WalkCountsEmptyPackets) {
    gpu_list_walk_begin();
    EXPECT_EQ(gpu_list_walk_empty_count(), 0xFFFFu);
    gpu_list_walk_packet(0x100, 0);
    gpu_list_walk_packet(0x200, 3);
    gpu_list_walk_packet(0x300, 0);
    EXPECT_EQ(gpu_list_walk_empty_count(), 1u);
    gpu_list_walk_end();
    EXPECT_EQ(gpu_list_walk_empty_count(), 0xFFFFu);
    gpu_list_walk_restore(41);
    EXPECT_EQ(gpu_list_walk_empty_count(), 41u);
}

}  // namespace
