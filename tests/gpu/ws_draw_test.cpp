// Widescreen work of the draw path driven through GP0 with packets in guest RAM: the HUD and
// backdrop tag tables with their stale and changed verdicts, the classifier, the per-packet
// records, the backdrop coverage grid and the adjustments of drawing commands.
#include <tuple>
#include <vector>

#include "config/game_config.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "ws_gpu_fixture.h"
#include "geometry/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/dma_prescan.h"
#include "gpu/gpu_state.h"
#include "gpu/ws_draw.h"
#include "mods/mods.h"

namespace {

// Fixture for packets that live in guest RAM. put() writes a packet and feed() sends it together
// with its addresses; tags and records are looked up by that address and then checked against the
// contents, so a test can make a tag stale by moving g_frame or invalid by rewriting the packet.
class WsDrawTest : public WsGpuTest {
protected:
    // Unlike native(), this keeps the calls already logged by the fake backend.
    void projection() {
        ws_set_full_2d(true);
        ws_configure(16, 9, 0, 0, k_ws_projection);
    }
    void native() {
        ws_set_full_2d(true);
        ws_configure(16, 9, 0, 0, k_ws_native_wide);
        // Drops whatever was logged while the mode was switched, so that first_draw() and the call
        // counts see the test's own drawing.
        fake_clear();
    }
    // A list node at `node` whose packet (the words) follows it.
    void put(uint32_t node, const std::vector<uint32_t>& words) {
        // The header has the word count in its top byte and the end-of-list mark FFFFFFh below it;
        // a four-word packet gives 04FFFFFFh.
        bus_host_write32(node, (uint32_t(words.size()) << 24) | 0xFFFFFF);
        for (size_t i = 0; i < words.size(); i++) bus_host_write32(node + 4 + 4 * uint32_t(i), words[i]);
    }
    // Feeds the packet at node + 4 to GP0 as DMA would, word by word with its address.
    void feed(uint32_t node) {
        // The length comes from the command byte, not from the node header, so words stored behind
        // the packet proper are not sent.
        const uint32_t first = bus_read32(node + 4);
        const int n = gpu_gp0_command_length(first >> 24);
        for (int i = 0; i < n; i++) {
            // The source must be set before the write, since the write is what takes the word in
            // under that address.
            gpu_set_gp0_source(node + 4 + 4 * uint32_t(i));
            gpu_write_gp0(bus_read32(node + 4 + 4 * uint32_t(i)));
        }
        // All ones stands for no source address, so that words sent later through gp0() are not
        // taken for part of this packet.
        gpu_set_gp0_source(0xFFFFFFFFu);
    }
    // Gives the arguments of the first logged call of that name, or an empty vector if there was
    // none; a caller that indexes the result needs at least one such call.
    std::vector<int64_t> first_draw(const char* name) {
        auto calls = fake_calls_named(name);
        return calls.empty() ? std::vector<int64_t>{} : calls[0].args;
    }
};

constexpr uint32_t k_node = 0x80040000u;
const std::vector<uint32_t> k_sprite = {0x64808080u, 0x00100000u, 0x00000000u, 0x00100010u};  // 16x16 at 0,16

// ---- Tag tables ----------------------------------------------------------------------------------

TEST_F(WsDrawTest, EmptyPacketDigest) {
    // A null pointer is accepted with a count of zero. The value is pinned, so a change to the
    // hash shows up here; the second check makes sure that word order matters.
    EXPECT_EQ(ws_packet_digest(nullptr, 0), 0x44BD2BD473CCF799ull);
    const uint32_t a[2] = {1, 2}, b[2] = {2, 1};
    EXPECT_NE(ws_packet_digest(a, 2), ws_packet_digest(b, 2));
}

TEST_F(WsDrawTest, GuestPacketReadIsBoundsChecked) {
    put(k_node, k_sprite);
    struct Case {
        const char* name;
        uint32_t address;
        bool ok;
    } cases[] = {
        {"the packet", k_node + 4, true},
        {"odd address", k_node + 6, false},
        {"first word below 20h", k_node, false},  // the node header reads as a non-drawing word
        {"scratchpad", 0x1F800000u, false},
        {"beyond RAM", 0x80800000u, false},
    };
    // The top byte becomes 01h, below the first drawing command at 20h, so the address of the
    // header itself is refused as a packet.
    bus_host_write32(k_node, 0x01000000u);
    for (const Case& c : cases) {
        uint32_t words[k_ws_packet_max_words], n = 99;
        EXPECT_EQ(ws_read_guest_packet(c.address, words, &n), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(n, 4u) << c.name;
        }
    }
    // A packet whose last words would leave RAM.
    bus_host_write32(0x807FFFF8u, 0x64000000u);
    uint32_t words[k_ws_packet_max_words], n;
    EXPECT_FALSE(ws_read_guest_packet(0x807FFFF8u, words, &n));
    // A command word with the sign bit (E1h) is not a drawing packet.
    bus_host_write32(k_node + 4, 0xE1000000u);
    EXPECT_FALSE(ws_read_guest_packet(k_node + 4, words, &n));
}

TEST_F(WsDrawTest, HudTagVerdictsByAgeAndContents) {
    native();
    struct Case {
        const char* name;
        int64_t frames_later;
        bool change_word;
        int expected;
    } cases[] = {
        {"same frame", 0, false, 1},       {"two frames later", 2, false, 1},
        {"three frames later", 3, false, -1}, {"changed word", 0, true, -2},
        {"from a later frame", -1, false, -1},
    };
    for (const Case& c : cases) {
        g_frame = 100;
        put(k_node, k_sprite);
        // Any positive side is stored as 1, which is why the lookup below returns 1 for the 5
        // given here.
        ASSERT_EQ(ws_tag_hud_packet(k_node, 5), 1) << c.name;
        std::vector<uint32_t> now = k_sprite;
        // Moves the sprite one pixel to the right. The address still matches but the digest does
        // not, which is the verdict -2 and not -1 for a wrong age.
        if (c.change_word) now[1] += 1;
        g_frame = 100 + c.frames_later;
        // HUD tags are keyed by the packet's address, four bytes past the node that was handed to
        // the tag call.
        const uint32_t key = ws_packet_key(k_node + 4);
        int32_t side = 0;
        // A tag holds for its own frame and the two after it: tagged at 100, it is found at 102
        // and stale at 103. A frame number before the tag's own, as 99 here, counts as stale too.
        EXPECT_EQ(ws_tag_lookup(k_ws_tags_hud, key, now.data(), 4, &side), c.expected) << c.name;
        if (c.expected == 1) {
            EXPECT_EQ(side, 1) << c.name;
        }
    }
}

TEST_F(WsDrawTest, TagWritersRefuseBadPackets) {
    WsTagStats hud;
    put(k_node, k_sprite);
    EXPECT_EQ(ws_tag_hud_packet(k_node, -1), 0) << "widescreen off";
    native();
    EXPECT_EQ(ws_tag_hud_packet(k_node + 2, -1), 0) << "misaligned";
    // The address is aligned, but the packet would start four bytes on, where the 32-bit sum wraps
    // to 0.
    EXPECT_EQ(ws_tag_hud_packet(0xFFFFFFFCu, -1), 0) << "top of the address space";
    put(k_node + 0x100, {0x01000000u});
    EXPECT_EQ(ws_tag_hud_packet(k_node + 0x100, -1), 0) << "not a drawing packet";
    EXPECT_EQ(ws_tag_hud_packet(k_node, -1), 1);
    ws_tag_stats(&hud, nullptr);
    // Refused calls are counted as calls as well, even the one made with widescreen off: four
    // refusals and one success make five.
    EXPECT_EQ(hud.tag_calls, 5u);
    EXPECT_EQ(hud.tag_rejected, 4u);
    // The quad and scaled writers want a 5-word flat quad and a scale in 1..64.
    EXPECT_EQ(ws_tag_quad_packet(k_node), 0);
    EXPECT_EQ(ws_tag_scaled_packet(k_node, 2.0f), 0);
    // A 28h quad with corners (0,0), (16,0), (0,16) and (16,16), the form both writers accept.
    put(k_node + 0x200, {0x28000000u, 0, 0x00000010u, 0x00100000u, 0x00100010u});
    EXPECT_EQ(ws_tag_quad_packet(k_node + 0x200), 1);
    EXPECT_EQ(ws_tag_scaled_packet(k_node + 0x200, 0.5f), 0);
    EXPECT_EQ(ws_tag_scaled_packet(k_node + 0x200, 100.0f), 0);
    EXPECT_EQ(ws_tag_scaled_packet(k_node + 0x200, 2.0f), 1);
}

// ---- Classification --------------------------------------------------------------------------------

TEST_F(WsDrawTest, PhaseBackdropClassifiesWhatComesBeforeTheFirstShadedPolygon) {
    native();
    ws_set_nw_phase_backdrop(true);
    std::vector<int32_t> classes;
    // Classifies right after sending, because the verdict is about the command last processed.
    auto draw = [&](std::initializer_list<uint32_t> words) {
        gp0(words);
        classes.push_back(ws_hud_classify());
    };
    g_frame = 200;
    draw({0x60FF0000u, 0x00000000u, 0x00100010u});                               // flat rectangle
    draw({0x30FF0000u, 0x00000000u, 0x0000FF00u, 0x00000010u, 0x000000FFu, 0x00100000u});  // shaded
    draw({0x60FF0000u, 0x00000000u, 0x00100010u});
    // The third packet equals the first word for word. It gets 0 instead of 1 because the shaded
    // triangle between them ended the backdrop phase of this frame.
    EXPECT_EQ(classes, (std::vector<int32_t>{1, 0, 0}));
}

TEST_F(WsDrawTest, DebugModeSevenMatchesEverything) {
    native();
    ws_set_hud_debug_mode(7, 0, 0, 0);
    gp0({0x30FF0000u, 0x00000000u, 0x0000FF00u, 0x00000010u, 0x000000FFu, 0x00100000u});
    EXPECT_EQ(ws_hud_classify(), 1);
    gp0({0x60FF0000u, 0x00000000u, 0x00100010u});
    EXPECT_EQ(ws_hud_classify(), 1);
    ws_set_hud_debug_mode(8, 0, 0, 0);  // untextured only
    gp0({0x64808080u, 0x00100000u, 0x00000000u, 0x00100010u});
    EXPECT_EQ(ws_hud_classify(), 0);
}

TEST_F(WsDrawTest, MarkedPacketsAreTaggedHudInProjectionMode) {
    projection();
    put(k_node, k_sprite);
    EXPECT_GT(ws_mark_packet_simple(k_node, 160), 0);
    feed(k_node);
    EXPECT_TRUE(ws_prim_is_tagged_hud());
    put(k_node, {0x64808080u, 0x00100001u, 0x00000000u, 0x00100010u});  // moved since marking
    // The address is the marked one, but x went from 0 to 1, so the contents no longer agree with
    // the mark.
    feed(k_node);
    EXPECT_FALSE(ws_prim_is_tagged_hud());
    EXPECT_EQ(ws_mark_packet_bounded(k_node, 0, 10, 300), 0) << "tile width above 256";
    EXPECT_EQ(ws_mark_packet_span(k_node, 5, 5, 0, 0), 0) << "empty span";
}

// The classifier's steps before the HUD tags: backdrop tags while a backdrop was tagged lately
// (hit, stale and changed counted), textured edges, and the debug mode's match counters.
TEST_F(WsDrawTest, BackdropTagsTexturedEdgesAndDebugCounters) {
    native();
    const std::vector<uint32_t> quad = {0x28303030u, 0x00000000u, 0x00000140u, 0x00F00000u, 0x00F00140u};
    const uint32_t a = k_node, b = k_node + 0x40;
    put(a, quad);
    put(b, quad);
    EXPECT_EQ(ws_tag_backdrop_packet(k_node + 0x80), 0) << "no packet there";
    // 2Ah is the 28h quad with the semi-transparency bit set, which a backdrop may not have.
    put(k_node + 0x80, {0x2A303030u, 0u, 0u, 0u, 0u});
    EXPECT_EQ(ws_tag_backdrop_packet(k_node + 0x80), 0) << "semi-transparent";
    // Neither refused call may count as a recent backdrop, or the classifier would start to look
    // for backdrop tags.
    EXPECT_FALSE(ws_backdrop_recent());
    struct Step {
        const char* name;
        int64_t frame;
        int32_t tag;         // node tagged before drawing (0: none)
        uint32_t draw;       // node drawn
        uint32_t change;     // XOR into the drawn packet's second word
        bool recent;
        int32_t verdict;
    } steps[] = {
        {"tagged backdrop", 100, int32_t(a), a, 0, true, 1},
        {"untagged packet", 100, 0, b, 0, true, 0},
        {"tag three frames old", 103, int32_t(b), a, 0, true, 0},
        {"tagged packet changed", 103, 0, b, 0x10, true, 0},
        {"no backdrop tagged lately", 106, 0, a, 0, false, 0},
    };
    // Frame 103 finds the tag on a three frames old, hence stale, while the new tag on b keeps
    // backdrops recent. In frame 106 the tag on b is three frames old as well, so the backdrop
    // lookup is skipped and the stale count stays at 1.
    for (const Step& st : steps) {
        g_frame = st.frame;
        if (st.tag) {
            ASSERT_EQ(ws_tag_backdrop_packet(uint32_t(st.tag)), 1) << st.name;
        }
        std::vector<uint32_t> words = quad;
        words[1] ^= st.change;
        // Written after the tagging, so the tag keeps the digest of the unchanged quad and a
        // nonzero change makes the two differ.
        put(st.draw, words);
        feed(st.draw);
        EXPECT_EQ(ws_backdrop_recent(), st.recent) << st.name;
        EXPECT_EQ(ws_hud_classify(), st.verdict) << st.name;
    }
    WsTagStats backdrop{};
    ws_tag_stats(nullptr, &backdrop);
    // One hit, one stale and one changed packet; the hit in frame 100.
    EXPECT_EQ(std::make_tuple(backdrop.hit, backdrop.stale, backdrop.guard_mismatch, backdrop.last_hit_frame),
              std::make_tuple(uint64_t(1), uint64_t(1), uint64_t(1), uint32_t(100)));

    // Textured polygons are edges while the switch is on; other primitives are not.
    ws_set_nw_textured_edges(true, 200);
    // A textured quad of nine words gives verdict 2 for an edge; the textured rectangle after it
    // is no polygon and must not.
    gp0({0x2C808080u, 0u, 0u, 0x10u, 0u, 0x100000u, 0u, 0x100010u, 0u});
    EXPECT_EQ(ws_hud_classify(), 2);
    gp0({0x64808080u, 0u, 0u, 0x00100010u});
    EXPECT_NE(ws_hud_classify(), 2);
    ws_set_nw_textured_edges(false, 0);

    // Debug mode 7 counts every match, and separately those of sprite-tagged packets.
    constexpr uint32_t k_anchor = 0x80050000u;
    ws_configure(16, 9, int(k_anchor), 0, k_ws_native_wide);
    ws_set_hud_debug_mode(7, 0, 0, 0);
    CpuContext ctx{};
    ctx.read16 = [](uint32_t at) { return bus_read16(at); };
    // The hook takes the node address from register 4 and reads guest memory through the context,
    // so both must be filled in before the call.
    ctx.gpr[4] = a;
    ws_record_sprite_tag(&ctx);
    put(a, k_sprite);
    // Node b was never given to the hook. Drawing a, b, a therefore makes three matches, two of
    // them sprite-tagged.
    for (uint32_t node : {a, b, a}) {
        feed(node);
        EXPECT_EQ(ws_hud_classify(), 1);
    }
    EXPECT_EQ(ws_take_hud_counters(), 2) << "two of three matches were tagged";
    EXPECT_EQ(ws_take_hud_counters(), 0) << "taking the counters resets them";
    // The debug mode outlives the packets it was tried on, so it is switched off again at the end.
    ws_set_hud_debug_mode(0, 0, 0, 0);
}

// With proportional UI sizing a strong squash keeps an element's aspect: x and y both shrink
// by the uniform factor around the record's anchor, which is 1 at 16:9.
TEST_F(WsDrawTest, ProportionalUiSizeKeepsTheAspectUnderAStrongSquash) {
    const uint32_t words[3] = {0x60FF0000u, 0u, 0x00100010u};  // 16 x 16 at 0, 0
    struct Case {
        const char* name;
        int w, h;
        bool proportional;
        int64_t x, y;
    } cases[] = {
        {"16:9, proportional", 16, 9, true, 40, 0},   // factor 1: the plain 3/4 squash
        {"21:9, plain squash", 21, 9, false, 69, 0},  // 160 - 160 x 4/7
        {"21:9, proportional", 21, 9, true, 80, 15},  // factor sqrt(16/21) on both axes
    };
    for (const Case& c : cases) {
        ws_set_full_2d(true);
        ws_configure(c.w, c.h, 0, 0, k_ws_projection);
        ws_set_auto_ui_squash(true);
        ws_set_auto_ui_size(c.proportional);
        put(k_node, {words[0], words[1], words[2]});
        // The three cases use the same packet address, so the record of the case before is removed
        // first.
        gpu_2d_records_reset();
        // The record puts the anchor at (160, 120) and covers three words. Its digest must be that
        // of the packet in RAM, or the record would not apply to it.
        ASSERT_TRUE(gpu_2d_records_add({ws_packet_key(k_node + 4), 160, 120, 3, ws_packet_digest(words, 3), 0}));
        fake_clear();
        feed(k_node);
        const std::vector<int64_t> r = first_draw("draw_rect");
        ASSERT_GE(r.size(), 2u) << c.name;
        // At 21:9 the plain factor 4/7 puts x at 160 - 91.4, rounded to 69. The uniform factor
        // sqrt(16/21) = 0.873 brings it to 0.499, so x is 160 - 79.8, rounded to 80, and y is 120
        // - 104.7, rounded to 15.
        EXPECT_EQ(r[0], c.x) << c.name;
        EXPECT_EQ(r[1], c.y) << c.name;
    }
    ws_set_auto_ui_size(false);
}

// ---- Packet records --------------------------------------------------------------------------------

TEST_F(WsDrawTest, ChangedPacketEmptiesThePrescanRecords) {
    projection();
    ws_set_auto_ui_squash(true);
    put(k_node, k_sprite);
    Gpu2dRecord r{ws_packet_key(k_node + 4), 160, 120, 4, ws_packet_digest(k_sprite.data(), 4), 0};
    ASSERT_TRUE(gpu_2d_records_add(r));
    const uint32_t generation = gpu_2d_records_generation();
    feed(k_node);
    EXPECT_EQ(gpu_2d_records_count(), 1u) << "unchanged packet keeps the list";
    put(k_node, {0x64808080u, 0x00100008u, 0x00000000u, 0x00100010u});
    feed(k_node);
    // One packet that no longer matches its digest, here with x moved from 0 to 8, empties the
    // whole list and not just its own record; the generation number changes with it.
    EXPECT_EQ(gpu_2d_records_count(), 0u);
    EXPECT_NE(gpu_2d_records_generation(), generation);
}

TEST_F(WsDrawTest, AnchorLookupCountsStaleAndChanged) {
    native();
    put(k_node, k_sprite);
    ASSERT_EQ(ws_tag_hud_packet(k_node, -1), 1);
    feed(k_node);  // hit
    // Three frames on, the tag is past its two-frame life. The frame is set back afterwards so
    // that the next packet fails on its contents and not on its age.
    g_frame += 3;
    feed(k_node);  // stale
    g_frame -= 3;
    // Position and size stay the same; a changed texture word alone is enough to make the packet
    // count as changed.
    put(k_node, {0x64808080u, 0x00100000u, 0x00000001u, 0x00100010u});
    feed(k_node);  // changed
    GpuAnchorStats st;
    gpu_anchor_stats(&st);
    EXPECT_GE(st.hits, 1u);
    EXPECT_GE(st.stale, 1u);
    EXPECT_GE(st.changed, 1u);
}

TEST_F(WsDrawTest, SpriteGrouping) {
    // Two 16-pixel sprites 20 pixels apart with one source, a far one, and a separate one that
    // touches the second's x range 3 pixels below it.
    GpuSpriteGroupRecord r[4] = {
        {7, 0, 16, 10, 16, 0, 0},
        {7, 36, 16, 10, 16, 0, 0},
        {9, 250, 16, 100, 16, 0, 0},
        {8, 40, 8, 29, 8, 0, 0},
    };
    // Returns 0 on success and writes group and anchor into the records. The group of records 0, 1
    // and 3 spans 0..52, so its centre 26 lies in the left third; record 2 has its centre at 258,
    // in the right third.
    ASSERT_EQ(gpu_group_sprite_anchors(r, 4, 320, false, false), 0);
    EXPECT_EQ(r[0].group, r[1].group);
    EXPECT_EQ(r[3].group, r[1].group) << "overlapping x ranges 3 pixels apart join";
    EXPECT_NE(r[2].group, r[0].group);
    EXPECT_EQ(r[0].anchor, 0) << "left third";
    EXPECT_EQ(r[2].anchor, 320) << "right third";
    ASSERT_EQ(gpu_group_sprite_anchors(r, 4, 320, false, true), 0);
    EXPECT_EQ(r[0].anchor, 26) << "centre of the group's extent 0..52";
    // With the first switch on, records are not joined: each keeps its own index as group, and the
    // anchor is the screen centre 160 even for record 2 in the right third.
    ASSERT_EQ(gpu_group_sprite_anchors(r, 4, 320, true, false), 0);
    EXPECT_EQ(r[2].anchor, 160);
    EXPECT_EQ(r[2].group, 2);
    // A null list or a zero width is refused with 1.
    EXPECT_EQ(gpu_group_sprite_anchors(nullptr, 4, 320, false, false), 1);
    EXPECT_EQ(gpu_group_sprite_anchors(r, 4, 0, false, false), 1);
}

TEST(WsSmallRoutines, CompareUnsignedAndAnchorByThirds) {
    struct Cmp {
        uint32_t a, b;
        int want;
    } cmps[] = {{1, 2, -1}, {2, 1, 1}, {7, 7, 0}, {0xFFFFFFFFu, 0, 1}, {0x80000000u, 0x7FFFFFFFu, 1}};
    // The pair 80000000h and 7FFFFFFFh would come out the other way round in a signed comparison.
    for (const Cmp& c : cmps) EXPECT_EQ(gpu_compare_u32(&c.a, &c.b), c.want) << c.a << " vs " << c.b;
    struct Third {
        int32_t x, w, width, want;
    } thirds[] = {
        {0, 16, 320, 0},      // centre 8: left third
        {98, 16, 320, 0},     // centre 106: 6 x 106 = 636 < 640, still left
        {99, 16, 320, 160},   // centre 107: 642, the middle
        {205, 16, 320, 160},  // centre 213: 1278 <= 1280, still the middle
        {206, 16, 320, 320},  // centre 214: right third
        {-50, 20, 320, 0},
    };
    // Six times the centre is compared with 2 x 320 = 640 and 4 x 320 = 1280. A centre left of the
    // screen, -40 in the last case, still belongs to the left third.
    for (const Third& t : thirds) EXPECT_EQ(gpu_anchor_by_thirds(t.x, t.w, t.width), t.want) << t.x;
}

// The grouping works in a fixed table as large as the prescan's element cap: a full set of
// overlapping sprites forms one group, one record more is anchored record by record.
TEST_F(WsDrawTest, SpriteGroupingUpToThePrescanCap) {
    for (const uint32_t n : {k_ui_element_cap, k_ui_element_cap + 1}) {
        // Taken alone, a sprite at 250 has its centre at 258 and so the right anchor 320; a 160
        // can thus only come from the group.
        std::vector<GpuSpriteGroupRecord> r(n, GpuSpriteGroupRecord{7, 250, 16, 10, 16, 0, 0});
        r[0].x = 20;  // a wide panel under the rest: the group spans 20..266, centre in the middle
        r[0].w = 240;
        ASSERT_EQ(gpu_group_sprite_anchors(r.data(), int32_t(n), 320, false, false), 0);
        // At the cap the group's centre is (20 + 266) / 2 = 143, and 6 x 143 = 858 lies between
        // 640 and 1280. With one record more, the last is its own group with index n - 1.
        const bool grouped = n == k_ui_element_cap;
        if (grouped)
            EXPECT_EQ(r[n - 1].group, r[0].group);
        else
            EXPECT_EQ(r[n - 1].group, int32_t(n - 1));
        EXPECT_EQ(r[n - 1].anchor, grouped ? 160 : 320) << n;
    }
}

// ---- Mod services and the sprite-tag hook ------------------------------------------------------------

// Start-up hands the engine's services to the mod runtime and the sprite-tag hook for the
// functions of [widescreen] sprite_tag_funcs; through them mod code and the hook fill the tables.
TEST_F(WsDrawTest, ModServicesAndSpriteTagHookReachTheTables) {
    GameConfig config;
    config.sprite_tag_funcs = {0x80012340u, 0x80015670u};
    ws_apply_game_config(config);
    const ModWidescreenServices* s = mod_widescreen_services();
    ASSERT_NE(s, nullptr);
    // Comparing addresses slot by slot finds two services that were swapped, which the compiler
    // would let pass if their types agree.
    EXPECT_EQ(s->cull_margin, &ws_cull_margin);
    EXPECT_EQ(s->native_margin, &ws_mod_native_margin);
    EXPECT_EQ(s->mark_packet_side, &ws_mark_packet_side);
    EXPECT_EQ(s->tag_hud_packet, &ws_tag_hud_packet);
    EXPECT_EQ(s->tag_quad_packet, &ws_tag_quad_packet);
    EXPECT_EQ(s->tag_scaled_packet, &ws_tag_scaled_packet);
    EXPECT_EQ(s->mark_packet_plain, &ws_mark_packet_plain);
    EXPECT_EQ(s->set_auto_backdrop_mode, &ws_set_auto_backdrop_mode);
    const ModEntryHook* hook = mod_entry_hook();
    ASSERT_EQ(hook->hook, &ws_record_sprite_tag);
    ASSERT_EQ(hook->count, 2);
    EXPECT_EQ(hook->functions[1], 0x80015670u);

    // Mod code tags a HUD packet through the table.
    constexpr uint32_t k_anchor = 0x80050000u;
    ws_set_full_2d(true);
    ws_configure(16, 9, int(k_anchor), 0, k_ws_native_wide);
    put(k_node, k_sprite);
    // The side is reduced to its sign on this path too, so -7 is read back as -1.
    EXPECT_EQ(s->tag_hud_packet(k_node, -7), 1);
    int32_t side = 0;
    EXPECT_EQ(ws_tag_lookup(k_ws_tags_hud, ws_packet_key(k_node + 4), k_sprite.data(), 4, &side), 1);
    EXPECT_EQ(side, -1);

    // The hook, run at a listed function's entry with the node in a0, records the anchor.
    bus_host_write16(k_anchor, uint16_t(-24));
    CpuContext ctx{};
    ctx.read16 = [](uint32_t a) { return bus_read16(a); };
    // Another node than the one tagged above, so the HUD tag cannot be what makes the last check
    // succeed.
    ctx.gpr[4] = k_node + 0x40;
    put(k_node + 0x40, k_sprite);
    hook->hook(&ctx);
    // Sprite tags are keyed by the node itself, while HUD tags are keyed by the packet four bytes
    // after it. The classifier starts from the packet address, node + 44h here, and must still
    // find this entry.
    const WsPacketTag* tag = ws_packet_tag_find(ws_packet_key(k_node + 0x40));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->value, -24);
    WidescreenStatus st{};
    ws_status(&st);
    EXPECT_EQ(st.sprite_tag_frame, g_frame);
    // Sets the address of the current command by hand instead of feeding the packet; it is put
    // back to all ones right after the check.
    gpu_regs()->gp0_cmd_source_addr = k_node + 0x44;
    EXPECT_TRUE(ws_prim_is_tagged_hud());
    gpu_regs()->gp0_cmd_source_addr = 0xFFFFFFFFu;

