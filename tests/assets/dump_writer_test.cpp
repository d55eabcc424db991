// The pack worker: dump PNG files in their exact form, published without replacing anything,
// writer errors that stop dumping, the dump history, and the decode cache of replacement images.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "assets/texture_image.h"
#include "image_fixture.h"
#include "pack_fixture.h"
#include "platform/text_files.h"
#include "present/png_writer.h"

namespace fs = std::filesystem;

namespace {

// Each byte goes through uint8_t before it is widened, because char may be signed: 0x89 taken
// straight would become 0xFFFFFF89 and overwrite the bytes above it. The caller makes sure that
// four bytes exist from `at` on.
uint32_t be32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

DumpJob job_of(const std::string& path, uint32_t w, uint32_t h)
{
    DumpJob job{path, std::make_shared<Image>()};
    job.image->width = w;
    job.image->height = h;
    job.image->rgba = test_rgba(w, h);
    return job;
}

// Checks the file by fixed offsets: signature at 0, IHDR length at 8 and data at 16, IDAT length
// at 33 and data at 41, IEND in the last 12 bytes. The offsets hold only while no other chunk
// stands between these.
TEST(DumpWriter, PngFormOfADump)
{
    TempFolder t("korv_dumpw_");
    // Nothing here creates dumps/deeper, so a successful write also shows that missing parent
    // folders are made.
    DumpJob job = job_of(t / "dumps/deeper/one.png", 1, 1);
    job.image->rgba = {10, 20, 30, 40};
    EXPECT_EQ(hd_write_dump_png(job), "");
    const std::string png = t.read("dumps/deeper/one.png");
    const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 73 bytes in all: the signature, IHDR (12 of framing and 13 of data), IDAT framing, 16 bytes
    // of IDAT data and IEND. This is an ASSERT because the reads below use fixed positions.
    ASSERT_GE(png.size(), 8u + 25 + 12 + 16 + 12);
    EXPECT_EQ(std::memcmp(png.data(), sig, 8), 0);
    EXPECT_EQ(be32(png, 8), 13u);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 1u);
    EXPECT_EQ(be32(png, 20), 1u);
    // The length is passed explicitly because the text holds zero bytes; without it the string
    // would end after two characters.
    EXPECT_EQ(png.substr(24, 5), std::string("\x08\x06\x00\x00\x00", 5));  // 8 bits, RGBA, no interlace
    // IDAT: zlib header, one final stored block of 5 bytes (filter byte and the pixel), Adler-32.
    EXPECT_EQ(be32(png, 33), 16u);
    EXPECT_EQ(png.substr(37, 4), "IDAT");
    const std::string idat = png.substr(41, 16);
    const uint8_t raw[5] = {0, 10, 20, 30, 40};
    // After the two zlib bytes, 01 marks a final stored block, 05 00 is its length with the low
    // byte first, and FA FF is the complement of that length. The filter byte 0 and the pixel
    // follow.
    EXPECT_EQ(idat.substr(0, 12), std::string("\x78\x01\x01\x05\x00\xFA\xFF\x00\x0A\x14\x1E\x28", 12));
    // The checksum covers the five unpacked bytes, not the block header, and is stored with its
    // high byte first.
    EXPECT_EQ(be32(idat, 12), host_png_adler32(raw, 5));
    // IEND has no data, so its length is zero and its CRC covers just the type, which makes all 12
    // bytes constant.
    EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
    TextureImage img;
    std::string error;
    ASSERT_TRUE(hd_decode_image(reinterpret_cast<const uint8_t*>(png.data()), png.size(), 1 << 20, &img, &error)) << error;
    EXPECT_EQ(img.rgba, job.image->rgba);
    EXPECT_EQ(folder_names(t / "dumps/deeper"), std::vector<std::string>{"one.png"});
}

