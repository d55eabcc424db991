// The shadow engine's hooks on a fake context: loads and stores through RAM and the
// scratchpad, coprocessor moves and the screen-vertex FIFO, generations, arming,
// suspension and the CPU checkpoint.
#include <cmath>
#include <cstdlib>

#include "pgxp_fixture.h"

namespace {

// Plays guest instructions to the shadow engine by calling its hooks directly, with the
// instruction word, address and value the interpreter would report. Typically a register gets a
// value and precise halves, a store hook carries them to a memory shadow, and a load or
// coprocessor hook carries them on, after which flags and 16.16 halves are compared. The value
// handed to a load is the test's claim about what memory holds, so a mismatch with the recorded
// word stands for a change the hooks did not see. All shadows live in global engine state, which
// the fixture resets and arms around each test. Later tests cover the precision check, arming,
// suspension and checkpoint rollback.
constexpr uint32_t k_ram = 0x80010000;
constexpr uint32_t k_scratch = 0x1F800100;
constexpr uint16_t k_xy = k_pgxp_x | k_pgxp_y;
constexpr uint16_t k_xyz = k_pgxp_x | k_pgxp_y | k_pgxp_z;

TEST_F(PgxpTest, WordStoredAndLoadedBackKeepsItsPreciseHalvesUntilAByteChangesIt) {
    // The packed word holds y in its high half and x in its low half: 0x0032 is 50 and 0x0064 is
    // 100, so the precise 50.5 and 100.25 lie within the same pixel.
    give(8, 0x00320064, fx(100.25), fx(50.5), k_xyz, 700);
    sw(8, k_ram);
    load(35, 9, k_ram, 0x00320064);
    EXPECT_EQ(reg(9).x16, fx(100.25));
    EXPECT_EQ(reg(9).y16, fx(50.5));
    EXPECT_EQ(reg(9).flags, k_xyz);

    ctx.gpr[10] = 0x65;
    sb(10, k_ram);  // the low byte of the low half
    const PgxpShadow* m = pgxp_shadow_word(k_ram);
    ASSERT_NE(m, nullptr);
    // The byte is patched into the recorded value, 0x64 becoming 0x65, so the shadow stays bound
    // to the word and its untouched high half remains usable.
    EXPECT_EQ(m->value, 0x00320065u);
    EXPECT_EQ(m->flags, k_pgxp_y) << "x and z dropped, y kept";
    EXPECT_EQ(m->y16, fx(50.5));
}

TEST_F(PgxpTest, SameRulesForTheScratchpadAndTheRamMirrors) {
    give(8, 0x00320064, fx(100.75), fx(50.5), k_xy);
    sw(8, k_scratch);
    load(35, 9, k_scratch, 0x00320064);
    EXPECT_EQ(reg(9).x16, fx(100.75));
    // 0x00010000, 0x80010000 and 0xA0010000 differ only in their segment bits, so a store through
    // one view must be found by a load through another.
    sw(8, 0x00010000);  // KUSEG view of the same RAM word as k_ram
    load(35, 11, 0xA0010000, 0x00320064);
    EXPECT_EQ(reg(11).flags, k_xy);
    EXPECT_EQ(reg(11).x16, fx(100.75));
}

TEST_F(PgxpTest, LoadOfAChangedWordOnlyKeepsTheHalfThatStillMatches) {
    give(8, 0x00320064, fx(100.25), fx(50.5), k_xy);
    sw(8, k_ram);
    // The shadow was recorded for 0x00320064. The low halves agree at 0x0064, so x survives;
    // 0x0033 against 0x0032 costs y its flag.
    load(35, 9, k_ram, 0x00330064);  // the high half changed behind the hooks
    EXPECT_EQ(reg(9).flags, k_pgxp_x);
    EXPECT_EQ(reg(9).x16, fx(100.25));
}

TEST_F(PgxpTest, HalfwordLoadsGiveThePreciseHalfAsX) {
    // 0xFFCE is -50 as a signed halfword, and the precise -49.5 lies half a pixel above it. The
    // y_frac flag is set to see which half it follows.
    give(8, 0xFFCE0064, fx(100.25), fx(-49.5), k_pgxp_x | k_pgxp_y | k_pgxp_y_frac);
    sw(8, k_ram);
    load(33, 9, k_ram, 0x00000064);  // LH of the low half
    EXPECT_EQ(reg(9).flags, k_xy);
    EXPECT_EQ(reg(9).x16, fx(100.25));
    // The high half of the loaded value 0x00000064 is 0, so y is an exact 0 and the stored word's
    // y and its y_frac flag are left behind.
    EXPECT_EQ(reg(9).y16, 0);
    load(33, 10, k_ram + 2, 0xFFFFFFCE);  // LH of the high half: sign extension in y
    EXPECT_EQ(reg(10).flags, k_pgxp_x | k_pgxp_y | k_pgxp_x_frac);
    EXPECT_EQ(reg(10).x16, fx(-49.5));
    // The stored y arrives as x and its frac flag moves along with it. The new y is the sign
    // extension: 0xFFFF as a signed half is -1, which is 0xFFFF0000 in 16.16.
    EXPECT_EQ(reg(10).y16, int32_t(0xFFFF0000u));
    load(37, 11, k_ram + 2, 0x00001234);  // a half that does not match: y only
    EXPECT_EQ(reg(11).flags, k_pgxp_y);
}

TEST_F(PgxpTest, ByteLoadsAndUnalignedMergesArePlain) {
    give(8, 0x00320064, fx(100.25), fx(50.5), k_xy);
    sw(8, k_ram);
    load(32, 9, k_ram, 0x64);
    EXPECT_EQ(reg(9).flags, 0);
    // Live and precise are separate properties: a plain shadow belongs to the current generation
    // and tracks the value, but has no flags and so offers no precise half.
    EXPECT_TRUE(pgxp_live(reg(9)));
    load(34, 10, k_ram + 1, 0x00320064);  // LWL not at offset 3
    EXPECT_EQ(reg(10).flags, 0);
    load(38, 12, k_ram, 0x00320064);  // LWR at offset 0 is a whole word
    EXPECT_EQ(reg(12).flags, k_xy);
}

TEST_F(PgxpTest, HalfwordStoreTakesThePreciseLowHalfOfTheRegister) {
    give(8, 0x00000064, fx(100.25), 0, k_xy);
    // A halfword store takes the register's x whichever half it writes, so at offset 2 the
    // register's x becomes the word's y. With no live shadow to merge into, the other half of the
    // recorded value starts as 0.
    sh(8, k_ram + 2);  // into the high half of a word without a live shadow
    const PgxpShadow* m = pgxp_shadow_word(k_ram);
    EXPECT_EQ(m->value, 0x00640000u);
    EXPECT_EQ(m->flags, k_pgxp_y);
    EXPECT_EQ(m->y16, fx(100.25));
    // The register's y flag must not be mistaken for precision of its low half. The store updates
    // the recorded low half to 0x0032 without an x flag and leaves the y from the earlier store
    // alone.
    give(9, 0x00000032, fx(50.5), 0, k_pgxp_y);  // x not valid: nothing precise to store
    sh(9, k_ram);
    EXPECT_EQ(m->value, 0x00640032u);
    EXPECT_EQ(m->flags, k_pgxp_y);
}

TEST_F(PgxpTest, CpuModeStoresThePreciseDoubleOfASmallValue) {
    pgxp_set_cpu_mode(true);
    ctx.gpr[8] = 7;
    // The double is bound to the integer 7 held in the register. 7.75 lies within one of it and is
    // taken as is, 8.25 is 1.25 above and needs the frac flag, and 9.5 is 2.5 above and is
    // dropped.
    pgxp_double_set(g_pgxp.reg_d[8], 7.75, 7);
    sw(8, k_ram);
    const PgxpShadow* m = pgxp_shadow_word(k_ram);
    EXPECT_EQ(m->x16, fx(7.75));
    EXPECT_EQ(m->flags, k_xy);
    pgxp_double_set(g_pgxp.reg_d[8], 8.25, 7);  // beyond the integer: fractional
    sw(8, k_ram);
    EXPECT_EQ(m->flags, k_xy | k_pgxp_x_frac);
    pgxp_double_set(g_pgxp.reg_d[8], 9.5, 7);  // too far: the plain shadow stays
    sw(8, k_ram);
    EXPECT_EQ(m->flags, 0);
    pgxp_double_set(g_pgxp.reg_d[8], 3.5, 3);
    ctx.gpr[8] = 3;
    sh(8, k_ram + 2);
    EXPECT_EQ(m->y16, fx(3.5));
    // The store before this one left the word plain, and a halfword store adds precision to its
    // own half alone, hence y without x.
    EXPECT_EQ(m->flags, k_pgxp_y);
}

TEST_F(PgxpTest, UnalignedPartialStoresKillTheWord) {
    give(8, 0x00320064, fx(100.25), fx(50.5), k_xy);
    sw(8, k_ram);
    // SWL at offset 1 replaces part of the word. Unlike the byte store, which keeps the untouched
    // half, this drops the whole shadow.
    pgxp_on_store(&ctx, enc_i(42, 0, 8, 0), k_ram + 1, 0x00320064);  // SWL at offset 1
    EXPECT_FALSE(pgxp_live(*pgxp_shadow_word(k_ram)));
}

TEST_F(PgxpTest, WritesBehindTheStoreHookKillTheWord) {
    give(8, 0x00320064, fx(100.25), fx(50.5), k_xy);
    sw(8, k_ram);
    // The mask turns 0x80010000 into 0x00010000. The load that follows passes the very value
    // stored before, which shows that an equal value does not revive an invalidated shadow.
    pgxp_invalidate_word(k_ram & 0x1FFFFF);  // the bus hands over the RAM offset
    load(35, 9, k_ram, 0x00320064);
    EXPECT_EQ(reg(9).flags, 0);
}

TEST_F(PgxpTest, StaleGenerationsAreNotBelieved) {
    give(8, 0x00320064, fx(100.25), fx(50.5), k_xy);
    sw(8, k_ram);
    // A reset ends the current generation, so shadows stamped earlier stop counting as live in
    // memory and registers alike, even though the loaded value still matches.
    pgxp_reset_shadows();
    load(35, 9, k_ram, 0x00320064);
    EXPECT_EQ(reg(9).flags, 0);
    EXPECT_FALSE(pgxp_live(reg(8)));
}

TEST_F(PgxpTest, GenerationWrapClearsEverything) {
    // The generation has to be set before the shadows are made so that they carry the highest
    // stamp. The reset would then wrap to 0, the stamp of cleared entries, so it restarts at 1 and
    // zeroes the stamps; otherwise an old stamp could match again later.
    pgxp_set_generation(0xFFFFFFFFu);
    give(8, 0x00320064, fx(100.25), fx(50.5), k_xy);
    sw(8, k_scratch);
    sw(8, k_ram);
    pgxp_reset_shadows();
    EXPECT_EQ(pgxp_generation(), 1u);
    EXPECT_EQ(pgxp_shadow_word(k_ram)->generation, 0u);
    EXPECT_EQ(pgxp_shadow_word(k_scratch)->generation, 0u);
    EXPECT_EQ(reg(8).generation, 0u);
}

TEST_F(PgxpTest, HooksDoNothingWhileSuspendedOrUnarmed) {
    give(8, 0x00320064, fx(100.25), fx(50.5), k_xy);
    pgxp_suspend();
    EXPECT_FALSE(pgxp_cpu_hooks_live);
    sw(8, k_ram);
    pgxp_resume();
    EXPECT_TRUE(pgxp_cpu_hooks_live);
    EXPECT_FALSE(pgxp_live(*pgxp_shadow_word(k_ram)));
    pgxp_arm_shadow_engine(false);
    // The return value is a running count of recorded stores, and null outputs are accepted, so
    // comparing counts shows whether the hook recorded anything.
    const uint64_t stores = pgxp_store_ring(nullptr, nullptr);
    sw(8, k_scratch);
    EXPECT_EQ(pgxp_store_ring(nullptr, nullptr), stores) << "an unarmed engine records no store";
    EXPECT_FALSE(pgxp_live(*pgxp_shadow_word(k_scratch)));
}

TEST_F(PgxpTest, Cop2MovesAndTheScreenVertexFifo) {
    pgxp_push_screen_vertex(fx(10.5), fx(20.25), 300, 0x0014000A);
    pgxp_push_screen_vertex(fx(11.5), fx(21.25), 0, 0x0015000B);
    // Index 2 is the newest vertex, index 1 the one before it, and index 3 reads the newest as
    // well. The second push has depth 0, which is why it lacks the z flag.
    PgxpShadow s;
    pgxp_sxy_shadow_get(1, &s);
    EXPECT_EQ(s.flags, k_xyz);
    pgxp_sxy_shadow_get(2, &s);
    EXPECT_EQ(s.flags, k_xy) << "no depth, no z flag";
    pgxp_sxy_shadow_get(3, &s);
    EXPECT_EQ(s.value, 0x0015000Bu);

    // MFC2 of SXY2, SW, LW, MTC2 into SXYP: the precise vertex comes back into the FIFO.
    ctx.gpr[8] = 0x0015000B;
    pgxp_on_cop2(&ctx, enc_cop2(0, 8, 14), 0x0015000B, 0);
    EXPECT_EQ(reg(8).x16, fx(11.5));
    sw(8, k_ram);
    load(35, 9, k_ram, 0x0015000B);
    // The FIFO push is reported before the move itself, so the move hook can attach the precise
    // halves to the entry just pushed. Index 1 then holds the former newest vertex at 11.5;
    // without the push it would still hold 10.5.
    pgxp_on_sxy_write(15, 0x0015000B);
    pgxp_on_cop2(&ctx, enc_cop2(4, 9, 15), 0x0015000B, 0);
    pgxp_sxy_shadow_get(2, &s);
    EXPECT_EQ(s.x16, fx(11.5));
    pgxp_sxy_shadow_get(1, &s);
    EXPECT_EQ(s.x16, fx(11.5)) << "the write to SXYP pushed the FIFO";

    // LWC2 and SWC2 through the scratchpad.
    pgxp_on_cop2(&ctx, enc_i(50, 0, 14, 0), 0x0015000B, k_ram);
    pgxp_on_cop2(&ctx, enc_i(58, 0, 14, 0), 0x0015000B, k_scratch);
    EXPECT_EQ(pgxp_shadow_word(k_scratch)->x16, fx(11.5));
    const PgxpStoreRingEntry* ring = nullptr;
    uint32_t cap = 0;
    const uint64_t n = pgxp_store_ring(&ring, &cap);
    ASSERT_GE(n, 2u);
    EXPECT_EQ(cap, 0x40000u);
    // The count keeps running past the capacity, and the capacity 0x40000 is a power of two, so
    // masking count - 1 gives the slot of the latest store, here the SWC2.
    EXPECT_EQ(ring[(n - 1) & (cap - 1)].opcode, 58);
    EXPECT_EQ(ring[(n - 1) & (cap - 1)].x16, fx(11.5));
}

TEST_F(PgxpTest, Swc2OfAnSxyRegisterCopiesItsShadow) {
    pgxp_push_screen_vertex(fx(10.5), fx(20.25), 300, 0x0014000A);
    pgxp_on_swc2_sxy(k_ram, 14);
    const PgxpShadow* m = pgxp_shadow_word(k_ram);
    EXPECT_EQ(m->z, 300);
    EXPECT_EQ(m->flags, k_xyz);
    PgxpCounters c;
    pgxp_counters_copy(&c);
    EXPECT_GT(c.c[k_pgxpc_swc2_copies], 0u);
}

TEST_F(PgxpTest, ControlMovesNeedCpuMode) {
    give(8, 0x00000064, fx(100.25), 0, k_xy);
    // Kind 6 is CTC2 and kind 2 is CFC2. The same move is reported twice, first with CPU mode off,
    // where the control register's shadow gets no flags, then with it on, where the precise value
    // goes in and can be read back out.
    pgxp_on_cop2(&ctx, enc_cop2(6, 8, 5), 0x64, 0);
    EXPECT_EQ(g_pgxp.ctrl[5].flags, 0);
    pgxp_set_cpu_mode(true);
    pgxp_on_cop2(&ctx, enc_cop2(6, 8, 5), 0x64, 0);
    EXPECT_EQ(g_pgxp.ctrl[5].x16, fx(100.25));
    pgxp_on_cop2(&ctx, enc_cop2(2, 9, 5), 0x64, 0);
    EXPECT_EQ(reg(9).x16, fx(100.25));
}

TEST_F(PgxpTest, SxyShadowOntoAMovedWordShiftsByTheIntegerDifference) {
    pgxp_push_screen_vertex(fx(10.5), fx(20.25), 300, 0x0014000A);
    // 0x080A agrees with 0x000A in its low 11 bits; 0x0015 does not agree with 0x0014.
    EXPECT_FALSE(pgxp_copy_sxy_to_moved_word(14, 0x0014000A, k_ram, 0x0015080A));
    ASSERT_TRUE(pgxp_copy_sxy_to_moved_word(14, 0x0014000A, k_ram, 0x0814080A));
    const PgxpShadow* m = pgxp_shadow_word(k_ram);
    EXPECT_EQ(m->value, 0x0814080Au);
    EXPECT_EQ(m->x16, fx(10.5 + 0x800));
    EXPECT_EQ(m->y16, fx(20.25 + 0x800));
    EXPECT_FALSE(pgxp_copy_sxy_to_moved_word(14, 0x0014000B, k_ram, 0x0014000B)) << "bound to another word";
}

TEST_F(PgxpTest, WordSnapshotOnlyInsideACheckpoint) {
    give(8, 0x00320064, fx(100.25), fx(50.5), k_xy);
    sw(8, k_ram);
    PgxpShadow snap;
    // Outside a checkpoint the snapshot is refused through the return value, so callers have to
    // check it before using the output.
    EXPECT_FALSE(pgxp_word_snapshot(k_ram, &snap));
    pgxp_cpu_checkpoint_begin();
    ASSERT_TRUE(pgxp_word_snapshot(k_ram, &snap));
    give(9, 1, 0, 0, 0);
    sw(9, k_ram);
    ASSERT_TRUE(pgxp_word_restore(k_ram, &snap));
    EXPECT_EQ(pgxp_shadow_word(k_ram)->x16, fx(100.25));
    // Closes the checkpoint, so that none stays open when the test ends.
    pgxp_cpu_checkpoint_rollback();
}

// ---- The precision test ----

struct PrecisionCase {
    double x;   // precise x in pixels (y is always exact)
    int32_t ix; // integer x
    // The x_frac flag widens the accepted window: 101.5 against 100 passes with it, while 101.25
    // without it is rejected.
    uint16_t flags;
    // A negative or NaN tolerance switches off this check but not the window check: 102.0 with
    // x_frac and -1 still fails. With x_frac the tolerance applies to the distance beyond [0, 1],
    // so 101.5 counts as 0.5.
    float tolerance;
    // Allows larger deviations on both sides: 103.5 against 100 and -97.5 against -100 pass, while
    // 105.0 and 95.5 do not.
    bool preserve;
    // In this table 0 is a pass, 1 a value outside the window and 2 a value inside the window but
    // beyond the tolerance. 101.25 breaks both rules and yields 1, so the window is decided first.
    int expected;
};

class PgxpPrecision : public PgxpTest, public ::testing::WithParamInterface<PrecisionCase> {};

TEST_P(PgxpPrecision, Table) {
    const PrecisionCase& c = GetParam();
    pgxp_set_tolerance(c.tolerance);
    pgxp_set_preserve_projection(c.preserve);
    // The mask keeps a negative x from spilling into y: -100 becomes 0xFF9C and the word
    // 0x0005FF9C.
    const uint32_t packed = (5u << 16) | (uint32_t(c.ix) & 0xFFFF);
    EXPECT_EQ(pgxp_precision_test(fx(c.x), fx(5), c.ix, 5, packed, c.flags), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PgxpPrecision,
    ::testing::Values(PrecisionCase{100.25, 100, 0, 0.5f, false, 0}, PrecisionCase{100.75, 100, 0, 0.5f, false, 2},
                      PrecisionCase{101.25, 100, 0, 0.5f, false, 1},
                      PrecisionCase{100.75, 100, 0, -1.0f, false, 0},  // no tolerance test
                      PrecisionCase{100.75, 100, 0, NAN, false, 0},
                      PrecisionCase{101.5, 100, k_pgxp_x_frac, 0.6f, false, 0},  // 0.5 beyond [0, 1]
                      PrecisionCase{101.5, 100, k_pgxp_x_frac, 0.4f, false, 2},
                      PrecisionCase{102.0, 100, k_pgxp_x_frac, -1.0f, false, 1},
                      PrecisionCase{99.5, 100, k_pgxp_x_frac, -1.0f, false, 0},
                      PrecisionCase{103.5, 100, 0, -1.0f, true, 0},  // the preserve window
                      PrecisionCase{105.0, 100, 0, -1.0f, true, 1}, PrecisionCase{95.5, 100, 0, -1.0f, true, 1},
                      PrecisionCase{-97.5, -100, 0, -1.0f, true, 0}));

// ---- Settings, arming and suspension ----

void* fail_large(size_t count, size_t size) {
    // Refuses requests above 64 MiB, which makes the shadow arena fail, and zero-fills smaller
    // ones.
    return count * size > (64u << 20) ? nullptr : std::calloc(count, size);
}

TEST_F(PgxpTest, ArmingWithoutMemoryLeavesTheEngineUnarmedButKeepsTheRing) {
    pgxp_arm_shadow_engine(false);
    // The allocator is swapped while the engine is unarmed, which gives up the arena kept from the
    // fixture's arming. The next arming therefore has to allocate and meets the failure.
    pgxp_set_alloc_for_tests(fail_large);
    EXPECT_FALSE(pgxp_arm_shadow_engine(true));
    EXPECT_FALSE(pgxp_shadow_engine_armed());
    uint32_t cap = 0;
    pgxp_store_ring(nullptr, &cap);
    EXPECT_EQ(cap, 0x40000u);
}

TEST_F(PgxpTest, NestedSuspensionsApplyADeferredResetAtTheLastResume) {
    give(8, 0x00320064, fx(100.25), fx(50.5), k_xy);
    const uint32_t gen = pgxp_generation();
    pgxp_suspend();
    pgxp_suspend();
    // With two suspensions open the reset is only noted. The first resume leaves one suspension
    // and the old generation; the second applies the reset, once.
    pgxp_reset_shadows();
    pgxp_resume();
    EXPECT_FALSE(pgxp_recording());
    EXPECT_EQ(pgxp_generation(), gen);
    pgxp_resume();
    EXPECT_TRUE(pgxp_recording());
    EXPECT_EQ(pgxp_generation(), gen + 1);
    EXPECT_FALSE(pgxp_live(reg(8)));
}

TEST_F(PgxpTest, NativeSuspensionIsNotNested) {
    EXPECT_TRUE(pgxp_suspend_for_native());
    // The false return tells the caller that it did not take the suspension. The depth stays 1, so
    // a single resume is enough.
    EXPECT_FALSE(pgxp_suspend_for_native());
    EXPECT_EQ(pgxp_suspension_depth(), 1u);
    EXPECT_TRUE(pgxp_native_suspended());
    pgxp_resume_after_native();
    EXPECT_EQ(pgxp_suspension_depth(), 0u);
    EXPECT_TRUE(pgxp_recording());
}

TEST_F(PgxpTest, SwitchingProjectionRecordsStartsAGeneration) {
    const uint32_t gen = pgxp_generation();
    pgxp_set_projection_records(true);
    EXPECT_EQ(pgxp_generation(), gen + 1);
    // Setting the value already in force is no switch, so existing shadows keep their generation.
    pgxp_set_projection_records(true);
    EXPECT_EQ(pgxp_generation(), gen + 1);
}

TEST_F(PgxpTest, ProjectionRecordsFollowTheVertexIntoMemory) {
    pgxp_set_projection_records(true);
    pgxp_push_screen_vertex(fx(10.5), fx(20.25), 300, 0x0014000A);
    const float rec[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    // The record attaches to the vertex pushed last, so the push has to come first. The store then
    // takes it along to the memory word, and a lookup must name the word the vertex was bound to.
    pgxp_attach_projection(rec);
    pgxp_on_swc2_sxy(k_ram, 15);
    float out[4];
    ASSERT_TRUE(pgxp_lookup_word_projection(k_ram, 0x0014000A, out));
    EXPECT_EQ(out[2], 3.0f);
    EXPECT_FALSE(pgxp_lookup_word_projection(k_ram, 0x0014000B, out));
}

// ---- CPU checkpoint ----

// A shadow stored before a checkpoint, other stores inside it, then what `inside` does: the
// rollback gives back the shadows and the generation the checkpoint saw.
class PgxpRollbackTest : public PgxpTest {
protected:
    // Takes a plain function pointer, so the lambdas passed in cannot capture anything and reach
    // the engine through its global functions.
    void expect_rollback_restores(void (*inside)()) {
        give(8, 0x00320064, fx(100.25), fx(50.5), k_xy);
        sw(8, k_ram);
        const uint32_t gen = pgxp_generation();
        pgxp_cpu_checkpoint_begin();
        // Overwrites the first word inside the checkpoint, so the rollback has a changed value to
        // undo and not just a generation.
        give(9, 0x00000001, 0, 0, 0);
        sw(9, k_ram);
        sw(9, k_scratch);
        inside();
        EXPECT_FALSE(pgxp_live(*pgxp_shadow_word(k_ram))) << "a new generation inside the checkpoint";
        pgxp_cpu_checkpoint_rollback();
        EXPECT_EQ(pgxp_generation(), gen);
        const PgxpShadow* m = pgxp_shadow_word(k_ram);
        EXPECT_EQ(m->value, 0x00320064u);
        EXPECT_EQ(m->x16, fx(100.25));
        EXPECT_TRUE(pgxp_live(*m));
        // Register 8 is not written inside the checkpoint; it becomes live again because the
        // generation matches its stamp once more.
        EXPECT_TRUE(pgxp_live(reg(8)));
    }
};

TEST_F(PgxpRollbackTest, RestoresShadowsAndGenerationAcrossAShadowReset) {
    expect_rollback_restores([] { pgxp_reset_shadows(); });
}

// Disarming keeps the arena, so a rollback across a disarm and a new arming restores as well.
TEST_F(PgxpRollbackTest, RestoresShadowsAndGenerationAcrossADisarm) {
    expect_rollback_restores([] {
        pgxp_arm_shadow_engine(false);
        pgxp_arm_shadow_engine(true);
    });
}

// An arena allocated anew inside a checkpoint (a new allocator takes the unarmed engine's
// memory) cannot take the journal back: the rollback starts a new generation instead.
TEST_F(PgxpTest, CheckpointAcrossANewArenaStartsANewGeneration) {
    const uint32_t gen = pgxp_generation();
    pgxp_cpu_checkpoint_begin();
    give(9, 0x00000001, 0, 0, 0);
    sw(9, k_ram);
    pgxp_arm_shadow_engine(false);
    pgxp_set_alloc_for_tests(nullptr);
    pgxp_arm_shadow_engine(true);
    pgxp_cpu_checkpoint_rollback();
    EXPECT_GT(pgxp_generation(), gen) << "the old arena's records cannot be restored";
}

}  // namespace
