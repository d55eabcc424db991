// The precise-vertex cache, the GPU-side resolution of vertex words, checkpoints and the
// vertex identity table.
#include "app/app.h"
#include "gte_rig.h"
#include "pgxp_fixture.h"

namespace {

constexpr uint32_t k_ram = 0x80020000;
constexpr uint16_t k_xy = k_pgxp_x | k_pgxp_y;

// x is masked so that a negative value does not spill its sign bits into y: pack(-1, 0) is
// 0x0000FFFF.
uint32_t pack(int32_t x, int32_t y) { return (uint32_t(y) << 16) | (uint32_t(x) & 0xFFFF); }

class PgxpCacheTest : public PgxpTest {
protected:
    void SetUp() override {
        pgxp_defaults();
        pgxp_set_geometry_correction(true);
        // Without an armed engine nothing would be recorded, and the tests that expect a miss
        // would pass for the wrong reason.
        ASSERT_TRUE(pgxp_shadow_engine_armed());
    }
    // A memory word with a shadow, as a guest SW of a shadowed register leaves it.
    void shadow_at(uint32_t addr, uint32_t word, double x, double y, uint16_t z) {
        // A z of 0 stands for no depth here and leaves the depth flag out. Register 8 is used as
        // scratch, so its earlier shadow is lost.
        give(8, word, fx(x), fx(y), z ? uint16_t(k_xy | k_pgxp_z) : k_xy, z);
        sw(8, addr);
    }
};

// The neighbouring pixel was never written, and such a cell counts as stale, not as ambiguous. The
// exact counts also rely on the statistics starting from zero in each test.
TEST_F(PgxpCacheTest, RecordedPositionIsFoundByItsIntegerPosition) {
    pgxp_cache_record(fx(100.25), fx(50.5), pack(100, 50));
    int32_t x16 = 0, y16 = 0;
    ASSERT_TRUE(pgxp_cache_lookup(pack(100, 50), &x16, &y16));
    EXPECT_EQ(x16, fx(100.25));
    EXPECT_EQ(y16, fx(50.5));
    EXPECT_FALSE(pgxp_cache_lookup(pack(101, 50), &x16, &y16));
    uint32_t lookups, hits, stale, ambiguous;
    pgxp_cache_stats(&lookups, &hits, &stale, &ambiguous);
    EXPECT_EQ(lookups, 2u);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(stale, 1u);
}

// 100.25 and 100.75 share the integer position 100, so that position alone cannot tell which
// vertex is meant, and the lookup refuses both. Starting a new generation makes the cell usable
// again.
TEST_F(PgxpCacheTest, TwoDifferentPositionsOnOnePixelMakeTheCellAmbiguousUntilTheNextGeneration) {
    pgxp_cache_record(fx(100.25), fx(50.5), pack(100, 50));
    pgxp_cache_record(fx(100.75), fx(50.5), pack(100, 50));
    int32_t x16, y16;
    EXPECT_FALSE(pgxp_cache_lookup(pack(100, 50), &x16, &y16));
    pgxp_vertex_batch_reset();
    pgxp_cache_record(fx(100.75), fx(50.5), pack(100, 50));
    EXPECT_TRUE(pgxp_cache_lookup(pack(100, 50), &x16, &y16));
}

// The GTE saturates screen coordinates to -1024..1023, so a value on a limit may stand for many
// points outside the range. The last record checks that -1023 is still accepted; the integer part
// is the floor, so -1022.5 belongs to pixel -1023.
TEST_F(PgxpCacheTest, PositionsAtTheClampLimitsAreNeverRecorded) {
    int32_t x16, y16;
    for (auto [x, y] : {std::pair<int, int>{-1024, 0}, {1023, 0}, {0, -1024}, {0, 1023}}) {
        pgxp_cache_record(fx(x + 0.5), fx(y + 0.5), pack(x, y));
        EXPECT_FALSE(pgxp_cache_lookup(pack(x, y), &x16, &y16)) << x << "," << y;
    }
    pgxp_cache_record(fx(-1022.5), 0, pack(-1023, 0));
    EXPECT_TRUE(pgxp_cache_lookup(pack(-1023, 0), &x16, &y16));
}

TEST_F(PgxpCacheTest, NothingIsRecordedOrFoundWithoutFallbackOrInsideABatch) {
    int32_t x16, y16;
    pgxp_set_position_fallback(false);
    pgxp_cache_record(fx(10.5), fx(10.5), pack(10, 10));
    // Switched back on before the lookup, so that the miss shows the record was dropped and not
    // merely that the lookup was refused.
    pgxp_set_position_fallback(true);
    EXPECT_FALSE(pgxp_cache_lookup(pack(10, 10), &x16, &y16));
    pgxp_vertex_batch_begin();
    pgxp_cache_record(fx(10.5), fx(10.5), pack(10, 10));
    EXPECT_FALSE(pgxp_cache_lookup(pack(10, 10), &x16, &y16));
    EXPECT_FALSE(pgxp_recording()) << "a batch suspends the shadows";
    pgxp_vertex_batch_end();
    EXPECT_TRUE(pgxp_recording());
}

// The reset is remembered while the batch is open, and the generation moves by exactly one at the
// end.
TEST_F(PgxpCacheTest, ResetInsideABatchTakesEffectWhenItCloses) {
    pgxp_cache_record(fx(10.5), fx(10.5), pack(10, 10));
    const uint32_t gen = pgxp_cache_generation();
    pgxp_vertex_batch_begin();
    pgxp_vertex_batch_reset();
    EXPECT_EQ(pgxp_cache_generation(), gen);
    pgxp_vertex_batch_end();
    EXPECT_EQ(pgxp_cache_generation(), gen + 1);
}

// A reset only moves the generation on and leaves the cells in place. Restoring the old number is
// therefore enough to make the earlier cells match again.
TEST_F(PgxpCacheTest, RollbackWithoutCacheWritesRestoresTheSavedGeneration) {
    pgxp_cache_record(fx(10.5), fx(10.5), pack(10, 10));
    const uint32_t gen = pgxp_cache_generation();
    pgxp_checkpoint_begin();
    pgxp_vertex_batch_reset();  // the pass starts over
    pgxp_checkpoint_rollback();
    EXPECT_EQ(pgxp_cache_generation(), gen);
    int32_t x16, y16;
    EXPECT_TRUE(pgxp_cache_lookup(pack(10, 10), &x16, &y16)) << "cells written before stay live";
}

// Restoring the generation would not be enough here, because cells were changed within it. The
// first cell must lose its ambiguous mark and get 10.5 back, and the second must be empty again.
TEST_F(PgxpCacheTest, RollbackRestoresCellsWrittenInsideTheCheckpoint) {
    pgxp_cache_record(fx(10.5), fx(10.5), pack(10, 10));
    pgxp_checkpoint_begin();
    pgxp_cache_record(fx(10.75), fx(10.5), pack(10, 10));  // ambiguous now
    pgxp_cache_record(fx(20.5), fx(10.5), pack(20, 10));
    pgxp_checkpoint_rollback();
    int32_t x16, y16;
    ASSERT_TRUE(pgxp_cache_lookup(pack(10, 10), &x16, &y16));
    EXPECT_EQ(x16, fx(10.5));
    EXPECT_FALSE(pgxp_cache_lookup(pack(20, 10), &x16, &y16));
}

// With no journal there is no way to undo single cells. The rollback then gives up the whole cache
// by moving to a new generation, which costs hits but cannot return a position from the abandoned
// pass.
TEST_F(PgxpCacheTest, CheckpointWithoutJournalMemoryStartsANewGeneration) {
    const uint32_t gen = pgxp_cache_generation();
    pgxp_set_alloc_for_tests([](size_t, size_t) -> void* { return nullptr; });
    pgxp_checkpoint_begin();
    pgxp_cache_record(fx(20.5), fx(10.5), pack(20, 10));
    pgxp_checkpoint_rollback();
    EXPECT_EQ(pgxp_cache_generation(), gen + 1);
    int32_t x16, y16;
    EXPECT_FALSE(pgxp_cache_lookup(pack(20, 10), &x16, &y16));
}

// After 0xFFFFFFFF the counter continues at 1, skipping 0. Old cells could match once the numbers
// come round again, so the grid has to be cleared at the wrap. Setting the counter back to the old
// number afterwards proves that the cell is really gone.
TEST_F(PgxpCacheTest, GenerationWrapClearsTheGrid) {
    pgxp_cache_set_generation_for_tests(0xFFFFFFFFu);
    pgxp_cache_record(fx(10.5), fx(10.5), pack(10, 10));
    pgxp_vertex_batch_reset();
    EXPECT_EQ(pgxp_cache_generation(), 1u);
    int32_t x16, y16;
    EXPECT_FALSE(pgxp_cache_lookup(pack(10, 10), &x16, &y16));
    pgxp_cache_set_generation_for_tests(0xFFFFFFFFu);
    EXPECT_FALSE(pgxp_cache_lookup(pack(10, 10), &x16, &y16)) << "the cell was cleared, not only aged";
}

TEST_F(PgxpCacheTest, MemoryShadowLookupReasons) {
    int32_t x16, y16;
    uint16_t z;
    const PgxpMissEntry* ring;
    uint32_t cap;
    EXPECT_FALSE(pgxp_lookup_memory_shadow(k_ram, pack(10, 10), &x16, &y16, &z));
    uint64_t n = pgxp_miss_ring(&ring, &cap);
    // The returned value is a running count of misses, so the newest entry is at n - 1. The mask
    // works as a remainder only because the capacity is a power of two.
    EXPECT_EQ(ring[(n - 1) & (cap - 1)].reason, 1) << "untracked";

    shadow_at(k_ram, pack(10, 10), 10.5, 10.25, 0);
    EXPECT_FALSE(pgxp_lookup_memory_shadow(k_ram, pack(11, 10), &x16, &y16, &z));
    n = pgxp_miss_ring(&ring, &cap);
    EXPECT_EQ(ring[(n - 1) & (cap - 1)].reason, 2) << "mismatch";

    // The word matches and both halves are precise, yet this lookup fails because it also demands
    // a depth.
    EXPECT_FALSE(pgxp_lookup_memory_shadow(k_ram, pack(10, 10), &x16, &y16, &z));
    n = pgxp_miss_ring(&ring, &cap);
    EXPECT_EQ(ring[(n - 1) & (cap - 1)].reason, 4) << "no depth";
    int32_t gx, gy;
    uint16_t gz;
    // The offsets 0.5 and 0.25 are within the default tolerance, which accepts a difference of
    // exactly 0.5.
    EXPECT_EQ(pgxp_gpu_vertex_lookup(k_ram, pack(10, 10), 10, 10, &gx, &gy, &gz), 2)
        << "the full resolution takes it without depth";
    EXPECT_EQ(gx, fx(10.5));

    shadow_at(k_ram, pack(10, 10), 10.5, 10.25, 900);
    ASSERT_TRUE(pgxp_lookup_memory_shadow(k_ram, pack(10, 10), &x16, &y16, &z));
    EXPECT_EQ(z, 900);
    EXPECT_EQ(y16, fx(10.25));

    // This entry lacks a depth as well as a precise y, so reason 3 shows that the halves are
    // checked before the depth.
    give(8, pack(10, 10), fx(10.5), 0, k_pgxp_x);
    sw(8, k_ram);
    EXPECT_FALSE(pgxp_lookup_memory_shadow(k_ram, pack(10, 10), &x16, &y16, &z));
    n = pgxp_miss_ring(&ring, &cap);
    EXPECT_EQ(ring[(n - 1) & (cap - 1)].reason, 3) << "partial";
}

// The result names the source: 2 for the memory shadow, 1 for the cache, 0 for plain integers. A
// result of 0 still fills in a usable position, the integers in 16.16 form. Here 0xFFFFFFFF is an
// address with no shadow, so the cache is tried next; with the fallback off, the same recorded
// vertex is no longer found.
TEST_F(PgxpCacheTest, VertexLookupFallsBackToTheCacheThenToIntegers) {
    int32_t x16, y16;
    uint16_t z;
    pgxp_cache_record(fx(30.5), fx(40.25), pack(30, 40));
    EXPECT_EQ(pgxp_gpu_vertex_lookup(0xFFFFFFFFu, pack(30, 40), 30, 40, &x16, &y16, &z), 1);
    EXPECT_EQ(x16, fx(30.5));
    EXPECT_EQ(pgxp_gpu_vertex_lookup(k_ram, pack(31, 40), 31, 40, &x16, &y16, &z), 0);
    EXPECT_EQ(x16, 31 << 16);
    EXPECT_EQ(y16, 40 << 16);
    pgxp_set_position_fallback(false);
    EXPECT_EQ(pgxp_gpu_vertex_lookup(0xFFFFFFFFu, pack(30, 40), 30, 40, &x16, &y16, &z), 0);
}

TEST_F(PgxpCacheTest, VertexLookupRejectsBeyondToleranceAndCorrectsTheGpuWrap) {
    int32_t x16, y16;
    uint16_t z;
    shadow_at(k_ram, pack(10, 10), 10.75, 10.25, 500);
    EXPECT_EQ(pgxp_gpu_vertex_lookup(k_ram, pack(10, 10), 10, 10, &x16, &y16, &z), 0) << "0.75 > 0.5";
    // A negative tolerance switches the distance check off, so the same vertex is now accepted.
    pgxp_set_tolerance(-1.0f);
    EXPECT_EQ(pgxp_gpu_vertex_lookup(k_ram, pack(10, 10), 10, 10, &x16, &y16, &z), 2);
    EXPECT_EQ(z, 500);
    // A word whose x half is 0x0500 (1280) reaches the GPU as -768 after its 11-bit wrap.
    shadow_at(k_ram, pack(0x500, 10), 1280.5, 10.25, 500);
    // 1280 - 2048 = -768, so the precise value has to move by the same 2048: 1280.5 becomes
    // -767.5. Without that step it would lie a whole wrap away from the vertex being drawn.
    EXPECT_EQ(pgxp_gpu_vertex_lookup(k_ram, pack(0x500, 10), -768, 10, &x16, &y16, &z), 2);
    EXPECT_EQ(x16, fx(-767.5));
    PgxpCounters c;
    pgxp_counters_copy(&c);
    EXPECT_GE(c.c[k_pgxpc_rejected_tolerance], 1u);
    EXPECT_GE(c.c[k_pgxpc_from_shadow], 2u);
}

// Switching off discards the recorded cells, and switching on again starts with an empty grid, so
// nothing from before can return.
TEST_F(PgxpCacheTest, SwitchingCorrectionOffGivesTheGridBack) {
    pgxp_cache_record(fx(10.5), fx(10.5), pack(10, 10));
    pgxp_set_geometry_correction(false);
    int32_t x16, y16;
    EXPECT_FALSE(pgxp_cache_lookup(pack(10, 10), &x16, &y16));
    pgxp_set_geometry_correction(true);
    EXPECT_FALSE(pgxp_cache_lookup(pack(10, 10), &x16, &y16));
}

// ---- The GTE's own vertices through the guest's registers and memory to the GPU ----

TEST_F(PgxpCacheTest, RtpsVertexTravelsThroughRegistersAndMemoryToTheGpuLookup) {
    GteRig g;
    gte_reset_projection_settings();
    pgxp_set_tolerance(-1.0f);  // start-up's value without a configured tolerance
    // The three writes put 1.0 on the diagonal of the rotation matrix, so the vertex reaches the
    // projection unrotated.
    g.ctc2(0, 0x1000);
    g.ctc2(2, 0x1000);
    g.ctc2(4, 0x1000);
    g.ctc2(26, 200);  // H
    g.mtc2(0, pack(100, 200));
    g.mtc2(1, 300);  // x = 200 * 100 / 300 = 66.67, y = 133.3
    g.run(gte_cmd(0x01, true));
    const uint32_t sxy = g.mfc2(14);
    EXPECT_EQ(sxy, pack(66, 133));
    // MFC2 r8, SXY2; SW r8 -> RAM.
    ctx.gpr[8] = sxy;
    // Reports the move from the GTE to r8, which lets the register take over the precise vertex.
    // It has to come before the store, since the store passes on whatever shadow r8 has at that
    // moment.
    pgxp_on_cop2(&ctx, enc_cop2(0, 8, 14), sxy, 0);
    sw(8, k_ram);
    int32_t x16, y16;
    uint16_t z;
    ASSERT_EQ(pgxp_gpu_vertex_lookup(k_ram, sxy, 66, 133, &x16, &y16, &z), 2);
    // The tolerance allows for the GTE's fixed-point division, which does not give exactly 200/3.
    EXPECT_NEAR(x16 / 65536.0, 200.0 / 3, 0.01);
    EXPECT_NEAR(y16 / 65536.0, 400.0 / 3, 0.01);
    EXPECT_EQ(z, 300);
    // The cache has it as well, by integer position.
    ASSERT_TRUE(pgxp_cache_lookup(sxy, &x16, &y16));
    EXPECT_NEAR(x16 / 65536.0, 200.0 / 3, 0.01);
}

// ---- Vertex identity ----

TEST_F(PgxpCacheTest, VertexIdentityKeepsNearPointsAndMarksThreeDistantOnes) {
    ASSERT_TRUE(gte_vertex_identity_enable(true));
    CpuContext c{};
    c.gte_ctrl[0] = 0x1000;
    c.gte_ctrl[2] = 0x1000;
    c.gte_ctrl[4] = 0x1000;
    c.gte_ctrl[26] = 200;
    const uint32_t at = pack(5, 5);
    gte_record_vertex_identity(&c, at, 0x1234, 10, 20, 30);
    // Two places suffice because a lookup returns at most a primary and a secondary point.
    GteVertexIdentity out[2];
    ASSERT_EQ(gte_vertex_identity_lookup(at, out), 1u);
    EXPECT_EQ(out[0].site, 0x1234u);
    EXPECT_EQ(out[0].cz, 30);
    gte_record_vertex_identity(&c, at, 0x1234, 11, 21, 31);  // near: still one primary
    EXPECT_EQ(gte_vertex_identity_lookup(at, out), 1u);
    gte_record_vertex_identity(&c, at, 0x1234, 100, 20, 30);  // far: a secondary
    EXPECT_EQ(gte_vertex_identity_lookup(at, out), 2u);
    gte_record_vertex_identity(&c, at, 0x1234, 10, 200, 30);  // a third distant point
    EXPECT_EQ(gte_vertex_identity_lookup(at, out), 0u);
    // The entries belong to one host frame, so advancing the counter clears the overfilled state
    // without an explicit reset.
    host_frame_count += 1;
    gte_record_vertex_identity(&c, at, 0x1234, 10, 20, 30);  // a later frame starts over
    EXPECT_EQ(gte_vertex_identity_lookup(at, out), 1u);
    gte_record_vertex_identity(&c, pack(1023, 5), 1, 1, 1, 1);
    // 1023 and -1025 have the same low eleven bits, 0x3FF. An index made by masking alone would
    // confuse the two positions.
    EXPECT_EQ(gte_vertex_identity_lookup(pack(-1025, 5), out), 0u);
    // The table is switched on globally, so it is turned off again for the tests that follow.
    gte_vertex_identity_enable(false);
    EXPECT_FALSE(gte_vertex_identity_enabled());
}

}  // namespace