// The length field of a stored block has 16 bits, so longer data must be split. A filtered row is
// one byte plus four per pixel: 1 + 5461 * 4 = 21,845, and three rows make exactly 65,535.
TEST(DumpWriter, StoredBlocksOfAtMost65535Bytes)
{
    // 3 rows of 5,461 pixels: 65,535 filtered bytes, one block; 5,462 pixels: 65,547 bytes, two.
    std::vector<uint8_t> png;
    ASSERT_TRUE(host_png_encode_rgba(&png, test_rgba(5461, 3).data(), 5461, 3));
    const std::string one(png.begin(), png.end());
    // One block adds a header of 5 bytes; the other 6 are the zlib header (2) and the Adler-32
    // (4).
    EXPECT_EQ(be32(one, 33), 65535u + 5 + 6);
    EXPECT_EQ(uint8_t(one[41 + 2]), 1);  // final
    // The vector is reused, so the offsets below are right only if the encoder replaces what it
    // held.
    ASSERT_TRUE(host_png_encode_rgba(&png, test_rgba(5462, 3).data(), 5462, 3));
    const std::string two(png.begin(), png.end());
    // Two block headers of 5 bytes each, and again 6 bytes of zlib framing.
    EXPECT_EQ(be32(two, 33), 65547u + 10 + 6);
    EXPECT_EQ(uint8_t(two[41 + 2]), 0);
    // Skips to the IDAT data (41), then over the zlib header, the first block's header and its
    // full payload.
    const size_t second = 41 + 2 + 5 + 65535;
    EXPECT_EQ(uint8_t(two[second]), 1);
    // 65,547 - 65,535 leaves 12 bytes for the second block; this is the low byte of its length.
    EXPECT_EQ(uint8_t(two[second + 1]), 12);
    TextureImage img;
    std::string error;
    ASSERT_TRUE(hd_decode_image(png.data(), png.size(), 64 << 20, &img, &error)) << error;
    EXPECT_EQ(img.rgba, test_rgba(5462, 3));
}

TEST(DumpWriter, ExistingDumpsAreNeverReplaced)
{
    TempFolder t("korv_dumpw_");
    t.write("dumps/a.png", "old");
    // A name that is already taken counts as success, so the empty error text alone does not tell
    // that a file was written.
    EXPECT_EQ(hd_write_dump_png(job_of(t / "dumps/a.png", 2, 2)), "");
    EXPECT_EQ(t.read("dumps/a.png"), "old");
    EXPECT_EQ(folder_names(t / "dumps"), std::vector<std::string>{"a.png"});  // no temporary file left

    // The publishing step refuses to replace what another writer put there meanwhile.
    t.write("x.tmp", "new");
    // The three results are told apart here: 1 when the target exists, 0 when the file was moved,
    // -1 for other failures. A refusal leaves the source in place, which the next call relies on.
    EXPECT_EQ(platform_rename_no_replace((t / "x.tmp").c_str(), (t / "dumps/a.png").c_str()), 1);
    EXPECT_EQ(t.read("dumps/a.png"), "old");
    EXPECT_EQ(platform_rename_no_replace((t / "x.tmp").c_str(), (t / "dumps/b.png").c_str()), 0);
    EXPECT_EQ(t.read("dumps/b.png"), "new");
    EXPECT_FALSE(t.exists("x.tmp"));
    EXPECT_EQ(platform_rename_no_replace((t / "missing").c_str(), (t / "dumps/c.png").c_str()), -1);
}

// A "dumps" folder that is a link out of the pack is refused: nothing lands where it points. A
// link to a folder inside the pack is still taken.
TEST(DumpWriter, DumpsFolderLinkedOutOfThePackIsRefused)
{
    TempFolder t("korv_dumpw_");
    fs::create_directories(t / "elsewhere");
    fs::create_directories(t / "pack/inside");
    fs::create_directory_symlink(t / "elsewhere", t / "pack/dumps");
    const std::string error = hd_write_dump_png(job_of(t / "pack/dumps/a.png", 2, 2));
    // The message names the path as the job gave it, not the folder the link leads to.
    EXPECT_EQ(error, "texture dump directory lies outside the pack: " + (t / "pack/dumps"));
    EXPECT_TRUE(folder_names(t / "elsewhere").empty());

    fs::create_directories(t / "pack2");
    // A relative link is resolved from the folder that holds it, so this one leads to pack/inside,
    // which exists. It is refused all the same, because that folder belongs to another pack than
    // pack2.
    fs::create_directory_symlink("../pack/inside", t / "pack2/dumps");
    EXPECT_EQ(hd_write_dump_png(job_of(t / "pack2/dumps/b.png", 2, 2)),
              "texture dump directory lies outside the pack: " + (t / "pack2/dumps"));
    // Removes the link itself; the folder it points to stays.
    fs::remove(t / "pack/dumps");
    fs::create_directory_symlink("inside", t / "pack/dumps");
    EXPECT_EQ(hd_write_dump_png(job_of(t / "pack/dumps/c.png", 2, 2)), "");
    EXPECT_EQ(folder_names(t / "pack/inside"), std::vector<std::string>{"c.png"});
}

