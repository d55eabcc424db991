#include "devices/mdec.h"

#include "core/timing.h"
#include "devices/mdec_internal.h"
#include "mdec_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint32_t k_data = 0x1F801820;
constexpr uint32_t k_ctrl = 0x1F801824;

void feed(const std::vector<uint32_t>& words)
{
    for (uint32_t w : words) mdec_write_register(k_data, w);
}

std::vector<uint8_t> read_output_bytes()
{
    std::vector<uint8_t> out;
    while (mdec_dma_out_ready()) {
        const uint32_t w = mdec_read_register(k_data);
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(w >> (8 * i)));
    }
    return out;
}

// A decoder loaded with the usual IDCT matrix and the encoder's quantisation table.
class Mdec : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_timing.counter = 0;
        mdec_init();
        quant = mdec_enc::quant_table();
        feed(mdec_enc::quant_command(quant.data(), quant.data()));
        feed(mdec_enc::scale_command(mdec_enc::scale_table()));
    }

    // Decodes halfwords with the given command bits; returns the output bytes.
    std::vector<uint8_t> decode(const std::vector<uint16_t>& hw, int depth, bool is_signed, bool bit15)
    {
        const std::vector<uint32_t> words = mdec_enc::pack_words(hw);
        mdec_write_register(k_data, mdec_enc::decode_command(depth, is_signed, bit15, uint32_t(words.size())));
        feed(words);
        return read_output_bytes();
    }

    std::vector<uint8_t> quant;
};

// Lays 16x16 macroblocks (column order, `bpp` bytes per pixel) back into a w x h picture of
// 8-bit RGB.
std::vector<uint8_t> assemble(const std::vector<uint8_t>& out, int w, int h, int bpp)
{
    std::vector<uint8_t> pic(size_t(w) * h * 3);
    size_t at = 0;
    for (int mx = 0; mx < w / 16; mx++)
        for (int my = 0; my < h / 16; my++)
            for (int py = 0; py < 16; py++)
                for (int px = 0; px < 16; px++, at += size_t(bpp)) {
                    uint8_t* o = &pic[(size_t(my * 16 + py) * w + mx * 16 + px) * 3];
                    if (bpp == 3) {
                        o[0] = out[at];
                        o[1] = out[at + 1];
                        o[2] = out[at + 2];
                    } else {
                        const uint32_t v = out[at] | out[at + 1] << 8;
                        for (int c = 0; c < 3; c++) {
                            const uint32_t f = (v >> (5 * c)) & 31;
                            o[c] = uint8_t(f << 3 | f >> 2);
                        }
                    }
                }
    return pic;
}

TEST_F(Mdec, EncodedPictureDecodesWithinPsnrBoundIn24And15Bit)
{
    const int w = 96, h = 64;
    const std::vector<uint8_t> src = mdec_enc::test_picture(w, h);
    const std::vector<uint16_t> hw = mdec_enc::encode_picture(src.data(), w, h, quant.data(), quant.data(), 1);
    const size_t macroblocks = size_t(w / 16) * (h / 16);

    const std::vector<uint8_t> out24 = decode(hw, 2, false, false);
    ASSERT_EQ(out24.size(), macroblocks * 768);
    MdecSnapshot snap;
    mdec_get_state(&snap);
    EXPECT_EQ(snap.counters.decode_macroblocks, macroblocks);
    EXPECT_EQ(snap.counters.decode_blocks, macroblocks * 6);
    const double p24 = mdec_enc::psnr(src, assemble(out24, w, h, 3));
    EXPECT_GT(p24, 36.0);

    const std::vector<uint8_t> out15 = decode(hw, 3, false, false);
    ASSERT_EQ(out15.size(), macroblocks * 512);
    const double p15 = mdec_enc::psnr(src, assemble(out15, w, h, 2));
    EXPECT_GT(p15, 30.0);
    RecordProperty("psnr_24", std::to_string(p24));
    RecordProperty("psnr_15", std::to_string(p15));
    EXPECT_LT(p15, p24); // five bits per component cost some precision
    // Each 15-bit pixel is the 24-bit pixel rounded to five bits per component.
    for (size_t px = 0; px < out15.size() / 2; px++) {
        const uint32_t v = out15[2 * px] | out15[2 * px + 1] << 8;
        for (int c = 0; c < 3; c++) {
            const uint32_t u = out24[px * 3 + c];
            const uint32_t expect = std::min<uint32_t>(((u & 0xFC) + 4) >> 3, 31);
            ASSERT_EQ((v >> (5 * c)) & 31, expect) << "pixel " << px << " component " << c;
        }
        ASSERT_EQ(v & 0x8000, 0u);
    }
}

