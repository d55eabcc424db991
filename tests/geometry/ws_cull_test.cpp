// Structured cull sites: masked rejects, keeps, scales, angles, the widened aspect cone with
// its hysteresis and queue guards, and the diagnostics counters.
#include "ws_fixture.h"

namespace {

// Registers guest instruction sites with the widescreen engine and checks the result of each kind
// at 16:9, in several tests also with the margin forced to 0. A site matches on both address and
// instruction word, so the tests pass the registered word and then vary one of the two. On the
// fixture's 320-wide display the half-width grows from 160 to 213, a margin of 53, and the
// expected numbers follow from that ratio. The cone tests load one site and one object into fake
// memory and read the site's counters to tell which branch decided.
uint32_t slt(uint32_t rs, uint32_t rt, uint32_t rd) { return ws_enc_r(0x2A, rs, rt, rd); }
uint32_t sltu(uint32_t rs, uint32_t rt, uint32_t rd) { return ws_enc_r(0x2B, rs, rt, rd); }

TEST_F(WsTest, KeepSiteNeedsAddressAndWord) {
    const uint32_t a[] = {0x80020000};
    const uint32_t w[] = {ws_enc_i(0x0A, 4, 2, 320)};
    const uint32_t r[] = {7};
    ws_set_keep_sites(a, w, r, 1);
    projection(16, 9);
    int out = -1;
    // 0xA0020000 and the registered 0x80020000 are two segment views of the same physical address,
    // so the lookup has to ignore the segment bits.
    EXPECT_TRUE(ws_keep_site_result(0xA0020000, w[0], 0, &out));
    EXPECT_EQ(out, 1) << "results are stored as 0 or 1";
    out = -1;
    EXPECT_FALSE(ws_keep_site_result(0x80020000, w[0] + 1, 0, &out)) << "replaced code";
    EXPECT_EQ(out, -1);
    EXPECT_TRUE(ws_keep_site_result(0x80020000, w[0], 0, nullptr));
    ws_set_margin_override(0);
    EXPECT_TRUE(ws_keep_site_result(0x80020000, w[0], 0, &out));
    EXPECT_EQ(out, 0) << "no margin keeps the vanilla result";
}

TEST_F(WsTest, MaskedRejectOutcome) {
    const uint32_t a[] = {0x80020010};
    // Opcode 5 is BNE; with rt 0 the branch is taken when rs is not zero, which is the result
    // expected once the margin is gone.
    const uint32_t w[] = {ws_enc_i(5, 4, 0, 8)};
    const uint32_t m[] = {0x3};
    ws_set_masked_reject_sites(a, w, m, 1);
    projection(16, 9);
    // 0x4 & 0x3 is 0 and 0x6 & 0x3 is 2. Each of these two calls passes a last argument opposite
    // to the expected result, so the answer must come from the mask.
    EXPECT_FALSE(ws_masked_reject_outcome(0x80020010, w[0], 0x4, true)) << "flag outside the mask";
    EXPECT_TRUE(ws_masked_reject_outcome(0x80020010, w[0], 0x6, false));
    EXPECT_TRUE(ws_masked_reject_outcome(0x80020014, w[0], 0x4, true)) << "not a site";
    ws_set_margin_override(0);
    EXPECT_TRUE(ws_masked_reject_outcome(0x80020010, w[0], 0x4, false)) << "no margin: rs != 0";
    EXPECT_TRUE(ws_masked_reject_value(4, 3));
    EXPECT_FALSE(ws_masked_reject_value(0, 3));
}

TEST_F(WsTest, MaskedRejectOverCapacityEndsTheProcess) {
    static uint32_t a[300], w[300], m[300];
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. The
    // arrays really hold 300 entries, which leaves the count as the only thing to refuse.
    EXPECT_EXIT(ws_set_masked_reject_sites(a, w, m, 300), testing::ExitedWithCode(1),
                "korvinale: invalid masked reject site count 300");
}

TEST_F(WsTest, ScaleSiteScalesTheNamedOperand) {
    const uint32_t a[] = {0x80020020, 0x80020024};
    const uint32_t w[] = {slt(4, 5, 2), sltu(4, 5, 2)};
    // Operand 0 scales rs and operand 1 scales rt.
    const uint32_t op[] = {0, 1};
    const int32_t half[] = {160, 160};
    ws_set_scale_sites(a, w, op, half, 2);
    projection(16, 9);
    // 100 x 213 / 160 is 133.125; both signs drop the fraction toward zero.
    EXPECT_EQ(ws_scale_operand(-100, 160), -133);
    EXPECT_EQ(ws_scale_operand(100, 160), 133);
    // A half-width of 0 gives no ratio to scale by, so the value passes through.
    EXPECT_EQ(ws_scale_operand(100, 0), 100);
    EXPECT_EQ(ws_scale_operand(0x7FFFFFFF, 1), 0x7FFFFFFF) << "clamped";
    int out = -1;
    // SLT: rs -100 becomes -133, which is below -120.
    EXPECT_TRUE(ws_scale_site_result(0x80020020, w[0], uint32_t(-100), uint32_t(-120), &out));
    // Unscaled, -100 < -120 is false, so a 1 here can only come from the scaled rs. The SLTU case
    // works the same way: 150 < 120 is false, but 150 < 159 is true.
    EXPECT_EQ(out, 1);
    // SLTU on rt: 100 < 120 * 213 / 160 = 159.
    EXPECT_TRUE(ws_scale_site_result(0x80020024, w[1], 150, 120, &out));
    EXPECT_EQ(out, 1);
    EXPECT_FALSE(ws_scale_site_result(0x80020024, w[0], 150, 120, &out));
}

TEST_F(WsTest, AngleSitesAndCounters) {
    const uint32_t a[] = {0x80020030, 0x80020034, 0x80020038};
    // ADDIU and ADDI with rs 0 load a constant, so the immediate is the angle itself.
    const uint32_t w[] = {ws_enc_i(9, 0, 4, 512), ws_enc_i(9, 0, 4, 0), ws_enc_i(8, 0, 4, 1)};
    ws_set_angle_sites(a, w, 3);
    projection(16, 9);
    int out = 0;
    ASSERT_TRUE(ws_angle_site_value(0x80020030, w[0], &out));
    // With 4096 units to a turn, 512 is 45 degrees. Its tangent 1 grows to 213/160 = 1.33, the
    // tangent of about 53.1 degrees, which is 604 units; scaling the angle directly would give
    // 681.
    EXPECT_EQ(out, 604);
    ASSERT_TRUE(ws_angle_site_value(0x80020034, w[1], &out));
    EXPECT_EQ(out, 0);
    ASSERT_TRUE(ws_angle_site_value(0x80020038, w[2], &out));
    EXPECT_GE(out, 1);
    // The result stops one unit short of 1024, a quarter turn, where the tangent has no finite
    // value.
    EXPECT_EQ(ws_angle_site_widen(2000), 1023);
    ws_set_margin_override(0);
    EXPECT_EQ(ws_angle_site_widen(512), 512);
    uint64_t calls = 0, unchanged = 0;
    uint32_t max_in = 0, max_out = 0;
    ws_angle_stats(&calls, &unchanged, &max_in, &max_out);
    // Three site lookups and two direct ws_angle_site_widen calls; the lookups count through the
    // same statistics.
    EXPECT_EQ(calls, 5u);
    EXPECT_EQ(unchanged, 1u);
    EXPECT_EQ(max_in, 2000u);
    EXPECT_EQ(max_out, 1023u);
}

// ---- Aspect cone ------------------------------------------------------------------------------------

class WsConeTest : public WsTest {
protected:
    static constexpr uint32_t k_site = 0x80030000;
    static constexpr uint32_t k_forward = 0x80040000;
    static constexpr uint32_t k_queue = 0x80040010;
    static constexpr uint32_t k_object = 0x80050000;
    uint32_t word = ws_enc_i(0x0A, 8, 2, 1);
    // The base SetUp replaces the whole fake, memory included, so it has to run before the guest
    // values are written.
    void SetUp() override {
        WsTest::SetUp();
        // Forward along z (4096 = 1.0).
        g_ws_fake.put16(k_forward, 0);
        g_ws_fake.put16(k_forward + 2, 4096);
        g_ws_fake.put16(k_forward + 4, 0);
        load(1, 20, 10);
        projection(16, 9);
    }
    // Registers the single cone site again with the given queue guard, hysteresis pixels and queue
    // reserve. Only queue 0 has a count address and a capacity (100), and its mask has just bit 3
    // set, so an object belongs to it when the type byte at offset 0x20 is 3. The obj, xr, zr and
    // yr entries are register numbers, which matter only when the site is entered through
    // ws_aspect_cone_site.
    void load(uint8_t guard, int32_t hysteresis, int32_t reserve) {
        const uint32_t a[] = {k_site};
        const uint32_t w[] = {word};
        const int32_t cos[] = {512};  // 60-degree half-angle: half-width 1732 at depth 1000
        const uint8_t obj[] = {16}, xr[] = {8}, zr[] = {9}, yr[] = {10}, qg[] = {guard};
        const uint32_t counts[3] = {k_queue, 0, 0};
        const int32_t caps[3] = {100, 0, 0};
        const uint32_t masks[3] = {1u << 3, 0, 0};
        ws_set_aspect_cone(a, w, cos, obj, xr, zr, yr, qg, 1, k_forward, 0x20, hysteresis, reserve, counts, caps,
                           masks);
        g_ws_fake.memory[k_object + 0x20] = 3;  // object type 3: queue 0
    }
    // Vanilla reject (1) of an object at x, depth 1000.
    int eval(int32_t x, uint32_t object = k_object, int vanilla = 1) {
        return ws_aspect_cone_eval(k_site, vanilla, object, x, 1000, 0);
    }
    // Site info holds the address in word 0 and eight 64-bit counters from word 2 on, low word
    // first. Index 0 counts evaluations; 1 to 7 are identity, vanilla_keep, visible_keep,
    // guard_keep, hysteresis_keep, outside_reject and queue_reject.
    uint64_t counter(int i) {
        uint32_t out[18] = {};
        EXPECT_TRUE(ws_aspect_cone_site_info(k_site, out));
        return uint64_t(out[2 + 2 * i]) | uint64_t(out[3 + 2 * i]) << 32;
    }
};

TEST_F(WsConeTest, OutcomesAndCounters) {
    EXPECT_EQ(eval(0, k_object, 0), 0) << "vanilla keep";
    EXPECT_EQ(eval(1800), 0) << "inside the widened cone (1732 x 213/160 = 2306)";
    // The object was kept by the call before, so the 20 hysteresis pixels count: 1732 x 233/160 =
    // 2522, still less than 3000.
    EXPECT_EQ(eval(3000), 1) << "outside even the widened cone with its hysteresis";
    EXPECT_EQ(ws_aspect_cone_eval(k_site, 1, k_object, 0, -1000, 0), 1) << "behind";
    EXPECT_EQ(counter(0), 4u);
    EXPECT_EQ(counter(2), 1u) << "vanilla_keep";
    EXPECT_EQ(counter(3), 1u) << "visible_keep";
    EXPECT_EQ(counter(6), 2u) << "outside_reject";
    uint32_t info[18] = {};
    ASSERT_TRUE(ws_aspect_cone_site_info(0x00030000, info));
    EXPECT_EQ(info[0], 0x80030000u);
    EXPECT_FALSE(ws_aspect_cone_site_info(0x80030004, info));
    uint64_t totals[8] = {};
    ws_aspect_cone_totals(totals);
    EXPECT_EQ(totals[0], 4u);
}

TEST_F(WsConeTest, GuardPixelsSplitVisibleFromGuardKeep) {
    ws_set_margin_guard(40);  // margin 93: the visible test uses 53, the guard test 93
    // 2400 lies between the visible half-width 2306 and the guard one, 1732 x 253/160 = 2738.
    EXPECT_EQ(eval(2400), 0);
    EXPECT_EQ(counter(4), 1u) << "guard_keep";
}

TEST_F(WsConeTest, NoMarginIsIdentity) {
    ws_set_margin_override(0);
    EXPECT_EQ(eval(100000), 1);
    EXPECT_EQ(eval(0, k_object, 0), 0);
    // Without a margin the keep is counted as identity too, so both calls land in this counter.
    EXPECT_EQ(counter(1), 2u) << "identity";
}

TEST_F(WsConeTest, QueueGuardRejectsNearCapacity) {
    // Inside the guard cone but outside the visible one needs a guard margin.
    ws_set_margin_guard(40);
    g_ws_fake.put16(k_queue, 90);  // capacity 100 - reserve 10
    // The guard rejects from 90 entries on, since 100 - 10 is the first count that eats into the
    // reserve; 89 below still keeps.
    EXPECT_EQ(eval(2400), 1);
    EXPECT_EQ(counter(7), 1u) << "queue_reject";
    g_ws_fake.put16(k_queue, 89);
    EXPECT_EQ(eval(2400), 0);
    EXPECT_EQ(eval(2400, 0), 1) << "a null object rejects";
    g_ws_fake.memory[k_object + 0x20] = 5;  // a type in no queue
    g_ws_fake.put16(k_queue, 100);
    // The queue is full, but type 5 matches no mask, so no count applies to this object.
    EXPECT_EQ(eval(2400), 0);
}

TEST_F(WsConeTest, QueueGuardOffKeeps) {
    load(0, 20, 10);
    ws_set_margin_guard(40);
    g_ws_fake.put16(k_queue, 100);
    EXPECT_EQ(eval(2400), 0);
    // With the guard off neither the full queue nor the missing object matters, and the cone alone
    // decides.
    EXPECT_EQ(eval(2400, 0), 0);
}

TEST_F(WsConeTest, HysteresisKeepsRecentlyKeptObjects) {
    // Widened half-width at depth 1000: 1732 x 213/160 = 2306; with 100 hysteresis pixels
    // 1732 x 313/160 = 3388.
    load(0, 100, 0);
    // The kept state belongs to an object address, so a second address starts without one.
    const uint32_t other = k_object + 0x100;
    EXPECT_EQ(eval(2000), 0) << "kept inside the widened cone";
    EXPECT_EQ(eval(3000), 0) << "kept object survives further out";
    EXPECT_EQ(counter(5), 1u) << "hysteresis_keep";
    EXPECT_EQ(eval(3000, other), 1) << "never kept: rejected";
    // This reject also drops the kept state, which is why 3000, accepted earlier, fails on the
    // next call.
    EXPECT_EQ(eval(3500), 1) << "beyond the hysteresis";
    EXPECT_EQ(eval(3000), 1) << "no longer kept";
    // A margin-free frame clears the table.
    EXPECT_EQ(eval(2000), 0);
    ws_set_margin_override(0);
    // Called for its effect on the kept table, not for its result; the last check would return 0
    // if the entry made at 2000 survived.
    eval(0);
    ws_set_margin_override(-1);
    EXPECT_EQ(eval(3000), 1);
}

TEST_F(WsConeTest, SiteHandlerReadsTheRegisters) {
    uint32_t gpr[32] = {};
    gpr[16] = k_object;
    // 1800 is outside the vanilla half-width 1732 and inside the widened 2306, so a result of 0
    // shows that the upper 0x1234 was dropped.
    gpr[8] = 0x12340000u | 1800;  // only the low half counts
    gpr[9] = 1000;
    int out = -1;
    EXPECT_TRUE(ws_aspect_cone_site(gpr, k_site, word, 1, &out));
    EXPECT_EQ(out, 0);
    EXPECT_FALSE(ws_aspect_cone_site(gpr, k_site, word + 1, 1, &out));
    EXPECT_FALSE(ws_aspect_cone_site(gpr, k_site + 4, word, 1, &out));
}

}  // namespace
