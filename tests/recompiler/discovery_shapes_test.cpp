// Discovery over hand-made instruction sequences in a synthetic ROM: padding and data are not
// code, call vector and exception stubs are followed, jump tables whose base is reloaded from
// the stack are recovered, BIOS constants never name game code, over-long functions are cut
// into continuations, jump tables are bounded by their compare with their holes skipped; and
// the tree's unit count follows its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "tools/recompiler/rc_discover.h"
#include "tools/recompiler/rc_input.h"
#include "tools/recompiler/rc_tree.h"

namespace {

constexpr uint32_t k_rom = 0xBFC00000u;

uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct)
{
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x3FFFFFF); }
uint32_t lui(uint32_t rt, uint32_t v) { return i_type(0x0F, 0, rt, v); }
uint32_t addiu(uint32_t rt, uint32_t rs, uint32_t v) { return i_type(0x09, rs, rt, v); }
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t v) { return i_type(0x0D, rs, rt, v); }
uint32_t lw(uint32_t rt, uint32_t off, uint32_t base) { return i_type(0x23, base, rt, off); }
uint32_t sw(uint32_t rt, uint32_t off, uint32_t base) { return i_type(0x2B, base, rt, off); }
uint32_t sltiu(uint32_t rt, uint32_t rs, uint32_t v) { return i_type(0x0B, rs, rt, v); }
uint32_t beq(uint32_t rs, uint32_t rt, int32_t insns) { return i_type(0x04, rs, rt, uint32_t(insns)); }
uint32_t jr(uint32_t rs) { return r_type(rs, 0, 0, 0, 0x08); }
uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x00); }
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x21); }
constexpr uint32_t nop = 0, ra = 31, sp = 29, v0 = 2, v1 = 3, a0 = 4, a3 = 7, t0 = 8, t1 = 9, k0 = 26;

// A synthetic BIOS image (all zero unless written) and optionally a game, discovered from
// the reset vector.
struct Shapes {
    RcInputs in;
    RcOptions opt;
    RcProgram prog;
    Shapes()
    {
        in.bios.assign(k_rc_bios_size, 0);
        opt.layout.has_kernel = false;
        opt.layout.has_shell = false;
    }
    // Writes instruction words at a ROM address (KSEG1).
    void put(uint32_t address, std::initializer_list<uint32_t> words)
    {
        uint32_t off = (address & 0x1FFFFFFF) - 0x1FC00000u;
        for (uint32_t w : words) {
            for (int i = 0; i < 4; i++) in.bios[off + i] = uint8_t(w >> (8 * i));
            off += 4;
        }
    }
    void discover(bool whole_image, std::vector<uint32_t> entries = {k_rom})
    {
        rc_make_regions(opt, in, &prog);
        rc_discover(&prog, opt.layout, entries, whole_image, true);
    }
    const RcFunction* bios(uint32_t key) const
    {
        for (const RcFunction& f : prog.functions)
            if (f.side == k_rc_bios && f.key == key) return &f;
        return nullptr;
    }
    bool rejected(uint32_t address, const std::string& why) const
    {
        for (const auto& r : prog.rejected)
            if (r.first == address && r.second.find(why) != std::string::npos) return true;
        return false;
    }
    size_t bios_insns() const
    {
        size_t n = 0;
        for (const RcFunction& f : prog.functions) n += f.insns.size();
        return n;
    }
};

TEST(RecompilerDiscoveryShapes, PaddingAndDataAreNotFunctions)
{
    struct Case {
        const char* name;
        bool whole_image;
        uint32_t candidate;   // the entry that must not become a function
        const char* why;      // expected reason in the report
    } cases[] = {
        // The reset code calls into a run of zero words.
        {"call into zero padding", false, k_rom + 0x20000, "padding"},
        // A data word of the ROM decodes as JAL into the padding (whole-image scan).
        {"data word as call into padding", true, k_rom + 0x30000, "padding"},
        // A call target whose body runs on into the padding.
        {"body runs into padding", false, k_rom + 0x400, "runs into padding"},
        // A call target whose body runs off the end of the image.
        {"body runs past the image", false, k_rom + 0x7FFF0, "past the end"},
        // A call target inside a run of all-ones words (erased flash).
        {"call into 0xFF padding", false, k_rom + 0x50000, "padding"},
    };
    for (const Case& c : cases) {
        Shapes s;
        s.put(k_rom, {jal(k_rom + 0x20000), nop, jal(k_rom + 0x400), nop, jal(k_rom + 0x7FFF0), nop,
                      jal(k_rom + 0x50000), nop, jr(ra), nop});
        s.put(k_rom + 0x400, {addiu(v0, v0, 1), addiu(v0, v0, 2)});  // then zeros
        for (uint32_t a = k_rom + 0x7FFF0; a < k_rom + 0x80000; a += 4) s.put(a, {addiu(v0, v0, 1)});
        for (uint32_t a = k_rom + 0x50000; a < k_rom + 0x50100; a += 4) s.put(a, {0xFFFFFFFFu});
        s.put(k_rom + 0x1000, {jal(k_rom + 0x30000)});  // data after the code, never run
        s.discover(c.whole_image);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.bios(c.candidate & 0x1FFFFFFF), nullptr);
        EXPECT_TRUE(s.rejected(c.candidate, c.why));
        ASSERT_NE(s.bios(0x1FC00000u), nullptr);
        // Nothing of the padding was translated: only the reset code's few words.
        EXPECT_LT(s.bios_insns(), 64u);
        bool reported = false;
        for (const std::string& w : s.prog.warnings) reported |= w.find("padding or data") != std::string::npos;
        EXPECT_TRUE(reported);
    }
}

