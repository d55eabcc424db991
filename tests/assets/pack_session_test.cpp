// The texture-pack session with hand-made packs and VRAM: opening and closing, the upload
// tracker of HD asset roots, the replacement lookup of both pack kinds (single images and
// compositions) and the residency blobs of save states.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "assets/pack_session.h"
#include "pack_fixture.h"

namespace fs = std::filesystem;

namespace {

// Closes whatever session a test opened and detaches its VRAM.
struct SessionGuard {
    ~SessionGuard()
    {
        hd_close_pack();
        hd_set_vram(nullptr);
    }
};

bool open_pack(const std::string& root, bool replacements, bool dump, std::string* error = nullptr)
{
    char text[256] = "";
    const bool ok = hd_open_pack(root.c_str(), replacements, dump, text, sizeof text);
    if (error) *error = text;
    return ok;
}

// Asks until the answer is 1 (the decode worker finished) or a few seconds passed.
int query_ready(uint32_t page, int32_t clut_x, int32_t clut_y, HdTexelRect r, HdTextureResult* out, int semi = 0)
{
    for (int i = 0; i < 400; ++i) {
        if (hd_lookup_replacement(page, clut_x, clut_y, &r, 0, semi, out, false) == 1) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// The 15-bit page word of page x (in 64-word units) and y (0 or 1).
uint32_t page15(uint32_t px, uint32_t py) { return px | py << 4 | 2u << 7; }

std::vector<uint16_t> words_of(const TestVram& v, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    std::vector<uint16_t> out;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) out.push_back(v.words[((y + r) % 512) * 1024 + (x + c) % 1024]);
    return out;
}

TEST(PackSession, OpeningAndClosing)
{
    SessionGuard guard;
    std::string error;
    EXPECT_TRUE(open_pack("", false, false));
    EXPECT_EQ(hd_session(), nullptr);
    EXPECT_FALSE(open_pack("", true, false, &error));
    EXPECT_EQ(error, "Select an external texture-pack directory.");
    char small[8];
    EXPECT_FALSE(hd_reload_pack(small, sizeof small));
    EXPECT_STREQ(small, "No text");

    // A pack only read from gets no folders (it may be read-only); one dumped to gets both.
    TempFolder t("korv_session_");
    fs::create_directories(t / "readonly");
    ASSERT_TRUE(open_pack(t / "readonly", true, false, &error)) << error;
    EXPECT_FALSE(fs::exists(t / "readonly/replacements"));
    EXPECT_FALSE(fs::exists(t / "readonly/dumps"));
    ASSERT_TRUE(open_pack(t / "readonly", false, true, &error)) << error;
    EXPECT_TRUE(fs::is_directory(t / "readonly/replacements"));
    EXPECT_TRUE(fs::is_directory(t / "readonly/dumps"));

    // A folder named "replacements" is scanned itself; dumping makes "dumps" beside it.
    fs::create_directories(t / "pack/replacements");
    const uint64_t generation = hd_generation();
    ASSERT_TRUE(open_pack(t / "pack/replacements", true, true, &error)) << error;
    EXPECT_TRUE(fs::is_directory(t / "pack/dumps"));
    hd_set_dump(0);
    EXPECT_GT(hd_generation(), generation);
    EXPECT_TRUE(hd_hooks_active());
    EXPECT_FALSE(hd_dump_active());
    HdDiag d;
    hd_diag(&d);
    EXPECT_EQ(d.format, 2);
    EXPECT_EQ(d.replacements, 1);
    const char* first = d.diagnostic;
    hd_diag(&d);
    EXPECT_EQ(d.diagnostic, first);  // unchanged state: the same history entry
    EXPECT_EQ(hd_session()->diag_history.size(), 1u);

    // A failed open leaves the session as it was.
    EXPECT_FALSE(open_pack(t / "missing-texture-replacements", true, true, &error));
    EXPECT_FALSE(error.empty());
    ASSERT_NE(hd_session(), nullptr);
    EXPECT_EQ(hd_session()->root_path, t / "pack/replacements");

    hd_set_dump(1);
    EXPECT_TRUE(hd_dump_active());
    hd_close_pack();
    EXPECT_EQ(hd_session(), nullptr);
    EXPECT_FALSE(hd_hooks_active());
    hd_diag(&d);
    EXPECT_STREQ(d.root, "");
    EXPECT_EQ(d.active, 0);
}

TEST(UploadTracker, PiecesAtTheEdgesAndAfterWrites)
{
    AssetRoot root;
    std::vector<uint16_t> texels(1024 * 512, 7);
    // Across the right edge: two pieces of 24 words each.
    ASSERT_TRUE(hd_tracker_add_upload(&root, 1000, 0, 48, 8, texels.data(), texels.size(), nullptr));
    ASSERT_EQ(root.tracker.uploads.size(), 1u);
    const auto& a = root.tracker.uploads[0]->pieces;
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ((std::vector<uint32_t>{a[0].x, a[0].w, a[0].sx, a[1].x, a[1].w, a[1].sx}),
              (std::vector<uint32_t>{1000, 24, 0, 0, 24, 24}));
    // Across both edges: four pieces.
    ASSERT_TRUE(hd_tracker_add_upload(&root, 1016, 500, 16, 24, texels.data(), texels.size(), nullptr));
    const auto& b = root.tracker.uploads[1]->pieces;
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ((std::vector<uint32_t>{b[0].sx, b[0].sy, b[1].sx, b[1].sy, b[2].sx, b[2].sy, b[3].sx, b[3].sy}),
              (std::vector<uint32_t>{0, 0, 8, 0, 0, 12, 8, 12}));
    hd_tracker_clear(&root);
    EXPECT_EQ(hd_tracked_upload_count(&root), 0u);
    EXPECT_EQ(root.tracker.next_id, 3u);  // ids are never reused

    // A write in the middle leaves top, bottom, left and right, pointing at the same texels.
    ASSERT_TRUE(hd_tracker_add_upload(&root, 100, 100, 30, 30, texels.data(), texels.size(), nullptr));
    hd_tracker_clip(&root, 110, 110, 10, 10);
    const auto& c = root.tracker.uploads[0]->pieces;
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ((std::vector<uint32_t>{c[0].y, c[0].h, c[1].y, c[1].sy, c[2].x, c[2].w, c[3].x, c[3].sx, c[3].sy}),
              (std::vector<uint32_t>{100, 10, 120, 20, 100, 10, 120, 20, 10}));
    std::vector<uint64_t> ids;
    hd_tracker_collect(&root, {HdRect{96, 96, 40, 40}}, &ids);
    EXPECT_EQ(ids, (std::vector<uint64_t>{3}));
    // Writing over all of it removes it.
    hd_tracker_clip(&root, 100, 100, 30, 30);
    EXPECT_EQ(hd_tracked_upload_count(&root), 0u);
    hd_tracker_collect(&root, {HdRect{96, 96, 40, 40}}, &ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(hd_crc32_texels(nullptr, 4), 0u);
    const uint16_t abc[2] = {0x6261, 0x0063};  // "abc\0"
    EXPECT_EQ(hd_crc32_texels(abc, 2), 0xA75D6850u);
}

// More uploads than the tracker holds: the oldest go, the index follows every change (what a
// collect finds is exactly the tracked uploads there), and the whole tracker still fits a
// residency blob, so a save slot keeps its ".hdres".
TEST(UploadTracker, BoundedAndStillSerialisable)
{
    AssetRoot root;
    std::vector<uint16_t> texels(16, 1);
    const uint32_t total = k_hd_max_tracked_uploads + 1000;
    for (uint32_t i = 0; i < total; ++i) {
        texels[0] = uint16_t(i);  // a CRC of its own
        // 4 x 4 uploads side by side over all of VRAM (32768 places), never overlapping.
        ASSERT_TRUE(hd_tracker_add_upload(&root, (i % 256) * 4, (i / 256) * 4, 4, 4, texels.data(), texels.size(), nullptr));
    }
    EXPECT_EQ(hd_tracked_upload_count(&root), uint64_t(k_hd_max_tracked_uploads));
    EXPECT_EQ(root.tracker.uploads.front()->id, uint64_t(total - k_hd_max_tracked_uploads + 1));
    EXPECT_EQ(root.tracker.pieces, uint64_t(k_hd_max_tracked_uploads));
    // The dropped uploads are gone from the index (what a collect finds is tracked); the newest
    // are found.
    std::vector<uint64_t> ids;
    hd_tracker_collect(&root, {HdRect{0, 0, 1024, 512}}, &ids);
    ASSERT_EQ(ids.size(), size_t(k_hd_max_tracked_uploads));
    EXPECT_EQ(ids.front(), root.tracker.uploads.front()->id);
    const uint32_t row_start = (total - 1) / 256 * 256;  // the newest row's first upload
    hd_tracker_collect(&root, {HdRect{0, row_start / 256 * 4, 4, 4}}, &ids);
    EXPECT_NE(std::find(ids.begin(), ids.end(), uint64_t(row_start + 1)), ids.end());
    ASSERT_FALSE(ids.empty());
    EXPECT_GE(ids.front(), root.tracker.uploads.front()->id);
    uint8_t* blob = nullptr;
    size_t size = 0;
    ASSERT_TRUE(hd_tracker_serialize(&root, &blob, &size));
    AssetRoot back;
    EXPECT_TRUE(hd_tracker_restore(&back, blob, size));
    EXPECT_EQ(hd_tracked_upload_count(&back), uint64_t(k_hd_max_tracked_uploads));
    std::free(blob);

    // Writes that cut uploads into many pieces keep the piece count in step, and the tracker
    // still serialises.
    AssetRoot cut;
    std::vector<uint16_t> big(64 * 64, 3);
    for (uint32_t i = 0; i < 128; ++i) {
        big[0] = uint16_t(i);
        ASSERT_TRUE(hd_tracker_add_upload(&cut, (i % 16) * 64, (i / 16) * 64, 64, 64, big.data(), big.size(), nullptr));
    }
    for (uint32_t y = 1; y < 64; y += 8)
        for (uint32_t x = 1; x < 1024; x += 4) hd_tracker_clip(&cut, x, y, 1, 1);
    EXPECT_GT(cut.tracker.pieces, 2000u);
    uint64_t counted = 0;
    for (const auto& u : cut.tracker.uploads) counted += u->pieces.size();
    EXPECT_EQ(counted, cut.tracker.pieces);
    ASSERT_TRUE(hd_tracker_serialize(&cut, &blob, &size));
    std::free(blob);
}

// A 64 x 64 15-bit texture uploaded at (640, 0) and a pack with a 4x larger recoloured image of
// it: the lookup gives kind 2 once the image is decoded, and the draw counters show it.
TEST(ReplacementLookup, PackRootImageThenComposition)
{
    SessionGuard guard;
    TempFolder t("korv_lookup_");
    TestVram vram;
    vram.fill(640, 0, 64, 64, [](uint32_t x, uint32_t y) { return 0x8000 | ((x ^ y) & 31); });
    const uint64_t hash = hd_hash_vram_rect(vram.data(), k_hd_vram_words, 640, 0, 64, 64);
    char name[160];
    std::snprintf(name, sizeof name, "texupload-C16-%016llX-64x64-0-0-64x64.png", (unsigned long long)hash);
    std::vector<uint8_t> red(256 * 256 * 4);
    for (size_t i = 0; i < red.size(); i += 4) red[i] = 250, red[i + 3] = 255;
    t.write(std::string("pack/replacements/") + name, pack_png(256, 256, red));
    std::string error;
    ASSERT_TRUE(open_pack(t / "pack", true, false, &error)) << error;
    hd_set_vram(vram.data());
    hd_on_vram_upload(640, 0, 64, 64, nullptr);

    HdTextureResult r;
    const HdTexelRect whole{0, 0, 63, 63};
    EXPECT_EQ(hd_lookup_replacement(page15(10, 0), 0, 0, &whole, 0, 0, &r, false), 0);  // queued
    ASSERT_EQ(query_ready(page15(10, 0), 0, 0, whole, &r), 1);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.width, 256u);
    EXPECT_EQ(r.extent_u, 64);
    EXPECT_EQ(r.origin_u, 0);
    EXPECT_EQ(r.generation, hd_generation());
    ASSERT_NE(r.pixels, nullptr);
    EXPECT_EQ(r.pixels[0], 250);
    hd_release_replacement(&r);
    EXPECT_EQ(r.holder, nullptr);

    // A draw wider than the replacement: a composition whose right part is VRAM.
    const HdTexelRect wide{0, 0, 127, 63};
    ASSERT_EQ(hd_lookup_replacement(page15(10, 0), 0, 0, &wide, 0, 0, &r, false), 1);
    EXPECT_EQ(r.kind, 4);
    EXPECT_EQ(r.width, 512u);  // 128 texels at the image's scale of 4
    EXPECT_EQ(r.extent_u, 128);
    EXPECT_EQ(r.pixels[0], 250);                       // the image
    EXPECT_EQ(r.pixels[(300) * 4 + 3], 0);             // VRAM there is 0: transparent
    EXPECT_NE(r.identity >> 63, 0u);
    hd_release_replacement(&r);
    ASSERT_EQ(hd_lookup_replacement(page15(10, 0), 0, 0, &wide, 0, 0, &r, false), 1);
    hd_release_replacement(&r);
    HdDiag d;
    hd_diag(&d);
    EXPECT_EQ(d.composition_builds, 1u);
    EXPECT_EQ(d.composition_hits, 1u);
    EXPECT_GE(d.matched_draws, 3u);
    EXPECT_EQ(d.ready_draws, 3u);

    // Changed texels miss: no replacement.
    vram.at(650, 10) ^= 1;
    hd_on_vram_write(650, 10, 1, 1);
    EXPECT_EQ(hd_lookup_replacement(page15(10, 0), 0, 0, &whole, 0, 0, &r, false), 0);
    // Replacements off: no lookups answer.
    ASSERT_TRUE(open_pack(t / "pack", false, true, &error)) << error;
    EXPECT_EQ(hd_lookup_replacement(page15(10, 0), 0, 0, &whole, 0, 0, &r, false), 0);
}

// An HD asset root: the image of the upload's CRC-32 pair, placed over the upload.
TEST(ReplacementLookup, AssetRootImageOfATrackedUpload)
{
    SessionGuard guard;
    TempFolder t("korv_asset_lookup_");
    TestVram vram;
    vram.fill(512, 0, 32, 16, [](uint32_t x, uint32_t y) { return 0x8000 | (x * 3 + y); });
    const std::vector<uint16_t> up = words_of(vram, 512, 0, 32, 16);
    const uint32_t crc = hd_crc32_texels(up.data(), up.size());
    char name[64];
    std::snprintf(name, sizeof name, "%08X-0.png", crc);
    t.write("pack/Hashes.ini", "");
    t.write(std::string("pack/game-texture-replacements/") + name, pack_png(64, 32));
    std::string error;
    ASSERT_TRUE(open_pack(t / "pack", true, false, &error)) << error;
    ASSERT_NE(hd_session()->asset_root, nullptr);
    hd_set_vram(vram.data());
    hd_on_vram_upload(512, 0, 32, 16, nullptr);
    EXPECT_EQ(hd_session()->remembered.size(), 1u);

    HdTextureResult r;
    ASSERT_EQ(query_ready(page15(8, 0), 0, 0, HdTexelRect{4, 2, 20, 10}, &r), 1);
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.identity, uint64_t(crc) << 32);
    EXPECT_EQ(r.origin_u, 0);  // the draw starts 4 words into the upload
    EXPECT_EQ(r.origin_v, 0);
    EXPECT_EQ(r.extent_u, 32);
    EXPECT_EQ(r.extent_v, 16);
    EXPECT_EQ(r.width, 64u);
    hd_release_replacement(&r);

    // A write inside the sampled texels cuts the upload: no longer covered.
    hd_on_vram_write(10, 4, 1, 1);  // elsewhere: nothing changes
    const HdTexelRect b{4, 2, 20, 10};
    ASSERT_EQ(hd_lookup_replacement(page15(8, 0), 0, 0, &b, 0, 0, &r, false), 1);
    hd_release_replacement(&r);
    hd_on_vram_write(520, 5, 2, 2);
    EXPECT_EQ(hd_lookup_replacement(page15(8, 0), 0, 0, &b, 0, 0, &r, false), 0);
    // A draw outside the cut still matches.
    const HdTexelRect c{0, 8, 31, 15};
    EXPECT_EQ(hd_lookup_replacement(page15(8, 0), 0, 0, &c, 0, 0, &r, false), 1);
    hd_release_replacement(&r);

    // After a state load the remembered upload is registered again.
    hd_restage_after_state_load();
    EXPECT_EQ(hd_lookup_replacement(page15(8, 0), 0, 0, &b, 0, 0, &r, false), 1);
    hd_release_replacement(&r);
}

TEST(Residency, RoundTripAndRefusals)
{
    SessionGuard guard;
    TempFolder t("korv_residency_");
    TestVram vram;
    vram.fill(0, 0, 16, 16, [](uint32_t x, uint32_t y) { return 0x8000 | (x + 16 * y); });
    const std::vector<uint16_t> up = words_of(vram, 0, 0, 16, 16);
    char name[64];
    std::snprintf(name, sizeof name, "%08X-0.png", hd_crc32_texels(up.data(), up.size()));
    t.write("a/Hashes.ini", "");
    t.write(std::string("a/x-texture-replacements/") + name, pack_png(16, 16));
    t.write("b/Hashes.ini", "");
    t.write("b/x-texture-replacements/00000001-0.png", pack_png(16, 16));
    t.write("plain/replacements/readme.txt", "");
    std::string error;

    // A texture-pack root keeps no residency.
    ASSERT_TRUE(open_pack(t / "plain", true, false, &error)) << error;
    hd_set_vram(vram.data());
    uint8_t* blob = nullptr;
    size_t size = 99;
    EXPECT_EQ(hd_export_residency(&blob, &size), 0);
    EXPECT_EQ(size, 0u);

    ASSERT_TRUE(open_pack(t / "a", true, false, &error)) << error;
    hd_on_vram_upload(0, 0, 16, 16, nullptr);
    hd_on_vram_upload(100, 0, 8, 8, nullptr);
    AssetRoot* root = hd_session()->asset_root.get();
    const uint64_t next = root->tracker.next_id;
    ASSERT_EQ(hd_export_residency(&blob, &size), 1);
    hd_tracker_clear(root);
    EXPECT_EQ(hd_import_residency(blob, size), 1);
    EXPECT_EQ(hd_tracked_upload_count(root), 2u);
    EXPECT_EQ(root->tracker.next_id, next);
    // One texel of VRAM differs: refused, the tracker unchanged.
    vram.at(500, 300) = 1;
    hd_tracker_clear(root);
    EXPECT_EQ(hd_import_residency(blob, size), 0);
    EXPECT_EQ(hd_tracked_upload_count(root), 0u);
    vram.at(500, 300) = 0;
    // Another pack: refused even with the same VRAM.
    ASSERT_TRUE(open_pack(t / "b", true, false, &error)) << error;
    EXPECT_EQ(hd_import_residency(blob, size), 0);
    std::free(blob);
}

// HDT1 blobs a parser must refuse as a whole.
TEST(Residency, MalformedTrackerBlobs)
{
    AssetRoot root;
    std::vector<uint16_t> texels(64, 1);
    ASSERT_TRUE(hd_tracker_add_upload(&root, 0, 0, 8, 8, texels.data(), texels.size(), nullptr));
    ASSERT_TRUE(hd_tracker_add_upload(&root, 16, 0, 8, 8, texels.data(), texels.size(), nullptr));
    hd_tracker_clip(&root, 2, 2, 2, 2);  // four pieces in the first record
    uint8_t* blob = nullptr;
    size_t size = 0;
    ASSERT_TRUE(hd_tracker_serialize(&root, &blob, &size));
    const std::vector<uint8_t> good(blob, blob + size);
    std::free(blob);
    uint64_t next = 0;
    ASSERT_TRUE(hd_tracker_parse(good.data(), good.size(), &next, nullptr));
    EXPECT_EQ(next, 3u);
    const size_t first_piece = 24 + 20;
    const size_t second_record = 24 + 20 + 4 * 12;
    struct Case {
        const char* name;
        void (*edit)(std::vector<uint8_t>&, size_t, size_t);
    } cases[] = {
        {"trailing byte", [](std::vector<uint8_t>& b, size_t, size_t) { b.push_back(0); }},
        {"overlapping pieces", [](std::vector<uint8_t>& b, size_t p, size_t) { b[p + 12 + 2] = 0; }},  // piece 2 y = 0
        {"repeated id", [](std::vector<uint8_t>& b, size_t, size_t r) { b[r] = 1; }},
        {"id equal to next id", [](std::vector<uint8_t>& b, size_t, size_t r) { b[r] = 3; }},
        {"piece past its upload", [](std::vector<uint8_t>& b, size_t p, size_t) { b[p + 8] = 7; }},
        {"reserved field", [](std::vector<uint8_t>& b, size_t, size_t) { b[20] = 1; }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        c.edit(b, first_piece, second_record);
        EXPECT_FALSE(hd_tracker_parse(b.data(), b.size(), &next, nullptr)) << c.name;
        EXPECT_FALSE(hd_tracker_restore(&root, b.data(), b.size())) << c.name;
    }
    EXPECT_EQ(hd_tracked_upload_count(&root), 2u);
    // 8,193 uploads cannot be written.
    AssetRoot many;
    for (uint32_t i = 0; i < 8193; ++i) {
        auto u = std::make_unique<TrackedUpload>();
        u->id = i + 1;
        u->width = u->height = 1;
        u->pieces.push_back(UploadPiece{i % 1024, i / 1024, 1, 1, 0, 0});
        many.tracker.uploads.push_back(std::move(u));
    }
    many.tracker.next_id = 8194;
    EXPECT_FALSE(hd_tracker_serialize(&many, &blob, &size));
}

}  // namespace

namespace {
// A reload of the same folder picks up a changed image and keeps the upload tracking: the
// replacement is found again without a new upload.
TEST(PackSession, ReloadPicksUpAChangedImage)
{
    SessionGuard guard;
    TempFolder t("korv_reload_");
    TestVram vram;
    vram.fill(640, 0, 64, 64, [](uint32_t x, uint32_t y) { return 0x8000 | ((x + y) & 31); });
    const uint64_t hash = hd_hash_vram_rect(vram.data(), k_hd_vram_words, 640, 0, 64, 64);
    char name[160];
    std::snprintf(name, sizeof name, "pack/replacements/texupload-C16-%016llX-64x64-0-0-64x64.png",
                  (unsigned long long)hash);
    auto solid = [](uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> px(128 * 128 * 4);
        for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
        return pack_png(128, 128, px);
    };
    t.write(name, solid(200, 0, 0));
    std::string error;
    ASSERT_TRUE(open_pack(t / "pack", true, false, &error)) << error;
    hd_set_vram(vram.data());
    hd_on_vram_upload(640, 0, 64, 64, nullptr);
    HdTextureResult r;
    ASSERT_EQ(query_ready(page15(10, 0), 0, 0, HdTexelRect{0, 0, 63, 63}, &r), 1);
    EXPECT_EQ(r.pixels[0], 200);
    const uint64_t first_generation = r.generation;
    hd_release_replacement(&r);

    t.write(name, solid(0, 0, 200));
    char text[256] = "";
    ASSERT_TRUE(hd_reload_pack(text, sizeof text)) << text;
    ASSERT_EQ(query_ready(page15(10, 0), 0, 0, HdTexelRect{0, 0, 63, 63}, &r), 1);
    EXPECT_EQ(r.pixels[0], 0);
    EXPECT_EQ(r.pixels[2], 200);
    EXPECT_GT(r.generation, first_generation);  // the renderer's cached texture is not reused
    hd_release_replacement(&r);
    HdDiag d;
    hd_diag(&d);
    // The counters start afresh at the reload: one ready draw since then, after at least one ask
    // that queued the decode (a loaded machine may take several asks before the worker is done).
    EXPECT_EQ(d.ready_draws, 1u);
    EXPECT_GE(d.draw_queries, d.ready_draws + 1);
}

// Hooks at their limits: a full-VRAM upload resets tracking and remembers nothing; remembered
// uploads never repeat and keep at most 256 entries.
TEST(VramHooks, LimitsAndRememberedUploads)
{
    SessionGuard guard;
    TempFolder t("korv_hooks_");
    TestVram vram;
    t.write("pack/Hashes.ini", "");
    // Every 4 x 4 upload of zero texels has this CRC-32: a known key.
    const std::vector<uint16_t> zero(16, 0);
    char name[64];
    std::snprintf(name, sizeof name, "pack/x-texture-replacements/%08X-0.png", hd_crc32_texels(zero.data(), 16));
    t.write(name, pack_png(4, 4));
    std::string error;
    ASSERT_TRUE(open_pack(t / "pack", true, false, &error)) << error;
    hd_set_vram(vram.data());
    TexturePackSession* s = hd_session();
    for (int i = 0; i < 257; ++i) hd_on_vram_upload((i % 200) * 4, (i / 200) * 4, 4, 4, nullptr);
    EXPECT_EQ(s->remembered.size(), 256u);
    EXPECT_EQ(s->remembered.front().x, 4);  // the oldest went
    hd_on_vram_upload(8, 0, 4, 4, nullptr);  // a rectangle already there keeps its place
    EXPECT_EQ(s->remembered.size(), 256u);
    EXPECT_EQ(s->remembered.front().x, 4);
    EXPECT_GT(hd_tracked_upload_count(s->asset_root.get()), 200u);
    hd_on_vram_upload(0, 0, 1024, 512, nullptr);
    EXPECT_EQ(hd_tracked_upload_count(s->asset_root.get()), 0u);
    EXPECT_EQ(s->remembered.size(), 256u);
    hd_on_vram_upload(0, 0, 4, 4, nullptr);
    EXPECT_EQ(hd_tracked_upload_count(s->asset_root.get()), 1u);
    hd_on_vram_write(0, 0, 0, 5);  // width 0: ignored
    EXPECT_EQ(hd_tracked_upload_count(s->asset_root.get()), 1u);
    hd_on_vram_write(0, 0, 1025, 1);  // wider than VRAM: everything reset
    EXPECT_EQ(hd_tracked_upload_count(s->asset_root.get()), 0u);
    // A copy onto a tracked upload cuts it; the copied texels are not tracked.
    hd_on_vram_upload(0, 0, 4, 4, nullptr);
    hd_on_vram_copy_begin(100, 100, 0, 0, 2, 4);
    hd_on_vram_copy_end();
    ASSERT_EQ(hd_tracked_upload_count(s->asset_root.get()), 1u);
    EXPECT_EQ(s->asset_root->tracker.uploads[0]->pieces.size(), 1u);
    EXPECT_EQ(s->asset_root->tracker.uploads[0]->pieces[0].x, 2u);
}
}  // namespace