TEST_F(Mdec, CoarserQuantisationLowersPsnrButStaysRecognisable)
{
    const int w = 64, h = 32;
    const std::vector<uint8_t> src = mdec_enc::test_picture(w, h);
    const double fine =
        mdec_enc::psnr(src, assemble(decode(mdec_enc::encode_picture(src.data(), w, h, quant.data(), quant.data(), 1),
                                            2, false, false),
                                     w, h, 3));
    const double coarse =
        mdec_enc::psnr(src, assemble(decode(mdec_enc::encode_picture(src.data(), w, h, quant.data(), quant.data(), 12),
                                            2, false, false),
                                     w, h, 3));
    EXPECT_LT(coarse, fine);
    EXPECT_GT(coarse, 24.0);
}

// 8-bit output gives one byte per pixel; 4-bit output packs two pixels into a byte, the first
// in the low nibble, each the top four bits of the pixel's 8-bit value.
TEST_F(Mdec, MonochromeBlockDecodesToLuminanceBytesAndNibbles)
{
    double samples[64];
    for (int i = 0; i < 64; i++) samples[i] = double((i % 8) * 12 + (i / 8) * 4) - 60.0;
    std::vector<uint16_t> hw;
    mdec_enc::encode_block(samples, quant.data(), 1, &hw);
    const std::vector<uint8_t> out8 = decode(hw, 1, true, false);
    ASSERT_EQ(out8.size(), 64u);
    for (int i = 0; i < 64; i++) EXPECT_NEAR(int8_t(out8[i]), samples[i], 3.0) << "pixel " << i;
    const std::vector<uint8_t> unsigned8 = decode(hw, 1, false, false);
    ASSERT_EQ(unsigned8.size(), 64u);
    EXPECT_NEAR(unsigned8[0], samples[0] + 128, 3.0);

    for (bool is_signed : {true, false}) {
        const std::vector<uint8_t> bytes = is_signed ? out8 : unsigned8;
        const std::vector<uint8_t> out4 = decode(hw, 0, is_signed, false);
        ASSERT_EQ(out4.size(), 32u) << "signed " << is_signed;
        for (int i = 0; i < 64; i++) {
            const int nibble = (out4[size_t(i / 2)] >> (i % 2 == 0 ? 0 : 4)) & 0xF;
            EXPECT_EQ(nibble, bytes[size_t(i)] >> 4) << "pixel " << i << ", signed " << is_signed;
        }
    }
    // Two blocks make 64 bytes at 4 bits, in block order.
    std::vector<uint16_t> two = hw;
    two.insert(two.end(), hw.begin(), hw.end());
    const std::vector<uint8_t> out4x2 = decode(two, 0, false, false);
    ASSERT_EQ(out4x2.size(), 64u);
    EXPECT_TRUE(std::equal(out4x2.begin(), out4x2.begin() + 32, out4x2.begin() + 32));
}

// A block of quantisation scale 0 holds its coefficients in row order: coefficient 2 is row 0,
// column 2 (a pattern across the columns), where the zigzag order of a scaled block puts it at
// row 1, column 0 (a pattern down the rows).
TEST_F(Mdec, ScaleZeroBlockSkipsTheZigzagOrder)
{
    // DC 0, then one coefficient after a run of one zero: index 2.
    const auto block = [](uint16_t scale) {
        return std::vector<uint16_t>{uint16_t(scale << 10), uint16_t((1 << 10) | 40), mdec_enc::k_end_of_block};
    };
    int16_t coef[64];
    uint32_t pos = 0;
    const std::vector<uint16_t> plain = block(0);
    ASSERT_TRUE(mdec_rle_block(plain.data(), uint32_t(plain.size()), &pos, quant.data(), coef));
    // Stored blocks are transposed: row r, column c lies at c * 8 + r.
    EXPECT_NE(coef[2 * 8 + 0], 0);
    EXPECT_EQ(coef[0 * 8 + 1], 0);
    pos = 0;
    const std::vector<uint16_t> scaled = block(1);
    ASSERT_TRUE(mdec_rle_block(scaled.data(), uint32_t(scaled.size()), &pos, quant.data(), coef));
    EXPECT_NE(coef[0 * 8 + 1], 0);
    EXPECT_EQ(coef[2 * 8 + 0], 0);

    // Through the whole decoder: every row of the scale-0 block is the same, its columns differ.
    const std::vector<uint8_t> out = decode(plain, 1, true, false);
    ASSERT_EQ(out.size(), 64u);
    for (int r = 1; r < 8; r++)
        for (int c = 0; c < 8; c++) EXPECT_EQ(out[size_t(r * 8 + c)], out[size_t(c)]) << "row " << r << " column " << c;
    EXPECT_NE(out[0], out[3]);
}