    // A configuration without the list takes the hook away again.
    ws_apply_game_config(GameConfig{});
    EXPECT_EQ(mod_entry_hook()->count, 0);
    EXPECT_EQ(mod_entry_hook()->hook, nullptr);
    // The installed table is shared state, so it is taken out again at the end.
    mod_widescreen_services_install(nullptr);
}

// ---- The coverage grid ---------------------------------------------------------------------------------

TEST_F(WsDrawTest, CoverageMarksTheColumnsWhoseCentresItCovers) {
    // The grid starts 40 pixels left of the display and its columns are 8 pixels wide. The display
    // 0..320 thus takes the columns from 40 / 8 = 5 up to, but not including, 360 / 8 = 45.
    gpu_coverage_start(5, 320, 240, 40);
    EXPECT_EQ(gpu_coverage_origin(), -40);
    gpu_coverage_mark(0, 0, 320, 240);
    EXPECT_EQ(gpu_coverage_column(4), 0u);
    EXPECT_NE(gpu_coverage_column(5), 0u);
    EXPECT_NE(gpu_coverage_column(44), 0u);
    EXPECT_EQ(gpu_coverage_column(45), 0u);
}

TEST_F(WsDrawTest, CoverageVerdicts) {
    struct Case {
        const char* name;
        int32_t x0, x1;
        int32_t verdict, left_pct, right_pct;
        bool full;
    } cases[] = {
        {"display only", 0, 320, 1, 0, 0, true},
        {"margins too", -40, 360, 0, 100, 100, true},
        {"left margin only", -40, 320, 1, 100, 0, true},
        {"half the display", 0, 160, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        gpu_coverage_start(5, 320, 240, 40);
        // Each margin is 40 pixels or five columns wide. Marking from -40 fills the left one to
        // 100 percent, while 0..160 reaches 20 of the 40 display columns and so cannot be full.
        gpu_coverage_mark(c.x0, 0, c.x1, 240);
        gpu_coverage_analyse();
        const GpuCoverageSummary* s = gpu_coverage_summary();
        EXPECT_EQ(s->display_full, c.full) << c.name;
        EXPECT_EQ(s->verdict, c.verdict) << c.name;
        // The margin percentages are compared just for a full display; for the half-covered one
        // the test leaves them open.
        if (c.full) {
            EXPECT_EQ(s->left_pct, c.left_pct) << c.name;
            EXPECT_EQ(s->right_pct, c.right_pct) << c.name;
        }
    }
}

TEST_F(WsDrawTest, RepeatedVerdictsArePublishedAndTheGridFollowsSprites) {
    native();
    const int32_t m = ws_native_margin();
    ASSERT_GT(m, 0);
    // Two frames each drawn as one 320-wide backdrop sprite, then a polygon that ends the sprites.
    for (int f = 0; f < 2; f++) {
        g_frame = 300 + f;
        gp0({0x64808080u, 0x00000000u, 0x00000000u, 0x00F00140u});
        // The flat triangle is no sprite, so it closes the frame's run of backdrop sprites and the
        // grid is judged at that point.
        gp0({0x20FF0000u, 0x00000000u, 0x00000010u, 0x00100000u});
    }
    const GpuCoverageSummary* s = gpu_coverage_summary();
    EXPECT_EQ(s->frame, 301);
    EXPECT_EQ(s->verdict, 1);
    // Frame 301 gives the same verdict as frame 300, and it is this second agreeing frame that is
    // noted as repeated.
    EXPECT_EQ(s->repeated_frame, 301);
    EXPECT_EQ(s->margin, m);
}

// ---- Adjustments -----------------------------------------------------------------------------------------

TEST_F(WsDrawTest, WidescreenOffLeavesCommandsAlone) {
    put(k_node, k_sprite);
    // The corner switch is on but no widescreen mode is, so the sprite must reach the backend with
    // x, y and size untouched.
    ws_set_nw_hud_corners(true);
    feed(k_node);
    EXPECT_EQ(first_draw("draw_textured_rect"), (std::vector<int64_t>{0, 16, 16, 16, 0, 0, 0, 0, 0}));
}

TEST_F(WsDrawTest, HudCornersMoveElementsByThirds) {
    native();
    ws_set_nw_hud_corners(true);
    const int32_t m = ws_native_margin();
    struct Case {
        int32_t x;
        int32_t shift;
    } cases[] = {{10, -m}, {150, 0}, {290, m}};
    for (const Case& c : cases) {
        fake_clear();
        // A flat quad 20 pixels wide at x (an axis-aligned rectangle).
        const uint32_t x0 = uint32_t(c.x), x1 = uint32_t(c.x + 20);
        gp0({0x28FF0000u, x0 | 10u << 16, x1 | 10u << 16, x0 | 30u << 16, x1 | 30u << 16});
        // The quad reaches the backend as triangles whose first argument is the x of the first
        // corner. The centres 20, 160 and 300 fall in the left, middle and right third.
        auto tri = first_draw("draw_flat_triangle");
        ASSERT_FALSE(tri.empty());
        EXPECT_EQ(tri[0], c.x + c.shift) << "x " << c.x;
    }
}

TEST_F(WsDrawTest, HudTagAnchorsMoveToTheWideEdges) {
    native();
    const int32_t m = ws_native_margin();
    for (int side : {-1, 0, 1}) {
        fake_clear();
        put(k_node, k_sprite);
        // The three rounds reuse one address, so the tag is written again to replace the side of
        // the round before.
        ASSERT_EQ(ws_tag_hud_packet(k_node, side), 1);
        feed(k_node);
        auto r = first_draw("draw_textured_rect");
        ASSERT_FALSE(r.empty()) << side;
        EXPECT_EQ(r[0], side * m) << side;
    }
}

TEST_F(WsDrawTest, ProjectionSquashAroundTheCentre) {
    projection();
    // Anchor value 0 (centre): x 0 -> 40 and a 16-wide sprite -> 12; x 304 ends at 280.
    for (uint32_t x : {0u, 304u}) {
        fake_clear();
        put(k_node, {0x64808080u, x | 16u << 16, 0x00000000u, 0x00100010u});
        ASSERT_EQ(ws_tag_hud_packet(k_node, 0), 1);
        feed(k_node);
        auto r = first_draw("draw_textured_rect_scaled");
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[2], 12);
        // The left sprite is checked by its start and the right one by its end: 304 becomes 160 +
        // 144 x 3/4 = 268, and 268 + 12 = 280.
        EXPECT_EQ(x == 0 ? r[0] : r[0] + r[2], x == 0 ? 40 : 280);
    }
}