TEST(RecompilerDiscoveryShapes, AFewNopsInARowAreStillCode)
{
    // A delay of 32 NOPs inside a function, and a function that starts with four NOPs.
    Shapes s;
    s.put(k_rom, {jal(k_rom + 0x400), nop, jr(ra), nop});
    s.put(k_rom + 0x400, {nop, nop, nop, nop, addiu(v0, v0, 1)});
    s.put(k_rom + 0x400 + 37 * 4, {addiu(v0, v0, 2), jr(ra), nop});
    s.discover(false);
    const RcFunction* f = s.bios(0x1FC00400u);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->insns.count(k_rom + 0x400 + 38 * 4));  // the JR after the delay
    EXPECT_TRUE(s.prog.rejected.empty());
}

TEST(RecompilerDiscoveryShapes, AnExplicitSeedInPaddingIsAnError)
{
    Shapes s;
    s.put(k_rom, {jr(ra), nop});
    rc_make_regions(s.opt, s.in, &s.prog);
    EXPECT_THROW(rc_discover(&s.prog, s.opt.layout, {k_rom, k_rom + 0x40000}, false, true), RcError);
}

TEST(RecompilerDiscoveryShapes, VectorAndExceptionStubsInTheRomAreFollowed)
{
    Shapes s;
    s.opt.layout.has_kernel = true;  // kernel linked at 0x500, copied from ROM offset 0x3000
    s.opt.layout.kernel_rom_off = 0x3000;
    s.opt.layout.kernel_ram_lo = 0x500;
    s.opt.layout.kernel_ram_hi = 0x1500;
    s.opt.layout.kernel_patch_ranges.clear();
    s.put(k_rom, {jr(ra), nop});
    // The stubs the BIOS copies to 0xA0 and 0x80: nothing in the ROM calls them.
    s.put(k_rom + 0x2000, {addiu(t0, 0, 0x5C4), jr(t0), nop});
    s.put(k_rom + 0x2010, {ori(t1, 0, 0x5E0), jr(t1), nop});
    s.put(k_rom + 0x2020, {lui(k0, 0x8000), addiu(k0, k0, 0x600), jr(k0), nop});
    // The kernel's dispatchers and exception handler (RAM 0x5C4, 0x5E0, 0x600).
    s.put(k_rom + 0x3000 + 0xC4, {jr(ra), nop});
    s.put(k_rom + 0x3000 + 0xE0, {jr(ra), nop});
    s.put(k_rom + 0x3000 + 0x100, {addiu(v0, 0, 1), jr(ra), nop});
    s.discover(false);
    for (uint32_t key : {0x5C4u, 0x5E0u, 0x600u}) EXPECT_NE(s.bios(key), nullptr) << std::hex << key;
}

TEST(RecompilerDiscoveryShapes, JumpThroughAConstantIsATailCall)
{
    Shapes s;
    s.put(k_rom, {lui(t0, 0xBFC0), addiu(t0, t0, 0x700), jr(t0), nop});
    s.put(k_rom + 0x700, {jr(ra), nop});
    s.discover(false);
    EXPECT_NE(s.bios(0x1FC00700u), nullptr);
    EXPECT_TRUE(s.prog.unresolved_jumps.empty());
}