// A macroblock whose six blocks hold only a DC value of 511 with quantisation 1 and an IDCT
// whose first row is all 0x7FF8: every Y, Cb and Cr sample saturates at 127.
std::vector<uint16_t> saturated_macroblock()
{
    std::vector<uint16_t> hw;
    for (int b = 0; b < 6; b++) {
        hw.push_back(uint16_t((1 << 10) | 511));
        hw.push_back(mdec_enc::k_end_of_block);
    }
    return hw;
}

void load_flat_decoder()
{
    std::vector<uint8_t> ones(64, 1);
    feed(mdec_enc::quant_command(ones.data(), ones.data()));
    std::vector<uint16_t> scale(64, 0);
    for (int n = 0; n < 8; n++) scale[n] = 0x7FF8;
    feed(mdec_enc::scale_command(scale));
}

TEST_F(Mdec, SaturatedColourWrapsInNineBitsThroughTheWholePath)
{
    load_flat_decoder();
    const std::vector<uint8_t> out24 = decode(saturated_macroblock(), 2, false, false);
    ASSERT_EQ(out24.size(), 768u);
    // Y = Cb = Cr = 127: R wraps to -128, G = -8, B wraps to -128 (unsigned: XOR 0x80).
    for (int px = 0; px < 256; px++) {
        EXPECT_EQ(out24[px * 3 + 0], 0x00);
        EXPECT_EQ(out24[px * 3 + 1], 0x78);
        EXPECT_EQ(out24[px * 3 + 2], 0x00);
    }
    // Signed 24-bit output keeps the two's complement bytes.
    const std::vector<uint8_t> signed24 = decode(saturated_macroblock(), 2, true, false);
    ASSERT_EQ(signed24.size(), 768u);
    EXPECT_EQ(signed24[0], 0x80);
    EXPECT_EQ(signed24[1], 0xF8);
    EXPECT_EQ(signed24[2], 0x80);
    struct Case {
        bool is_signed, bit15;
        uint16_t pixel;
    };
    const Case cases[] = {
        {false, false, 0x01E0},
        {false, true, 0x81E0},
        {true, false, 0x43F0},
        {true, true, 0xC3F0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> out15 = decode(saturated_macroblock(), 3, c.is_signed, c.bit15);
        ASSERT_EQ(out15.size(), 512u);
        for (int px = 0; px < 256; px++)
            ASSERT_EQ(out15[px * 2] | out15[px * 2 + 1] << 8, c.pixel) << "signed " << c.is_signed << " bit15 " << c.bit15;
    }
}

TEST(MdecColour, ConversionCasesIncludingBothWraps)
{
    struct Case {
        int y, cb, cr, r, g, b;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},
        {127, 0, 127, -128, 36, 127},       // R wraps past +255 in nine bits
        {-128, -128, -128, 127, 8, 127},    // R and B wrap below -256
        {100, -20, 10, 114, 100, 65},
        {0, 1, 0, 0, 0, 2},                 // -88 * Cb loses its low five bits
        {-128, 0, 0, -128, -128, -128},
    };
    for (const Case& c : cases) {
        int r, g, b;
        mdec_yuv_pixel(c.y, c.cb, c.cr, &r, &g, &b);
        EXPECT_EQ(r, c.r) << c.y << "," << c.cb << "," << c.cr;
        EXPECT_EQ(g, c.g) << c.y << "," << c.cb << "," << c.cr;
        EXPECT_EQ(b, c.b) << c.y << "," << c.cb << "," << c.cr;
    }
}

TEST_F(Mdec, FifteenBitWithBit15SetsItOnEveryPixel)
{
    const int w = 32, h = 16;
    const std::vector<uint8_t> src = mdec_enc::test_picture(w, h);
    const std::vector<uint8_t> out =
        decode(mdec_enc::encode_picture(src.data(), w, h, quant.data(), quant.data(), 2), 3, false, true);
    ASSERT_EQ(out.size(), 1024u);
    for (size_t i = 1; i < out.size(); i += 2) ASSERT_TRUE(out[i] & 0x80) << "pixel " << i / 2;
}