TEST_F(WsDrawTest, FullscreenRectangleCoversTheMargins) {
    native();
    const int32_t m = ws_native_margin();
    gp0({0x60102030u, 0x00000000u, 0x00F00140u});
    // A flat rectangle of 320 x 240 at the origin is widened by the margin on both sides; with a
    // margin of 53 it runs from -53 and is 426 wide.
    EXPECT_EQ(first_draw("draw_rect")[0], -m);
    EXPECT_EQ(first_draw("draw_rect")[2], 320 + 2 * m);
}

TEST_F(WsDrawTest, ZoomRecordScalesAroundTheCentre) {
    native();
    put(k_node, {0x28FF0000u, 150u | 110u << 16, 170u | 110u << 16, 150u | 130u << 16, 170u | 130u << 16});
    ASSERT_EQ(ws_tag_scaled_packet(k_node, 2.0f), 1);
    feed(k_node);
    auto t = first_draw("draw_flat_triangle");
    ASSERT_FALSE(t.empty());
    // The quad covers 150..170 by 110..130 around its centre (160, 120). Doubling the distances
    // from the centre gives 140..180 by 100..140.
    EXPECT_EQ(t[0], 140);
    EXPECT_EQ(t[1], 100);
    EXPECT_EQ(t[2], 180);
}