// A switch compiled at -O2 inside a function that keeps its table base on the stack.
void put_spilled_switch(Shapes& s, uint32_t bound, bool clobber_slot_between)
{
    uint32_t f = k_rom + 0x200;
    s.put(k_rom, {jal(f), nop, jr(ra), nop});
    s.put(f, {addiu(sp, sp, uint32_t(-160)), lui(a3, 0xBFC0), addiu(a3, a3, 0x1000), sw(a3, 128, sp),
              addiu(a3, 0, 5),                                       // a3 is reused
              clobber_slot_between ? sw(a0, 128, sp) : nop,          // the slot overwritten or not
              lw(a3, 128, sp), sltiu(v0, v1, bound), beq(v0, 0, 8), sll(v0, v1, 2), addu(v0, v0, a3),
              lw(v0, 0, v0), jr(v0), nop,
              /* case 0 */ addiu(v0, 0, 10), jr(ra), addiu(sp, sp, 160),
              /* case 1 */ addiu(v0, 0, 11), jr(ra), addiu(sp, sp, 160),
              /* default */ jr(ra), addiu(sp, sp, 160)});
    uint32_t case0 = f + 14 * 4, case1 = f + 17 * 4, dflt = f + 20 * 4;
    // Three table words point at code; the compare bounds the table to two.
    s.put(k_rom + 0x1000, {case0, case1, dflt});
}

