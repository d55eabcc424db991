// The picture encoder tool (tools/mdec_encode) checked against the motion decoder: its file
// decodes to the picture above a PSNR bound, in the stated macroblock order, for every
// quality, and bad pictures are refused with a message (by the library and by the program).
#include "devices/mdec.h"

#include "core/timing.h"
#include "mdec_encoder.h"
#include "tests/support/temp_env.h"
#include "tool_run.h"
#include "tools/mdec_encode/mdec_encode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds the word byte by byte, so neither the host's byte order nor the alignment of p matters.
// The bytes 40 01 00 00 (hex) give 0x140, or 320. Each byte is widened before its shift, since
// p[3] << 24 on a plain int could reach the sign bit.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Sends the file to a fresh decoder the way a guest does (tables, scale matrix, one 24-bit
// decode command) and returns the output bytes.
std::vector<uint8_t> decode_file(const std::vector<uint8_t>& file)
{
    g_timing.counter = 0;
    mdec_init();
    // Bit 0 asks for both quantisation tables, so the decoder now collects 128 bytes as 32 words.
    // They lie together in the file: luminance at bytes 8 to 71, chrominance at 72 to 135.
    mdec_write_word(0x40000001);
    for (uint32_t i = 0; i < 32; i++) mdec_write_word(le32(&file[8 + 4 * i]));
    uint16_t scale[64];
    mdec_enc_scale_table(scale);
    mdec_write_word(0x60000000);
    // Two 16-bit matrix entries travel in each word, the earlier one in the low half.
    for (uint32_t i = 0; i < 32; i++) mdec_write_word(uint32_t(scale[2 * i]) | uint32_t(scale[2 * i + 1]) << 16);
    const uint32_t words = le32(&file[136]);
    // Bit 29 is the decode command and 0x10000000 is depth 2, the 24-bit format. The word count
    // shares this word and has only the low 16 bits, so a larger count would spill into the option
    // bits.
    mdec_write_word(0x20000000 | 0x10000000 | words);
    std::vector<uint32_t> stream(words);
    std::memcpy(stream.data(), &file[k_mdec_enc_header_bytes], 4 * size_t(words));
    // The decoder stops taking words while output is pending, so a full count also shows that the
    // command did not end before its last word.
    EXPECT_EQ(mdec_dma_in(stream.data(), words), words);
    std::vector<uint8_t> out;
    while (mdec_dma_out_ready()) {
        const uint32_t w = mdec_read_data_word();
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(w >> (8 * i)));
    }
    return out;
}

// Macroblocks of 24-bit output in column order laid back into a picture.
std::vector<uint8_t> assemble(const std::vector<uint8_t>& out, uint32_t w, uint32_t h)
{
    // The output is read strictly in sequence through `at`, while the loops work out where each
    // pixel belongs. In a 32x32 picture, output byte 1536 (2 * 768) is the first pixel of mx 1, my
    // 0, and lands at x 16, y 0. The caller must pass w * h * 3 bytes, as nothing here checks the
    // length.
    std::vector<uint8_t> pic(size_t(w) * h * 3);
    size_t at = 0;
    for (uint32_t mx = 0; mx < w / 16; mx++)
        for (uint32_t my = 0; my < h / 16; my++)
            for (uint32_t py = 0; py < 16; py++)
                for (uint32_t px = 0; px < 16; px++, at += 3)
                    std::memcpy(&pic[((my * 16 + py) * size_t(w) + mx * 16 + px) * 3], &out[at], 3);
    return pic;
}

// The pixel count is not compared with the size, which lets a test build a mismatched picture on
// purpose.
MdecEncPicture picture(uint32_t w, uint32_t h, std::vector<uint8_t> rgb)
{
    MdecEncPicture p;
    p.width = w;
    p.height = h;
    p.rgb = std::move(rgb);
    return p;
}

