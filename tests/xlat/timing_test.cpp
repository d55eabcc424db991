// Translated code against the interpreter on whole guest functions: the instruction mix of
// mix.S and the benchmark workload run once translated (gen_game_run_at) and once
// interpreted (dispatch_address with no tree installed) from the same state. Registers, the
// data area, the load model and the guest cycles that passed must be identical, with the
// load delay on and off, the instruction cache on and off and the clock multiplier at 1 and 2.
// Runs whose timing events switch the precision engine and the store gate on and off also see
// the same state at every event with the fast copies of short loops as without them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/exe.h"
#include "core/gen_fast.h"
#include "core/gen_tables.h"
#include "core/load_timing.h"
#include "core/store_gate.h"
#include "core/timing.h"
#include "geometry/pgxp.h"
#include "tests/e2e/workload_tree.h"
#include "tests/support/temp_env.h"
#include "tests/support/test_machine.h"

extern const GenCodeTree xlatmix_tree;
extern const BiosModule xlatmix_bios_module;
extern const GenCodeTree xlatmixb_tree;  // mix listed in hot_funcs and load_charge_batch_funcs

namespace {

constexpr uint32_t k_data = 0x80100000;
constexpr uint32_t k_data_size = 64;
constexpr uint32_t k_stack = 0x801F0000;

// The load model a context holds: the read-absorb credits and the pending load.
struct LoadModel {
    uint8_t read_absorb[33];
    uint8_t absorb_which, last_load_reg, pending_load_reg;
    uint32_t pending_credit;
};

LoadModel load_model_of(const CpuContext& c)
{
    LoadModel m;
    std::memcpy(m.read_absorb, c.read_absorb, sizeof m.read_absorb);
    m.absorb_which = c.absorb_which;
    m.last_load_reg = c.last_load_reg;
    m.pending_load_reg = c.pending_load_reg;
    m.pending_credit = c.pending_credit;
    return m;
}

// What one run leaves.
struct Outcome {
    uint32_t gpr[32];
    uint32_t hi, lo;
    std::vector<uint8_t> data;
    LoadModel load;
    uint64_t cycles;
};

struct Program {
    const char* exe;
    const GenCodeTree* tree;
    uint32_t turns;  // a0
};

struct Mode {
    const char* name;
    bool icache;
    bool load_delay;
    uint32_t multiplier;
};

// What a timing event sees of a run.
struct Seen {
    uint64_t now;
    uint32_t gpr[32];
    LoadModel load;
    uint64_t ring;             // entries the precision engine's store ring took in this run
    uint32_t shadows;          // registers with a live precision shadow
    uint32_t callback_stores;  // stores that reached the context's write callbacks
};

// A run whose timing events, every period cycles, arm the precision engine, raise the store
// gate, disarm the engine and lower the gate, in turn; what each event saw.
struct Switches {
    uint32_t period = 0;
    CpuContext* ctx = nullptr;
    uint64_t ring_base = 0;  // entries the ring held before the run (it outlives a disarm)
    std::vector<Seen> seen;
};

Switches* s_switches = nullptr;
uint32_t s_callback_stores = 0;
void (*s_write32)(uint32_t, uint32_t) = nullptr;
void (*s_write16)(uint32_t, uint16_t) = nullptr;
void (*s_write8)(uint32_t, uint8_t) = nullptr;

void counting_write32(uint32_t a, uint32_t v) { ++s_callback_stores; s_write32(a, v); }
void counting_write16(uint32_t a, uint16_t v) { ++s_callback_stores; s_write16(a, v); }
void counting_write8(uint32_t a, uint8_t v) { ++s_callback_stores; s_write8(a, v); }

uint32_t live_shadows()
{
    uint32_t mask = 0;
    for (uint32_t r = 1; r < 32; r++) {
        bool live = false;
        uint32_t value = 0;
        uint16_t flags = 0, z = 0;
        int32_t x16 = 0, y16 = 0;
        if (pgxp_shadow_inspect(1, r, &live, &value, &flags, &x16, &y16, &z) && live) mask |= 1u << r;
    }
    return mask;
}

uint64_t ring_entries()
{
    const PgxpStoreRingEntry* base = nullptr;
    uint32_t capacity = 0;
    return pgxp_store_ring(&base, &capacity);
}

void on_switch_event(uint64_t now, uint32_t)
{
    Switches& w = *s_switches;
    const CpuContext& c = *w.ctx;
    Seen s;
    std::memset(&s, 0, sizeof s);
    s.now = now;
    std::memcpy(s.gpr, c.gpr, sizeof s.gpr);
    s.load = load_model_of(c);
    s.ring = ring_entries() - w.ring_base;
    s.shadows = live_shadows();
    s.callback_stores = s_callback_stores;
    switch (w.seen.size() % 4) {
    case 0: pgxp_arm_shadow_engine(true); break;
    case 1: bus_store_gate_hold(); break;
    case 2: pgxp_arm_shadow_engine(false); break;
    default: bus_store_gate_release(); break;
    }
    w.seen.push_back(s);
}

// Whether two event records agree; what differs first in *why.
bool same_seen(const Seen& a, const Seen& b, std::string* why)
{
    if (a.now != b.now) *why = "time";
    else if (std::memcmp(a.gpr, b.gpr, sizeof a.gpr) != 0) *why = "registers";
    else if (std::memcmp(a.load.read_absorb, b.load.read_absorb, sizeof a.load.read_absorb) != 0) *why = "credits";
    else if (a.load.absorb_which != b.load.absorb_which || a.load.last_load_reg != b.load.last_load_reg ||
             a.load.pending_load_reg != b.load.pending_load_reg || a.load.pending_credit != b.load.pending_credit)
        *why = "load model";
    else if (a.ring != b.ring) *why = "precision store ring";
    else if (a.shadows != b.shadows) *why = "precision register shadows";
    else if (a.callback_stores != b.callback_stores) *why = "stores through the callbacks";
    else return true;
    return false;
}

class XlatTimingTest : public ::testing::TestWithParam<Mode> {
protected:
    std::vector<uint8_t> image;  // the code-integrity reference (the bus keeps a pointer)
    uint32_t function = 0;       // target of the start-up code's JAL
    std::unique_ptr<ScopedEnv> load_delay_;  // the load-delay switch of the running mode