TEST(RecompilerDiscoveryShapes, JumpTableWithAStackReloadedBase)
{
    struct Case {
        const char* name;
        uint32_t bound;
        bool clobbered;
        size_t targets;  // 0: unresolved
    } cases[] = {
        {"base spilled, index bounded by its compare", 2, false, 2},
        {"wider bound: the table ends where its words stop pointing at code", 9, false, 3},
        {"the slot holds something else at the reload", 2, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shapes s;
        put_spilled_switch(s, c.bound, c.clobbered);
        s.discover(false);
        const RcFunction* f = s.bios(0x1FC00200u);
        ASSERT_NE(f, nullptr);
        uint32_t jr_site = k_rom + 0x200 + 12 * 4;
        EXPECT_EQ(f->resumes.size(), c.targets);
        if (c.targets != 0) {
            EXPECT_TRUE(f->resumes.count(k_rom + 0x200 + 14 * 4));
            EXPECT_TRUE(f->resumes.count(k_rom + 0x200 + 17 * 4));
            EXPECT_TRUE(s.prog.unresolved_jumps.empty());
        } else {
            ASSERT_EQ(s.prog.unresolved_jumps.size(), 1u);
            EXPECT_EQ(s.prog.unresolved_jumps[0], jr_site);
            bool named = false;
            for (const std::string& w : s.prog.warnings)
                named |= w.find("0xBFC00230") != std::string::npos && w.find("--seed") != std::string::npos;
            EXPECT_TRUE(named);
        }
    }
}

// In whole-image mode the table's words are pointers found in data too: a case named only by
// them is no function of its own (as one it would carry a copy of the rest of the switch's
// body), while a case that code also calls stays one, as does code that only a data word
// names outside any recovered table.
TEST(RecompilerDiscoveryShapes, JumpTableCasesNamedOnlyByDataAreNoFunctions)
{
    Shapes s;
    put_spilled_switch(s, 2, false);
    const uint32_t f = k_rom + 0x200, case0 = f + 14 * 4, case1 = f + 17 * 4, dflt = f + 20 * 4;
    const uint32_t caller = k_rom + 0x600, lone = k_rom + 0x400;
    s.put(k_rom, {jal(f), nop, jal(caller), nop, jr(ra), nop});
    s.put(caller, {addiu(sp, sp, uint32_t(-8)), sw(ra, 0, sp), jal(case1), nop, lw(ra, 0, sp), jr(ra), addiu(sp, sp, 8)});
    s.put(lone, {addiu(v0, 0, 1), jr(ra), nop});
    s.put(k_rom + 0x1010, {lone});  // a function pointer among the data
    s.discover(true);
    const RcFunction* sw_fn = s.bios(f & 0x1FFFFFFF);
    ASSERT_NE(sw_fn, nullptr);
    EXPECT_TRUE(sw_fn->resumes.count(case0) && sw_fn->resumes.count(case1));
    EXPECT_EQ(s.bios(case0 & 0x1FFFFFFF), nullptr) << "a case named only by the table's word";
    EXPECT_NE(s.bios(case1 & 0x1FFFFFFF), nullptr) << "a case that code calls";
    EXPECT_NE(s.bios(dflt & 0x1FFFFFFF), nullptr) << "a word past the table's bound";
    EXPECT_NE(s.bios(lone & 0x1FFFFFFF), nullptr) << "a function pointer in data";
    // The switch's body is translated once: nothing but the switch holds case 0's code.
    size_t holders = 0;
    for (const RcFunction& fn : s.prog.functions) holders += fn.insns.count(case0);
    EXPECT_EQ(holders, 1u);
}

// A table dispatch at 0xBFC00300 over the table at 0xBFC01800, indexed by t1: bound > 0 puts
// `sltiu t0,t1,bound` before it, null_check tests the loaded word against zero before the
// jump (as a call-table dispatcher does).
constexpr uint32_t k_dispatch = k_rom + 0x300, k_table = k_rom + 0x1800;
constexpr uint32_t k_fn1 = k_rom + 0x500, k_fn2 = k_rom + 0x540, k_fn3 = k_rom + 0x580, k_after = k_table + 8;

void put_dispatch(Shapes& s, uint32_t bound, bool null_check, const std::vector<uint32_t>& slots, bool code_after)
{
    s.put(k_rom, {jal(k_dispatch), nop, code_after ? jal(k_after) : nop, nop, jr(ra), nop});
    s.put(k_dispatch, {bound ? sltiu(t0, t1, bound) : nop, bound ? beq(t0, 0, 10) : nop, nop, sll(t0, t1, 2),
                       lui(11, 0xBFC0), addu(11, 11, t0), lw(t0, 0x1800, 11), nop, null_check ? beq(t0, 0, 3) : nop,
                       nop, jr(t0), nop,
                       /* empty slot or out of range */ addiu(v0, 0, uint32_t(-1)), jr(ra), nop});
    for (uint32_t f : {k_fn1, k_fn2, k_fn3}) s.put(f, {addiu(v0, 0, 1), jr(ra), nop});
    for (size_t i = 0; i < slots.size(); i++) s.put(k_table + uint32_t(i) * 4, {slots[i]});
    // Code right after the table's words: a function of its own, called from the reset code.
    if (code_after) s.put(k_after, {lui(v0, 0xBFC0), addiu(v0, v0, 2), jr(ra), nop});
}

TEST(RecompilerDiscoveryShapes, JumpTablesWithHolesAndBounds)
{
    const uint32_t junk = 0x12345678u;  // no code address: out of every region
    struct Case {
        const char* name;
        uint32_t bound;
        bool null_check;
        std::vector<uint32_t> slots;  // the words from the table on
        bool code_after;
        std::set<uint32_t> targets;   // empty: the jump stays unresolved
    } cases[] = {
        {"call table bounded by sltiu: empty and out-of-range slots are holes, the word past the bound is no slot",
         5, true, {0, k_fn1, 0, k_fn2, junk, k_fn3, 0, 0}, false, {k_fn1, k_fn2}},
        {"switch bounded by sltiu: holes are skipped", 4, false, {0, k_fn1, 0, k_fn2, k_fn3, 0, 0, 0}, false,
         {k_fn1, k_fn2}},
        {"no bound: the table ends at its first word that is no code address", 0, false,
         {k_fn1, k_fn2, 0, k_fn3, 0, 0, 0, 0}, false, {k_fn1, k_fn2}},
        {"no bound and a hole first: nothing is known", 0, true, {0, k_fn1, k_fn2, 0, 0, 0, 0, 0}, false, {}},
        {"no bound, code right after the table", 0, false, {k_fn1, k_fn2}, true, {k_fn1, k_fn2}},
        {"bounded, code right after the table", 2, false, {k_fn1, k_fn2}, true, {k_fn1, k_fn2}},
        {"a bound wider than the table: the code after it holds no slots", 6, true, {k_fn1, k_fn2}, true,
         {k_fn1, k_fn2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shapes s;
        put_dispatch(s, c.bound, c.null_check, c.slots, c.code_after);
        s.discover(false);
        const RcFunction* d = s.bios(k_dispatch & 0x1FFFFFFF);
        ASSERT_NE(d, nullptr);
        const uint32_t jr_site = k_dispatch + 10 * 4;
        if (c.targets.empty()) {
            ASSERT_EQ(s.prog.unresolved_jumps.size(), 1u);
            EXPECT_EQ(s.prog.unresolved_jumps[0], jr_site);
            continue;
        }
        EXPECT_TRUE(s.prog.unresolved_jumps.empty());
        for (uint32_t f : {k_fn1, k_fn2, k_fn3}) {
            bool target = c.targets.count(f) != 0;
            if (c.null_check) {
                // A call table's slots are functions of their own, not cases of the dispatcher.
                EXPECT_EQ(s.bios(f & 0x1FFFFFFF) != nullptr, target) << std::hex << f;
                EXPECT_FALSE(d->insns.count(f)) << std::hex << f;
            } else {
                EXPECT_EQ(d->resumes.count(f) != 0, target) << std::hex << f;
            }
        }
        // Neither the code after the table nor a word of it ever becomes a case.
        EXPECT_FALSE(d->resumes.count(k_after));
        EXPECT_FALSE(d->insns.count(k_after));
        if (c.code_after) {
            EXPECT_NE(s.bios(k_after & 0x1FFFFFFF), nullptr);
        }
    }
}

TEST(RecompilerDiscoveryShapes, BiosConstantsDoNotNameGameCode)
{
    for (bool whole_image : {false, true}) {
        SCOPED_TRACE(whole_image ? "whole-image" : "reachable");
        Shapes s;
        // A DMA control value formed in BIOS code, and the same value as a BIOS data word.
        s.put(k_rom, {lui(a0, 0x0001), ori(a0, a0, 0x0200), lui(a0, 0x8001), ori(a0, a0, 0x0210), jr(ra), nop});
        s.put(k_rom + 0x1000, {0x00010200u, 0x80010220u});
        // The game: main at 0x80010000, straight code through 0x80010240.
        s.in.has_game = true;
        s.in.game_load = 0x80010000u;
        s.in.game_entry = 0x80010000u;
        s.in.game.assign(0x400, 0);
        for (uint32_t i = 0; i < 0x90; i++) {
            uint32_t w = i == 0x8E ? jr(ra) : addiu(v0, v0, 1);
            for (int b = 0; b < 4; b++) s.in.game[i * 4 + b] = uint8_t(w >> (8 * b));
        }
        s.discover(whole_image, {k_rom, 0x80010000u});
        size_t game_functions = 0;
        for (const RcFunction& f : s.prog.functions) game_functions += f.side == k_rc_game;
        EXPECT_EQ(game_functions, 1u);
    }
}

TEST(RecompilerDiscoveryShapes, OverLongFunctionsAreCutIntoContinuations)
{
    // 20,000 instructions of one function, with loops back to its start and to its middle.
    Shapes s;
    const uint32_t f = k_rom + 0x10000, n = 20000;
    s.put(k_rom, {jal(f), nop, jr(ra), nop});
    for (uint32_t i = 0; i < n; i++) {
        uint32_t pc = f + i * 4;
        uint32_t w = addiu(v0, v0, 1);
        if (i % 500 == 499 && i + 10 < n) w = beq(v0, a0, int32_t((i % 1000 == 999 ? f : f + 40000) - (pc + 4)) / 4);
        s.put(pc, {w});
    }
    s.put(f + n * 4, {jr(ra), nop});
    s.discover(false);
    std::set<uint32_t> covered;
    size_t largest = 0;
    for (const RcFunction& fn : s.prog.functions) {
        largest = std::max(largest, fn.insns.size());
        covered.insert(fn.insns.begin(), fn.insns.end());
    }
    for (const std::string& w : s.prog.warnings) ADD_FAILURE() << w;
    EXPECT_LE(largest, 0x4000u / 4 + 1);  // one window and a delay slot
    for (uint32_t i = 0; i <= n + 1; i++) ASSERT_TRUE(covered.count(f + i * 4)) << i;
    EXPECT_NE(s.bios(f & 0x1FFFFFFF), nullptr);
    EXPECT_GT(s.prog.functions.size(), 5u);
}

} // namespace

namespace {

TEST(RecompilerUnits, UnitCountFollowsTheTreeSizeUnlessGiven)
{
    struct Case {
        uint32_t functions, insns_each, given, expected;
    } cases[] = {
        {10, 100, 0, 4},                       // small trees: four units
        {10, 10000, 0, 4},                     // 100,000 instructions: still four
        {40, 10000, 0, 14},                    // 400,000 instructions: 14 units of <= 30,000
        {40, 10000, 2, 2},                     // --units is kept as given
    };
    for (const Case& c : cases) {
        RcProgram prog;
        RcOptions opt;
        opt.units = c.given;
        for (uint32_t f = 0; f < c.functions; f++) {
            RcFunction fn{};
            for (uint32_t i = 0; i < c.insns_each; i++) fn.insns.insert(0x80010000u + (f * c.insns_each + i) * 4);
            prog.functions.push_back(fn);
        }
        EXPECT_EQ(rc_tree_units(prog, opt), c.expected) << c.functions << "x" << c.insns_each;
    }
}

} // namespace
