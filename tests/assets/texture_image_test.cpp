// Texture image decoding: every format round-trips to RGBA, and every refusal comes with its
// message before any pixel memory is taken.
#include <gtest/gtest.h>

#include <png.h>

#include <string>
#include <vector>

#include "assets/texture_image.h"
#include "image_fixture.h"

namespace {

// Feeds images built in memory, along with bare headers and damaged streams, to the probe and the
// decoder. The probe reports size and format, the decoder fills a TextureImage, and both take a
// byte budget for the decoded RGBA and explain a refusal in text. The two helpers below wrap a
// call that must fail and return its message, so the tests pin the exact wording. The default
// budget is 67,108,864 bytes, exactly 8192 x 2048 pixels at four bytes each.
constexpr uint64_t k_budget = 64ull << 20;

// A probe that unexpectedly succeeds is recorded as a failure here but does not stop the test; the
// caller then compares whatever text was left.
std::string probe_error(const std::vector<uint8_t>& bytes, uint64_t budget = k_budget)
{
    ImageProbe p;
    std::string error;
    EXPECT_FALSE(hd_probe_image(bytes.data(), bytes.size(), budget, &p, &error));
    return error;
}

// Besides returning the message, this checks that a failed decode leaves no image behind. The
// width, the pixels and the error text start with stale values, so a decoder that returned early
// without resetting them would be noticed.
std::string decode_error(const std::vector<uint8_t>& bytes, uint64_t budget = k_budget)
{
    TextureImage img;
    img.width = 9;
    img.rgba.assign(4, 1);
    std::string error = "old";
    EXPECT_FALSE(hd_decode_image(bytes.data(), bytes.size(), budget, &img, &error));
    EXPECT_EQ(img.width, 0u);
    EXPECT_EQ(img.height, 0u);
    EXPECT_TRUE(img.rgba.empty());
    return error;
}

TEST(TextureImage, EveryFormatDecodesToRgba)
{
    const std::vector<uint8_t> rgba = test_rgba(13, 7);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        TextureImageFormat format;
        // False for JPEG, whose pixels come back only approximately and without alpha; that case
        // is therefore encoded from the opaque variant of the test pixels.
        bool exact;
    } cases[] = {
        {"png", encode_png(rgba, 13, 7), k_texture_png, true},
        {"webp", encode_webp_lossless(rgba, 13, 7), k_texture_webp, true},
        {"jpeg", encode_jpeg(test_rgba(13, 7, true), 13, 7), k_texture_jpeg, false},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        ImageProbe p;
        std::string error;
        ASSERT_TRUE(hd_probe_image(c.bytes.data(), c.bytes.size(), k_budget, &p, &error)) << c.name << ": " << error;
        EXPECT_EQ(p.width, 13u);
        EXPECT_EQ(p.height, 7u);
        EXPECT_EQ(p.format, c.format) << c.name;
        TextureImage img;
        ASSERT_TRUE(hd_decode_image(c.bytes.data(), c.bytes.size(), k_budget, &img, &error)) << c.name << ": " << error;
        EXPECT_EQ(img.width, 13u);
        EXPECT_EQ(img.height, 7u);
        // Must stop the test on a mismatch, since the lossy branch indexes the decoded pixels by
        // the source's size. Here it is 13 * 7 * 4 = 364 bytes.
        ASSERT_EQ(img.rgba.size(), rgba.size());
        if (c.exact) {
            EXPECT_EQ(img.rgba, rgba) << c.name;
        } else {
            // Lossy: close to the opaque source, and opaque.
            const std::vector<uint8_t> src = test_rgba(13, 7, true);
            // Largest difference of a single channel over the whole image, so one badly wrong
            // pixel fails even if the average is close.
            int worst = 0;
            for (size_t i = 0; i < src.size(); ++i) worst = std::max(worst, std::abs(int(img.rgba[i]) - int(src[i])));
            EXPECT_LT(worst, 48) << c.name;
            for (size_t i = 3; i < img.rgba.size(); i += 4) EXPECT_EQ(img.rgba[i], 255);
        }
    }
}