TEST_F(Mdec, StatusWordFollowsTheCommandCycle)
{
    mdec_write_register(k_ctrl, 0x60000000); // both DMA requests enabled
    struct Step {
        const char* what;
        uint32_t word; // written to the data register first, unless 0
        uint32_t status;
    };
    // Quantisation command (luminance only): 32 halfwords = 16 words; then a decode of one
    // 15-bit macroblock (8 words) whose output stays pending.
    const Step steps[] = {
        {"idle (depth 0 from the scale command)", 0, 0x9004FFFFu},
        {"quant command", 0x40000000u, 0xB000000Fu | 0x00040000u},
        {"one parameter", 0x01010101u, 0xB000000Eu | 0x00040000u},
    };
    for (const Step& s : steps) {
        if (s.word != 0) mdec_write_register(k_data, s.word);
        EXPECT_EQ(mdec_read_register(k_ctrl), s.status) << s.what;
    }
    for (int i = 0; i < 15; i++) mdec_write_register(k_data, 0x01010101u);
    EXPECT_EQ(mdec_read_register(k_ctrl), 0x9004FFFFu) << "quant executed (depth 0 from its command)";

    load_flat_decoder();
    const std::vector<uint32_t> words = mdec_enc::pack_words(saturated_macroblock());
    ASSERT_EQ(words.size(), 6u);
    mdec_write_register(k_data, mdec_enc::decode_command(3, true, true, 6));
    // busy, 6 words missing: low bits 5; depth 3, signed, bit 15, data-in request.
    EXPECT_EQ(mdec_read_register(k_ctrl), 0xB7840005u);
    feed(words);
    // Output pending with the out request enabled: bits 27 and 30, no output-empty, no in request.
    EXPECT_EQ(mdec_read_register(k_ctrl), 0x4F84FFFFu);
    MdecSnapshot snap;
    mdec_get_state(&snap);
    EXPECT_EQ(snap.counters.last_status, 0x4F84FFFFu);
    EXPECT_FALSE(mdec_dma_in_ready());
    EXPECT_TRUE(mdec_dma_out_ready());

    mdec_write_register(k_ctrl, 0x00000000); // requests off
    EXPECT_EQ(mdec_read_register(k_ctrl), 0x4784FFFFu);
    mdec_write_register(k_ctrl, 0x80000000); // reset: output discarded, depth 3
    EXPECT_EQ(mdec_read_register(k_ctrl), 0x8604FFFFu);
    EXPECT_FALSE(mdec_dma_out_ready());
}

TEST_F(Mdec, ResetKeepsTablesAndQuantWithoutBit0CopiesLuminance)
{
    std::vector<uint8_t> lum(64), chrom(64, 9);
    for (int i = 0; i < 64; i++) lum[i] = uint8_t(i + 1);
    feed(mdec_enc::quant_command(lum.data(), chrom.data()));
    mdec_write_register(k_ctrl, 0x80000000);
    std::vector<uint8_t> chunk(mdec_state_size());
    mdec_save_state(chunk.data());
    EXPECT_EQ(std::vector<uint8_t>(chunk.begin() + 68, chunk.begin() + 132), lum);
    EXPECT_EQ(std::vector<uint8_t>(chunk.begin() + 132, chunk.begin() + 196), chrom);
    EXPECT_EQ(chunk[62], 3); // depth after reset

    // Luminance only: 32 halfwords.
    std::vector<uint32_t> cmd = mdec_enc::quant_command(lum.data(), chrom.data());
    cmd[0] = 2u << 29;
    cmd.resize(17);
    feed(cmd);
    chunk.assign(mdec_state_size(), 0);
    mdec_save_state(chunk.data());
    EXPECT_EQ(std::vector<uint8_t>(chunk.begin() + 132, chunk.begin() + 196), lum);
}