TEST_F(WsDrawTest, TiledSpriteCoversTheWidenedView) {
    projection();
    // Anchor 160, step 64, tile 64: the view widened back through the squash is 427 wide.
    put(k_node, {0x64808080u, 0x00000000u, 0x00000000u, 0x00400040u});
    ASSERT_GT(ws_mark_packet_bounded(k_node, 160, 64, 64), 0);
    feed(k_node);
    auto tiles = fake_calls_named("draw_textured_rect_scaled");
    // 427 / 64 is 6.7, so it takes at least seven tiles to cover the view without a gap.
    EXPECT_GE(tiles.size(), 7u);
    EXPECT_TRUE(fake_calls_named("draw_textured_rect").empty());
    for (const FakeCall& c : tiles) EXPECT_EQ(c.args[2], 48) << "64 squashed by 3/4";
}

TEST_F(WsDrawTest, TiledSpriteNeedingTooManyCopiesIsDrawnOnce) {
    projection();
    put(k_node, {0x64808080u, 0x00000000u, 0x00000000u, 0x00400002u});
    // The same view at 2-pixel steps would take 427 / 2, about 214 copies.
    ASSERT_GT(ws_mark_packet_bounded(k_node, 160, 2, 2), 0);  // 2-pixel steps: over 200 copies
    feed(k_node);
    // One sprite (squashed around its record's anchor like any recorded element), no tiles.
    ASSERT_EQ(fake_draw_calls().size(), 1u);
    auto one = fake_draw_calls()[0];
    EXPECT_EQ(one.name, "draw_textured_rect_scaled");
    EXPECT_EQ(one.args[0], 40) << "x 0 squashed around 160";
    EXPECT_EQ(one.args[2], 1) << "the span 0..2 squashed to 40..41";
}