// The smooth test picture with some grain and light bars with hard edges on top (grey, since
// the chroma is kept at half resolution).
MdecEncPicture textured(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> rgb = mdec_enc::test_picture(int(w), int(h));
    uint32_t seed = 7;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            // Unsigned arithmetic wraps at 32 bits, so the sequence is well defined and the same
            // on every run, which the measured PSNR bounds rely on.
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so the grain runs from -8 to 7. One value serves all
            // three components of a pixel, which makes it a change of brightness, apart from
            // clamping.
            const int grain = int(seed >> 28) - 8;
            // Bars are 5 pixels wide and repeat every 35: columns 0 to 4, 35 to 39 and so on, only
            // in the lower half.
            const bool bar = (x / 5) % 7 == 0 && y > h / 2;
            for (int c = 0; c < 3; c++) {
                uint8_t& v = rgb[(size_t(y) * w + x) * 3 + c];
                v = bar ? uint8_t(230) : uint8_t(std::max(0, std::min(255, v + grain)));
            }
        }
    return picture(w, h, rgb);
}

struct Encoded {
    std::vector<uint8_t> file;
    double psnr;
};

// The file is decoded by the device itself, so encoder and decoder are judged together. EXPECT is
// used throughout because gtest's ASSERT macros need a function that returns void.
Encoded encode_and_measure(const MdecEncPicture& pic, int quality)
{
    Encoded e;
    std::string err;
    EXPECT_TRUE(mdec_enc_file(pic, quality, &e.file, &err)) << err;
    const std::vector<uint8_t> out = decode_file(e.file);
    // A 24-bit macroblock is 16 * 16 * 3 = 768 bytes.
    EXPECT_EQ(out.size(), size_t(pic.width / 16) * (pic.height / 16) * 768);
    // Output of the wrong length scores 0 dB, which fails every bound and keeps assemble from
    // reading past the end.
    e.psnr = out.size() == size_t(pic.width) * pic.height * 3 ? mdec_enc::psnr(pic.rgb, assemble(out, pic.width, pic.height))
                                                              : 0.0;
    return e;
}

} // namespace

TEST(MdecEncoder, FileHeaderAndStreamFollowTheStatedFormat)
{
    const MdecEncPicture pic = textured(64, 48);
    std::vector<uint8_t> file;
    std::string err;
    ASSERT_TRUE(mdec_enc_file(pic, 80, &file, &err)) << err;
    ASSERT_GE(file.size(), k_mdec_enc_header_bytes);
    EXPECT_EQ(std::memcmp(file.data(), "KMDC", 4), 0);
    EXPECT_EQ(file[4] | file[5] << 8, 64);
    EXPECT_EQ(file[6] | file[7] << 8, 48);
    MdecEncTables tables;
    mdec_enc_tables(80, &tables);
    EXPECT_EQ(std::memcmp(&file[8], tables.lum, 64), 0);
    EXPECT_EQ(std::memcmp(&file[72], tables.chrom, 64), 0);
    const uint32_t words = le32(&file[136]);
    EXPECT_EQ(file.size(), k_mdec_enc_header_bytes + 4 * size_t(words));
    // Encoding again with the same picture and tables must give the same words, so this also
    // requires the encoder to be repeatable.
    const std::vector<uint32_t> stream = mdec_enc_stream(pic, tables);
    ASSERT_EQ(stream.size(), words);
    EXPECT_EQ(std::memcmp(&file[k_mdec_enc_header_bytes], stream.data(), 4 * size_t(words)), 0);
    // Six blocks per macroblock, each closed by 0xFE00; a last odd halfword is padding.
    size_t ends = 0;
    for (uint32_t w : stream) ends += (uint16_t(w) == 0xFE00) + (uint16_t(w >> 16) == 0xFE00);
    // 64x48 is 4 by 3 macroblocks, so 72 blocks and 72 end codes, or 73 when an odd halfword count
    // needed the padding.
    EXPECT_GE(ends, 4u * 3 * 6);
    EXPECT_LE(ends, 4u * 3 * 6 + 1);
    // Holds in both cases: the top half of the last word is either the last block's own end code
    // or the padding.
    EXPECT_EQ(uint16_t(stream.back() >> 16), 0xFE00);
}