TEST(DumpWriter, WriterErrorsStopDumping)
{
    TempFolder t("korv_dumpw_");
    t.write("pack/config.yaml", "DumpC16Textures: 1\n");
    // A plain file under the folder's name makes creating the folder fail.
    t.write("pack/dumps", "a file where the folder should be");
    PackRootPtr pack = scan_ok(t / "pack");
    ASSERT_NE(pack, nullptr);
    TestVram vram;
    vram.fill(512, 0, 16, 16, [](uint32_t x, uint32_t y) { return 0x7000 + x + y; });
    ASSERT_EQ(hd_dump_on_upload(pack.get(), 512, 0, 16, 16, vram.data(), k_hd_vram_words), 1);
    // The draw covers texels 0 to 15 both ways, exactly the rectangle uploaded above.
    DrawTextureArea d = test_draw(vram, 2, 512, 0, 0, 0, 15, 15);
    char error[256] = "";
    // Queuing still succeeds, since the folder is touched only later by the worker; the failure
    // comes out in hd_dump_finalize.
    ASSERT_EQ(hd_dump_on_textured_draw(pack.get(), &d, 0, error, sizeof error), 1);
    EXPECT_EQ(hd_dump_finalize(pack.get(), error, sizeof error), -1);
    const std::string prefix = "cannot create texture dump directory: ";
    EXPECT_EQ(std::string(error).substr(0, prefix.size()), prefix);
    // Some detail must follow the prefix, but its wording is left open.
    EXPECT_GT(std::strlen(error), prefix.size());
    char again[256] = "";
    // The writer's error sticks: a later draw fails at once with the same text. A second buffer is
    // used so that the two texts can be compared.
    EXPECT_EQ(hd_dump_on_textured_draw(pack.get(), &d, 0, again, sizeof again), -1);
    EXPECT_STREQ(again, error);

    // Once the folder can be made and the history is reset, the texture is dumped.
    fs::remove(t / "pack/dumps");
    hd_dump_history_reset(pack.get());
    // The same draw is accepted without a new upload, so the reset clears the error and the dumped
    // keys but keeps what is known of the upload.
    EXPECT_EQ(hd_dump_on_textured_draw(pack.get(), &d, 1, error, sizeof error), 1) << error;
    EXPECT_EQ(hd_dump_finalize(pack.get(), error, sizeof error), 1) << error;
    EXPECT_EQ(folder_names(t / "pack/dumps").size(), 1u);
}

