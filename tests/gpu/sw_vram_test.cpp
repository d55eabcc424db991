// Software backend state and VRAM operations: setters, scale, fill, copy, poke, upload, read-back.
#include "sw_fixture.h"

TEST_F(SwTest, FillWrapsAtBothEdgesAndMarksDirtyRows) {
    vram_dirty_enable(true);
    vram_dirty_clear();
    // The rectangle crosses the right and bottom edges: columns 1020 to 1027 become 1020 to 1023
    // and 0 to 3, rows 510 to 513 become 510, 511, 0 and 1. That is 8 * 4 = 32 pixels, but only 4
    // dirty marks, since marks count rows.
    sw_fill(1020, 510, 8, 4, 0x1234);
    const int rows[] = {510, 511, 0, 1};
    const int cols[] = {1020, 1021, 1022, 1023, 0, 1, 2, 3};
    for (int r : rows)
        for (int c : cols) EXPECT_EQ(px(c, r), 0x1234) << c << "," << r;
    EXPECT_EQ(px(1019, 510), 0);
    EXPECT_EQ(px(4, 0), 0);
    EXPECT_EQ(px(1020, 2), 0);
    EXPECT_EQ(written(0, 0, 1024, 512).size(), 32u);
    EXPECT_EQ(vram_dirty_count(), 4u);
}

TEST_F(SwTest, FillWithZeroSizeWritesAndMarksNothing) {
    vram_dirty_enable(true);
    vram_dirty_clear();
    // An empty fill must not mark its rows either, although the position itself is valid.
    sw_fill(10, 10, 0, 5, 0x7FFF);
    sw_fill(10, 10, 5, 0, 0x7FFF);
    EXPECT_TRUE(written(0, 0, 1024, 512).empty());
    EXPECT_FALSE(vram_dirty_any());
}

TEST_F(SwTest, FillIgnoresMaskBitsAndKeepsColourAsGiven) {
    px(5, 5) = 0x8000;
    // With the check obeyed the pixel would stay 0x8000, and with the set bit obeyed it would
    // become 0x8011.
    sw_set_mask_bits(1, 1);
    sw_set_semi_transparency(1, 1);
    sw_fill(5, 5, 1, 1, 0x0011);
    EXPECT_EQ(px(5, 5), 0x0011);
}

TEST_F(SwTest, CopyOverlappingToTheRightMovesPixels) {
    const uint16_t src[4] = {1, 2, 3, 4};
    sw_upload(0, 0, 4, 1, src);
    // Source columns 0 to 3 overlap destination columns 1 to 4. A plain left-to-right copy would
    // read pixels it had just written and smear the 1 across the row.
    sw_copy(0, 0, 1, 0, 4, 1);
    const uint16_t expect[5] = {1, 1, 2, 3, 4};
    for (int i = 0; i < 5; i++) EXPECT_EQ(px(i, 0), expect[i]) << i;
}

TEST_F(SwTest, CopyWrapsSourceAndDestination) {
    px(1023, 511) = 7;
    px(0, 511) = 8;
    // The second source column, 1024, wraps to column 0 of the same row 511.
    sw_copy(1023, 511, 1022, 0, 2, 1);
    EXPECT_EQ(px(1022, 0), 7);
    EXPECT_EQ(px(1023, 0), 8);
}

TEST_F(SwTest, CopyMaskCheckAndSetAtScaleTwo) {
    // The scale is set before the fills so that they reach the scaled copy too.
    sw_set_scale(2);
    sw_fill(0, 0, 2, 1, 0x0005);  // source, 1x and scaled
    sw_fill(10, 0, 1, 1, 0x8001);  // protected destination
    sw_set_mask_bits(1, 1);
    // Unlike a fill, a copy obeys both mask bits: column 10 keeps 0x8001, and column 11 receives
    // 0x0005 with bit 15 added. The scaled blocks at columns 20 and 22 must follow the same rule.
    sw_copy(0, 0, 10, 0, 2, 1);
    EXPECT_EQ(px(10, 0), 0x8001);
    EXPECT_EQ(px(11, 0), 0x8005);
    for (int k = 0; k < 2; k++)
        for (int l = 0; l < 2; l++) {
            EXPECT_EQ(spx(20 + l, k), 0x8001);
            EXPECT_EQ(spx(22 + l, k), 0x8005);
        }
}

TEST_F(SwTest, CopyMovesScaledDetail) {
    sw_set_scale(2);
    // Put a detail only in the scaled copy: a half-pixel triangle drawn from sub-pixel positions.
    sw_set_vertex_subpixel(1, 0x40000, 0, 0x48000, 0, 0x40000, 0x8000);
    // The hints are 16.16 fixed point: 0x48000 is 4.5 and 0x8000 is 0.5. At scale 2 the vertices
    // are (8, 0), (9, 0) and (8, 1), which cover the single pixel (8, 0). The hints must be set
    // before the draw, which uses them up.
    sw_draw_flat_triangle(4, 0, 4, 0, 4, 0, 0x03E0);  // degenerate at 1x
    EXPECT_EQ(px(4, 0), 0);
    EXPECT_EQ(spx(8, 0), 0x03E0);
    // The scaled copy has to be moved from its own pixels. Replicating the 1x pixel, which is 0,
    // would lose the detail.
    sw_copy(4, 0, 100, 5, 1, 1);
    EXPECT_EQ(spx(200, 10), 0x03E0);
    EXPECT_EQ(spx(201, 10), 0);
}

