// Upload tracking of texture dumping: regions cut by writes, uploads merged, copies converted,
// the snapshot budget, resets and the carry-over to a reloaded pack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack_fixture.h"

namespace {

struct Tracked {
    TempFolder t{"korv_track_"};
    PackRootPtr pack;
    TestVram vram;
    char error[256] = "";

    explicit Tracked(const std::string& config = "")
    {
        if (!config.empty()) t.write("pack/config.yaml", config);
        pack = scan_ok(t / "pack");
    }
    int upload(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t base = 1)
    {
        vram.fill(x & 1023, y & 511, std::min(w, 1024 - (x & 1023)), std::min(h, 512 - (y & 511)),
                  [&](uint32_t u, uint32_t v) { return base + u + v * 3; });
        return hd_dump_on_upload(pack.get(), x, y, w, h, vram.data(), k_hd_vram_words);
    }
    int draw_c16(uint32_t page_x, uint32_t u0, uint32_t v0, uint32_t u1, uint32_t v1)
    {
        DrawTextureArea d = test_draw(vram, 2, page_x, 0, u0, v0, u1, v1);
        return hd_dump_on_textured_draw(pack.get(), &d, 0, error, sizeof error);
    }
    std::vector<std::vector<uint32_t>> regions() const
    {
        std::vector<std::vector<uint32_t>> out;
        for (const UploadRegion& r : pack->regions) out.push_back({r.x, r.y, r.w, r.h, r.splits});
        return out;
    }
};

TEST(DumpTracking, WritesDropRegionsWholeByDefault)
{
    Tracked k("DumpC16Textures: 1\n");
    ASSERT_EQ(k.upload(512, 0, 64, 64), 1);
    ASSERT_EQ(k.draw_c16(512, 0, 0, 63, 63), 1);
    const uint64_t generation = k.pack->generation;
    // One pixel written into the texture: the region goes, and its Source is dumped and dropped.
    hd_dump_forget_rect(k.pack.get(), 530, 10, 1, 1);
    EXPECT_TRUE(k.pack->regions.empty());
    EXPECT_TRUE(k.pack->pending_sources.empty());
    EXPECT_EQ(k.pack->pending_source_bytes, 0u);
    EXPECT_EQ(k.pack->dumps_queued, 1u);
    EXPECT_EQ(k.pack->generation, generation + 1);
    // A write of width 0 changes nothing, not even the generation.
    hd_dump_forget_rect(k.pack.get(), 0, 0, 0, 5);
    EXPECT_EQ(k.pack->generation, generation + 1);
    // A write that misses every texture leaves the regions.
    ASSERT_EQ(k.upload(512, 0, 64, 64), 1);
    hd_dump_forget_rect(k.pack.get(), 0, 0, 320, 240);
    EXPECT_EQ(k.regions().size(), 1u);
    // A write larger than VRAM resets all tracking.
    hd_dump_forget_rect(k.pack.get(), 0, 0, 1025, 1);
    EXPECT_TRUE(k.pack->regions.empty());
    EXPECT_TRUE(k.pack->pending_sources.empty());
}

TEST(DumpTracking, SplitsLeaveTheRemainingPieces)
{
    Tracked k("MaxVRAMWriteSplits: 1\n");
    ASSERT_EQ(k.upload(100, 100, 40, 30), 1);
    hd_dump_forget_rect(k.pack.get(), 110, 110, 10, 5);
    EXPECT_EQ(k.regions(), (std::vector<std::vector<uint32_t>>{{100, 100, 40, 10, 1},
                                                               {100, 115, 40, 15, 1},
                                                               {100, 110, 10, 5, 1},
                                                               {120, 110, 20, 5, 1}}));
    // A piece at its split limit is dropped whole.
    hd_dump_forget_rect(k.pack.get(), 101, 101, 1, 1);
    EXPECT_EQ(k.regions().size(), 3u);
    EXPECT_EQ(k.pack->pending_sources.size(), 1u);  // the other pieces still refer to it
    // A write at x 1000 of width 100 wraps round to columns 0..75.
    ASSERT_EQ(k.upload(0, 300, 100, 4), 1);
    hd_dump_forget_rect(k.pack.get(), 1000, 300, 100, 4);
    EXPECT_EQ(k.regions().back(), (std::vector<uint32_t>{76, 300, 24, 4, 1}));
}

TEST(DumpTracking, UploadsThatLeaveVramAreForgottenButNotTracked)
{
    Tracked k("MaxVRAMWriteSplits: 1\n");
    ASSERT_EQ(k.upload(0, 0, 40, 8), 1);
    EXPECT_EQ(k.upload(1000, 0, 100, 8), 0);
    // Columns 0..75 of rows 0..7 were overwritten by the wrapped upload.
    EXPECT_TRUE(k.regions().empty());
}

TEST(DumpTracking, StackedUploadsMergeUntilDrawn)
{
    Tracked k("MaxVRAMWriteCoalesceHeight: 16\nDumpC16Textures: 1\n");
    for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(k.upload(512, i * 16, 64, 16, uint16_t(i)), 1);
    ASSERT_EQ(k.regions(), (std::vector<std::vector<uint32_t>>{{512, 0, 64, 256, 0}}));
    ASSERT_EQ(k.pack->pending_sources.size(), 1u);
    const Source& s = *k.pack->pending_sources.front();
    EXPECT_EQ(s.h, 256u);
    EXPECT_EQ(s.hash, hd_hash_vram_rect(k.vram.data(), k_hd_vram_words, 512, 0, 64, 256));
    // Once drawn, a Source takes no more uploads.
    ASSERT_EQ(k.draw_c16(512, 0, 0, 15, 15), 1);
    ASSERT_EQ(k.upload(512, 256, 64, 16), 1);
    EXPECT_EQ(k.regions().size(), 2u);
    // Side by side, the width limit decides.
    Tracked w("MaxVRAMWriteCoalesceWidth: 16\n");
    ASSERT_EQ(w.upload(0, 0, 16, 64), 1);
    ASSERT_EQ(w.upload(16, 0, 16, 64), 1);
    ASSERT_EQ(w.upload(32, 0, 32, 64), 1);  // too wide to merge
    EXPECT_EQ(w.regions(), (std::vector<std::vector<uint32_t>>{{0, 0, 32, 64, 0}, {32, 0, 32, 64, 0}}));
}

TEST(DumpTracking, SnapshotBudget)
{
    Tracked none("MaxHashCacheVRAMUsageMB: 0\n");
    EXPECT_EQ(none.upload(0, 0, 16, 16), 0);
    EXPECT_EQ(none.pack->dump_error, "upload snapshot exceeds bounded authoring budget");
    EXPECT_TRUE(none.pack->regions.empty());

    // Page snapshots come on top of the uploads: with 1 MiB, sixteen 8-bit pages (64 KiB each,
    // one per palette) fit; the seventeenth evicts the oldest, dumping what was drawn of it.
    Tracked k("MaxHashCacheVRAMUsageMB: 1\nDumpTexturePages: 1\n");
    k.vram.fill(768, 0, 128, 256, [](uint32_t x, uint32_t y) { return 0x0101 * ((x + y) % 200); });
    k.vram.fill(0, 256, 256, 17, [](uint32_t x, uint32_t y) { return x + y * 256 + 1; });
    for (uint32_t i = 0; i < 17; ++i) {
        DrawTextureArea d = test_draw(k.vram, 1, 768, 0, 0, 0, 63, 63, 0, 256 + i);
        ASSERT_EQ(hd_dump_on_textured_draw(k.pack.get(), &d, 0, k.error, sizeof k.error), 1) << k.error;
        EXPECT_EQ(k.pack->dumps_queued, i < 16 ? 0u : 1u);
    }
    EXPECT_EQ(k.pack->pending_sources.size(), 16u);
    EXPECT_EQ(k.pack->page_sources.size(), 16u);
    EXPECT_EQ(k.pack->pending_source_bytes, 16u * 128 * 256 * 2);
    EXPECT_EQ(k.pack->page_sources.front().clut_y, 257);
}

TEST(DumpTracking, CopiesIntoAnUploadBecomeANewSnapshot)
{
    Tracked k("ConvertCopiesToWrites: 1\nDumpC16Textures: 1\n");
    ASSERT_EQ(k.upload(512, 0, 64, 64), 1);
    const uint64_t before = k.pack->pending_sources.back()->hash;
    ASSERT_EQ(hd_dump_on_copy_begin(k.pack.get(), 0, 300, 520, 8, 8, 8, k.vram.data(), k_hd_vram_words), 1);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) k.vram.at(520 + x, 8 + y) = uint16_t(0x7C00 + x);
    ASSERT_EQ(hd_dump_on_copy_end(k.pack.get(), k.vram.data(), k_hd_vram_words), 1);
    ASSERT_EQ(k.regions(), (std::vector<std::vector<uint32_t>>{{512, 0, 64, 64, 0}}));
    const Source& s = *k.pack->regions[0].source;
    EXPECT_NE(s.hash, before);
    EXPECT_EQ(s.hash, hd_hash_vram_rect(k.vram.data(), k_hd_vram_words, 512, 0, 64, 64));