    void TearDown() override
    {
        gen_tree_install(nullptr);
        bios_backend_activate(nullptr);
        gen_fast_copies_off = false;
        load_delay_.reset();
        cpu_load_switches_reset();
        icache_set_enabled(false);
        timing_clock_reset();
    }

    // A bus with an empty ROM and the program loaded into RAM as its PS-X EXE says.
    void load(const char* exe_path)
    {
        TempFolder rom_dir("korv_xlat_timing_");
        const std::string path = rom_dir.write("bios.bin", std::string(k_bus_rom_size, '\0'));
        test_machine_reset(nullptr, path.c_str(), nullptr);
        std::string error;
        const PsxExe exe = exe_load_file(exe_path, error);
        ASSERT_TRUE(exe.valid) << error;
        ASSERT_TRUE(exe_copy_to_ram(exe, bus_ram_base(), 0x200000, error)) << error;
        image = exe.payload;
        bus_set_code_image(exe_header_word(exe, EXE_OFF_LOAD_ADDRESS) & 0x1FFFFFFF, image.data(),
                           uint32_t(image.size()));
        const uint32_t entry = exe_header_word(exe, EXE_OFF_INITIAL_PC);
        const uint32_t jal = bus_read32(entry + 8);
        ASSERT_EQ(jal >> 26, 3u) << "no JAL at _start + 8";
        function = (entry & 0xF0000000u) | ((jal & 0x03FFFFFFu) << 2);
    }