// PSNR bounds, measured at 36.5, 42.0, 47.2 dB (smooth) and 29.1, 31.7, 34.8 dB (grain and
// bars, whose colour edges the half-resolution chroma cannot keep): the decoded picture is
// close at every quality, closer and larger as the quality rises.
TEST(MdecEncoder, DecodesThroughTheMdecAbovePsnrBounds)
{
    const MdecEncPicture smooth = picture(128, 96, mdec_enc::test_picture(128, 96));
    const MdecEncPicture grainy = textured(128, 96);
    struct Case {
        const MdecEncPicture* pic;
        int quality;
        double min_psnr;
    };
    const Case cases[] = {{&smooth, 30, 34.0}, {&smooth, 80, 40.0}, {&smooth, 100, 45.0},
                          {&grainy, 30, 27.0}, {&grainy, 80, 30.0}, {&grainy, 100, 33.0}};
    double last_psnr = 0;
    size_t last_size = 0;
    for (const Case& c : cases) {
        // Quality 30 opens each picture's group, so the rising comparisons restart there and never
        // set a grainy result against a smooth one.
        if (c.quality == 30) last_psnr = 0, last_size = 0;
        const Encoded e = encode_and_measure(*c.pic, c.quality);
        const std::string name = (c.pic == &smooth ? "smooth q" : "grainy q") + std::to_string(c.quality);
        RecordProperty("psnr_" + name, std::to_string(e.psnr));
        EXPECT_GT(e.psnr, c.min_psnr) << name;
        EXPECT_GT(e.psnr, last_psnr) << name;
        EXPECT_GT(e.file.size(), last_size) << name;
        last_psnr = e.psnr;
        last_size = e.file.size();
    }
    MdecSnapshot snap;
    mdec_get_state(&snap);
    // Six pictures were decoded, yet the count is that of one 128x96 picture: decode_file
    // initialises the decoder each time, so only the last decode is counted.
    EXPECT_EQ(snap.counters.decode_macroblocks, 8u * 6);
}

// Extremes that need care: black and white blocks (the largest DC values), full-contrast
// pixel checkers (AC values that need a larger quantiser scale at quality 100) and saturated
// colours come back without wrapping.
TEST(MdecEncoder, ExtremeBlocksDecodeWithoutClippingOrWrapping)
{
    // With a single row of macroblocks, column order is simply left to right, so macroblock mb
    // starts at output byte mb * 768.
    const uint32_t w = 64, h = 16;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            const uint32_t mb = x / 16;
            const uint8_t v = mb == 0 ? 0 : mb == 1 ? 255 : ((x + y) % 2 ? 255 : 0);
            p[0] = p[1] = p[2] = v;
            // The last macroblock replaces the checker with red in its top half and magenta in its
            // lower half.
            if (mb == 3) {
                p[0] = 255;
                p[1] = 0;
                p[2] = y < 8 ? 0 : 255;
            }
        }
    const MdecEncPicture pic = picture(w, h, rgb);
    const Encoded e = encode_and_measure(pic, 100);
    EXPECT_GT(e.psnr, 30.0);
    const std::vector<uint8_t> out = decode_file(e.file);
    ASSERT_EQ(out.size(), 4u * 768);
    // Wrapping would show here as a jump to the other end of the range: a white sample that
    // overshot to 258 would come back as 2.
    for (int i = 0; i < 768; i++) EXPECT_LE(out[i], 2) << "black byte " << i;
    for (int i = 768; i < 1536; i++) EXPECT_GE(out[i], 253) << "white byte " << i;
    // Blue is left out because it differs between the two halves of this macroblock.
    for (int px = 0; px < 256; px++) {
        const uint8_t* o = &out[3 * 768 + 3 * px];
        EXPECT_GE(o[0], 200) << "red of saturated pixel " << px;
        EXPECT_LE(o[1], 60) << "green of saturated pixel " << px;
    }
}

// Column order: the macroblock at column 1, row 0 of a 2x2 picture is the third decoded.
TEST(MdecEncoder, MacroblocksRunDownEachColumnFirst)
{
    const uint32_t w = 32, h = 32;
    std::vector<uint8_t> rgb(size_t(w) * h * 3, 128);
    // Only the top right macroblock gets strong red. Row order would put it at index 1, column
    // order at index 2, so the two cannot be confused.
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 16; x < 32; x++) rgb[(size_t(y) * w + x) * 3 + 0] = 250;
    const Encoded e = encode_and_measure(picture(w, h, rgb), 80);
    const std::vector<uint8_t> out = decode_file(e.file);
    ASSERT_EQ(out.size(), 4u * 768);
    for (int mb = 0; mb < 4; mb++) {
        // Pixel 136 is 8 * 16 + 8, or row 8, column 8.
        const int red = out[mb * 768 + 3 * 136]; // a pixel in the middle of the macroblock
        if (mb == 2) EXPECT_GT(red, 230) << "macroblock " << mb;
        else EXPECT_LT(red, 140) << "macroblock " << mb;
    }
}