    // Without the option a copy only cuts what it overwrites; a copy end without a begin is nothing.
    Tracked plain;
    ASSERT_EQ(plain.upload(512, 0, 64, 64), 1);
    ASSERT_EQ(hd_dump_on_copy_begin(plain.pack.get(), 0, 300, 520, 8, 8, 8, plain.vram.data(), k_hd_vram_words), 1);
    ASSERT_EQ(hd_dump_on_copy_end(plain.pack.get(), plain.vram.data(), k_hd_vram_words), 1);
    EXPECT_TRUE(plain.regions().empty());
    EXPECT_EQ(hd_dump_on_copy_end(plain.pack.get(), plain.vram.data(), k_hd_vram_words), 0);
    // A copy that leaves VRAM is refused and its destination forgotten.
    ASSERT_EQ(plain.upload(0, 0, 16, 16), 1);
    EXPECT_EQ(hd_dump_on_copy_begin(plain.pack.get(), 1020, 0, 0, 0, 8, 8, plain.vram.data(), k_hd_vram_words), 0);
    EXPECT_TRUE(plain.regions().empty());
}

TEST(DumpTracking, ReloadCarriesTrackingOver)
{
    Tracked k("DumpC16Textures: 1\n");
    ASSERT_EQ(k.upload(512, 0, 64, 64), 1);
    ASSERT_EQ(k.draw_c16(512, 0, 0, 31, 31), 1);
    ASSERT_EQ(hd_dump_checkpoint(k.pack.get(), k.error, sizeof k.error), 1);
    ASSERT_EQ(hd_dump_finalize(k.pack.get(), k.error, sizeof k.error), 1);

    // The same root: the history is shared, so nothing is dumped twice.
    PackRootPtr same = scan_ok(k.t / "pack");
    ASSERT_NE(same, nullptr);
    ASSERT_TRUE(hd_dump_preserve_tracking(same.get(), k.pack.get()));
    EXPECT_EQ(same->dump_history, k.pack->dump_history);
    ASSERT_EQ(same->regions.size(), 1u);
    EXPECT_NE(same->regions[0].source, k.pack->regions[0].source);
    EXPECT_EQ(same->regions[0].source->owner, same.get());
    EXPECT_EQ(same->regions[0].source->hash, k.pack->regions[0].source->hash);
    EXPECT_EQ(same->pending_source_bytes, 64u * 64 * 2);
    DrawTextureArea d = test_draw(k.vram, 2, 512, 0, 0, 0, 31, 31);
    EXPECT_EQ(hd_dump_on_textured_draw(same.get(), &d, 0, k.error, sizeof k.error), 1);
    EXPECT_EQ(hd_dump_finalize(same.get(), k.error, sizeof k.error), 1);
    EXPECT_EQ(same->dumps_queued, 0u);
    // Drawn further and not finalised yet when the pack moves.
    d = test_draw(k.vram, 2, 512, 0, 0, 0, 47, 31);
    EXPECT_EQ(hd_dump_on_textured_draw(same.get(), &d, 0, k.error, sizeof k.error), 1);

    // Another root: a fresh history, and Sources drawn before are dumped there too.
    TempFolder other("korv_track_");
    other.write("pack/config.yaml", "DumpC16Textures: 1\n");
    PackRootPtr moved = scan_ok(other / "pack");
    ASSERT_NE(moved, nullptr);
    ASSERT_TRUE(hd_dump_preserve_tracking(moved.get(), same.get()));
    EXPECT_EQ(moved->pending_sources.front()->dirty, 1);
    EXPECT_EQ(hd_dump_finalize(moved.get(), k.error, sizeof k.error), 1) << k.error;
    EXPECT_EQ(folder_names(other / "pack/dumps").size(), 1u);

    // A pack whose budget cannot hold the tracked snapshots takes nothing.
    TempFolder small("korv_track_");
    small.write("pack/config.yaml", "MaxHashCacheVRAMUsageMB: 0\n");
    PackRootPtr tiny = scan_ok(small / "pack");
    ASSERT_NE(tiny, nullptr);
    EXPECT_FALSE(hd_dump_preserve_tracking(tiny.get(), same.get()));
    EXPECT_TRUE(tiny->regions.empty());
    EXPECT_TRUE(hd_dump_preserve_tracking(same.get(), same.get()));
    EXPECT_FALSE(hd_dump_preserve_tracking(nullptr, same.get()));
}

