// GP0 command words in, renderer calls out.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "fake_backend.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_state.h"
#include "core/irq.h"

namespace {
// Packs a vertex as two 11-bit two's complement fields, y in the upper half. V(-1, 0) gives 0x7FF,
// and coordinates outside -1024 to 1023 would wrap.
uint32_t V(int32_t x, int32_t y) { return (uint32_t(y) & 0x7FF) << 16 | (uint32_t(x) & 0x7FF); }
// Texture word: u, v and the upper half (CLUT in T0, page field in T1).
uint32_t T(uint32_t u, uint32_t v, uint32_t upper = 0) { return upper << 16 | v << 8 | u; }
// x counts in steps of 16 pixels: clut(2, 100) is expected to reach the renderer as x 32, y 100.
uint32_t clut(uint32_t x16, uint32_t y) { return y << 6 | x16; }  // upper half of T0
FakeCall C(const char* name, std::vector<int64_t> args) { return FakeCall{name, std::move(args)}; }

// x and y differ, so a swapped or missing offset shows up in the expected coordinates.
constexpr int32_t OX = 10, OY = 20;  // drawing offset used by the table
// Page field: x 5, y 1, blending 2, depth 1.
constexpr uint32_t k_page = 5 | 1 << 4 | 2 << 5 | 1 << 7;
// The 15-bit forms of the 24-bit command colours 0x0000F8, 0x00F800 and 0xF80000: each 8-bit
// channel loses its low three bits, so 0xF8 becomes 31.
constexpr int64_t RED = 31, GREEN = 31 << 5, BLUE = 31 << 10;

class Gp0Test : public GpuFakeTest {
protected:
    const RendererBackend* table() override { return fake_backend_full(); }
    void SetUp() override {
        GpuFakeTest::SetUp();
        // Opens the draw area to (0, 0)-(1023, 511), so that no primitive in the table is rejected
        // for lying outside, and sets the offset, whose y field starts at bit 11.
        gp0({0xE3000000, 0xE407FFFF, 0xE5000000 | (OY << 11) | OX});
        fake_clear();
    }
};

// One row: the words sent after a fresh setup, and the complete list of calls expected from them
// in order, apart from the per-triangle vertex state. An empty list means that the words must
// cause no other call.
struct CommandCase {
    const char* name;
    std::vector<uint32_t> words;
    std::vector<FakeCall> calls;
};

// Expected coordinates include the offset: V(5, 6) arrives as (15, 26). In textured polygons the
// first texture word carries the CLUT and the second the page, whose blending field 2 shows up as
// the second argument of set_semi_transparency. Without a page word that argument is 0, as after
// the reset.
std::vector<CommandCase> command_cases() {
    // Sizes are treated differently by command. The size word 0x04000500 asks for 1280 x 1024: the
    // flat rectangle clamps it to 1023 x 511, while the sprite masks the height, 1024 & 511 = 0,
    // and draws nothing. A fill at x 20 of width 1 becomes x 16, width 16, and a copy of size 0 x
    // 0 means 1024 x 512.
    return {
        {"flat triangle", {0x200000F8, V(0, 0), V(10, 0), V(0, 10)},
         {C("set_semi_transparency", {0, 0}), C("draw_flat_triangle", {10, 20, 20, 20, 10, 30, RED})}},
        {"flat triangle semi", {0x2200F800, V(0, 0), V(10, 0), V(0, 10)},
         {C("set_semi_transparency", {1, 0}), C("draw_flat_triangle", {10, 20, 20, 20, 10, 30, GREEN})}},
        {"textured triangle",
         {0x24102030, V(0, 0), T(1, 2, clut(2, 100)), V(10, 0), T(3, 4, k_page), V(0, 10), T(5, 6)},
         {C("set_modulation_color", {0x30, 0x20, 0x10, 0}), C("set_semi_transparency", {0, 2}),
          C("draw_textured_triangle", {10, 20, 1, 2, 20, 20, 3, 4, 10, 30, 5, 6, 32, 100, k_page})}},
        {"raw textured triangle semi",
         {0x27102030, V(0, 0), T(1, 2), V(10, 0), T(3, 4), V(0, 10), T(5, 6)},
         {C("set_modulation_color", {0x30, 0x20, 0x10, 1}), C("set_semi_transparency", {1, 0}),
          C("draw_textured_triangle", {10, 20, 1, 2, 20, 20, 3, 4, 10, 30, 5, 6, 0, 0, 0})}},
        {"shaded triangle", {0x300000F8, V(0, 0), 0x0000F800, V(10, 0), 0x00F80000, V(0, 10)},
         {C("set_semi_transparency", {0, 0}),
          C("draw_shaded_triangle", {10, 20, RED, 20, 20, GREEN, 10, 30, BLUE})}},
        {"shaded textured triangle keeps 24-bit colours",
         {0x35123456, V(0, 0), T(1, 2, clut(1, 3)), 0x00ABCDEF, V(10, 0), T(3, 4, k_page), 0x00010203,
          V(0, 10), T(5, 6)},
         {C("set_semi_transparency", {0, 2}),
          C("draw_shaded_textured_triangle", {10, 20, 1, 2, 0x123456, 20, 20, 3, 4, 0xABCDEF, 10, 30, 5,
                                              6, 0x010203, 16, 3, k_page, 1})}},
        {"opaque flat quad is two triangles, second (P2, P1, P3)",
         {0x280000F8, V(0, 0), V(10, 0), V(0, 10), V(10, 10)},
         {C("set_semi_transparency", {0, 0}), C("draw_flat_triangle", {10, 20, 20, 20, 10, 30, RED}),
          C("draw_flat_triangle", {10, 30, 20, 20, 20, 30, RED})}},
        {"semi-transparent axis-aligned flat quad is one rectangle",
         {0x2A0000F8, V(0, 0), V(10, 0), V(0, 10), V(10, 10)},
         {C("set_semi_transparency", {1, 0}), C("draw_rect", {10, 20, 10, 10, RED})}},
        {"semi-transparent slanted flat quad stays two triangles",
         {0x2A0000F8, V(0, 0), V(10, 1), V(0, 10), V(10, 10)},
         {C("set_semi_transparency", {1, 0}), C("draw_flat_triangle", {10, 20, 20, 21, 10, 30, RED}),
          C("draw_flat_triangle", {10, 30, 20, 21, 20, 30, RED})}},
        {"textured quad, not a sprite",
         {0x2C808080, V(0, 0), T(0, 0, clut(1, 2)), V(10, 0), T(10, 0, k_page), V(0, 10), T(0, 10),
          V(10, 12), T(10, 10)},
         {C("set_modulation_color", {128, 128, 128, 0}), C("set_semi_transparency", {0, 2}),
          C("draw_textured_triangle", {10, 20, 0, 0, 20, 20, 10, 0, 10, 30, 0, 10, 16, 2, k_page}),
          C("draw_textured_triangle", {10, 30, 0, 10, 20, 20, 10, 0, 20, 32, 10, 10, 16, 2, k_page})}},
        {"textured quad sprite at texel scale",
         {0x2C808080, V(10, 20), T(0, 0, clut(1, 2)), V(42, 20), T(32, 0, k_page), V(10, 52), T(0, 32),
          V(42, 52), T(32, 32)},
         {C("set_modulation_color", {128, 128, 128, 0}), C("set_semi_transparency", {0, 2}),
          C("draw_textured_rect", {20, 40, 32, 32, 0, 0, 16, 2, k_page})}},
        {"textured quad sprite resampled",
         {0x2C808080, V(10, 20), T(0, 0), V(42, 20), T(63, 0), V(10, 52), T(0, 63), V(42, 52), T(63, 63)},
         {C("set_modulation_color", {128, 128, 128, 0}), C("set_semi_transparency", {0, 0}),
          C("draw_textured_rect_scaled", {20, 40, 32, 32, 0, 0, 63, 63, 0, 0, 0})}},
        {"mirrored sprite takes the texels of the left and top vertices",
         {0x2C808080, V(42, 20), T(0, 0), V(10, 20), T(32, 0), V(42, 52), T(0, 32), V(10, 52), T(32, 32)},
         {C("set_modulation_color", {128, 128, 128, 0}), C("set_semi_transparency", {0, 0}),
          C("draw_textured_rect_scaled", {20, 40, 32, 32, 32, 0, 0, 32, 0, 0, 0})}},
        {"shaded quad", {0x380000F8, V(0, 0), 0x0000F800, V(10, 0), 0x00F80000, V(0, 10), 0x000000F8, V(10, 10)},
         {C("set_semi_transparency", {0, 0}),
          C("draw_shaded_triangle", {10, 20, RED, 20, 20, GREEN, 10, 30, BLUE}),
          C("draw_shaded_triangle", {10, 30, BLUE, 20, 20, GREEN, 20, 30, RED})}},
        {"shaded textured quad",
         {0x3C000001, V(0, 0), T(0, 0), 0x000002, V(10, 0), T(10, 0, k_page), 0x000003, V(0, 10), T(0, 10),
          0x000004, V(10, 10), T(10, 10)},
         {C("set_semi_transparency", {0, 2}),
          C("draw_shaded_textured_triangle", {10, 20, 0, 0, 1, 20, 20, 10, 0, 2, 10, 30, 0, 10, 3, 0, 0, k_page, 0}),
          C("draw_shaded_textured_triangle", {10, 30, 0, 10, 3, 20, 20, 10, 0, 2, 20, 30, 10, 10, 4, 0, 0, k_page, 0})}},
        {"monochrome line", {0x400000F8, V(0, 0), V(100, 50)},
         {C("set_semi_transparency", {0, 0}), C("draw_line", {10, 20, 110, 70, RED})}},
        {"shaded line", {0x520000F8, V(0, 0), 0x00F80000, V(100, 50)},
         {C("set_semi_transparency", {1, 0}), C("draw_shaded_line", {10, 20, RED, 110, 70, BLUE})}},
        {"variable rectangle clamps its size", {0x600000F8, V(5, 6), 0x04000500},
         {C("set_semi_transparency", {0, 0}), C("draw_rect", {15, 26, 1023, 511, RED})}},
        {"variable sprite", {0x64808080, V(5, 6), T(7, 8, clut(3, 4)), 0x00200030},
         {C("set_modulation_color", {128, 128, 128, 0}), C("set_semi_transparency", {0, 0}),
          C("draw_textured_rect", {15, 26, 48, 32, 7, 8, 48, 4, 0})}},
        {"variable sprite with a masked height of 0 draws nothing", {0x64808080, V(5, 6), T(0, 0), 0x04000500}, {}},
        {"variable rectangle of width 0 draws nothing", {0x600000F8, V(5, 6), 0x00100000}, {}},
        {"1x1 rectangle", {0x6A0000F8, V(5, 6)},
         {C("set_semi_transparency", {1, 0}), C("draw_rect", {15, 26, 1, 1, RED})}},
        {"1x1 sprite", {0x6D808080, V(5, 6), T(7, 8)},
         {C("set_modulation_color", {128, 128, 128, 1}), C("set_semi_transparency", {0, 0}),
          C("draw_textured_rect", {15, 26, 1, 1, 7, 8, 0, 0, 0})}},
        {"8x8 rectangle", {0x700000F8, V(5, 6)},
         {C("set_semi_transparency", {0, 0}), C("draw_rect", {15, 26, 8, 8, RED})}},
        {"8x8 sprite", {0x74808080, V(5, 6), T(7, 8)},
         {C("set_modulation_color", {128, 128, 128, 0}), C("set_semi_transparency", {0, 0}),
          C("draw_textured_rect", {15, 26, 8, 8, 7, 8, 0, 0, 0})}},
        {"16x16 rectangle", {0x780000F8, V(5, 6)},
         {C("set_semi_transparency", {0, 0}), C("draw_rect", {15, 26, 16, 16, RED})}},
        {"16x16 sprite", {0x7E808080, V(5, 6), T(7, 8)},
         {C("set_modulation_color", {128, 128, 128, 0}), C("set_semi_transparency", {1, 0}),
          C("draw_textured_rect", {15, 26, 16, 16, 7, 8, 0, 0, 0})}},
        {"fill rounds x down and w up to 16", {0x020000F8, 0x00100014, 0x00080001},
         {C("fill", {16, 16, 16, 8, RED})}},
        {"fill of width 0", {0x020000F8, 0x00000000, 0x00080000}, {C("fill", {0, 0, 0, 8, RED})}},
        {"copy with zero size copies all of VRAM", {0x80000000, 0x00020001, 0x00040003, 0x00000000},
         {C("copy", {1, 2, 3, 4, 1024, 512})}},
        {"E1 draw mode", {0xE1000200}, {C("set_dither", {1})}},
        {"E2 texture window", {0xE2FFFFFF}, {C("set_texture_window", {0xFFFFF})}},
        // Each corner change republishes the widescreen geometry (off: no wide surface).
        {"E3 draw area top left", {0xE3096405},
         {C("set_draw_area", {5, 0x259, 1023, 511}), C("wide_set_params", {0, 0, 0, 0}), C("wide_release", {})}},
        {"E4 draw area bottom right", {0xE4000C0A},
         {C("set_draw_area", {0, 0, 10, 3}), C("wide_set_params", {0, 0, 0, 0}), C("wide_release", {})}},
        {"E5 offset sign-extends", {0xE5000400}, {C("set_draw_offset", {-1024, 0})}},
        {"E6 mask bits", {0xE6000003}, {C("set_mask_bits", {1, 1})}},
        {"no-operation words", {0x00000000, 0x01000000, 0x03FFFFFF, 0xE0000000, 0xE7000000, 0xFF000000}, {}},
    };
}

TEST_F(Gp0Test, CommandWordsGiveTheseRendererCalls) {
    for (const CommandCase& c : command_cases()) {
        // Each row needs its own reset, since a texture page, draw area or offset set by one row
        // would change the calls of the next.
        SetUp();
        for (uint32_t w : c.words) gpu_write_gp0(w);
        // The per-triangle precise-vertex state that precedes every triangle is checked by
        // the precise-vertex tests; here only the drawing and its state.
        std::vector<FakeCall> calls;
        for (const FakeCall& f : fake_calls())
            if (f.name != "set_vertex_w" && f.name != "set_vertex_subpixel" && f.name != "set_vertex_depth")
                calls.push_back(f);
        // Compares names, arguments and order together, so an extra or repeated state call fails
        // the row as well.
        EXPECT_EQ(calls, c.calls) << c.name;
        // State 0 means that the intake waits for a new command. A row with a word too few would
        // leave it elsewhere.
        EXPECT_EQ(gpu_regs()->gp0_state, 0u) << c.name;
    }
}

// The ranges are inclusive and cover 0x00 to 0xFF without a gap. -1 marks polylines, which run
// until a terminator, and 0 marks unknown commands. For 0xA0 to 0xBF only the three header words
// count, not the pixel data. A shaded textured quad takes 12 words: four vertices of colour,
// position and texture, with the first colour inside the command word.
TEST_F(Gp0Test, CommandLengthTable) {
    struct { uint32_t first, last; int words; } table[] = {
        {0x00, 0x01, 1}, {0x02, 0x02, 3}, {0x03, 0x1F, 1}, {0x20, 0x23, 4}, {0x24, 0x27, 7},
        {0x28, 0x2B, 5}, {0x2C, 0x2F, 9}, {0x30, 0x33, 6}, {0x34, 0x37, 9}, {0x38, 0x3B, 8},
        {0x3C, 0x3F, 12}, {0x40, 0x47, 3}, {0x48, 0x4F, -1}, {0x50, 0x57, 4}, {0x58, 0x5F, -1},
        {0x60, 0x63, 3}, {0x64, 0x67, 4}, {0x68, 0x6B, 2}, {0x6C, 0x6F, 3}, {0x70, 0x73, 2},
        {0x74, 0x77, 3}, {0x78, 0x7B, 2}, {0x7C, 0x7F, 3}, {0x80, 0x9F, 4}, {0xA0, 0xBF, 3},
        {0xC0, 0xDF, 3}, {0xE0, 0xEF, 1}, {0xF0, 0xFE, 0}, {0xFF, 0xFF, 1},
    };
    for (const auto& row : table)
        for (uint32_t op = row.first; op <= row.last; op++)
            EXPECT_EQ(gpu_gp0_command_length(op), row.words) << std::hex << op;
}

TEST_F(Gp0Test, CommandRunsOnItsLastWordOnly) {
    // Each polygon command with all-zero parameters draws at the offset; it must not draw
    // before its last word.
    for (uint32_t op = 0x20; op <= 0x3F; op++) {
        // Drops the draws and the register state of the previous opcode, so the emptiness check
        // below concerns this one alone.
        SetUp();
        int n = gpu_gp0_command_length(op);
        gpu_write_gp0(op << 24);
        // Stops one word short. For 0x20, of length 4, the command word and two zeros are sent
        // here, which makes three collected words; the fourth follows after the checks.
        for (int i = 1; i < n - 1; i++) gpu_write_gp0(0);
        EXPECT_TRUE(fake_draw_calls().empty()) << std::hex << op;
        EXPECT_EQ(gpu_regs()->gp0_words_collected, uint32_t(n - 1)) << std::hex << op;
        gpu_write_gp0(0);
        // All vertices fall on one point, yet the draw still reaches the backend: primitives
        // without area are not filtered out before it.
        EXPECT_FALSE(fake_draw_calls().empty()) << std::hex << op;
        EXPECT_EQ(gpu_regs()->gp0_state, 0u);
    }
}

// A command of length 1 has no later word to trigger it, so it must run as soon as it arrives.
TEST_F(Gp0Test, SingleWordCommandRunsInTheSameCall) {
    gpu_write_gp0(0xE1000200);
    EXPECT_EQ(fake_calls_named("set_dither").size(), 1u);
    EXPECT_EQ(gpu_regs()->gp0_state, 0u);
}

TEST_F(Gp0Test, Gp1ResetCommandBufferDiscardsCollectedWords) {
    // Two of the four words of a flat triangle, which leaves the command half collected.
    gp0({0x200000F8, V(0, 0)});
    gpu_write_gp1(0x01000000);
    EXPECT_EQ(gpu_regs()->gp0_state, 0u);
    EXPECT_EQ(gpu_regs()->gp0_words_collected, 0u);
    // The next word starts a new command.
    gpu_write_gp0(0xE6000001);
    // Had the buffer survived, the 0xE6 word would have been taken as the triangle's third word,
    // and no mask call would appear.
    EXPECT_EQ(fake_calls(), (std::vector<FakeCall>{C("set_mask_bits", {1, 0})}));
}

// 0x41 & 0x3F is 0x01, the command buffer reset, so the half-sent triangle is dropped just as in
// the test before.
TEST_F(Gp0Test, Gp1WithHighBitsActsAsItsLowSixBits) {
    gp0({0x200000F8, V(0, 0)});
    gpu_write_gp1(0x41000000);
    EXPECT_EQ(gpu_regs()->gp0_state, 0u);
}

TEST_F(Gp0Test, UnknownCommandWordIsIgnoredAndCounted) {
    // Counters are compared as differences, so the test does not depend on what earlier tests left
    // in them.
    uint64_t before = 0, after = 0;
    gpu_ignored_command_counts(&before, nullptr);
    // Both opcodes lie in the range to which the length table gives 0. Neither may start
    // collecting, or the line sent further down would be swallowed as parameters.
    gpu_write_gp0(0xF5000000);
    gpu_write_gp0(0xFE123456);
    gpu_ignored_command_counts(&after, nullptr);
    EXPECT_EQ(after - before, 2u);
    EXPECT_TRUE(fake_calls().empty());
    EXPECT_EQ(gpu_regs()->gp0_state, 0u);
    // The intake goes on with the next command.
    gp0({0x400000F8, V(0, 0), V(1, 1)});
    EXPECT_EQ(fake_draw_calls().size(), 1u);
}

TEST_F(Gp0Test, InterruptRequestSetsStatusBit24UntilAcknowledged) {
    // Clears an interrupt left pending by another test, which would otherwise let the check of the
    // interrupt status pass by itself.
    irq_reset();
    EXPECT_EQ(gpu_read_status() & (1u << 24), 0u);
    gpu_write_gp0(0x1F000000);
    EXPECT_NE(gpu_read_status() & (1u << 24), 0u);
    EXPECT_EQ(irq_stat_value() & (1u << k_irq_gpu), 1u << k_irq_gpu);
    // Acknowledging is checked on the GPU status bit only; the test makes no claim about the bit
    // in the interrupt controller.
    gpu_write_gp1(0x02000000);
    EXPECT_EQ(gpu_read_status() & (1u << 24), 0u);
}

TEST_F(Gp0Test, PolylineEndsAtTerminatorAfterTwoVertices) {
    // The terminators used in these tests have 5 as the top hex digit of both halves. Here one
    // comes after two vertices, the earliest point at which it ends the line.
    gp0({0x480000F8, V(1, 1), V(2, 2), 0x55555555});
    EXPECT_EQ(fake_draw_calls(), (std::vector<FakeCall>{C("draw_line", {11, 21, 12, 22, RED})}));
    EXPECT_EQ(gpu_regs()->gp0_state, 0u);
}

TEST_F(Gp0Test, PolylineTerminatorPatternAsSecondVertexIsAVertex) {
    // As a vertex only the low 11 bits of each half count, and these are 0 in 0x5000, so the point
    // is (0, 0) and is drawn at (10, 20).
    gp0({0x480000F8, V(1, 1), 0x50005000});
    EXPECT_EQ(gpu_regs()->gp0_state, 3u);
    EXPECT_EQ(fake_draw_calls(), (std::vector<FakeCall>{C("draw_line", {11, 21, 10, 20, RED})}));
    // The same word in third place now ends the polyline and adds no segment.
    gp0({0x50005000});
    EXPECT_EQ(gpu_regs()->gp0_state, 0u);
    EXPECT_EQ(fake_draw_calls().size(), 1u);
}

TEST_F(Gp0Test, PolylineSetsSemiTransparencyAndCountsAsOneCommand) {
    uint32_t before = gpu_gp0_opcode_count(0x4A);
    // The command word alone already sets the blending and raises the opcode count; no vertex has
    // been sent yet.
    gp0({0x4A0000F8});
    EXPECT_EQ(fake_calls(), (std::vector<FakeCall>{C("set_semi_transparency", {1, 0})}));
    EXPECT_EQ(gpu_gp0_opcode_count(0x4A), before + 1);
    gp0({V(0, 0), V(3, 4), V(5, 6), 0x5FFF5FFF});
    // Three vertices share their middle point, so they make two segments.
    EXPECT_EQ(fake_draw_calls().size(), 2u);
    EXPECT_EQ(gpu_regs()->gp0_state, 0u);
}

TEST_F(Gp0Test, ShadedPolylineEndsOnlyAtAColourPosition) {
    // After the first vertex, words alternate between colour and position. The terminator pattern
    // arrives in a position slot, so it becomes the point (0, 0), at which the green segment ends.
    gp0({0x580000F8, V(0, 0), 0x0000F800, 0x50005000});
    // The terminator pattern in a vertex position was drawn as a vertex.
    EXPECT_EQ(fake_draw_calls(),
              (std::vector<FakeCall>{C("draw_shaded_line", {10, 20, RED, 10, 20, GREEN})}));
    EXPECT_EQ(gpu_regs()->gp0_state, 4u);
    // The next segment starts from that point with its colour, green, which shows that the pattern
    // was stored as an ordinary vertex.
    gp0({0x00F80000, V(7, 7)});
    EXPECT_EQ(fake_draw_calls().back(), C("draw_shaded_line", {10, 20, GREEN, 17, 27, BLUE}));
    gp0({0x55555555});
    EXPECT_EQ(gpu_regs()->gp0_state, 0u);
}

TEST_F(Gp0Test, PolylineSegmentTooLongIsSkippedButMovesTheVertex) {
    // The first segment is 1024 wide, one more than allowed, and is dropped. The second still
    // starts at x 512, drawn as 522, so the rest of the line stays where it belongs.
    gp0({0x480000F8, V(-512, 0), V(512, 0), V(512, 10), 0x55555555});
    EXPECT_EQ(fake_draw_calls(), (std::vector<FakeCall>{C("draw_line", {522, 20, 522, 30, RED})}));
}

// Tests both extents: 1100 wide is dropped, 1000 wide is drawn, and 600 high is dropped although
// it is only 10 wide.
TEST_F(Gp0Test, TrianglesTooLargeAreDropped) {
    gp0({0x200000F8, V(-600, 0), V(500, 0), V(0, 10)});
    EXPECT_TRUE(fake_draw_calls().empty());
    gp0({0x200000F8, V(-500, 0), V(500, 0), V(0, 10)});
    EXPECT_EQ(fake_draw_calls().size(), 1u);
    fake_clear();
    gp0({0x200000F8, V(0, -300), V(0, 300), V(10, 0)});
    EXPECT_TRUE(fake_draw_calls().empty());
}

TEST_F(Gp0Test, QuadDrawsOnlyTheTriangleThatPassesTheSizeTest) {
    // A = (P0, P1, P2) spans 1100 pixels; B = (P2, P1, P3) spans 900.
    gp0({0x280000F8, V(-600, 0), V(300, 0), V(500, 10), V(300, 10)});
    EXPECT_EQ(fake_draw_calls(),
              (std::vector<FakeCall>{C("draw_flat_triangle", {510, 30, 310, 20, 310, 30, RED})}));
}

TEST_F(Gp0Test, RejectedTexturedTriangleStillChangesTheTexturePage) {
    gp0({0x24808080, V(-600, 0), T(0, 0), V(500, 0), T(0, 0, k_page), V(0, 10), T(0, 0)});
    EXPECT_TRUE(fake_draw_calls().empty());
    // The low nine status bits hold the page field. It is taken from the second texture word even
    // when the size test drops the triangle, and later sprites depend on it.
    EXPECT_EQ(gpu_read_status() & 0x1FF, k_page);
}

// Sprite commands carry no page word of their own. The page comes from whichever was sent last, an
// E1 command or a textured polygon, and both sources are tried in turn.
TEST_F(Gp0Test, SpritesUseTheLastTexturePage) {
    gp0({0xE1000000 | 0x1FF});
    gp0({0x7C808080, V(0, 0), T(0, 0)});
    EXPECT_EQ(fake_calls_named("draw_textured_rect").back().args.back(), 0x1FF);
    gp0({0x24808080, V(0, 0), T(0, 0), V(5, 0), T(0, 0, k_page), V(0, 5), T(0, 0)});
    gp0({0x7C808080, V(0, 0), T(0, 0)});
    EXPECT_EQ(fake_calls_named("draw_textured_rect").back().args.back(), int64_t(k_page));
}

// An opaque flat quad is normally split into two triangles, as in the command table. Only the one
// that covers the whole display is merged here; at 255 wide it is split again.
TEST_F(Gp0Test, FullScreenMonochromeQuadBecomesOneRectangle) {
    // The display after reset is 256 x 240.
    gp0({0x280000F8, V(0, 0), V(256, 0), V(0, 240), V(256, 240)});
    EXPECT_EQ(fake_draw_calls(), (std::vector<FakeCall>{C("draw_rect", {10, 20, 256, 240, RED})}));
    fake_clear();
    gp0({0x280000F8, V(0, 0), V(255, 0), V(0, 240), V(255, 240)});
    EXPECT_EQ(fake_draw_calls().size(), 2u);
}

// Uses the minimal table inherited from GpuFakeTest, so the rejection rules are checked with the
// optional slots empty.
class DrawAreaTest : public GpuFakeTest {
protected:
    void SetUp() override {
        GpuFakeTest::SetUp();
        // Area (100, 100) to (200, 200), no offset.
        gp0({0xE3000000 | 100 << 10 | 100, 0xE4000000 | 200 << 10 | 200});
        fake_clear();
    }
};

// Edges are tested to the pixel. A triangle reaching x 99 is dropped and one reaching 100 is
// drawn; a rectangle at x 90 of width 10 ends at 99 and is dropped, while width 11 covers column
// 100. Having every vertex outside is not enough for rejection, as the triangle and the line
// across the area show. The rows called "never tested" pin down which commands skip the check, so
// their draws are expected despite lying outside.
TEST_F(DrawAreaTest, PrimitivesWhollyOutsideAreRejected) {
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        size_t draws;
    } cases[] = {
        {"triangle left of the area", {0x200000F8, V(0, 100), V(99, 100), V(50, 150)}, 0},
        {"triangle touching the left edge", {0x200000F8, V(0, 100), V(100, 100), V(50, 150)}, 1},
        {"triangle below the area", {0x200000F8, V(100, 201), V(150, 201), V(120, 300)}, 0},
        {"triangle across the area", {0x200000F8, V(0, 0), V(300, 0), V(150, 300)}, 1},
        {"line right of the area", {0x400000F8, V(201, 0), V(300, 300)}, 0},
        {"line crossing the area", {0x400000F8, V(0, 150), V(300, 150)}, 1},
        {"quad above the area", {0x280000F8, V(100, 0), V(200, 0), V(100, 99), V(200, 99)}, 0},
        {"rectangle ending at the left edge", {0x600000F8, V(90, 150), 0x0001000A}, 0},
        {"rectangle overlapping the left edge", {0x600000F8, V(90, 150), 0x0001000B}, 1},
        {"1x1 on the right edge", {0x680000F8, V(200, 150)}, 1},
        {"1x1 right of the right edge", {0x680000F8, V(201, 150)}, 0},
        {"8x8 outside", {0x700000F8, V(500, 500)}, 0},
        {"16x16 far outside is never tested", {0x780000F8, V(900, 400)}, 1},
        {"textured 1x1 outside is never tested", {0x6C808080, V(900, 400), 0}, 1},
        {"textured 16x16 outside", {0x7C808080, V(900, 400), 0}, 0},
        {"polyline segments are never tested", {0x480000F8, V(900, 400), V(950, 400), 0x55555555}, 1},
    };
    for (const Case& c : cases) {
        // Only the records are cleared between rows. A full setup would also reset the draw area
        // that the rows rely on.
        fake_clear();
        for (uint32_t w : c.words) gpu_write_gp0(w);
        EXPECT_EQ(fake_draw_calls().size(), c.draws) << c.name;
    }
}