TEST(MdecEncoder, TablesFollowTheQuality)
{
    MdecEncTables lo, mid, hi, below, above;
    mdec_enc_tables(1, &lo);
    mdec_enc_tables(50, &mid);
    mdec_enc_tables(100, &hi);
    mdec_enc_tables(-5, &below);
    mdec_enc_tables(500, &above);
    EXPECT_EQ(mid.lum[0], 16);   // the perceptual tables as they stand at 50
    EXPECT_EQ(mid.chrom[0], 17);
    EXPECT_EQ(mid.lum[63], 99);
    // Out-of-range qualities act as the nearest limit: -5 gives the tables of 1, and 500 those of
    // 100.
    EXPECT_EQ(std::memcmp(&lo, &below, sizeof lo), 0);
    EXPECT_EQ(std::memcmp(&hi, &above, sizeof hi), 0);
    // A block of samples all at -128 has a DC coefficient of 8 * -128 = -1024. Divided by 2 it is
    // -512, the lowest value ten signed bits can hold.
    EXPECT_EQ(hi.lum[0], 2); // never 1: the DC would not fit
    EXPECT_EQ(hi.chrom[0], 2);
    for (int k = 1; k < 64; k++) {
        EXPECT_EQ(hi.lum[k], 1);
        EXPECT_GE(lo.lum[k], mid.lum[k]);
        EXPECT_GE(lo.chrom[k], 1);
    }
}

TEST(MdecEncoder, PpmReaderTakesBinaryPpmWithCommentsAndWideSamples)
{
    // The two headers place the comment and the blanks differently: after the magic in one, after
    // the size in the other, with a tab between the numbers.
    std::string eight = "P6\n# made by hand\n16 16\n255\n";
    std::string wide = "P6 16\t16 #c\n65535\n";
    for (int i = 0; i < 16 * 16 * 3; i++) {
        // The samples run through every byte value, so '#', digits and line ends occur among them
        // and must be read as data, not as header text.
        eight.push_back(char(i & 0xFF));
        // Samples of a PPM with a maximum above 255 take two bytes, the high one first.
        wide.push_back(char((i & 0xFF)));
        wide.push_back(char(0x80));
    }
    MdecEncPicture a, b;
    std::string err;
    ASSERT_TRUE(mdec_enc_parse_ppm(reinterpret_cast<const uint8_t*>(eight.data()), eight.size(), &a, &err)) << err;
    ASSERT_TRUE(mdec_enc_parse_ppm(reinterpret_cast<const uint8_t*>(wide.data()), wide.size(), &b, &err)) << err;
    EXPECT_EQ(a.width, 16u);
    EXPECT_EQ(a.height, 16u);
    for (int i = 0; i < 16 * 16 * 3; i++) {
        ASSERT_EQ(a.rgb[i], uint8_t(i & 0xFF));
        // Scaling divides by 257 and rounds, which here always gives back the high byte: 0x0180 is
        // 384, and 384 / 257 = 1.49 becomes 1. Swapped bytes would give about 127 instead.
        ASSERT_EQ(b.rgb[i], uint8_t(((i & 0xFF) * 256 + 0x80) * 255 / 65535.0 + 0.5)) << i;
    }
}