TEST(DumpTracking, WritesRemoveTheCacheEntriesTheyTouch)
{
    Tracked k;
    TestVram& v = k.vram;
    hd_rect_hash_cache_put(k.pack.get(), RectHashEntry{640, 0, 16, 16, 1, v.data()});
    hd_rect_hash_cache_put(k.pack.get(), RectHashEntry{700, 0, 16, 16, 2, v.data()});
    PageCandidateCacheEntry e;
    e.draw = test_draw(v, 0, 640, 0, 0, 0, 15, 15, 0, 480);
    hd_page_cache_put(k.pack.get(), e);
    e.draw = test_draw(v, 0, 768, 0, 0, 0, 15, 15, 0, 490);
    hd_page_cache_put(k.pack.get(), e);
    hd_dump_forget_rect(k.pack.get(), 0, 0, 320, 240);  // the frame buffer: nothing cached there
    EXPECT_EQ(k.pack->rect_hash_cache.size(), 2u);
    EXPECT_EQ(k.pack->page_candidate_cache.size(), 2u);
    hd_dump_forget_rect(k.pack.get(), 645, 5, 1, 1);  // inside the first hashed rectangle and page
    ASSERT_EQ(k.pack->rect_hash_cache.size(), 1u);
    EXPECT_EQ(k.pack->rect_hash_cache[0].hash, 2u);
    ASSERT_EQ(k.pack->page_candidate_cache.size(), 1u);
    hd_dump_forget_rect(k.pack.get(), 10, 490, 1, 1);  // the second entry's palette row
    EXPECT_TRUE(k.pack->page_candidate_cache.empty());
}