TEST_F(Mdec, ResetAbandonsACommandBeingCollected)
{
    mdec_write_register(k_data, 0x40000001u);
    mdec_write_register(k_data, 0x05050505u);
    ASSERT_TRUE(mdec_status() & (1u << 29));
    mdec_write_register(k_ctrl, 0x80000000);
    EXPECT_FALSE(mdec_status() & (1u << 29));
    MdecSnapshot snap;
    mdec_get_state(&snap);
    EXPECT_EQ(snap.input_count, 0u);
    EXPECT_EQ(snap.expected_halfwords, 0u);
    // The tables of the abandoned command were not touched: a decode still uses the old ones.
    const std::vector<uint8_t> chunk = [] {
        std::vector<uint8_t> c(mdec_state_size());
        mdec_save_state(c.data());
        return c;
    }();
    EXPECT_EQ(chunk[68], quant[0]);
}

TEST_F(Mdec, DecodeOfZeroWordsEndsAtOnce)
{
    mdec_write_register(k_data, mdec_enc::decode_command(2, false, false, 0));
    EXPECT_FALSE(mdec_status() & (1u << 29));
    EXPECT_EQ(mdec_decode_count(), 0u);
    // The next word is a command again.
    mdec_write_register(k_data, 0x40000000u);
    EXPECT_TRUE(mdec_status() & (1u << 29));
}

TEST_F(Mdec, RunLengthEdgeCases)
{
    const uint16_t dc = uint16_t((1 << 10) | 40);
    const std::vector<uint8_t> plain = decode({dc, mdec_enc::k_end_of_block}, 1, true, false);
    ASSERT_EQ(plain.size(), 64u);
    // Leading end-of-block codes are skipped before the DC value.
    EXPECT_EQ(decode({0xFE00, 0xFE00, 0xFE00, dc, 0xFE00}, 1, true, false), plain);
    // An index beyond 63 ends the block without storing; the next halfword starts a new block.
    const uint16_t beyond = uint16_t((63 << 10) | 100);
    EXPECT_EQ(decode({dc, beyond, dc, 0xFE00}, 1, true, false), [&] {
        std::vector<uint8_t> two = plain;
        two.insert(two.end(), plain.begin(), plain.end());
        return two;
    }());
    // A block that runs out of parameters mid-way is complete with what it has (reason 1) ...
    const std::vector<uint8_t> cut = decode({dc, uint16_t((2 << 10) | 30)}, 1, true, false);
    EXPECT_EQ(cut.size(), 64u);
    EXPECT_NE(cut, plain);
    MdecSnapshot snap;
    mdec_get_state(&snap);
    EXPECT_EQ(snap.counters.decode_stop_reason, 1u);
    // ... while padding that leaves a further block with nothing stops with reason 4.
    EXPECT_EQ(decode({dc, uint16_t((2 << 10) | 30), 0xFE00, 0xFE00}, 1, true, false), cut);
    mdec_get_state(&snap);
    EXPECT_EQ(snap.counters.decode_stop_reason, 4u);
    EXPECT_EQ(snap.counters.decode_input_end, 4u);
    EXPECT_EQ(snap.counters.decode_input_pos, 4u);
}

TEST_F(Mdec, ColourStopReasonNamesTheBlockThatRanOut)
{
    // Cr, Cb and Y1 complete, then the padding leaves Y2 with nothing: reason 2 + 3.
    const std::vector<uint16_t> hw = {0x0400, 0xFE00, 0x0400, 0xFE00, 0x0400, 0xFE00};
    EXPECT_TRUE(decode(hw, 2, false, false).empty());
    MdecSnapshot snap;
    mdec_get_state(&snap);
    EXPECT_EQ(snap.counters.decode_stop_reason, 5u);
    EXPECT_EQ(snap.counters.decode_blocks, 3u);
    EXPECT_EQ(snap.counters.decode_macroblocks, 0u);
    EXPECT_EQ(snap.counters.decode_input_pos, 6u);
}

TEST_F(Mdec, ReadingWithNothingPendingCountsAnUnderflow)
{
    EXPECT_EQ(mdec_read_register(k_data), 0u);
    EXPECT_EQ(mdec_read_data_word(), 0u);
    MdecSnapshot snap;
    mdec_get_state(&snap);
    EXPECT_EQ(snap.counters.dma_read_underflows, 2u);
    EXPECT_EQ(snap.counters.dma_out_words, 0u);
}