TEST(DumpWriter, HistoryDumpsAKeyOnceUntil8192NewerKeys)
{
    TempFolder t("korv_dumpw_");
    t.write("pack/config.yaml", "DumpC16Textures: 1\n");
    PackRootPtr pack = scan_ok(t / "pack");
    ASSERT_NE(pack, nullptr);
    TestVram vram;
    char error[256] = "";
    // Each colour gives other texels and so another key. The ASSERTs return from the lambda only,
    // not from the test. The draw must give 1 even for a key that was already dumped, so whether
    // something was queued shows in dumps_queued alone.
    auto dump_texture = [&](uint16_t colour) {
        vram.fill(512, 0, 16, 16, [&](uint32_t x, uint32_t) { return colour + x; });
        ASSERT_EQ(hd_dump_on_upload(pack.get(), 512, 0, 16, 16, vram.data(), k_hd_vram_words), 1);
        DrawTextureArea d = test_draw(vram, 2, 512, 0, 0, 0, 15, 15);
        ASSERT_EQ(hd_dump_on_textured_draw(pack.get(), &d, 0, error, sizeof error), 1) << error;
        ASSERT_EQ(hd_dump_finalize(pack.get(), error, sizeof error), 1) << error;
    };
    dump_texture(0x100);
    dump_texture(0x100);  // the same key: not queued again
    EXPECT_EQ(pack->dumps_queued, 1u);
    // 8,191 newer keys fill the history; the next key pushes the first one out.
    DumpHistory& h = *pack->dump_history;
    // The fillers go into both containers, as the set and the order list must hold the same keys
    // for the oldest one to be dropped properly.
    for (int i = 0; i < 8191; ++i) {
        const std::string k = "filler-" + std::to_string(i);
        h.keys.insert(k);
        h.order.push_back(k);
    }
    // The first key and 8,191 fillers make 8,192, so this one would be number 8,193 and pushes out
    // 0x100, the oldest.
    dump_texture(0x200);
    EXPECT_EQ(pack->dumps_queued, 2u);
    EXPECT_EQ(h.order.size(), 8192u);
    // The key is forgotten and gets queued again, but the writer finds its file in place and
    // leaves it.
    dump_texture(0x100);
    EXPECT_EQ(pack->dumps_queued, 3u);
    EXPECT_EQ(folder_names(t / "pack/dumps").size(), 2u);  // the file from the first time stays
}