TEST_F(WsDrawTest, DoubledRectangleIsDrawnLeftAndRight) {
    projection();
    ws_set_auto_ui_squash(true);
    ws_set_local_viewport(true, 0);
    g_signals.split_ages = [](uint8_t* l, uint8_t* r) { *l = *r = 1; };  // both halves drawn lately
    put(k_node, {0x60FF0000u, 100u | 50u << 16, 0x00100010u});
    const uint32_t words[3] = {0x60FF0000u, 100u | 50u << 16, 0x00100010u};
    // The last field is 1 here and 0 in the records of the other tests: this one asks for the
    // element once per half. The anchor is the rectangle's own x, so the squash leaves its left
    // edge in place.
    ASSERT_TRUE(gpu_2d_records_add({ws_packet_key(k_node + 4), 100, 50, 3, ws_packet_digest(words, 3), 1}));
    feed(k_node);
    auto rects = fake_calls_named("draw_rect");
    ASSERT_EQ(rects.size(), 2u);
    const int32_t d = gpu_ws_picture_width();
    // The middle of the picture, d / 2, moves to the middle of the left half at d / 4 and of the
    // right half at 3d / 4. For a width of 320 the rectangle at 100 would be drawn at 20 and at
    // 180.
    EXPECT_EQ(rects[0].args[0], 100 + d / 4 - d / 2);
    EXPECT_EQ(rects[1].args[0], 100 + 3 * d / 4 - d / 2);
}

}  // namespace