TEST_F(Mdec, DmaInTakesWordsUntilOutputIsPendingAndDmaOutDrainsIt)
{
    load_flat_decoder();
    std::vector<uint32_t> stream = {mdec_enc::decode_command(2, false, false, 6)};
    const std::vector<uint32_t> words = mdec_enc::pack_words(saturated_macroblock());
    stream.insert(stream.end(), words.begin(), words.end());
    stream.push_back(0x40000000u); // a further command waits until the output is read
    ASSERT_TRUE(mdec_dma_in_ready());
    EXPECT_EQ(mdec_dma_in(stream.data(), uint32_t(stream.size())), 7u);
    mdec_add_dma_in_words(0, 7);
    EXPECT_FALSE(mdec_dma_in_ready());
    std::vector<uint32_t> out(300, 0xDEADBEEF);
    EXPECT_EQ(mdec_dma_out_read(out.data(), 300), 192u);
    EXPECT_EQ(out[0], 0x00007800u); // R, G, B of pixel 0, R of pixel 1
    EXPECT_EQ(out[192], 0xDEADBEEFu);
    EXPECT_TRUE(mdec_dma_in_ready());
    MdecSnapshot snap;
    mdec_get_state(&snap);
    EXPECT_EQ(snap.counters.dma_in_words, 7u);
    EXPECT_EQ(snap.counters.dma_out_words, 192u);
    EXPECT_EQ(snap.output_size, 0u);
    EXPECT_EQ(snap.output_pos, 0u);
}

TEST(MdecSelfTest, FastRoutinesAgreeWithReferences)
{
    EXPECT_TRUE(mdec_self_test_idct());
    EXPECT_TRUE(mdec_self_test_colour());
}

TEST(MdecSelfTest, IdctMatchesReferenceOnRandomScaleTables)
{
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 200; round++) {
        int16_t scale[64];
        int16_t pairs[64];
        int16_t coef[64];
        for (int i = 0; i < 64; i++) scale[i] = int16_t(int16_t(next()) >> 3);
        mdec_idct_prepare(scale, pairs);
        for (int i = 0; i < 64; i++) coef[i] = (next() % 4 == 0) ? int16_t(int(next() % 32768) - 16384) : 0;
        int8_t fast[64], ref[64];
        mdec_idct(pairs, coef, fast);
        mdec_idct_reference(scale, coef, ref);
        ASSERT_EQ(std::vector<int8_t>(fast, fast + 64), std::vector<int8_t>(ref, ref + 64)) << "round " << round;
    }
}

// --- save state and activity -------------------------------------------------------------

std::vector<uint8_t> save()
{
    std::vector<uint8_t> chunk(mdec_state_size());
    mdec_save_state(chunk.data());
    return chunk;
}

// Leaves one 15-bit macroblock (512 bytes) unread and a second decode collecting: 5 words
// (10 halfwords) of 8 received.
void make_busy_state_with_output()
{
    load_flat_decoder();
    const std::vector<uint32_t> words = mdec_enc::pack_words(saturated_macroblock());
    mdec_write_register(k_data, mdec_enc::decode_command(3, false, false, 6));
    feed(words);
    mdec_write_register(k_data, mdec_enc::decode_command(3, false, false, 8));
    for (int i = 0; i < 5; i++) mdec_write_register(k_data, words[i]);
}

void put32(std::vector<uint8_t>* c, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) (*c)[at + i] = uint8_t(v >> (8 * i));
}

TEST_F(Mdec, ChunkSizeAndRoundTrip)
{
    make_busy_state_with_output();
    EXPECT_EQ(mdec_state_size(), 872u);
    mdec_read_register(k_data); // one word read out: output_pos 4
    const std::vector<uint8_t> before = save();
    ASSERT_EQ(before.size(), 872u);
    EXPECT_TRUE(mdec_state_valid(before.data(), before.size()));

    // Change everything, then load the chunk back.
    mdec_write_register(k_ctrl, 0x80000000);
    feed(mdec_enc::quant_command(quant.data(), quant.data()));
    ASSERT_EQ(mdec_load_state(before.data(), before.size()), 1);
    EXPECT_EQ(save(), before);

    // The loaded decoder finishes the collected command and reads out the same data.
    std::vector<uint32_t> rest(200);
    EXPECT_EQ(mdec_dma_out_read(rest.data(), uint32_t(rest.size())), 127u);
    const std::vector<uint32_t> words = mdec_enc::pack_words(saturated_macroblock());
    for (int i = 5; i < 6; i++) mdec_write_register(k_data, words[i]);
    mdec_write_register(k_data, 0xFE00FE00u);
    mdec_write_register(k_data, 0xFE00FE00u);
    EXPECT_EQ(read_output_bytes().size(), 512u);
}