// The limit is on the distance between the ends: -512 to 511 is 1023 and is drawn, -512 to 512 is
// 1024 and is not.
TEST_F(Gp0Test, LineExtentLimits) {
    gp0({0x400000F8, V(-512, 0), V(511, 0)});
    EXPECT_EQ(fake_draw_calls().size(), 1u);
    fake_clear();
    gp0({0x400000F8, V(-512, 0), V(512, 0)});
    EXPECT_TRUE(fake_draw_calls().empty());
}

TEST_F(Gp0Test, CommandClassCounters) {
    // klass is the position of the counter in the argument list of gpu_command_class_counts, and
    // -1 means that none may move. 0x00 and 0x05 both draw nothing, yet only the first is counted.
    struct { uint32_t word; int klass; } cases[] = {
        {0xE1000000, 3}, {0xE0000000, -1}, {0x05000000, -1}, {0x00000000, 0},
    };
    for (const auto& c : cases) {
        uint64_t before[5], after[5];
        gpu_command_class_counts(&before[0], &before[1], &before[2], &before[3], &before[4]);
        gpu_write_gp0(c.word);
        gpu_command_class_counts(&after[0], &after[1], &after[2], &after[3], &after[4]);
        // Looks at all five counters, so a word counted in a second class fails too.
        for (int k = 0; k < 5; k++)
            EXPECT_EQ(after[k] - before[k], k == c.klass ? 1u : 0u) << std::hex << c.word << " class " << k;
    }
    uint64_t fill0, fill1, copy0, copy1, draw0, draw1;
    gpu_command_class_counts(nullptr, &fill0, &draw0, nullptr, &copy0);
    gp0({0x02000000, 0, 0});
    // The last word is the pixel data of the 1 x 1 upload. Without it the triangle command on the
    // next line would be consumed as data and not counted. Uploads share the counter of copies.
    gp0({0xA0000000, 0, 0x00010001, 0});
    gp0({0x200000F8, V(0, 0), V(1, 0), V(0, 1)});
    gpu_command_class_counts(nullptr, &fill1, &draw1, nullptr, &copy1);
    EXPECT_EQ(fill1 - fill0, 1u);
    EXPECT_EQ(copy1 - copy0, 1u);
    EXPECT_EQ(draw1 - draw0, 1u);
}

