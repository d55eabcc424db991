// The register block: layout round trip, refused blocks, checkpoint and hash.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fake_backend.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"

namespace {
// Checks the 288-byte serialised register block: its field offsets, loading it back, refusing bad
// input, and the checkpoint, hash and text dump built around the same state. Tests save a block,
// patch fields at fixed offsets with little-endian helpers, load it and compare a second save with
// the first. The fake backend records calls, which shows what a load or rollback sends to the
// renderer. Clearing that record just before the step under test keeps setup calls out of the
// comparison.
FakeCall C(const char* name, std::vector<int64_t> args) { return FakeCall{name, std::move(args)}; }

// Builds the value from single bytes because some fields, such as those at 226 and 230, are not
// aligned to four bytes. The cast keeps a top byte of 0x80 or more from being shifted into the
// sign bit of an int.
uint32_t le32(const uint8_t* b, int o) { return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24; }
uint16_t le16(const uint8_t* b, int o) { return uint16_t(b[o] | b[o + 1] << 8); }
void put32(uint8_t* b, int o, uint32_t v) { for (int i = 0; i < 4; i++) b[o + i] = uint8_t(v >> (8 * i)); }
void put16(uint8_t* b, int o, uint16_t v) { b[o] = uint8_t(v); b[o + 1] = uint8_t(v >> 8); }

class StateTest : public GpuFakeTest {
protected:
    // Selects the full fake table, whose recorded calls the load and rollback tests compare in
    // order.
    const RendererBackend* table() override { return fake_backend_full(); }
    std::vector<uint8_t> save() {
        // The size is fixed at 288 and must change together with the block, since gpu_state_save
        // is given no length.
        std::vector<uint8_t> b(288);
        gpu_state_save(b.data());
        return b;
    }
};

TEST_F(StateTest, SizeAndFieldOffsets) {
    EXPECT_EQ(gpu_state_size(), 288u);
    EXPECT_EQ(gpu_state_measure(), 288u);
    // With a null buffer and zero length the visit still returns the block size.
    EXPECT_EQ(gpu_state_visit(nullptr, 0), 288u);
    // A shaded polyline in progress puts values into the unaligned and 16-bit fields.
    gpu_write_gp0(0xE5000000 | (5 << 11) | 3);
    gpu_write_gp1(0x06ABCDEF);
    // Red 0xF8 is reduced to five bits, so the colour fields below read 31.
    gpu_write_gp0(0x580000F8);
    gpu_write_gp0(0x00070006);  // vertex (6, 7) + offset (3, 5)
    std::vector<uint8_t> b = save();
    EXPECT_EQ(le32(b.data(), 64), 3u);            // draw_offset_x
    EXPECT_EQ(le32(b.data(), 68), 5u);            // draw_offset_y
    EXPECT_EQ(le32(b.data(), 96), 1u);            // display_disabled
    EXPECT_EQ(le32(b.data(), 120), 0xDEFu);       // h_display_x1
    EXPECT_EQ(le32(b.data(), 140), 4u);           // gp0_state
    EXPECT_EQ(le32(b.data(), 216), 0xFFFFFFFFu);  // gp0_next_source_addr
    EXPECT_EQ(le16(b.data(), 224), 31u);          // polyline_color
    EXPECT_EQ(le32(b.data(), 226), 9u);           // polyline_prev_x
    EXPECT_EQ(le32(b.data(), 230), 12u);          // polyline_prev_y
    EXPECT_EQ(le16(b.data(), 234), 31u);          // polyline_prev_c
    EXPECT_EQ(le32(b.data(), 240), 1u);           // polyline_has_prev
}

TEST_F(StateTest, SaveThenLoadReproducesEveryByte) {
    // Fill every field with a value its register can hold (distinct where the range allows)
    // through the serialised form: texture page, drawing and display state, GPUREAD latch.
    std::vector<uint8_t> b = save();
    // 35 words fill offsets 0 to 139, up to gp0_state. 0xFFFFFFFB is -5, at index 16, so it lands
    // at offset 64 as draw_offset_x.
    const uint32_t regs[35] = {5,     1,     2,     1,     1,     1,          1,          0x12345, 1,
                               1,     1,     1,     13,    14,    0x30F,      0x1F0,      0xFFFFFFFB,
                               7,     3,     1,     1,     1,     1,          1,          1,
                               1,     2,     1,     0x123, 0x45,  0x260,      0xC60,      0x10,
                               0x100, 0x24242424};
    for (int i = 0; i < 35; i++) put32(b.data(), 4 * i, regs[i]);
    put32(b.data(), 140, 2);                                 // pixel stream in progress
    for (int i = 0; i < 16; i++) put32(b.data(), 144 + 4 * i, 0xA0000000u + uint32_t(i));
    put32(b.data(), 208, 0);
    put32(b.data(), 212, 0);
    put32(b.data(), 216, 0x80012345);
    put32(b.data(), 220, 0x80012340);
    put16(b.data(), 224, 0x7ABC);
    // This is -1024 in two's complement, checked below as a signed register.
    put32(b.data(), 226, 0xFFFFFC00);
    put32(b.data(), 230, 0x000001FF);
    put16(b.data(), 234, 0x1234);
    put32(b.data(), 236, 1);
    put32(b.data(), 240, 3);
    const uint16_t write_rect[6] = {1000, 500, 40, 30, 39, 29};
    for (int i = 0; i < 6; i++) put16(b.data(), 244 + 2 * i, write_rect[i]);
    put32(b.data(), 256, 1);
    put32(b.data(), 260, 1);
    // Same layout for the read: cursor (6, 7) is the last valid position in a 7 x 8 rectangle.
    const uint16_t read_rect[6] = {5, 6, 7, 8, 6, 7};
    for (int i = 0; i < 6; i++) put16(b.data(), 264 + 2 * i, read_rect[i]);
    put32(b.data(), 276, 640);
    put32(b.data(), 280, 2);
    put32(b.data(), 284, 240);
    fake_clear();
    ASSERT_TRUE(gpu_state_load(b.data(), b.size()));
    // Saving again must return the patched block exactly, so a field that is skipped, clamped or
    // widened wrongly is caught.
    EXPECT_EQ(save(), b);
    EXPECT_EQ(gpu_regs()->polyline_prev_x, -1024);
    // The backend hears the draw area, dither and the open upload bracket.
    EXPECT_EQ(fake_calls(), (std::vector<FakeCall>{
                                C("set_draw_area", {13, 14, 0x30F, 0x1F0}),
                                C("set_dither", {1}),
                                C("hd_upload", {1}),
                                // the widescreen geometry is republished (off: no wide surface)
                                C("wide_set_params", {0, 0, 0, 0}),
                                C("wide_release", {}),
                            }));
}

TEST_F(StateTest, WrongSizesAreRefusedWithoutChanges) {
    std::vector<uint8_t> before = save();
    // The vector has 289 bytes so that both wrong lengths stay inside it, and its filler would
    // show in the second save if part of it were copied.
    std::vector<uint8_t> other(289, 0x5A);
    EXPECT_FALSE(gpu_state_load(other.data(), 287));
    EXPECT_FALSE(gpu_state_load(other.data(), 289));
    EXPECT_FALSE(gpu_state_load(nullptr, 288));
    EXPECT_EQ(save(), before);
    EXPECT_TRUE(fake_calls().empty());
}

// Most rows put one field just past its limit: a cursor of 40 in a row 40 wide, or a collected
// count of 17 for a 16-word buffer. The word count has a limit derived from the rectangle: 40 x 30
// pixels are 1200, or 600 words, so 100000 is refused.
TEST_F(StateTest, BlocksTheGpuCouldNotHaveWrittenAreRefused) {
    struct Case {
        const char* name;
        int offset;
        // Size of the patched field in bytes, which picks put32 or put16.
        int width;
        uint32_t value;
        uint32_t state;  // gp0_state written with it
    } cases[] = {
        {"intake state 5", 140, 4, 5, 5},
        {"collected beyond the buffer", 208, 4, 17, 0},
        {"needed beyond the buffer", 212, 4, 17, 0},
        {"collecting with the buffer full", 208, 4, 16, 1},
        {"polyline vertex state 4", 240, 4, 4, 0},
        {"write x outside VRAM", 244, 2, 1024, 0},
        {"write height beyond VRAM", 250, 2, 513, 0},
        {"stream with width 0", 248, 2, 0, 2},
        {"stream cursor past its row", 252, 2, 40, 2},
        {"stream expecting more words than its rectangle", 256, 4, 100000, 2},
        {"read active with cursor outside", 272, 2, 7, 0},
        {"read y outside VRAM", 266, 2, 512, 0},
        {"24-bit extent beyond VRAM", 276, 4, 1025, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        std::vector<uint8_t> before = save();
        std::vector<uint8_t> b = before;
        // A consistent base: a 40 x 30 stream with 10 words left, a 7 x 8 read in progress.
        put16(b.data(), 248, 40);
        put16(b.data(), 250, 30);
        put32(b.data(), 256, 10);
        put32(b.data(), 260, 1);
        put16(b.data(), 268, 7);
        put16(b.data(), 270, 8);
        put32(b.data(), 208, 1);
        put32(b.data(), 212, 4);
        put32(b.data(), 140, c.state);
        // The bad value goes in last because several rows hit offsets the base has just filled,
        // such as 208, 248 and 256; the other order would overwrite it.
        if (c.width == 4)
            put32(b.data(), c.offset, c.value);
        else
            put16(b.data(), c.offset, uint16_t(c.value));
        fake_clear();
        EXPECT_FALSE(gpu_state_load(b.data(), b.size())) << c.name;
        // A refusal must leave everything as it was, so checks have to finish before the first
        // register changes.
        EXPECT_EQ(save(), before) << c.name;
        EXPECT_TRUE(fake_calls().empty()) << c.name;
    }
}

TEST_F(StateTest, LoadedCommandInProgressCompletes) {
    gpu_write_gp0(0xE3000000);
    gpu_write_gp0(0xE407FFFF);
    gpu_write_gp0(0x200000F8);
    // The triangle needs a command word and three vertices. Saving here catches it with two of the
    // four words collected.
    gpu_write_gp0(0);
    std::vector<uint8_t> mid = save();
    // Dropping the half-received command first means that the triangle below can only be completed
    // from the loaded buffer.
    gpu_write_gp1(0x01000000);
    ASSERT_TRUE(gpu_state_load(mid.data(), mid.size()));
    fake_clear();
    // The remaining vertices are (16, 0) and (0, 16). Without the restored words these would be
    // read as new commands.
    gpu_write_gp0(0x00000010);
    gpu_write_gp0(0x00100000);
    EXPECT_EQ(fake_calls_named("draw_flat_triangle").size(), 1u);
}

TEST_F(StateTest, HashIsStableAndMixesThePollCount) {
    uint64_t a = gpu_state_hash();
    EXPECT_EQ(gpu_state_hash(), a);
    // Reading the status changes no drawing state but counts as a poll, which alone must alter the
    // hash.
    gpu_read_status();
    EXPECT_NE(gpu_state_hash(), a);
}

TEST_F(StateTest, RollbackRestoresOnceAndResendsDrawingState) {
    gpu_write_gp0(0xE2000123);
    ASSERT_TRUE(gpu_checkpoint());
    std::vector<uint8_t> at_checkpoint = save();
    // Both the texture window and the dither flag change after the checkpoint, so the rollback has
    // two registers to undo.
    gpu_write_gp0(0xE2000456);
    gpu_write_gp0(0xE1000200);
    fake_clear();
    gpu_rollback();
    EXPECT_EQ(save(), at_checkpoint);
    // A rollback sends more than a load does: the texture window, draw offset and mask bits go out
    // as well, because the backend still holds the values set since the checkpoint.
    EXPECT_EQ(fake_calls(), (std::vector<FakeCall>{
                                C("set_texture_window", {0x123}),
                                C("set_draw_area", {0, 0, 0, 0}),
                                C("set_draw_offset", {0, 0}),
                                C("set_mask_bits", {0, 0}),
                                C("set_dither", {0}),
                                C("wide_set_params", {0, 0, 0, 0}),
                                C("wide_release", {}),
                            }));
    // The checkpoint was used up by the first rollback, so the second makes no backend calls and
    // this newer value stays.
    gpu_write_gp0(0xE2000789);
    fake_clear();
    gpu_rollback();
    EXPECT_TRUE(fake_calls().empty());
    EXPECT_EQ(gpu_regs()->texture_window_value, 0x789u);
}

TEST_F(StateTest, TextDumpListsFieldsInOrder) {
    char buf[4096];
    gpu_write_gp1(0x06ABCDEF);
    gpu_state_dump_text(buf, sizeof buf);
    std::string s(buf);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(s.rfind(" texpage_x 0 texpage_y 0", 0), 0u);
    EXPECT_NE(s.find(" h_display_x1 def h_display_x2 abc"), std::string::npos);
    // Registers print as hex without padding, while command buffer words have eight digits.
    EXPECT_NE(s.find(" gp0_cmd_buf15 00000000 gp0_words_collected"), std::string::npos);
    EXPECT_NE(s.find(" gp0_next_source_addr ffffffff"), std::string::npos);
    // The dump leaves out the 24-bit extent, although the binary block carries it at offset 276.
    EXPECT_EQ(s.find("rgb24_extent"), std::string::npos);
    EXPECT_EQ(s.back(), '\n');
    char small[16];
    gpu_state_dump_text(small, sizeof small);
    // A buffer too small for the text gets a cut-off string that is still terminated within its 16
    // bytes.
    EXPECT_LT(std::strlen(small), sizeof small);
}
}  // namespace