TEST_F(SwTest, ScaleFactorsAreClamped) {
    struct Case { int in, scale, width; };
    const Case cases[] = {{0, 1, 1024}, {1, 1, 1024}, {-3, 1, 1024}, {2, 2, 2048}, {9, 4, 4096}};
    for (const Case& c : cases) {
        sw_set_scale(c.in);
        EXPECT_EQ(sw_get_scale(), c.scale) << c.in;
        EXPECT_EQ(sw_state()->scaled_width, c.width) << c.in;
        EXPECT_EQ(sw_state()->scaled_height, c.width / 2) << c.in;
        // At scale 1 there is no scaled VRAM and the pointer is null.
        EXPECT_EQ(sw_state()->scaled_vram != nullptr, c.scale > 1) << c.in;
    }
}

TEST_F(SwTest, DrawAreaIsClamped) {
    // Each side is clamped on its own and the sides are not put in order, so top 511 can end up
    // below bottom 0.
    sw_set_draw_area(-5, 600, 2000, -1);
    int32_t l, t, r, b;
    sw_get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 511);
    EXPECT_EQ(r, 1023);
    EXPECT_EQ(b, 0);
}

TEST_F(SwTest, VertexWeightsCountOnlyWithThreePositiveWeights) {
    // The counter is compared with its starting value, so the test does not depend on triangles
    // counted earlier.
    const int32_t before = sw_perspective_triangles();
    sw_set_vertex_w(1, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(sw_state()->persp_on, 0);
    EXPECT_EQ(sw_perspective_triangles(), before);
    sw_set_cpu_auth(1);
    // Under CPU authority valid weights are still counted but not activated. The zero weight above
    // is neither counted nor activated.
    sw_set_vertex_w(1, 1, 1, 1);
    EXPECT_EQ(sw_state()->persp_on, 0);
    EXPECT_EQ(sw_perspective_triangles(), before + 1);
    sw_set_cpu_auth(0);
    sw_set_vertex_w(1, 1, 1, 1);
    EXPECT_EQ(sw_state()->persp_on, 1);
}

TEST_F(SwTest, CpuAuthSuppressesFilterAndHints) {
    // Any non-zero request is stored as 1. sw_get_texture_filter reports the active filter, which
    // CPU authority forces to 0 while the request is kept and returns afterwards.
    EXPECT_EQ(sw_texture_filter(2), 1);
    EXPECT_EQ(sw_get_texture_filter(), 1);
    sw_set_vertex_subpixel(1, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(sw_set_cpu_auth(1), 0);
    EXPECT_EQ(sw_get_texture_filter(), 0);
    EXPECT_EQ(sw_state()->subpixel_on, 0);
    EXPECT_EQ(sw_texture_filter(1), 1);  // requested, still not active
    EXPECT_EQ(sw_get_texture_filter(), 0);
    EXPECT_EQ(sw_set_cpu_auth(0), 1);
    EXPECT_EQ(sw_get_texture_filter(), 1);
}

// The texture filter is the user's setting: the GPU reset that every boot does (init) keeps it,
// and the drawing state goes back to its start.
TEST_F(SwTest, InitKeepsTheTextureFilter) {
    sw_texture_filter(1);
    sw_set_semi_transparency(1, 2);
    sw_init(vram_.get());
    EXPECT_EQ(sw_get_texture_filter(), 1);
    EXPECT_EQ(sw_state()->semi_enabled, 0);
    // Trying the off setting as well rules out an init that simply switches the filter on.
    sw_texture_filter(0);
    sw_init(vram_.get());
    EXPECT_EQ(sw_get_texture_filter(), 0);
}

TEST_F(SwTest, SettersDecodeTheirValues) {
    // The fields are five bits each, from the lowest: mask x, mask y, offset x, offset y.
    sw_set_texture_window(0x1F | 3 << 5 | 2 << 10 | 17 << 15);
    EXPECT_EQ(sw_state()->tw_mask_x, 31);
    EXPECT_EQ(sw_state()->tw_mask_y, 3);
    EXPECT_EQ(sw_state()->tw_offset_x, 2);
    EXPECT_EQ(sw_state()->tw_offset_y, 17);
    // Channels drop their low three bits: 128 becomes 16, the factor that leaves a texel
    // unchanged, and 255 becomes 31.
    sw_set_modulation_color(128, 255, 64, 0);
    EXPECT_EQ(sw_state()->mod_r, 16);
    EXPECT_EQ(sw_state()->mod_g, 31);
    EXPECT_EQ(sw_state()->mod_b, 8);
    sw_set_semi_transparency(1, 7);
    EXPECT_EQ(sw_state()->semi_mode, 3);
}

TEST_F(SwTest, PokeAndReadWrapAndReplicateIntoScaledVram) {
    sw_set_scale(3);
    sw_set_mask_bits(1, 1);
    px(1, 1) = 0x8000;
    // Column 1025 and row 513 wrap to (1, 1), as do -1023 and -511 in the read below. At scale 3
    // that pixel is the block from (3, 3) to (5, 5), so column 6 must stay clear.
    sw_poke(1025, 513, 0x0123);  // mask bits do not apply to poke
    EXPECT_EQ(px(1, 1), 0x0123);
    EXPECT_EQ(sw_vram_read(-1023, -511), 0x0123);
    for (int k = 0; k < 3; k++)
        for (int l = 0; l < 3; l++) EXPECT_EQ(spx(3 + l, 3 + k), 0x0123);
    EXPECT_EQ(spx(6, 3), 0);
}

TEST_F(SwTest, UploadAndTransferOutRoundTripWithWrap) {
    uint16_t data[6] = {1, 2, 3, 4, 5, 6};
    // The data is packed row by row: 1, 2, 3 go to row 511 and 4, 5, 6 to row 0, each row wrapping
    // to column 0 at its third pixel.
    sw_upload(1022, 511, 3, 2, data);
    EXPECT_EQ(px(1022, 511), 1);
    EXPECT_EQ(px(1023, 511), 2);
    EXPECT_EQ(px(0, 511), 3);
    EXPECT_EQ(px(1022, 0), 4);
    EXPECT_EQ(px(0, 0), 6);
    uint16_t out[6] = {};
    sw_vram_transfer_out(1022, 511, 3, 2, out);
    for (int i = 0; i < 6; i++) EXPECT_EQ(out[i], data[i]);
}

TEST_F(SwTest, UploadIgnoresEmptyOrNullInput) {
    uint16_t data[1] = {9};
    sw_upload(0, 0, 0, 1, data);
    sw_upload(0, 0, 1, -1, data);
    sw_upload(0, 0, 1, 1, nullptr);
    EXPECT_TRUE(written(0, 0, 4, 4).empty());
    uint16_t out[1] = {77};
    sw_vram_transfer_out(0, 0, 0, 1, out);
    // An empty transfer leaves the caller's buffer untouched.
    EXPECT_EQ(out[0], 77);
}

TEST_F(SwTest, ScaledVramStartsBlackAndWholeUploadRebuildsIt) {
    std::vector<uint16_t> image(1024 * 512);
    for (size_t i = 0; i < image.size(); i++) image[i] = uint16_t((i * 7) & 0x7FFF);
    sw_upload(0, 0, 1024, 512, image.data());
    // Raising the scale does not carry over the image already in VRAM, so the scaled display is
    // opaque black until something is written at the new scale.
    sw_set_scale(2);
    std::vector<uint32_t> hires(4 * 4), lowres(2 * 2);
    // The pitch is in bytes: 4 pixels of 4 bytes make 16.
    sw_render_display_hires(hires.data(), 16, 100, 100, 2, 2);
    for (uint32_t p : hires) EXPECT_EQ(p, 0xFF000000u);
    vram_dirty_enable(true);
    vram_dirty_clear();
    sw_upload(0, 0, 1024, 512, image.data());
    EXPECT_EQ(vram_dirty_count(), 512u);
    EXPECT_EQ(sw_render_display_hires(hires.data(), 16, 100, 100, 2, 2), 16);
    sw_render_display(lowres.data(), 8, 100, 100, 2, 2);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(hires[y * 4 + x], lowres[(y / 2) * 2 + x / 2]);
    std::vector<uint16_t> back(1024 * 512);
    sw_vram_transfer_out(0, 0, 1024, 512, back.data());
    EXPECT_EQ(back, image);
}

TEST_F(SwTest, TableFillsTheSoftwareSlots) {
    const RendererBackend* t = sw_backend_table();
    EXPECT_STREQ(t->name, "software");
    // The software backend leaves these slots null, so code calling through the table has to test
    // them first.
    EXPECT_EQ(t->set_dither, nullptr);
    EXPECT_EQ(t->set_vertex_depth, nullptr);
    EXPECT_EQ(t->texture_dump_event, nullptr);
    EXPECT_EQ(t->hd_upload, nullptr);
    // Comparing addresses catches a function placed in the wrong slot, which the compiler accepts
    // when the signatures match.
    EXPECT_EQ(t->draw_flat_triangle, &sw_draw_flat_triangle);
    EXPECT_EQ(t->wide_dump_full, &sw_wide_dump_full);
    EXPECT_EQ(t->set_vertex_w, &sw_set_vertex_w);
}