TEST_F(Gp0Test, FourthOffscreenPolygonOfAFrameMarksIt) {
    int64_t reached0, reached;
    // The baseline, so that marks left by earlier tests do not matter.
    gpu_offscreen_status(&reached0, nullptr, nullptr);
    // The display is 256 wide: x 281 is more than 24 pixels beyond the right edge.
    gp0({0x200000F8, V(100, 0), V(200, 0), V(281, 10)});  // counted
    // Sits exactly on both limits, -24 and 256 + 24 = 280. The coordinates are judged before the
    // drawing offset: with 10 added, 280 would be past the right limit.
    gp0({0x200000F8, V(-24, 0), V(200, 0), V(280, 10)});  // within the margins: not counted
    gp0({0x200000F8, V(-25, 0), V(0, 0), V(0, 10)});
    gp0({0x200000F8, V(-300, 0), V(0, 0), V(0, 10)});
    gpu_offscreen_status(&reached, nullptr, nullptr);
    EXPECT_EQ(reached, reached0);
    gp0({0x600000F8, V(-300, 0), 0x00100010});  // rectangles are not counted
    gpu_offscreen_status(&reached, nullptr, nullptr);
    EXPECT_EQ(reached, reached0);
    // Three polygons have been counted so far, those reaching x 281, -25 and -300. This quad is
    // the fourth and the first to change the reported value.
    gp0({0x280000F8, V(400, 0), V(410, 0), V(400, 10), V(410, 10)});
    gpu_offscreen_status(&reached, nullptr, nullptr);
    EXPECT_EQ(reached, reached0 + 1000);  // the current frame
}