TEST(TextureImage, SizeLimits)
{
    // The encoded limit: exactly 64 MiB is probed (a header followed by padding), one byte more is not.
    std::vector<uint8_t> big = png_header_only(16, 16);
    // Resizing keeps the valid header at the front, so only the total length decides between this
    // case and the one a byte longer.
    big.resize(64ull << 20, 0);
    ImageProbe p;
    std::string error;
    EXPECT_TRUE(hd_probe_image(big.data(), big.size(), k_budget, &p, &error)) << error;
    big.push_back(0);
    EXPECT_EQ(probe_error(big), "texture image exceeds 64 MiB encoded limit");
    // Clearing alone keeps the capacity, so the shrink asks for the 64 MiB to be given back before
    // the remaining cases run.
    big.clear();
    big.shrink_to_fit();

    // 8192 * 2048 * 4 bytes equals the budget, so the limit is inclusive. One more row adds 32,768
    // bytes and is refused.
    const std::vector<uint8_t> tall = png_header_only(8192, 2048);
    EXPECT_TRUE(hd_probe_image(tall.data(), tall.size(), k_budget, &p, &error)) << error;
    EXPECT_EQ(p.width, 8192u);
    EXPECT_EQ(probe_error(png_header_only(8192, 2049)), "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    // 8193 x 1 needs only 32,772 bytes, far below the budget, so this refusal can come only from
    // the limit on a side.
    EXPECT_EQ(probe_error(png_header_only(8193, 1)), "texture image dimensions exceed 8192 pixels per side");
    // 16 * 16 * 4 = 1024 bytes against a budget of 1000. The message names the 64 MiB maximum even
    // when the caller passed a smaller budget.
    EXPECT_EQ(probe_error(encode_png(test_rgba(16, 16), 16, 16), 1000),
              "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    EXPECT_EQ(decode_error(encode_webp_lossless(test_rgba(16, 16), 16, 16), 1000),
              "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
}

TEST(TextureImage, Refusals)
{
    EXPECT_EQ(probe_error({}), "texture image is empty");
    EXPECT_EQ(probe_error({0x89}), "texture image must be PNG, JPEG, or WebP");
    // The leading bytes are enough to choose the JPEG path, so the message is about a bad header
    // and not about an unknown format.
    EXPECT_EQ(probe_error({0xFF, 0xD8, 0xFF, 0xE0, 0x00}), "malformed JPEG texture image header");
    std::vector<uint8_t> bad_png = png_header_only(16, 16);
    // Offset 12 follows the 8-byte signature and the 4-byte chunk length, so this changes the
    // first letter of the chunk type while the signature still says PNG.
    bad_png[12] = 'X';  // the first chunk is no IHDR
    EXPECT_EQ(probe_error(bad_png), "malformed PNG texture image header");
    EXPECT_EQ(probe_error(encode_bmp(test_rgba(4, 4), 4, 4)), "texture image must be PNG, JPEG, or WebP");
    EXPECT_EQ(probe_error({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}), "texture image must be PNG, JPEG, or WebP");
    EXPECT_EQ(probe_error({'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', '?'}),
              "malformed WebP texture image header");
    EXPECT_EQ(probe_error(animated_webp_header(32, 32)), "animated WebP texture images are unsupported");

    // Headers that promise an image the payload does not hold.
    EXPECT_EQ(decode_error(png_header_only(16, 16)), "malformed PNG/JPEG texture image payload");
    // A JPEG cut after its frame header: sized, but without a scan.
    std::vector<uint8_t> jpeg = encode_jpeg(test_rgba(16, 16, true), 16, 16);
    // Starts behind the two-byte start-of-image marker and looks for the baseline frame header, FF
    // C0. The bound keeps the two length bytes after the marker readable.
    size_t sof = 2;
    while (sof + 3 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 3, jpeg.size());
    // The big-endian segment length counts its own two bytes but not the marker, hence the extra
    // 2. With three components the length is 17, so the file ends 19 bytes after the marker
    // begins.
    jpeg.resize(sof + 2 + (size_t(jpeg[sof + 2]) << 8 | jpeg[sof + 3]));
    EXPECT_EQ(decode_error(jpeg), "malformed PNG/JPEG texture image payload");
    std::vector<uint8_t> webp = encode_webp_lossless(test_rgba(16, 16), 16, 16);
    // Only the tail is lost, so the header still gives a size and the failure has to come from
    // decoding the payload.
    webp.resize(webp.size() - 8);
    EXPECT_EQ(decode_error(webp), "malformed WebP texture image payload");
}

// PNGs of the other colour types (grey, and a palette with transparency) decode to the same
// RGBA as the pixels they were written from.
TEST(TextureImage, GreyAndPalettePngsDecodeToRgba)
{
    const uint32_t w = 5, h = 3;
    std::vector<uint8_t> grey(w * h), palette_rgba(w * h * 4);
    for (uint32_t i = 0; i < w * h; ++i) {
        // The last of the 15 pixels gets 14 * 17 = 238, so the values stay distinct and do not
        // wrap.
        grey[i] = uint8_t(i * 17);
        // Every fourth pixel is fully transparent but keeps its colour: pixel 4 is {100, 0, 40,
        // 0}. The comparison below thus also requires the colour under zero alpha to survive.
        const uint8_t c[4] = {uint8_t(i % 3 * 100), uint8_t(i % 2 * 200), 40, uint8_t(i % 4 == 0 ? 0 : 255)};
        std::copy(c, c + 4, palette_rgba.begin() + i * 4);
    }
    struct Case {
        const char* name;
        png_uint_32 format;
        const std::vector<uint8_t>* pixels;
    } cases[] = {{"grey", PNG_FORMAT_GRAY, &grey}, {"palette", PNG_FORMAT_RGBA_COLORMAP, &palette_rgba}};
    for (const Case& c : cases) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = w;
        image.height = h;
        image.format = c.format;
        std::vector<uint8_t> colormap(256 * 4);
        std::vector<uint8_t> indexed(w * h);
        const void* buffer = c.pixels->data();
        if (c.format & PNG_FORMAT_FLAG_COLORMAP) {
            // One palette entry per pixel.
            image.colormap_entries = w * h;
            // Pixel i uses entry i, so the RGBA source can be copied unchanged as the colour map,
            // even where two pixels share a colour.
            for (uint32_t i = 0; i < w * h; ++i) indexed[i] = uint8_t(i);
            std::copy(c.pixels->begin(), c.pixels->end(), colormap.begin());
            buffer = indexed.data();
        }
        png_alloc_size_t size = 0;
        // This libpng macro takes the image itself, not its address, and stores the needed byte
        // count in size. The second call then writes into a buffer of that length and updates size
        // to what it wrote.
        ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, buffer, 0, colormap.data())) << c.name;
        std::vector<uint8_t> png(size);
        ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, buffer, 0, colormap.data())) << c.name;
        png.resize(size);
        TextureImage img;
        std::string error;
        ASSERT_TRUE(hd_decode_image(png.data(), png.size(), k_budget, &img, &error)) << c.name << ": " << error;
        ASSERT_EQ(img.rgba.size(), size_t(w * h * 4));
        for (uint32_t i = 0; i < w * h; ++i) {
            const uint8_t* got = &img.rgba[i * 4];
            if (c.format == PNG_FORMAT_GRAY) {
                EXPECT_EQ(got[0], grey[i]);
                EXPECT_EQ(got[2], grey[i]);
                EXPECT_EQ(got[3], 255);
            } else {
                EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(&palette_rgba[i * 4], &palette_rgba[i * 4 + 4]))
                    << "pixel " << i;
            }
        }
    }
}

