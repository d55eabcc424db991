// Function discovery on the fixture ROM and game: call targets, return points, jump tables,
// address constants, whole-image against reachable, missing-code stubs and seed checks.
#include <algorithm>

#include "tests/recompiler/rc_fixture.h"
#include "tools/recompiler/rc_discover.h"
#include "tools/recompiler/rc_input.h"

namespace {

// Runs function discovery over the fixture ROM and game and checks which entries became functions,
// what their bodies hold, and which addresses ended as stubs, warnings or errors. Inputs, options
// and the resulting program travel in one struct, filled in a fixed order: layout flags, both
// images, regions, then discovery from a list of seeds. Each test that discovers starts from a
// fresh struct, so no result carries over. The last test loads no image and only maps addresses
// through a default layout.
struct Discovered {
    RcInputs in;
    RcProgram prog;
    RcOptions opt;
};

// Discovers the fixtures (ROM without kernel or shell copies) from the reset vector, the game
// entry and rom_main.
void discover(Discovered* d, bool whole_image)
{
    // A new layout starts with the built-in image's copy windows, so both are switched off before
    // the regions are made from it.
    d->opt.layout.has_kernel = false;
    d->opt.layout.has_shell = false;
    rc_load_bios(RC_FIXTURE_ROM, &d->in.bios);
    rc_load_exe(RC_FIXTURE_EXE, &d->in);
    rc_make_regions(d->opt, d->in, &d->prog);
    // The final true is the strict flag: a seed outside both images would throw here instead of
    // leaving a warning.
    rc_discover(&d->prog, d->opt.layout, {0xBFC00000u, d->in.game_entry, rc_rom_sym("rom_main")}, whole_image, true);
}

// Scans linearly and compares side as well as entry. The result points into the program, so it is
// valid only while that program lives unchanged.
const RcFunction* find(const RcProgram& p, RcSide side, uint32_t entry)
{
    for (const RcFunction& f : p.functions)
        if (f.side == side && f.entry == entry) return &f;
    // Null means no such function; callers assert on it before they dereference.
    return nullptr;
}

TEST(RecompilerDiscovery, CallTargetsBecomeFunctionsWithReturnPoints)
{
    Discovered d;
    discover(&d, false);
    for (const char* name : {"_start", "main_fn", "sum_loop", "switch_fn", "muldiv", "unaligned", "bytes_fn", "fall_a", "fall_b"})
        EXPECT_NE(find(d.prog, k_rc_game, rc_game_sym(name)), nullptr) << name;
    const RcFunction* main_fn = find(d.prog, k_rc_game, rc_game_sym("main_fn"));
    // A MIPS call returns past its delay slot: jal at +12, slot at +16, resume at +20.
    ASSERT_NE(main_fn, nullptr);
    // The first call (jal sum_loop at main_fn + 12) returns to main_fn + 20.
    EXPECT_TRUE(main_fn->resumes.count(rc_game_sym("main_fn") + 20));
    // A resume point must be an instruction of the same body, or there would be nothing to resume
    // at.
    for (uint32_t r : main_fn->resumes) EXPECT_TRUE(main_fn->insns.count(r)) << std::hex << r;
}

TEST(RecompilerDiscovery, JumpTableTargetsAreResumePointsOfTheirFunction)
{
    Discovered d;
    discover(&d, false);
    const RcFunction* sw = find(d.prog, k_rc_game, rc_game_sym("switch_fn"));
    ASSERT_NE(sw, nullptr);
    for (const char* c : {"case0", "case1", "case2", "case3"}) {
        EXPECT_TRUE(sw->resumes.count(rc_game_sym(c))) << c;
        EXPECT_TRUE(sw->heads.count(rc_game_sym(c))) << c;
    }
    const RcFunction* pick = find(d.prog, k_rc_bios, rc_rom_sym("rom_pick"));
    ASSERT_NE(pick, nullptr);
    EXPECT_TRUE(pick->resumes.count(rc_rom_sym("pick0")));
    EXPECT_TRUE(pick->resumes.count(rc_rom_sym("pick1")));
    // The table ends where its words stop pointing at code.
    EXPECT_EQ(pick->resumes.size(), 2u);
}

TEST(RecompilerDiscovery, AddressConstantsAreFunctionEntries)
{
    Discovered d;
    discover(&d, false);
    // Whole-image mode is off, so the entry has to come from following the code.
    EXPECT_NE(find(d.prog, k_rc_game, rc_game_sym("pointer_fn")), nullptr);
}

TEST(RecompilerDiscovery, WholeImageFindsCodeNamedOnlyByData)
{
    Discovered reach, whole;
    discover(&reach, false);
    discover(&whole, true);
    uint32_t data_only = rc_game_sym("data_only_fn");
    EXPECT_EQ(find(reach.prog, k_rc_game, data_only), nullptr);
    EXPECT_NE(find(whole.prog, k_rc_game, data_only), nullptr);
    EXPECT_GT(whole.prog.functions.size(), reach.prog.functions.size());
}

TEST(RecompilerDiscovery, FallThroughEndsTheBodyAtTheNextEntry)
{
    Discovered d;
    discover(&d, false);
    const RcFunction* a = find(d.prog, k_rc_game, rc_game_sym("fall_a"));
    ASSERT_NE(a, nullptr);
    // The upper bound is exclusive: high equals the entry of fall_b, whose first instruction is
    // not in the body of fall_a.
    EXPECT_FALSE(a->insns.count(rc_game_sym("fall_b")));
    EXPECT_EQ(a->high, rc_game_sym("fall_b"));
}

TEST(RecompilerDiscovery, UndecodableCallTargetGetsAMissingCodeStub)
{
    Discovered d;
    discover(&d, false);
    uint32_t bad = rc_rom_sym("rom_bad");
    EXPECT_EQ(find(d.prog, k_rc_bios, bad), nullptr);
    // Asserted, not expected, because the next line indexes the first element.
    ASSERT_EQ(d.prog.missing.size(), 1u);
    EXPECT_EQ(d.prog.missing[0].key, bad & 0x1FFFFFFF);
}

TEST(RecompilerDiscovery, BiosFunctionsAreKeyedByPhysicalRomAddress)
{
    Discovered d;
    discover(&d, false);
    const RcFunction* f = find(d.prog, k_rc_bios, rc_rom_sym("rom_add"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->key, rc_rom_sym("rom_add") & 0x1FFFFFFF);
    // The key drops the top three address bits while the entry keeps them: 0xBFC00000 >> 29 is 5,
    // and its key would be 0x1FC00000.
    EXPECT_EQ(f->entry >> 29, 5u);  // runs in KSEG1
}

TEST(RecompilerDiscovery, SeedsAreChecked)
{
    struct Case {
        uint32_t seed;
        bool strict;
        const char* error;  // null: accepted
    } cases[] = {
        {0x80010002, true, "not instruction-aligned"},
        {0x80010002, false, "not instruction-aligned"},
        {0x80700000, true, "outside the BIOS image and the game"},
        {0x80700000, false, nullptr},
        {0xBFC00000, true, nullptr},
    };
    for (const Case& c : cases) {
        // Fresh per case, so the warning count below belongs to this seed alone.
        Discovered d;
        d.opt.layout.has_kernel = false;
        d.opt.layout.has_shell = false;
        rc_load_bios(RC_FIXTURE_ROM, &d.in.bios);
        rc_load_exe(RC_FIXTURE_EXE, &d.in);
        rc_make_regions(d.opt, d.in, &d.prog);
        std::string error;
        try {
            rc_discover(&d.prog, d.opt.layout, {c.seed}, false, c.strict);
        } catch (const RcError& e) {
            error = e.what();
        }
        // An accepted seed leaves the text empty, so a row that expects an error fails here too.
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << std::hex << c.seed << ": " << error;
        } else {
            EXPECT_EQ(error, "") << std::hex << c.seed;
        }
        // Applies to the lenient out-of-range row: the seed is passed over with one warning. A
        // misaligned seed throws in both modes.
        if (!c.strict && !c.error) {
            EXPECT_EQ(d.prog.warnings.size(), 1u);
        }
    }
}

// The two windows map in opposite directions: kernel code is keyed by its RAM address, shell code
// by its ROM address. The mirror case drops the segment bits, 0xA0230000 to 0x00230000, then folds
// by 2 MiB to 0x30000. The last address lies in neither window and loses only its segment bits.
TEST(RecompilerDiscovery, CanonicalKeysFollowTheCopyWindows)
{
    RcBiosLayout lay;  // the built-in image's layout
    EXPECT_EQ(rc_canonical_key(lay, 0xBFC1E51C), 0x548u);        // ROM image of the kernel
    EXPECT_EQ(rc_canonical_key(lay, 0x80000548), 0x548u);        // its RAM copy
    EXPECT_EQ(rc_canonical_key(lay, 0x80030000), 0x1FC0A500u);   // RAM copy of the shell
    EXPECT_EQ(rc_canonical_key(lay, 0xA0230000), 0x1FC0A500u);   // RAM mirror folded first
    EXPECT_EQ(rc_canonical_key(lay, 0xBFC00100), 0x1FC00100u);
}

} // namespace