namespace {

TEST_F(WsDrawTest, SplitScreenSeparatorIsDrawnOutsideTheWideSurface) {
    g_signals.split_ages = [](uint8_t* l, uint8_t* r) { *l = *r = 1; };
    ws_set_local_viewport(true, 0);
    // native() clears the call log, so nothing logged by the viewport switch can come before the
    // release that is checked as the first call.
    native();
    ASSERT_TRUE(ws_native_layout(nullptr, nullptr, nullptr, nullptr));
    gp0({0x60000000u, 159u, 2u | 240u << 16});  // black band at 159..160, full height
    const auto& calls = fake_calls();
    ASSERT_FALSE(calls.empty());
    // The wide surface is let go before the band is drawn, so the rectangle keeps its plain place
    // at 159 without a margin shift; afterwards the geometry is set up again.
    EXPECT_EQ(calls[0].name, "wide_release");
    EXPECT_EQ(first_draw("draw_rect"), (std::vector<int64_t>{159, 0, 2, 240, 0}));
    EXPECT_FALSE(fake_calls_named("wide_configure").empty()) << "the geometry is published again";
    fake_clear();
    // Colour and size are those of the separator, so the position alone decides.
    gp0({0x60000000u, 100u, 2u | 240u << 16});  // elsewhere: an ordinary rectangle
    EXPECT_TRUE(fake_calls_named("wide_release").empty());
}

TEST_F(WsDrawTest, BackdropSpriteBlackensTheSideMarginsOverItsRows) {
    native();
    put(k_node, {0x64808080u, 0x00200000u, 0x00000000u, 0x00300140u});  // 320 x 48 at row 32
    ASSERT_EQ(ws_tag_tile_packet(k_node), 1);
    feed(k_node);
    // The fill takes row 32 and height 48 from the sprite, so the margins beside other rows keep
    // their contents.
    EXPECT_EQ(fake_calls_named("wide_fill_sides"),
              (std::vector<FakeCall>{{"wide_fill_sides", {0, 32, 48, 0, 3}}}));
    fake_clear();
    // The words are the same as before, but the tag belongs to the first address, so this sprite
    // does not fill the sides.
    put(k_node + 0x40, {0x64808080u, 0x00200000u, 0x00000000u, 0x00300140u});  // not tagged
    feed(k_node + 0x40);
    EXPECT_TRUE(fake_calls_named("wide_fill_sides").empty());
}

}  // namespace