// A Huffman table whose code counts add up past 256 symbols (once written past the decoder's
// tables) is refused while the header is read.
TEST(TextureImage, HostileJpegTablesAreRefused)
{
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC4};
    const size_t symbols = 16 * 17;
    // The segment length covers its own two bytes, the table id, the 16 counts and the symbols: 2
    // + 1 + 16 + 272 = 291, stored as 0x01 0x23.
    const size_t length = 2 + 1 + 16 + symbols;
    jpeg.push_back(uint8_t(length >> 8));
    jpeg.push_back(uint8_t(length));
    jpeg.push_back(0x00);  // DC table 0
    // Seventeen codes for each of the 16 code lengths: the running total is 255 after fifteen of
    // them and 272 after the last, past the 256 symbols a table can hold.
    for (int i = 0; i < 16; ++i) jpeg.push_back(17);
    for (size_t i = 0; i < symbols; ++i) jpeg.push_back(uint8_t(i));
    // A well-formed 8 x 8 one-component frame header and an end marker follow, so the image has a
    // size and the table is what remains to be refused.
    const uint8_t sof[] = {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0xFF, 0xD9};
    jpeg.insert(jpeg.end(), sof, sof + sizeof sof);
    EXPECT_EQ(probe_error(jpeg), "malformed JPEG texture image header");
    // The decoder gives the header message, not the payload one, so it too stops before decoding
    // pixels.
    EXPECT_EQ(decode_error(jpeg), "malformed JPEG texture image header");
}

TEST(TextureImage, ProbeOrZeroLeavesNothingOnFailure)
{
    ImageProbe p;
    p.width = 5;
    p.format = k_texture_webp;
    std::string error = "old";
    const std::vector<uint8_t> jpeg_start = {0xFF, 0xD8, 0, 0, 0};
    EXPECT_FALSE(hd_probe_image_or_zero(jpeg_start.data(), jpeg_start.size(), k_budget, &p, &error));
    EXPECT_EQ(p.width, 0u);
    // PNG is the value the format is reset to, so after a failure it says nothing about the input,
    // which here began like a JPEG.
    EXPECT_EQ(p.format, k_texture_png);
    EXPECT_EQ(error, "malformed JPEG texture image header");
    const std::vector<uint8_t> png = encode_png(test_rgba(3, 2), 3, 2);
    EXPECT_TRUE(hd_probe_image_or_zero(png.data(), png.size(), k_budget, &p, &error));
    EXPECT_EQ(p.width, 3u);
    // The string still held the JPEG message from the failed call, so success has to clear it.
    EXPECT_EQ(error, "");
}

} // namespace