    // One call of the function from a fresh machine state in the given mode.
    Outcome run(const Program& p, const Mode& m, bool translated, Switches* switches = nullptr)
    {
        load_delay_.reset();
        load_delay_.reset(new ScopedEnv("PSX_LOAD_DELAY", m.load_delay ? nullptr : "0"));
        cpu_load_switches_reset();
        timing_init();
        timing_clock_reset();
        timing_set_clock_multiplier(m.multiplier);
        icache_init();
        icache_set_enabled(m.icache);
        uint8_t* ram = bus_ram_base();
        std::memset(ram + (k_data & 0x1FFFFF), 0, k_data_size);

        CpuContext ctx;
        std::memset(&ctx, 0, sizeof ctx);
        bus_install_callbacks(&ctx);
        ctx.last_load_reg = k_no_load_reg;
        ctx.pending_load_reg = k_no_load_reg;
        ctx.gpr[4] = p.turns;
        ctx.gpr[5] = k_data;
        ctx.gpr[29] = k_stack;
        s_switches = switches;
        s_callback_stores = 0;
        if (switches) {
            switches->ctx = &ctx;
            switches->ring_base = ring_entries();
            s_write32 = ctx.write32;
            s_write16 = ctx.write16;
            s_write8 = ctx.write8;
            ctx.write32 = counting_write32;
            ctx.write16 = counting_write16;
            ctx.write8 = counting_write8;
            timing_set_periodic(switches->period, on_switch_event);
        }

        gen_tree_install(translated ? p.tree : nullptr);
        // The interpreter runs calls into code that need not be interpreted nested through the
        // active BIOS backend, whose run loop hands game addresses to the dispatcher.
        bios_backend_activate(&xlatmix_bios_module);
        uint32_t pc = function;
        for (int guard = 0; pc != 0 && guard < 100000; guard++) {
            if (translated) {
                if (!gen_game_run_at(&ctx, pc)) {
                    ADD_FAILURE() << "no translated row at 0x" << std::hex << pc;
                    break;
                }
            } else if (!dispatch_address(&ctx, pc, 0)) {
                ADD_FAILURE() << "dispatch refused 0x" << std::hex << pc;
                break;
            }
            pc = ctx.pc;
        }
        EXPECT_EQ(pc, 0u) << "the function did not return";
        gen_tree_install(nullptr);
        timing_flush_pending();
        if (switches) {
            timing_set_periodic(0, nullptr);
            if (switches->seen.size() % 4 >= 2) bus_store_gate_release();
            pgxp_arm_shadow_engine(false);
            s_switches = nullptr;
        }

        Outcome o;
        std::memcpy(o.gpr, ctx.gpr, sizeof o.gpr);
        o.hi = ctx.hi;
        o.lo = ctx.lo;
        o.data.assign(ram + (k_data & 0x1FFFFF), ram + (k_data & 0x1FFFFF) + k_data_size);
        o.load = load_model_of(ctx);
        o.cycles = timing_now();
        return o;
    }

    void compare(const Program& p)
    {
        const Mode& m = GetParam();
        load(p.exe);
        if (HasFatalFailure()) return;
        const Outcome want = run(p, m, false);
        const Outcome got = run(p, m, true);
        expect_same(got, want);
    }

    // Runs with the switching events: the interpreter, translated code without fast copies and
    // with them. Every event sees the same state with the fast copies as without, and both
    // translated runs end as the interpreter's. The switches must have taken effect.
    void compare_with_switches(const Program& p, uint32_t period)
    {
        const Mode& m = GetParam();
        load(p.exe);
        if (HasFatalFailure()) return;
        Switches interpreted, full, fast;
        interpreted.period = full.period = fast.period = period;
        const Outcome want = run(p, m, false, &interpreted);
        gen_fast_copies_off = true;
        const Outcome full_end = run(p, m, true, &full);
        gen_fast_copies_off = false;
        const Outcome got = run(p, m, true, &fast);
        expect_same(full_end, want);
        expect_same(got, want);
        ASSERT_EQ(fast.seen.size(), full.seen.size());
        EXPECT_GE(full.seen.size(), 8u);
        bool recorded = false, shadowed = false, called = false;
        for (size_t i = 0; i < full.seen.size(); i++) {
            std::string why;
            if (!same_seen(fast.seen[i], full.seen[i], &why)) {
                ADD_FAILURE() << "event " << i << " (cycle " << full.seen[i].now << ") sees other " << why;
                break;
            }
            recorded = recorded || full.seen[i].ring != 0;
            shadowed = shadowed || full.seen[i].shadows != 0;
            called = called || full.seen[i].callback_stores != 0;
        }
        EXPECT_TRUE(recorded) << "no event saw a store the precision engine recorded";
        EXPECT_TRUE(shadowed) << "no event saw a live precision shadow";
        EXPECT_TRUE(called) << "no event saw a store through the callbacks";
    }