TEST_F(Gp0Test, ShadedQuadCaptureRecordsOffsetVerticesWhileArmed) {
    gpu_quads_capture_arm();
    gp0({0x38000001, V(0, 0), 0x000002, V(10, 0), 0x000003, V(0, 10), 0x000004, V(10, 10)});
    // A flat quad sent while armed; the count of 1 below shows that only shaded quads are
    // recorded.
    gp0({0x280000F8, V(0, 0), V(10, 0), V(0, 10), V(10, 10)});
    const GpuQuadRecord* q = nullptr;
    ASSERT_EQ(gpu_quads_capture_take(&q), 1);
    EXPECT_EQ(q[0].x[3], 20);
    EXPECT_EQ(q[0].y[3], 30);
    // The colour is kept in its 24-bit form: reduced to five bits per channel, 3 would have become
    // 0.
    EXPECT_EQ(q[0].color[2], 3u);
    gp0({0x38000001, V(0, 0), 0x000002, V(10, 0), 0x000003, V(0, 10), 0x000004, V(10, 10)});
    // Taking the records disarms the capture but keeps them, so the second take still reports the
    // one quad from before.
    EXPECT_EQ(gpu_quads_capture_take(&q), 1);  // not armed any more: nothing new
}
}  // namespace

namespace {
TEST_F(Gp0Test, CensusCsvListsDrawingCommandsOfTheFrameRange) {
    gpu_census_enable(true);
    uint64_t before = gpu_census_count();
    // This address must reappear in the second column of both rows below.
    gpu_set_gp0_source(0x80012340);
    gp0({0x200000F8, V(-5, 7), V(30, 0), V(9, 10)});
    gp0({0xE1000000});  // not a drawing command
    gp0({0x680000F8, V(3, 4)});
    gpu_census_enable(false);
    // Counted as a difference, since the census keeps rows from earlier tests. The E1 word between
    // the two primitives adds none.
    EXPECT_EQ(gpu_census_count() - before, 2u);
    std::string path = std::string(KORV_TEST_BINARY_DIR) + "/census_test.csv";
    // Rows from earlier tests share frame 0; only the header when the range is empty.
    EXPECT_EQ(gpu_census_write_csv(1, 0, path.c_str()), 0);
    int rows = gpu_census_write_csv(0, 0, path.c_str());
    // At least two rows are needed, because the checks below index the last two lines of the file.
    ASSERT_GE(rows, 2);
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> lines;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) lines.push_back(buf);
    std::fclose(f);
    // Removed before the contents are checked, so a failing check leaves no file behind.
    std::remove(path.c_str());
    // One line more than the returned row count, for the header.
    ASSERT_EQ(lines.size(), size_t(rows) + 1);
    EXPECT_EQ(lines[0], "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");
    // Camera words come from the (empty) scratchpad; the draw area's left edge is 0.
    EXPECT_EQ(lines[lines.size() - 2], "0,0x80012340,0,0,-5,7,-5,30,0,0x20,0\n");
    EXPECT_EQ(lines.back(), "0,0x80012340,0,0,3,4,3,3,0,0x68,0\n");
    // A file that cannot be opened gives -1, distinct from the 0 of an empty range.
    EXPECT_EQ(gpu_census_write_csv(0, 0, "/nonexistent-dir/x.csv"), -1);
}
}  // namespace