namespace {

TEST_F(WsDrawTest, EdgeSpriteCopiesFillTheMarginsBesideTheDrawArea) {
    native();
    const int32_t m = ws_native_margin();
    ASSERT_EQ(m, 53);
    put(k_node, {0x64808080u, 0x00100000u, 0x00000000u, 0x00100010u});  // 16 x 16 at (0, 16)
    // The second argument is the width of the repeated piece, here the whole sprite of 16 pixels.
    ASSERT_EQ(ws_tag_sized_packet(k_node, 16), 1);
    feed(k_node);
    auto rects = fake_calls_named("draw_textured_rect");
    std::vector<std::vector<int64_t>> got;
    for (const FakeCall& c : rects) got.push_back({c.args[0], c.args[2], c.args[4]});  // x, w, u
    // The margin of 53 takes three full pieces and 5 pixels more. On the left the cut piece shows
    // the sprite's last 5 columns, from u = 16 - 5 = 11, so that the pattern runs on without a
    // break; on the right it shows the first 5, from u = 0.
    const std::vector<std::vector<int64_t>> want = {
        {0, 16, 0},                                                   // the sprite
        {-16, 16, 0}, {-32, 16, 0}, {-48, 16, 0}, {-53, 5, 11},        // left margin
        {320, 16, 0}, {336, 16, 0}, {352, 16, 0}, {368, 5, 0},         // right margin
    };
    EXPECT_EQ(got, want);
}

TEST_F(WsDrawTest, EdgeSpriteNeedingTooManyPiecesLaysNone) {
    ws_set_full_2d(true);
    ws_configure(21, 9, 0, 0, k_ws_native_wide);  // margins of 120 pixels
    put(k_node, {0x64808080u, 0x00100000u, 0x00000000u, 0x00100001u});  // 1 pixel wide
    ASSERT_EQ(ws_tag_sized_packet(k_node, 1), 1);  // one piece per margin column: 240
    feed(k_node);
    // Above the limit no piece is laid at all, rather than as many as the limit allows; the one
    // call is the sprite itself.
    EXPECT_EQ(fake_calls_named("draw_textured_rect").size(), 1u);
    fake_clear();
    ws_configure(16, 9, 0, 0, k_ws_native_wide);  // 106 pieces are laid
    ASSERT_EQ(ws_tag_sized_packet(k_node, 1), 1);
    feed(k_node);
    // Two margins of 53 one-pixel pieces make 106, plus the sprite.
    EXPECT_EQ(fake_calls_named("draw_textured_rect").size(), 107u);
}

TEST_F(WsDrawTest, RenderPassRollbackRestoresTheTagTables) {
    native();
    put(k_node, k_sprite);
    put(k_node + 0x40, k_sprite);
    ASSERT_EQ(ws_tag_hud_packet(k_node, -1), 1);
    ASSERT_TRUE(gpu_checkpoint());
    // This tag is written after the checkpoint, so the rollback must take it away while the
    // earlier tag stays.
    ASSERT_EQ(ws_tag_hud_packet(k_node + 0x40, 1), 1);
    gpu_rollback();
    EXPECT_EQ(ws_tag_lookup(k_ws_tags_hud, ws_packet_key(k_node + 4), k_sprite.data(), 4, nullptr), 1);
    // The verdict is 0 for no entry, not -1 or -2: the tag is gone, not merely outdated.
    EXPECT_EQ(ws_tag_lookup(k_ws_tags_hud, ws_packet_key(k_node + 0x44), k_sprite.data(), 4, nullptr), 0)
        << "written during the pass";
}

}  // namespace