// Asks for an entry's image until the worker answers.
int decode_result(PackRoot* pack, uint64_t entry)
{
    // 2000 tries with pauses of 2 ms wait at least 4 seconds. Running out returns 0, the value for
    // "still pending", which callers see as a failed check.
    for (int i = 0; i < 2000; ++i) {
        const int r = hd_request_decode(pack, entry);
        if (r != 0) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

// Members are destroyed in reverse order, so the pack handle goes before the folder that holds its
// files. Keep `t` declared first.
struct DecodePack {
    TempFolder t{"korv_decode_"};
    PackRootPtr pack;
    std::vector<std::vector<uint8_t>> pixels;

    explicit DecodePack(const std::string& config = "")
    {
        // Without a config text no file is written, and the pack runs on its defaults.
        if (!config.empty()) t.write("pack/config.yaml", config);
        for (uint32_t i = 0; i < 3; ++i) {
            pixels.push_back(test_rgba(16, 16));
            // The pattern is the same for all three images; the changed first byte tells which one
            // was decoded.
            pixels.back()[0] = uint8_t(i);
            const std::vector<uint8_t> png = encode_png(pixels.back(), 16, 16);
            t.write("pack/replacements/" + c16_key_name(0x100 + i), std::string(png.begin(), png.end()));
        }
        // The name is a valid key, so the scan indexes it; the bad content shows only when it is
        // decoded.
        t.write("pack/replacements/" + c16_key_name(0x200), "not an image");
        pack = scan_ok(t / "pack");
    }
    // The 1-based entry number of the image whose key has this texel hash.
    uint64_t entry(uint64_t hash) const { return pack->upload_index[k_hd_format_c16].at(hash)[0] + 1; }
};

TEST(DecodeCache, DecodesOnTheWorkerAndHandsOutViews)
{
    DecodePack p;
    ASSERT_NE(p.pack, nullptr);
    const uint64_t e = p.entry(0x101);
    ImageView view;
    EXPECT_EQ(hd_decoded_image_get(p.pack.get(), e, &view), 0);  // never asked for
    // The first request only queues the work and returns 0; decode_result then polls until the
    // worker has finished.
    EXPECT_EQ(hd_request_decode(p.pack.get(), e), 0);
    ASSERT_EQ(decode_result(p.pack.get(), e), 1);
    ASSERT_EQ(hd_decoded_image_get(p.pack.get(), e, &view), 1);
    EXPECT_EQ(view.width, 16u);
    EXPECT_EQ(view.stride, 64u);
    EXPECT_EQ(std::vector<uint8_t>(view.pixels, view.pixels + 16 * 16 * 4), p.pixels[1]);
    hd_decoded_image_release(&view);
    // Releasing also clears the view, so a stale pixel pointer does not stay behind.
    EXPECT_EQ(view.pixels, nullptr);
    EXPECT_EQ(p.pack->decoded_images, 1u);
    EXPECT_EQ(p.pack->decoded_bytes, 1024u);

    EXPECT_EQ(decode_result(p.pack.get(), p.entry(0x200)), -1);  // a corrupt image
    // A failed decode is remembered: the lookup now gives -1, where an image that was never asked
    // for gives 0.
    EXPECT_EQ(hd_decoded_image_get(p.pack.get(), p.entry(0x200), &view), -1);
    // Entry numbers start at 1, so 0 and size + 1 are the nearest values out of range on either
    // side.
    EXPECT_EQ(hd_request_decode(p.pack.get(), 0), -1);
    EXPECT_EQ(hd_request_decode(p.pack.get(), p.pack->entries.size() + 1), -1);
    EXPECT_EQ(hd_request_decode(nullptr, 1), -1);
    EXPECT_EQ(hd_decoded_image_get(p.pack.get(), e, nullptr), -1);
    // The entry is already decoded, yet a request is refused once its key is ambiguous. The number
    // less one is its index.
    p.pack->entries[e - 1].ambiguous = 1;
    EXPECT_EQ(hd_request_decode(p.pack.get(), e), -1);
}

TEST(DecodeCache, BudgetEvictsTheLeastRecentlyUsed)
{
    DecodePack p;
    ASSERT_NE(p.pack, nullptr);
    hd_set_decode_budget(p.pack.get(), 2048);  // two 16 x 16 images
    const uint64_t a = p.entry(0x100), b = p.entry(0x101), c = p.entry(0x102);
    ASSERT_EQ(decode_result(p.pack.get(), a), 1);
    ASSERT_EQ(decode_result(p.pack.get(), b), 1);
    ImageView held;
    // Taking a view counts as use. It moves `a` ahead of `b`, so decoding `c` evicts `b` although
    // `a` was decoded first.
    ASSERT_EQ(hd_decoded_image_get(p.pack.get(), a, &held), 1);  // a is now the most recent
    ASSERT_EQ(decode_result(p.pack.get(), c), 1);
    EXPECT_EQ(p.pack->decode_evictions, 1u);
    ImageView gone;
    EXPECT_EQ(hd_decoded_image_get(p.pack.get(), b, &gone), 0);
    // A view keeps its pixels after the cache lets the image go.
    hd_set_decode_budget(p.pack.get(), 0);
    // Lowering the budget evicts at once, without waiting for the next decode.
    EXPECT_EQ(p.pack->decoded_bytes, 0u);
    EXPECT_EQ(std::vector<uint8_t>(held.pixels, held.pixels + 1024), p.pixels[0]);
    hd_decoded_image_release(&held);

    // An image larger than the whole budget fails and evicts nothing.
    hd_set_decode_budget(p.pack.get(), 512);
    // Read after the budget of 0 emptied the cache, since those evictions count too.
    const uint64_t evictions = p.pack->decode_evictions;
    // The image needs 1,024 bytes, twice the budget, so making room could never help.
    EXPECT_EQ(decode_result(p.pack.get(), b), -1);
    EXPECT_EQ(p.pack->decode_evictions, evictions);
}

TEST(DecodeCache, DisabledOrOversizedImagesNeverDecode)
{
    DecodePack off("MaxReplacementCacheVRAMUsage: 0\n");
    ASSERT_NE(off.pack, nullptr);
    EXPECT_EQ(hd_request_decode(off.pack.get(), off.entry(0x100)), -1);
    // With a budget of 0 the request is refused before a worker is started.
    EXPECT_EQ(off.pack->worker_thread, nullptr);

    // A file above 64 MiB is refused by its size, without being read.
    DecodePack big;
    ASSERT_NE(big.pack, nullptr);
    const std::string path = big.pack->entries[big.entry(0x102) - 1].path;
    // Growing the file puts it one byte above the limit without writing 64 MiB of data from here.
    fs::resize_file(path, (64ull << 20) + 1);
    EXPECT_EQ(decode_result(big.pack.get(), big.entry(0x102)), -1);
    fs::resize_file(path, 0);
    // The refused file does not stop the worker; the next entry still decodes.
    EXPECT_EQ(decode_result(big.pack.get(), big.entry(0x101)), 1);
}

} // namespace