    void expect_same(const Outcome& got, const Outcome& want)
    {
        for (int r = 1; r < 32; r++) EXPECT_EQ(got.gpr[r], want.gpr[r]) << "r" << r;
        EXPECT_EQ(got.hi, want.hi);
        EXPECT_EQ(got.lo, want.lo);
        EXPECT_EQ(got.data, want.data);
        for (int r = 0; r < 33; r++)
            EXPECT_EQ(got.load.read_absorb[r], want.load.read_absorb[r]) << "credit of slot " << r;
        EXPECT_EQ(got.load.absorb_which, want.load.absorb_which);
        EXPECT_EQ(got.load.last_load_reg, want.load.last_load_reg);
        EXPECT_EQ(got.load.pending_load_reg, want.load.pending_load_reg);
        EXPECT_EQ(got.load.pending_credit, want.load.pending_credit);
        EXPECT_EQ(got.cycles, want.cycles);
        EXPECT_GT(want.cycles, 100u);
    }
};

TEST_P(XlatTimingTest, InstructionMixMatchesTheInterpreter)
{
    compare(Program{XLAT_MIX_EXE, &xlatmix_tree, 3});
}

TEST_P(XlatTimingTest, HotFunctionWithBatchedLoadsMatchesTheInterpreter)
{
    compare(Program{XLAT_MIX_EXE, &xlatmixb_tree, 3});
}

TEST_P(XlatTimingTest, BenchmarkWorkloadMatchesTheInterpreter)
{
    compare(Program{e2e_workload_exe_path(), &e2ewl_tree, 50});
}

TEST_P(XlatTimingTest, InstructionMixWithSwitchingEventsMatches)
{
    for (uint32_t period : {23u, 61u, 97u}) {
        SCOPED_TRACE("period " + std::to_string(period));
        compare_with_switches(Program{XLAT_MIX_EXE, &xlatmix_tree, 8}, period);
    }
}

TEST_P(XlatTimingTest, BenchmarkWorkloadWithSwitchingEventsMatches)
{
    for (uint32_t period : {23u, 61u, 97u}) {
        SCOPED_TRACE("period " + std::to_string(period));
        compare_with_switches(Program{e2e_workload_exe_path(), &e2ewl_tree, 300}, period);
    }
}

// The listed tree really is the hot, batching form (the comparison above is not the plain
// tree's twice): mix sits in the hot unit and its byte and unaligned loads batch.
TEST(XlatListedTree, MixIsHotAndBatchesEveryLoad)
{
    std::ifstream f(std::string(XLAT_BATCH_TREE_DIR) + "/gen_code_0.cpp");
    const std::string unit((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(unit.find("__attribute__((hot)) void xlatmixb_g"), std::string::npos);
    for (const char* routine : {"GEN_LOAD8", "gen_lwl_q(", "gen_lwr_q("})
        EXPECT_NE(unit.find(routine), std::string::npos) << routine;
    EXPECT_EQ(unit.find("cpu_load8("), std::string::npos);
}

// The mix's short loop has its fast copy (the switching runs above compare something), and the
// BIOS functions, fast copies and all, stay in the shared tree: the units define none.
TEST(XlatListedTree, ShortLoopsHaveFastCopiesAndTheBiosStaysShared)
{
    for (int u = 0; u < 2; u++) {
        std::ifstream f(std::string(XLAT_BATCH_TREE_DIR) + "/gen_code_" + std::to_string(u) + ".cpp");
        const std::string unit((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(unit.empty()) << "unit " << u;
        EXPECT_EQ(unit.find("void xlatmixb_b"), std::string::npos) << "unit " << u;
        if (u == 1) {
            EXPECT_NE(unit.find("_f(CpuContext* ctx, uint32_t at)"), std::string::npos);
            EXPECT_NE(unit.find("gen_fast_modes_hold()"), std::string::npos);
        }
    }
}

const Mode k_modes[] = {
    {"plain", false, true, 1},
    {"load_delay_off", false, false, 1},
    {"icache_on", true, true, 1},
    {"multiplier_2", false, true, 2},
    {"icache_multiplier_2_no_delay", true, false, 2},
};

INSTANTIATE_TEST_SUITE_P(Modes, XlatTimingTest, ::testing::ValuesIn(k_modes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