namespace {

TEST_F(WsDrawTest, NativeWideShiftsEveryPrimitiveKind) {
    native();
    const int32_t m = ws_native_margin();
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        const char* call;
        int64_t x;  // first x of the call
    } cases[] = {
        {"triangle", {0x20FF0000u, 10u | 10u << 16, 30u | 10u << 16, 10u | 30u << 16}, "draw_flat_triangle", 10 - m},
        {"line", {0x40FF0000u, 10u | 10u << 16, 30u | 12u << 16}, "draw_line", 10 - m},
        {"flat rectangle", {0x60FF0000u, 10u | 10u << 16, 20u | 20u << 16}, "draw_rect", 10 - m},
        {"8x8 sprite", {0x74808080u, 10u | 10u << 16, 0u}, "draw_textured_rect", 10 - m},
    };
    for (const Case& c : cases) {
        fake_clear();
        put(k_node, c.words);
        // The cases share one address with different contents, so the packet is tagged anew in
        // each; the old tag would fail on its digest.
        ASSERT_EQ(ws_tag_hud_packet(k_node, -1), 1) << c.name;
        feed(k_node);
        auto args = first_draw(c.call);
        ASSERT_FALSE(args.empty()) << c.name;
        // Side -1 moves the element left by the margin whatever its kind: x 10 becomes 10 - 53 =
        // -43.
        EXPECT_EQ(args[0], c.x) << c.name;
    }
}

TEST_F(WsDrawTest, FullScreenBackgroundQuadCoversTheMargins) {
    native();
    const int32_t m = ws_native_margin();
    gp0({0x28102030u, 0u, 320u, 240u << 16, 320u | 240u << 16});
    // The four corners form an upright rectangle over the whole display, so the quad goes out as
    // one rectangle and not as triangles, with its 24-bit colour reduced to 15 bits.
    EXPECT_EQ(first_draw("draw_rect"), (std::vector<int64_t>{-m, 0, 320 + 2 * m, 240, gpu_color_to_15(0x102030u)}));
}

}  // namespace
