// Automatic widescreen sites of interpreted code: the backdrop idiom scanner and its tracers
// on hand-written code windows, the auto-backdrop hook through interp_step, and the cached
// BLTZ and SLTI/SLTIU window tests.
#include <string>
#include <vector>

#include "interp_fixture.h"

using namespace interp_test;

namespace {

enum : uint32_t { zero = 0, t0 = 8, t1, t2, t3, t4, t5, t6, t7, s0 = 16, s4 = 20, s7 = 23 };

uint32_t LUI(uint32_t rt, uint32_t v) { return I(15, 0, rt, v); }
uint32_t ORI(uint32_t rt, uint32_t rs, uint32_t v) { return I(13, rs, rt, v); }
uint32_t ADDIU(uint32_t rt, uint32_t rs, int32_t v) { return I(9, rs, rt, uint32_t(v)); }
uint32_t ADDU(uint32_t rd, uint32_t rs, uint32_t rt) { return R(0x21, rs, rt, rd); }
uint32_t SUBU(uint32_t rd, uint32_t rs, uint32_t rt) { return R(0x23, rs, rt, rd); }
uint32_t LH(uint32_t rt, uint32_t base, uint32_t off) { return I(33, base, rt, off); }
uint32_t MULT(uint32_t rs, uint32_t rt) { return R(0x18, rs, rt, 0); }
uint32_t MFHI(uint32_t rd) { return R(0x10, 0, 0, rd); }
uint32_t SRA(uint32_t rd, uint32_t rt, uint32_t sa) { return R(3, 0, rt, rd, sa); }
uint32_t BEQ(uint32_t rs, uint32_t rt, int32_t off) { return I(4, rs, rt, uint32_t(off)); }

// The idiom: t0 = 0x66666667, t2 = the scratchpad halfword 0x1F800176, their product's high
// word shifted right by 5 into t4, then the two sites (indices 8 and 9).
std::vector<uint32_t> idiom(uint32_t site1, uint32_t site2) {
    return {LUI(t0, 0x6666), ORI(t0, t0, 0x6667), LUI(t1, 0x1F80), LH(t2, t1, 0x176), MULT(t0, t2), k_nop,
            MFHI(t3),        SRA(t4, t3, 5),      site1,           site2,             k_nop,       k_nop};
}

struct ScanCase {
    const char* name;
    std::vector<uint32_t> words;
    std::vector<InterpBackdropSite> sites;  // expected, in scan order
};

class InterpBackdropScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(InterpBackdropScan, FindsTheTwoSitesOfTheIdiom) {
    const ScanCase& c = GetParam();
    InterpBackdropSite out[32];
    uint32_t n = interp_backdrop_scan(c.words.data(), uint32_t(c.words.size()), 0x1000, out, 32);
    ASSERT_EQ(n, c.sites.size());
    for (uint32_t i = 0; i < n; i++) {
        EXPECT_EQ(out[i].pc, c.sites[i].pc) << i;
        EXPECT_EQ(out[i].kind, c.sites[i].kind) << i;
        EXPECT_EQ(out[i].distance, c.sites[i].distance) << i;
    }
}

std::vector<uint32_t> with(std::vector<uint32_t> w, size_t at, uint32_t word) {
    w[at] = word;
    return w;
}

// J / branch layout: the ORI of the constant sits in the delay slot of the one branch that
// reaches the load, past a J that does not fall through.
std::vector<uint32_t> branch_layout(bool second_branch) {
    std::vector<uint32_t> w = {LUI(t1, 0x1F80), LUI(t0, 0x6666), BEQ(zero, zero, 3), ORI(t0, t0, 0x6667),
                               J(2, 0x80000000), k_nop, LH(t2, t1, 0x176), MULT(t0, t2), MFHI(t3), SRA(t4, t3, 5),
                               ADDIU(t5, t4, 10), ADDIU(t6, t4, -6), k_nop};
    if (second_branch) w[5] = BEQ(zero, zero, 0);  // a second branch to the load (5 + 1 + 0)
    return w;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, InterpBackdropScan,
    ::testing::Values(
        ScanCase{"two_immediates", idiom(ADDIU(t5, t4, 10), ADDIU(t6, t4, -6)),
                 {{0x1020, 2, 16}, {0x1024, 1, 16}}},
        ScanCase{"copy_is_the_first_site", idiom(ADDU(t5, t4, zero), ADDIU(t6, t4, 32)),
                 {{0x1020, 1, 32}, {0x1024, 2, 32}}},
        ScanCase{"operands_swapped", with(idiom(ADDIU(t5, t4, 10), ADDIU(t6, t4, -6)), 4, MULT(t2, t0)),
                 {{0x1020, 2, 16}, {0x1024, 1, 16}}},
        ScanCase{"subu_moves_the_result", with(idiom(SUBU(t7, t4, t1), ADDIU(t5, t7, 4)), 10, ADDIU(t6, t7, 8)),
                 {{0x1024, 1, 4}, {0x1028, 2, 4}}},
        ScanCase{"equal_immediates", idiom(ADDIU(t5, t4, 7), ADDIU(t6, t4, 7)), {}},
        ScanCase{"wrong_constant", with(idiom(ADDIU(t5, t4, 10), ADDIU(t6, t4, -6)), 1, ORI(t0, t0, 0x6668)), {}},
        ScanCase{"wrong_scratchpad_word", with(idiom(ADDIU(t5, t4, 10), ADDIU(t6, t4, -6)), 3, LH(t2, t1, 0x178)),
                 {}},
        ScanCase{"branch_before_the_mfhi",
                 with(idiom(ADDIU(t5, t4, 10), ADDIU(t6, t4, -6)), 5, BEQ(t0, t0, 4)), {}},
        ScanCase{"copy_into_the_result_ends", idiom(ADDU(t4, zero, t4), ADDIU(t6, t4, 8)), {}},
        ScanCase{"second_site_into_the_first_sites_register", idiom(ADDIU(t5, t4, 10), ADDIU(t5, t4, -6)), {}},
        ScanCase{"constant_through_the_one_branch", branch_layout(false), {{0x1028, 2, 16}, {0x102C, 1, 16}}},
        ScanCase{"two_branches_to_the_load", branch_layout(true), {}}),
    [](const ::testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

TEST(InterpTracers, ConstantAndScratchpadLoad) {
    const uint32_t w[] = {LUI(t0, 0x1F80), ADDIU(t1, t0, 0x100), ADDU(t2, zero, t1), LH(t3, t2, 0x76),
                          ADDIU(t4, t3, 1), ADDU(t5, t4, t6)};
    uint32_t c = 0;
    ASSERT_TRUE(interp_trace_constant(w, 6, 6, 0, t2, 4, &c));
    EXPECT_EQ(c, 0x1F800100u);
    EXPECT_FALSE(interp_trace_constant(w, 6, 6, 0, t2, 2, &c));  // three steps needed
    EXPECT_FALSE(interp_trace_constant(w, 6, 6, 2, t2, 4, &c));  // the floor hides the LUI
    ASSERT_TRUE(interp_trace_constant(w, 6, 6, 0, zero, 0, &c));
    EXPECT_EQ(c, 0u);
    EXPECT_TRUE(interp_trace_scratch_load(w, 6, 6, 0, t5, 8));   // through ADDU, then ADDIU
    EXPECT_FALSE(interp_trace_scratch_load(w, 6, 6, 0, t5, 2));  // too few steps
    EXPECT_FALSE(interp_trace_scratch_load(w, 6, 6, 0, t1, 8));  // an ADDIU of a LUI: no load
}

// ---- Through the interpreter ---------------------------------------------------------------

constexpr uint32_t CODE = 0x80110000;
constexpr uint32_t DATA = 0x80180000;

struct Log {
    int window_tests = 0;
    int pattern_tests = 0;
    uint32_t last_at = 0;
    std::vector<InterpBackdropEvent> events;
    uint32_t bounds_lo = 0, bounds_hi = 0;
    bool backdrop = true;
    bool screen_x = true;
} g_log;

uint32_t no_sites(uint32_t) { return 0; }
uint32_t site_value(CpuContext*, uint32_t kind, uint32_t, uint32_t, uint32_t a, uint32_t b) {
    if (kind == k_site_bltz) return 1;         // always taken
    if (kind == k_site_slti) return 1000;      // screen-width immediate
    if (kind == k_site_screen_x_imm) return 2000;
    return a + b;
}
bool screen_x() { return g_log.screen_x; }
bool window_imms(const uint32_t*, uint32_t) {
    g_log.window_tests++;
    return true;
}
bool bltz_at(const uint32_t* words, uint32_t, uint32_t at) {
    g_log.pattern_tests++;
    g_log.last_at = at;
    return (words[at] >> 26) == 1;
}
bool backdrop_on() { return g_log.backdrop; }
uint32_t backdrop_value(uint32_t input, bool second, int32_t distance) {
    return input * 2 + uint32_t(distance) + (second ? 1000u : 0u);
}
void record(const InterpBackdropEvent* e) { g_log.events.push_back(*e); }
void bounds(uint32_t lo, uint32_t hi) {
    g_log.bounds_lo = lo;
    g_log.bounds_hi = hi;
}
const InterpSiteRules k_rules = {no_sites,  site_value,     nullptr, nullptr, screen_x, window_imms,
                                 bltz_at,   backdrop_on,    backdrop_value,   record,   bounds};

class InterpAutoSites : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        g_log = Log{};
        interp_set_site_rules(&k_rules);
    }
    void TearDown() override {
        interp_set_site_rules(nullptr);
        MachineTest::TearDown();
    }
};

TEST_F(InterpAutoSites, BackdropSiteTakesTheEnginesValueAndRecordsTheEvent) {
    std::vector<uint32_t> w = idiom(ADDIU(t5, t4, 10), ADDIU(t6, t4, -6));
    uint32_t a = CODE;
    for (uint32_t x : w) {
        put32(a, x);
        a += 4;
    }
    ctx.gpr[t4] = 5;
    ctx.gpr[s7] = 0x10002;  // low half 2: the bounds come from the word at s4 + 8
    ctx.gpr[s4] = DATA;
    put32(DATA + 8, 100);
    uint32_t next;
    EXPECT_EQ(step(CODE + 32, &next), 0);
    EXPECT_EQ(ctx.gpr[t5], (5u + 10u) * 2 + 16 + 1000);  // kind 2 (the larger immediate)
    ASSERT_EQ(g_log.events.size(), 1u);
    EXPECT_EQ(g_log.events[0].pc, (CODE + 32) & 0x1FFFFFFF);
    EXPECT_EQ(g_log.events[0].kind, 2u);
    EXPECT_EQ(g_log.events[0].input, 15u);
    EXPECT_EQ(g_log.events[0].r23_low, 2u);
    EXPECT_EQ(g_log.bounds_lo, DATA);
    EXPECT_EQ(g_log.bounds_hi, DATA + 100 + 1024);
    EXPECT_EQ(step(CODE + 36, &next), 0);
    EXPECT_EQ(ctx.gpr[t6], (5u - 6u) * 2 + 16);  // kind 1
    // Any other ADDIU runs as itself; with the scanner off the site does too.
    put32(CODE + 40, ADDIU(t7, t4, 3));
    EXPECT_EQ(step(CODE + 40, &next), 0);
    EXPECT_EQ(ctx.gpr[t7], 8u);
    EXPECT_EQ(g_log.events.size(), 2u);
    g_log.backdrop = false;
    EXPECT_EQ(step(CODE + 32, &next), 0);
    EXPECT_EQ(ctx.gpr[t5], 15u);
}

TEST_F(InterpAutoSites, BltzAndSltiWindowTestsAreCachedPerPc) {
    program(CODE, {I(1, t0, 0, 4), k_nop});  // BLTZ t0, +4
    ctx.gpr[t0] = 5;                         // not negative: the site makes it taken
    uint32_t next;
    step(CODE, &next);
    EXPECT_EQ(ctx.pc, CODE + 4 + 16);
    EXPECT_EQ(g_log.window_tests, 1);
    EXPECT_EQ(g_log.pattern_tests, 1);
    EXPECT_EQ(g_log.last_at, 128u);  // 512 bytes of window before the PC
    step(CODE, &next);
    EXPECT_EQ(g_log.window_tests, 1);  // cached
    // A changed word at the PC is a new question.
    program(CODE, {I(1, t1, 0, 4), k_nop});
    step(CODE, &next);
    EXPECT_EQ(g_log.window_tests, 2);

    // SLTI compares with the screen-width immediate, SLTIU with the screen-x immediate.
    ctx.gpr[t0] = 999;
    program(CODE + 64, {I(10, t0, t1, 5), I(11, t0, t2, 5)});
    step(CODE + 64, &next);
    step(CODE + 68, &next);
    EXPECT_EQ(ctx.gpr[t1], 1u);
    EXPECT_EQ(ctx.gpr[t2], 1u);
    // With detection off, the plain compare.
    g_log.screen_x = false;
    step(CODE + 64, &next);
    EXPECT_EQ(ctx.gpr[t1], 0u);
}

}  // namespace

namespace {

uint32_t negsub_sites(uint32_t) { return k_site_negsub; }
int32_t margin3() { return 3; }
const InterpSiteRules k_negsub_rules = {negsub_sites, nullptr, margin3, nullptr, nullptr, nullptr,
                                        nullptr,      nullptr, nullptr, nullptr, nullptr};

TEST_F(MachineTest, NegatedSubtractSiteOfTheMostNegativeValueWraps) {
    interp_set_site_rules(&k_negsub_rules);
    ctx.gpr[8] = 0x80000000u;
    uint32_t next;
    interp_step(&ctx, 0x80110000, R(0x23, 0, 8, 9), &next);  // subu t1, zero, t0
    EXPECT_EQ(ctx.gpr[9], 0x7FFFFFFDu);                      // -t0 - 3 in 32 bits
    interp_set_site_rules(nullptr);
}

}  // namespace