TEST(DumpTracking, PaletteRecordLimitFinalisesTheOldest)
{
    // Thresholds that dump nothing keep the test fast: only the record count matters.
    Tracked k("DumpTextureWidthThreshold: 65535\n");
    ASSERT_EQ(k.upload(640, 0, 64, 64), 1);
    k.vram.fill(0, 256, 1024, 129, [](uint32_t x, uint32_t y) { return x + y * 1024 + 1; });  // distinct palettes
    char error[256] = "";
    for (uint32_t i = 0; i < k_hd_max_palette_records; ++i) {
        DrawTextureArea d = test_draw(k.vram, 0, 640, 0, 0, 0, 63, 63, (i % 64) * 16, 256 + i / 64);
        ASSERT_EQ(hd_dump_on_textured_draw(k.pack.get(), &d, 0, error, sizeof error), 1) << i << error;
    }
    EXPECT_EQ(k.pack->pending_palette_records, uint64_t(k_hd_max_palette_records));
    DrawTextureArea d = test_draw(k.vram, 0, 640, 0, 0, 0, 63, 63, 0, 400);
    EXPECT_EQ(hd_dump_on_textured_draw(k.pack.get(), &d, 0, error, sizeof error), 1) << error;
    EXPECT_EQ(k.pack->pending_palette_records, 1u);
    EXPECT_TRUE(k.pack->dump_error.empty());
}

} // namespace