TEST(MdecEncoder, BadPicturesAreRefusedWithAMessage)
{
    const std::string pixels(16 * 16 * 3, '\x40');
    struct Case {
        const char* name;
        std::string file;
        const char* message;
    };
    // Each message is a fragment to be found in the error text. The "cut short" file keeps 668 of
    // the 768 pixel bytes its header calls for.
    const Case cases[] = {
        {"empty", "", "not a PPM"},
        {"text", "hello", "not a PPM"},
        {"ascii", "P3\n16 16\n255\n0 0 0", "only binary colour PPM (P6)"},
        {"grey", "P5\n16 16\n255\n" + pixels, "only binary colour PPM (P6)"},
        {"width", "P6\n17 16\n255\n" + pixels, "17x16: width and height must be non-zero multiples of 16"},
        {"zero", "P6\n0 16\n255\n", "0x16"},
        {"cut short", "P6\n16 16\n255\n" + pixels.substr(100), "cut short"},
        {"maxval", "P6\n16 16\n0\n" + pixels, "maximum value 0"},
        {"header", "P6\n16 x\n255\n" + pixels, "header is damaged"},
    };
    for (const Case& c : cases) {
        MdecEncPicture pic;
        std::string err;
        EXPECT_FALSE(mdec_enc_parse_ppm(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), &pic, &err))
            << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(pic.width, 0u) << c.name;
    }
    // A stream too long for one decode command.
    std::vector<uint8_t> rgb(size_t(512) * 512 * 3);
    uint32_t seed = 1;
    for (uint8_t& v : rgb) v = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    std::vector<uint8_t> file;
    std::string err;
    EXPECT_FALSE(mdec_enc_file(picture(512, 512, rgb), 100, &file, &err));
    EXPECT_NE(err.find("lower --quality"), std::string::npos) << err;
    EXPECT_TRUE(file.empty());
    // The size is valid but there are no pixels, so the refusal must come from comparing the two.
    EXPECT_FALSE(mdec_enc_file(picture(16, 16, {}), 80, &file, &err));
}

TEST(MdecEncoderProgram, WritesTheLibrarysFileAndRefusesBadInput)
{
    TempFolder dir("korv_mdec_");
    const MdecEncPicture pic = textured(32, 16);
    const std::string ppm = "P6\n32 16\n255\n" + std::string(pic.rgb.begin(), pic.rgb.end());
    const std::string good = dir.write("pic.ppm", ppm);
    // All 960 pixel bytes are present, so the width of 20 is the only thing wrong.
    const std::string odd = dir.write("odd.ppm", "P6\n20 16\n255\n" + std::string(20 * 16 * 3, 'x'));

    for (int quality : {k_mdec_enc_default_quality, 35}) {
        std::vector<std::string> args = {good, dir / "pic.bin"};
        // The default quality is run without the option, which checks that the program falls back
        // to the library's constant.
        if (quality != k_mdec_enc_default_quality) args.insert(args.end(), {"--quality", std::to_string(quality)});
        const ToolRun r = run_tool(KORV_MDEC_ENCODE, args);
        EXPECT_EQ(r.code, 0) << r.output;
        std::vector<uint8_t> expect;
        std::string err;
        ASSERT_TRUE(mdec_enc_file(pic, quality, &expect, &err));
        EXPECT_EQ(dir.read("pic.bin"), std::string(expect.begin(), expect.end())) << "quality " << quality;
    }

    ToolRun r = run_tool(KORV_MDEC_ENCODE, {odd, dir / "odd.bin"});
    // Exit code 1 stands for input that cannot be used, 2 for a command line that cannot be
    // understood.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("20x16"), std::string::npos) << r.output;
    EXPECT_FALSE(dir.exists("odd.bin"));

    r = run_tool(KORV_MDEC_ENCODE, {dir / "missing.ppm", dir / "missing.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("no such file"), std::string::npos) << r.output;

    // The program refuses 0 and 101, just outside the range, although mdec_enc_tables would clamp
    // such values.
    for (const char* q : {"0", "101", "high", ""}) {
        r = run_tool(KORV_MDEC_ENCODE, {good, dir / "q.bin", "--quality", q});
        EXPECT_EQ(r.code, 2) << q;
        EXPECT_NE(r.output.find("1 to 100"), std::string::npos) << r.output;
    }
    // In turn: no output path, an option without its value, and an unknown option.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{good}, {good, dir / "x.bin", "--quality"},
                                                {good, dir / "x.bin", "--fast"}}) {
        r = run_tool(KORV_MDEC_ENCODE, bad);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.output.find("usage: korv_mdec_encode IN.ppm OUT.bin [--quality N]"), std::string::npos);
    }
    // Checked after the loops, so one look covers every refused run that named these outputs.
    EXPECT_FALSE(dir.exists("q.bin"));
    EXPECT_FALSE(dir.exists("x.bin"));
    EXPECT_TRUE(no_publish_temporaries(dir.path));
}
