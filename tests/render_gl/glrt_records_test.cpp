// What the render thread's records carry and what the front answers on its own: the present
// payload with its overlay images, the HUD class of drawing records, the widescreen display
// state, the 24-bit gate, the mirrored getters, the texture-pack events and image-transfer
// brackets, and the states that refuse or take back the render thread.
#include "gl_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/pack_session.h"
#include "geometry/ws_engine.h"
#include "geometry/ws_hud.h"
#include "input/osd.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_overlay_links.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/gl_present_record.h"
#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"

namespace {

using Table = const RendererBackend*;

// ---- the present payload (no GL) ----

struct ImageCase {
    int32_t kind, w, h;
};

PresentOverlays overlays_of(const std::vector<ImageCase>& images, std::vector<std::vector<uint32_t>>* pixels)
{
    PresentOverlays o{};
    o.menu_wants_input = 1;
    o.slide = 0.25f;
    pixels->clear();
    for (const ImageCase& c : images) {
        std::vector<uint32_t> px(size_t(c.w) * size_t(c.h));
        for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | uint32_t(c.kind) << 16 | uint32_t(i);
        pixels->push_back(px);
    }
    for (size_t i = 0; i < images.size(); ++i)
        o.image[images[i].kind] = PresentOverlayImage{(*pixels)[i].data(), images[i].w, images[i].h};
    return o;
}

TEST(PresentRecord, ImagesTravelInOrderWithTheirSizes)
{
    const struct {
        const char* what;
        std::vector<ImageCase> images;
        uint32_t bytes;
    } cases[] = {
        {"no image", {}, 80},
        {"provider A and the menu", {{k_overlay_a, 2, 3}, {k_overlay_menu, 4, 4}}, 80 + 4 * (6 + 16)},
        {"the rewind strip", {{k_overlay_rewind, 5, 1}}, 80 + 4 * 5},
        // The notices and a dialog have their sizes after the header.
        {"notices and a dialog", {{k_overlay_notices, 8, 2}, {k_overlay_dialog, 3, 1}}, 80 + 16 + 4 * (16 + 3)},
        {"every image", {{0, 1, 1}, {1, 1, 2}, {2, 2, 1}, {3, 1, 3}, {4, 2, 2}, {5, 1, 1}}, 80 + 16 + 4 * 13},
    };
    const int32_t args[6] = {16, 32, 320, 240, 1, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint32_t>> pixels;
        const PresentOverlays o = overlays_of(c.images, &pixels);
        const uint32_t bytes = present_record_bytes(o);
        ASSERT_EQ(bytes, c.bytes);
        std::vector<uint8_t> payload(bytes, 0xAA);
        present_record_write(payload.data(), o, args, 6);
        int32_t word = 0;
        std::memcpy(&word, payload.data() + 76, 4);
        EXPECT_EQ(word, 6) << "the argument count";
        PresentRecordView v;
        ASSERT_TRUE(present_record_read(payload.data(), bytes, &v));
        EXPECT_EQ(v.count, 6);
        EXPECT_EQ(std::memcmp(v.args, args, sizeof args), 0);
        EXPECT_EQ(v.overlays.menu_wants_input, 1);
        EXPECT_EQ(v.overlays.slide, 0.25f);
        for (int32_t k = 0; k < k_overlay_kinds; ++k) {
            const PresentOverlayImage& want = o.image[k];
            const PresentOverlayImage& got = v.overlays.image[k];
            ASSERT_EQ(present_overlay_shown(got), present_overlay_shown(want)) << "image " << k;
            if (!present_overlay_shown(want)) continue;
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            // A copy inside the payload, not the owner's buffer.
            EXPECT_GE(reinterpret_cast<const uint8_t*>(got.pixels), payload.data());
            EXPECT_EQ(std::memcmp(got.pixels, want.pixels, size_t(want.width) * size_t(want.height) * 4), 0);
        }
        // Every shorter payload is refused.
        if (bytes > 80) {
            EXPECT_FALSE(present_record_read(payload.data(), bytes - 4, &v));
        }
    }
}

TEST(PresentRecord, MalformedHeadersAreRefused)
{
    PresentOverlays o{};
    const int32_t args[4] = {0, 0, 240, 0};
    std::vector<uint8_t> good(present_record_bytes(o));
    present_record_write(good.data(), o, args, 4);
    PresentRecordView v;
    ASSERT_TRUE(present_record_read(good.data(), uint32_t(good.size()), &v));
    const struct {
        const char* what;
        int32_t word, value;
    } cases[] = {
        {"an image flag beyond the six", 1, 1 << 6},
        {"more than eight arguments", 19, 9},
        {"a negative argument count", 19, -1},
        {"a flagged image without a size", 1, 1},
        {"a flagged notices picture without its size words", 1, 1 << 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        std::memcpy(bad.data() + 4 * c.word, &c.value, 4);
        EXPECT_FALSE(present_record_read(bad.data(), uint32_t(bad.size()), &v));
    }
    EXPECT_FALSE(present_record_read(good.data(), 79, &v)) << "shorter than the header";
}

// ---- the overlays a record gathers (no GL) ----

// Pictures of a size that tells the slot apart: slot k answers 1 x (k + 1).
uint32_t g_slot_pixels[8];
template <int K>
bool slot_picture(const uint32_t** pixels, int32_t* width, int32_t* height)
{
    *pixels = g_slot_pixels;
    *width = 1;
    *height = K + 1;
    return true;
}

TEST(PresentOverlaysGather, EachOverlayComesFromItsSlotAndAnEmptyTableShowsNothing)
{
    const GlOverlayLinks installed = gl_overlay_links;
    PresentOverlays o;

    // As bring-up filled the table: the status line is the notices' picture, nothing else shows.
    osd_reset();
    osd_set_status_text("60 FPS");
    present_overlays_gather(&o);
    osd_set_status_text("");
    EXPECT_TRUE(present_overlay_shown(o.image[k_overlay_notices]));
    EXPECT_EQ(o.image[k_overlay_notices].width, 640);
    for (int32_t k = 0; k < k_overlay_kinds; ++k) {
        if (k != k_overlay_notices) {
            EXPECT_FALSE(present_overlay_shown(o.image[k])) << "image " << k;
        }
    }
    EXPECT_EQ(o.menu_wants_input, 0);

    // Every slot in its own place.
    gl_overlay_links = GlOverlayLinks{slot_picture<0>, slot_picture<1>, slot_picture<2>, slot_picture<3>,
                                      slot_picture<4>, slot_picture<5>, [] { return 0.5f; }, [] { return true; },
                                      nullptr};
    present_overlays_gather(&o);
    const int32_t kinds[] = {k_overlay_a, k_overlay_b, k_overlay_rewind, k_overlay_menu, k_overlay_notices,
                             k_overlay_dialog};
    for (int32_t slot = 0; slot < 6; ++slot) {
        EXPECT_TRUE(present_overlay_shown(o.image[kinds[slot]])) << "slot " << slot;
        EXPECT_EQ(o.image[kinds[slot]].height, slot + 1) << "slot " << slot;
    }
    EXPECT_EQ(o.slide, 0.5f);
    EXPECT_EQ(o.menu_wants_input, 1);

    // Without the overlays' owners: no picture, no slide, the input stays with the game.
    gl_overlay_links = GlOverlayLinks{};
    osd_set_status_text("60 FPS");
    present_overlays_gather(&o);
    osd_set_status_text("");
    for (int32_t k = 0; k < k_overlay_kinds; ++k) EXPECT_FALSE(present_overlay_shown(o.image[k])) << "image " << k;
    EXPECT_EQ(o.slide, 0.0f);
    EXPECT_EQ(o.menu_wants_input, 0);
    gl_overlay_links = installed;
}

// ---- on a real context ----

class GlrtRecordsTest : public GlFixture {
protected:
    void TearDown() override
    {
        glrt_disable();
        sw_set_hud_classifier(nullptr);
        hd_set_hook_observer(nullptr);
        gpu_write_gp1(0x08000001);
        GlFixture::TearDown();
    }
    RenderThreadStats stats()
    {
        RenderThreadStats s;
        glrt_stats_snapshot(&s);
        return s;
    }
    std::string last_acquire()
    {
        GlrtAcquireEntry e[1];
        return glrt_recent_acquires(e, 1) == 1 ? e[0].reason : "";
    }
};

// The backdrop classification of the widescreen engine answers only where the GPU core draws:
// a packet is in hand on the emulation thread and nowhere else.
int32_t backdrop_on_emulation_thread() { return glrt_on_render_thread() ? 0 : 1; }

// The wide surface of display 0 after one flat triangle across the left edge of the 4:3 part
// (drawn into the margin; stretched there when it is classified as backdrop).
std::vector<uint32_t> stretched_triangle(Table t, bool boundary)
{
    t->wide_configure(424, 52);
    t->wide_select(0);
    t->set_draw_area(0, 0, 1023, 511);
    t->set_draw_offset(0, 0);
    t->draw_flat_triangle(-30, 100, 60, 110, 0, 200, 0x03E0);
    t->wide_release();
    if (boundary) glrt_frame_boundary();
    std::vector<uint32_t> out(size_t(424) * 512);
    uint32_t w = 0, h = 0;
    EXPECT_GT(t->wide_dump_full(out.data(), int32_t(out.size()), &w, &h, 0), 0);
    return out;
}

TEST_F(GlrtRecordsTest, DrawingRecordsCarryTheHudClassOfTheEmulationThread)
{
    start(1);
    sw_set_hud_classifier(backdrop_on_emulation_thread);
    const std::vector<uint32_t> direct = stretched_triangle(gl_backend_table(), false);
    gl_back_wide_configure(0, 0);
    sw_set_hud_classifier(nullptr);
    const std::vector<uint32_t> plain = stretched_triangle(gl_backend_table(), false);
    ASSERT_FALSE(plain == direct) << "the class changes nothing here; the test would prove nothing";
    gl_back_wide_configure(0, 0);

    sw_set_hud_classifier(backdrop_on_emulation_thread);
    ASSERT_EQ(enable_render_thread(2), 1);
    const uint64_t acquires = stats().acquires;
    const std::vector<uint32_t> threaded = stretched_triangle(gl_backend_table(), true);
    EXPECT_EQ(stats().acquires, acquires + 1) << "only the read-back takes the context";
    EXPECT_EQ(last_acquire(), "wide_dump_full");
    EXPECT_TRUE(threaded == direct) << "the render thread classified the triangle itself";
    EXPECT_EQ(g_gl_hints.valid, 0) << "the class of the last record stayed behind";
}

// A frame that nothing presents is flushed on the thread that holds the context: through the
// ring while the render thread has it (the emulation thread never calls GL without it), at once
// while the emulation thread holds it.
TEST_F(GlrtRecordsTest, AnUnpresentedFrameIsFlushedWhereTheContextIs)
{
    start(1);
    ASSERT_EQ(enable_render_thread(2), 1);
    const Table t = gl_backend_table();
    t->fill(0, 0, 64, 64, 0x1F);
    glrt_frame_boundary();
    ASSERT_EQ(glrt_context_held(), 0);
    uint64_t records = stats().records;
    const uint64_t acquires = stats().acquires;
    gl_flush_unpresented_frame();
    EXPECT_EQ(stats().records, records + 1) << "the flush goes to the render thread";
    glrt_wait_drained();
    EXPECT_EQ(stats().acquires, acquires) << "the flush took the context";
    EXPECT_EQ(glrt_context_held(), 0);

    glrt_acquire_context("test");
    records = stats().records;
    gl_flush_unpresented_frame();
    EXPECT_EQ(stats().records, records) << "the context is here: nothing to send";
    EXPECT_EQ(gl_picture()[size_t(10) * k_vram_width + 10], 0x1F) << "the drawing before the flushes was lost";
}

TEST_F(GlrtRecordsTest, TheDisplayStateIsRecordedWhenItChangesWhileWideSurfacesExist)
{
    start(1);
    ASSERT_EQ(enable_render_thread(2), 1);
    const Table t = gl_backend_table();
    uint64_t before = stats().records;
    t->set_draw_offset(0, 0);
    EXPECT_EQ(stats().records, before + 1) << "no wide surfaces: no display state";
    t->wide_configure(424, 52);
    before = stats().records;
    t->set_draw_offset(1, 1);
    EXPECT_EQ(stats().records, before + 2) << "the first operation after the start sends it";
    t->set_draw_offset(2, 2);
    EXPECT_EQ(stats().records, before + 3) << "unchanged: not again";
    ws_set_nw_flat_backdrop(true);
    t->set_draw_offset(3, 3);
    EXPECT_EQ(stats().records, before + 5) << "the flat-backdrop switch changed";
    glrt_wait_drained();
    EXPECT_EQ(g_engine_display.flat_backdrop, 1) << "the render thread keeps what it was sent";
    EXPECT_EQ(g_engine_display.wide_width, ws_wide_width());
    ws_set_nw_flat_backdrop(false);
}

TEST_F(GlrtRecordsTest, ADisplayOf24BitsTakesTheContextAtItsFirstOperation)
{
    start(1);
    seed(5);
    ASSERT_EQ(enable_render_thread(2), 1);
    const Table t = gl_backend_table();
    t->fill(0, 0, 64, 64, 0x1F);
    glrt_frame_boundary();
    ASSERT_EQ(glrt_context_held(), 0);
    const uint64_t records = stats().records;
    gpu_write_gp1(0x08000011);  // 320 x 240, 24-bit
    ASSERT_TRUE(gpu_display_is_24bit());
    // The frame pump's first call of such a frame: the present hold, made here.
    set_present_hold(1);
    EXPECT_EQ(glrt_context_held(), 1) << "the operation itself took the context";
    EXPECT_EQ(last_acquire(), "depth24");
    int32_t hold = 0;
    interpolation_diag(nullptr, &hold, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(hold, 1) << "the hold was lost on the way";
    set_present_hold(0);
    t->fill(64, 0, 64, 64, 0x3E0);
    EXPECT_EQ(stats().records, records) << "nothing was recorded";
    EXPECT_EQ(gl_picture()[size_t(10) * k_vram_width + 70], 0x3E0) << "drawn here at once";
    EXPECT_EQ(g_gl.vram, &vram_->px[0][0]) << "against the GPU's own image";
    glrt_frame_boundary();
    EXPECT_EQ(glrt_context_held(), 1) << "kept while the display stays 24-bit";
    gpu_write_gp1(0x08000001);
    glrt_frame_boundary();
    EXPECT_EQ(glrt_context_held(), 0) << "handed back once the display is 15-bit again";
    EXPECT_EQ(hd_vram(), g_gl.vram) << "the texture-pack hooks read the render thread's copy";
    EXPECT_NE(hd_vram(), &vram_->px[0][0]);
}

TEST_F(GlrtRecordsTest, GettersAnswerFromTheMirrorWithoutTheContext)
{
    start(2);
    ASSERT_EQ(enable_render_thread(2), 1);
    const Table t = gl_backend_table();
    const uint64_t acquires = stats().acquires;
    t->set_draw_area(10, 20, 300, 2000);
    int32_t l = -1, top = -1, r = -1, b = -1;
    t->get_draw_area(&l, &top, &r, &b);
    EXPECT_EQ(l, 10);
    EXPECT_EQ(top, 20);
    EXPECT_EQ(r, 300);
    EXPECT_EQ(b, 511) << "clamped as the back end keeps it";
    EXPECT_EQ(t->get_scale(), 2);
    glrt_mirror_note_scale(3);
    EXPECT_EQ(t->get_scale(), 3) << "the level the dynamic-resolution step sent";
    EXPECT_EQ(t->get_texture_filter(), gl_back_get_texture_filter());
    EXPECT_EQ(stats().acquires, acquires) << "no getter took the context";
}

// The texture-pack hooks run where the drawing happens, against that thread's image.
struct HookSeen {
    std::string fn;
    int32_t a[8];
    bool render_thread;
    const uint16_t* vram;
};
std::vector<HookSeen>* g_seen = nullptr;
void observe(const HdHookCall& c)
{
    HookSeen s{c.fn, {}, glrt_on_render_thread() != 0, hd_vram()};
    std::memcpy(s.a, c.a, sizeof s.a);
    g_seen->push_back(s);
}

TEST_F(GlrtRecordsTest, TexturePackEventsGoToTheRenderThreadInOrder)
{
    start(1);
    ASSERT_EQ(enable_render_thread(2), 1);
    std::vector<HookSeen> seen;
    g_seen = &seen;
    hd_set_hook_observer(observe);
    const Table t = gl_backend_table();
    ASSERT_NE(t->texture_dump_event, nullptr);
    ASSERT_NE(t->hd_upload, nullptr);
    t->texture_dump_event(k_dump_event_region, 1, 2, 3, 4, 0, 0);
    t->texture_dump_event(k_dump_event_copy_begin, 10, 20, 30, 40, 50, 60);  // destination first
    t->texture_dump_event(k_dump_event_copy_end, 0, 0, 0, 0, 0, 0);
    glrt_wait_drained();
    hd_set_hook_observer(nullptr);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].fn, "hd_on_vram_write");
    EXPECT_EQ(seen[0].a[3], 4);
    EXPECT_EQ(seen[1].fn, "hd_on_vram_copy_begin");
    EXPECT_EQ(seen[1].a[0], 50) << "source x";
    EXPECT_EQ(seen[1].a[2], 10) << "destination x";
    EXPECT_EQ(seen[2].fn, "hd_on_vram_copy_end");
    for (const HookSeen& s : seen) {
        EXPECT_TRUE(s.render_thread);
        EXPECT_EQ(s.vram, g_gl.vram) << "the hooks read the image the render thread draws into";
    }
}

TEST_F(GlrtRecordsTest, HdTextureModeRefusesOnlyDuringAnImageTransfer)
{
    start(1);
    set_hd_texture_mode(1);
    ASSERT_EQ(gl_hd_texture_mode(), 1);
    ASSERT_EQ(enable_render_thread(2), 1) << glrt_refusal();
    const Table t = gl_backend_table();
    // A transfer in HD texture mode is drawn on this thread against the GPU's own image.
    t->hd_upload(1);
    EXPECT_EQ(glrt_context_held(), 1);
    EXPECT_EQ(last_acquire(), "hd_upload");
    EXPECT_EQ(glrt_ineligible(false), std::string("an image transfer runs in HD texture mode"));
    glrt_frame_boundary();
    EXPECT_EQ(glrt_context_held(), 1) << "kept while the transfer runs";
    t->hd_upload(0);
    glrt_frame_boundary();
    EXPECT_EQ(glrt_context_held(), 0);
    glrt_disable();

    // Switching HD texture mode on during a transfer waits for its end.
    set_hd_texture_mode(0);
    ASSERT_EQ(enable_render_thread(2), 1);
    const Table front = gl_backend_table();
    front->hd_upload(1);
    set_hd_texture_mode(1);
    EXPECT_EQ(gl_hd_texture_mode(), 0) << "deferred";
    front->hd_upload(0);
    EXPECT_EQ(gl_hd_texture_mode(), 1) << "applied at the transfer's end";
    glrt_disable();
    set_hd_texture_mode(0);

    // With the transfer running, the start is refused and says why.
    set_hd_texture_mode(1);
    glrt_front_hd_upload(1);
    EXPECT_EQ(enable_render_thread(2), 0);
    EXPECT_EQ(glrt_refusal(), std::string("an image transfer runs in HD texture mode"));
    glrt_front_hd_upload(0);
    set_cpu_auth_dual(1);
    EXPECT_EQ(enable_render_thread(2), 0);
    EXPECT_EQ(glrt_refusal(), std::string("CPU-authoritative dual raster is on"));
}

} // namespace