TEST_F(Mdec, RefusedChunksChangeNothing)
{
    make_busy_state_with_output();
    const std::vector<uint8_t> good = save();
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>*);
    };
    const Case cases[] = {
        {"short", [](std::vector<uint8_t>* c) { c->resize(339); }},
        {"version 3", [](std::vector<uint8_t>* c) { put32(c, 0, 3); }},
        {"data cut off", [](std::vector<uint8_t>* c) { c->pop_back(); }},
        {"output pos past size", [](std::vector<uint8_t>* c) { put32(c, 48, 600); }},
        {"too many halfwords", [](std::vector<uint8_t>* c) { put32(c, 324, 0x400001); }},
        {"too much output", [](std::vector<uint8_t>* c) { put32(c, 328, 0x800001); }},
        {"collected more than expected", [](std::vector<uint8_t>* c) { put32(c, 8, 8); }},
        {"busy with nothing left to collect", [](std::vector<uint8_t>* c) { put32(c, 8, 10); }},
        {"expected beyond any command", [](std::vector<uint8_t>* c) { put32(c, 8, 0x20000); }},
        {"depth 4", [](std::vector<uint8_t>* c) { (*c)[62] = 4; }},
        {"scale entry beyond 13 bits", [](std::vector<uint8_t>* c) { (*c)[196 + 11] = 0x10; }},
    };
    // Load a different state first, so a partial apply would show.
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.spoil(&bad);
        mdec_write_register(k_ctrl, 0x80000000);
        const std::vector<uint8_t> current = save();
        EXPECT_FALSE(mdec_state_valid(bad.data(), bad.size())) << c.what;
        EXPECT_EQ(mdec_load_state(bad.data(), bad.size()), 0) << c.what;
        EXPECT_EQ(save(), current) << c.what;
    }
    EXPECT_EQ(mdec_load_state(nullptr, 1000), 0);
    EXPECT_EQ(mdec_load_state(good.data(), good.size()), 1);
}

TEST_F(Mdec, ActivityWindowAfterColourDecode)
{
    EXPECT_FALSE(mdec_recently_active(100));
    EXPECT_EQ(mdec_cycles_since_active(), -1);
    g_timing.counter = 5000000;
    load_flat_decoder();
    decode(saturated_macroblock(), 2, false, false);
    struct Case {
        uint64_t elapsed;
        uint32_t n;
        bool active;
    };
    const Case cases[] = {
        {0, 0, true},
        {169344, 0, true},
        {169345, 0, false},
        {2 * 338688 + 169344, 2, true},
        {2 * 338688 + 169345, 2, false},
    };
    for (const Case& c : cases) {
        g_timing.counter = 5000000 + c.elapsed;
        EXPECT_EQ(mdec_recently_active(c.n), c.active) << c.elapsed << " n " << c.n;
    }
    // The clock behind the stamp (after a rewind) is not activity.
    g_timing.counter = 4000000;
    EXPECT_FALSE(mdec_recently_active(1000));
    EXPECT_EQ(mdec_cycles_since_active(), -1);
    // Monochrome decodes leave the stamp alone.
    g_timing.counter = 9000000;
    decode({0x0400, 0xFE00}, 1, false, false);
    EXPECT_EQ(mdec_cycles_since_active(), 4000000);
}

TEST_F(Mdec, ActivityFieldOfVersionOneAndTwoChunks)
{
    g_timing.counter = 1000000;
    std::vector<uint8_t> chunk = save();
    put32(&chunk, 332, 1000);
    put32(&chunk, 336, 0);
    ASSERT_EQ(mdec_load_state(chunk.data(), chunk.size()), 1);
    EXPECT_EQ(mdec_cycles_since_active(), 1000);
    put32(&chunk, 0, 1);
    ASSERT_EQ(mdec_load_state(chunk.data(), chunk.size()), 1);
    EXPECT_EQ(mdec_cycles_since_active(), -1);
    put32(&chunk, 0, 2);
    put32(&chunk, 332, 0xFFFFFFFFu);
    put32(&chunk, 336, 0xFFFFFFFFu);
    ASSERT_EQ(mdec_load_state(chunk.data(), chunk.size()), 1);
    EXPECT_FALSE(mdec_recently_active(1000));
    // Saved back as -1.
    const std::vector<uint8_t> again = save();
    EXPECT_EQ(again[332], 0xFF);
    EXPECT_EQ(again[339], 0xFF);
}

} // namespace
