// The inline RAM paths of translated code against the routines they stand for.
// Stores (core/gen_store.h): a store that translated code makes inline (gen_store32/16/8) or,
// when they refuse, through the bus's write callback, leaves memory, code tracking and the
// store count as the callback alone does; and they refuse every store that is more than a
// plain RAM store (code-marked pages, the kernel area, the game's image and status word, an
// isolated cache, and each raised condition of the store gate).
// Loads inside an open run (gen_load32_run, gen_load16_run, gen_load8_run): from a state the
// run leaves (no load in flight, slot w selected with credit c) they return the same value and
// leave the same model and cycles as the dynamic routines, at each byte alignment.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "core/code_integrity.h"
#include "core/dma.h"
#include "core/exec_bitmaps.h"
#include "core/game_addresses.h"
#include "core/gen_cycles.h"
#include "core/gen_store.h"
#include "core/load_timing.h"
#include "core/lockstep.h"
#include "core/store_gate.h"
#include "core/timing.h"
#include "diag/diag_rings.h"
#include "tests/core/bus_fixture.h"

namespace {

constexpr uint32_t k_plain = 0x80100010;  // RAM above the kernel area, outside any image

struct StoreCase {
    const char* name;
    uint32_t address;
    uint32_t width;
    bool plain;                 // the inline store takes it
    void (*raise)(uint32_t a);  // sets the condition up (null: none)
    void (*lower)();            // and takes it down again
};

uint32_t g_sr = 0;
std::vector<uint8_t> g_image(0x100, 0xEE);

void mark_page(uint32_t a)
{
    const uint32_t page = (a & 0x1FFFFF) >> 12;
    interp_exec_page_bits[page >> 5] |= 1u << (page & 31);
}
void image_over(uint32_t a) { bus_set_code_image((a & 0x1FFFFF) - 0x10, g_image.data(), uint32_t(g_image.size())); }
void isolate(uint32_t) { g_sr = 0x10000; bus_set_sr_cell(&g_sr); }
void not_isolated(uint32_t) { g_sr = 0x1; bus_set_sr_cell(&g_sr); }
void status_word(uint32_t a) { game_status_word_offset = a & 0x1FFFFF; }
void record_lockstep(uint32_t) { ASSERT_TRUE(shadow_record_begin()); }
void card_log(uint32_t) { card_write_log_arm(0x5A, 0, 0, 0); }
void in_dma(uint32_t) { dma_context_cell.depth = 1; bus_store_gate_refresh(); }
void hold(uint32_t) { bus_store_gate_hold(); }
void render_pass(uint32_t) { timing_render_pass_cell = 1; bus_store_gate_refresh(); }

void no_sr() { bus_set_sr_cell(nullptr); }
void no_status() { game_status_word_offset = k_game_no_offset; }
void end_lockstep() { shadow_record_end(nullptr, nullptr); }
void no_card_log() { card_write_log_reset(); }
void no_dma() { dma_context_cell.depth = 0; bus_store_gate_refresh(); }
void release() { bus_store_gate_release(); }
void no_render_pass() { timing_render_pass_cell = 0; bus_store_gate_refresh(); }

const StoreCase k_stores[] = {
    {"plain word", k_plain, 4, true, nullptr, nullptr},
    {"plain halfword", k_plain + 2, 2, true, nullptr, nullptr},
    {"plain byte", k_plain + 3, 1, true, nullptr, nullptr},
    {"kuseg mirror", 0x00300020, 4, true, nullptr, nullptr},
    {"kseg1", 0xA0100030, 1, true, nullptr, nullptr},
    {"status word registered, cache not isolated", k_plain, 4, true, not_isolated, no_sr},
    {"status word elsewhere, halfword", k_plain, 2, true, status_word, no_status},
    {"first words", 0x80000004, 4, false, nullptr, nullptr},
    {"kernel area", 0x8000F000, 1, false, nullptr, nullptr},
    {"executed page", k_plain, 4, false, mark_page, nullptr},
    {"executed page, byte", k_plain + 1, 1, false, mark_page, nullptr},
    {"game image", k_plain, 2, false, image_over, nullptr},
    {"isolated cache", k_plain, 4, false, isolate, no_sr},
    {"isolated cache, byte", k_plain, 1, false, isolate, no_sr},
    {"status word", k_plain, 4, false, status_word, no_status},
    {"lockstep recording", k_plain, 4, false, record_lockstep, end_lockstep},
    {"card write log armed", k_plain, 1, false, card_log, no_card_log},
    {"dma in progress", k_plain, 4, false, in_dma, no_dma},
    {"sandboxed runner", k_plain, 2, false, hold, release},
    {"render pass", k_plain, 4, false, render_pass, no_render_pass},
    {"scratchpad", 0x1F800010, 4, false, nullptr, nullptr},
    {"i/o", 0x1F801070, 4, false, nullptr, nullptr},
    {"kseg2", 0xC0000000, 4, false, nullptr, nullptr},
};

struct StoreOutcome {
    bool inline_taken;
    std::vector<uint8_t> ram;      // the first 2 MiB
    std::vector<uint8_t> scratch;  // the scratchpad
    uint64_t stores;
    uint32_t exec_bits[k_exec_page_words];
};

void store_through_callback(uint32_t a, uint32_t v, uint32_t width)
{
    if (width == 4) bus_write32(a, v);
    else if (width == 2) bus_write16(a, uint16_t(v));
    else bus_write8(a, uint8_t(v));
}

class GenStoreTest : public BusTest {
protected:
    void TearDown() override
    {
        bus_code_tracking_clear();
        std::memset(interp_exec_page_bits, 0, sizeof interp_exec_page_bits);
        BusTest::TearDown();
    }

    StoreOutcome run(const StoreCase& c, bool translated)
    {
        std::memset(bus_ram_base(), 0x11, 0x200000);
        std::memset(bus_scratchpad_base(), 0x22, k_bus_scratchpad_size);
        bus_code_tracking_clear();
        std::memset(interp_exec_page_bits, 0, sizeof interp_exec_page_bits);
        if (c.raise) c.raise(c.address);
        const uint32_t v = 0xA1B2C3D4;
        StoreOutcome o{};
        const uint64_t before = bus_guest_store_count();
        if (translated) {
            o.inline_taken = c.width == 4 ? gen_store32(c.address, v) : c.width == 2 ? gen_store16(c.address, v)
                                                                                    : gen_store8(c.address, v);
            if (!o.inline_taken) store_through_callback(c.address, v, c.width);
        } else {
            store_through_callback(c.address, v, c.width);
        }
        o.stores = bus_guest_store_count() - before;
        std::memcpy(o.exec_bits, interp_exec_page_bits, sizeof o.exec_bits);
        if (c.lower) c.lower();
        o.ram.assign(bus_ram_base(), bus_ram_base() + 0x200000);
        o.scratch.assign(bus_scratchpad_base(), bus_scratchpad_base() + k_bus_scratchpad_size);
        return o;
    }
};

TEST_F(GenStoreTest, InlineStoreTakesPlainStoresOnlyAndMatchesTheCallback)
{
    ASSERT_EQ(bus_store_gate, 0u);
    for (const StoreCase& c : k_stores) {
        SCOPED_TRACE(c.name);
        const StoreOutcome want = run(c, false);
        const StoreOutcome got = run(c, true);
        EXPECT_EQ(got.inline_taken, c.plain);
        EXPECT_TRUE(got.ram == want.ram);
        EXPECT_TRUE(got.scratch == want.scratch);
        EXPECT_EQ(got.stores, want.stores);
        EXPECT_EQ(std::memcmp(got.exec_bits, want.exec_bits, sizeof got.exec_bits), 0);
        EXPECT_EQ(bus_store_gate, 0u) << "the condition was not taken down";
    }
}

// A store into an executed page goes to the bus, whose code tracking forgets the page; under
// an isolated cache RAM keeps its word.
TEST_F(GenStoreTest, RefusedStoresAreObservedByTheBus)
{
    const StoreOutcome marked = run(k_stores[9], true);
    ASSERT_FALSE(marked.inline_taken);
    const uint32_t page = (k_plain & 0x1FFFFF) >> 12;
    EXPECT_EQ((marked.exec_bits[page >> 5] >> (page & 31)) & 1, 0u);
    const StoreOutcome isolated = run(k_stores[12], true);
    ASSERT_FALSE(isolated.inline_taken);
    EXPECT_EQ(isolated.ram[k_plain & 0x1FFFFF], 0x11);
}

// ---- Loads inside an open run ----

static_assert(offsetof(CpuContext, pending_credit) == offsetof(CpuContext, read_absorb) + 36,
              "the load model is 40 contiguous bytes");

struct LoadOutcome {
    uint32_t value;
    uint8_t model[40];
    uint32_t cycles;
};

// A model a run leaves: no load in flight, slot w selected with credit c, other credits set.
void run_state(CpuContext* ctx, uint32_t w, uint32_t c)
{
    *ctx = CpuContext{};
    ctx->read32 = bus_read32;
    ctx->write32 = bus_write32;
    for (uint32_t r = 0; r <= k_no_load_reg; r++) ctx->read_absorb[r] = uint8_t((r * 3) % 6);
    ctx->absorb_which = uint8_t(w);
    ctx->read_absorb[w] = uint8_t(c);
    ctx->last_load_reg = 7;
    ctx->pending_load_reg = k_no_load_reg;
    ctx->pending_credit = 4;
}

LoadOutcome load(uint32_t width, bool in_run, uint32_t address, uint32_t target, uint32_t mask, uint32_t w,
                 uint32_t c)
{
    CpuContext ctx;
    run_state(&ctx, w, c);
    timing_init();
    g_timing.batch_depth = 1;  // inside a translated function
    uint32_t n = 0;
    LoadOutcome o{};
    if (width == 4)
        o.value = in_run ? gen_load32_run(&ctx, address, target, mask, w, c, &n) : gen_load32_q(&ctx, address, target, mask, &n);
    else if (width == 2)
        o.value = in_run ? gen_load16_run(&ctx, address, target, mask, w, c, &n) : gen_load16_q(&ctx, address, target, mask, &n);
    else
        o.value = in_run ? gen_load8_run(&ctx, address, target, mask, w, c, &n) : gen_load8_q(&ctx, address, target, mask, &n);
    std::memcpy(o.model, ctx.read_absorb, sizeof o.model);
    o.cycles = n + g_timing.batch;  // the slow paths charge the batch themselves
    g_timing.batch_depth = 0;
    return o;
}

class GenLoadRunTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        cpu_load_switches_reset();
        cpu_load_delay_enabled();
        // The byte load's inline case needs the poll-proof switch read (and 0).
        CpuContext ctx{};
        ctx.last_load_reg = k_no_load_reg;
        ctx.pending_load_reg = k_no_load_reg;
        cpu_load8(&ctx, 0x80000000, 1, 0);
        for (uint32_t i = 0; i < 0x200; i++) bus_ram_base()[0x1000 + i] = uint8_t(i * 37 + 0x81);
    }
    void TearDown() override { cpu_load_switches_reset(); }
};

TEST_F(GenLoadRunTest, SameOutcomeAsTheDynamicLoadAtEveryAlignment)
{
    ASSERT_TRUE(cpu_poll_proof_known_zero());
    const uint32_t slots[] = {0, 4, 9, 31, k_no_load_reg};
    const uint32_t masks[] = {1u << 9, 1u << 4, 1u << 31, 1u};
    for (uint32_t width : {1u, 2u, 4u}) {
        for (uint32_t align = 0; align < 4; align += width) {
            const uint32_t address = 0x80001040 + align;
            for (uint32_t w : slots) {
                for (uint32_t c = 0; c <= 5; c++) {
                    for (uint32_t mask : masks) {
                        SCOPED_TRACE(testing::Message() << "width " << width << " address " << std::hex << address
                                                        << std::dec << " slot " << w << " credit " << c << " mask "
                                                        << std::hex << mask);
                        const LoadOutcome want = load(width, false, address, 9, mask, w, c);
                        const LoadOutcome got = load(width, true, address, 9, mask, w, c);
                        EXPECT_EQ(got.value, want.value);
                        EXPECT_EQ(std::memcmp(got.model, want.model, sizeof got.model), 0);
                        EXPECT_EQ(got.cycles, want.cycles);
                    }
                }
            }
            // The value is RAM's, little-endian, at this alignment.
            uint32_t expect = 0;
            for (uint32_t b = 0; b < width; b++) expect |= uint32_t(bus_ram_base()[0x1040 + align + b]) << (8 * b);
            EXPECT_EQ(load(width, true, address, 9, 1u << 9, 4, 2).value, expect) << width << " at " << align;
        }
    }
}

// Outside RAM the run's loads hand over to the runtime exactly as the dynamic ones do.
TEST_F(GenLoadRunTest, SlowPathsMatchTheDynamicLoad)
{
    for (uint32_t width : {1u, 2u, 4u}) {
        for (uint32_t address : {0x1F800010u, 0xBFC00010u}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " address " << std::hex << address);
            const LoadOutcome want = load(width, false, address, 9, 1u << 9, 4, 2);
            const LoadOutcome got = load(width, true, address, 9, 1u << 9, 4, 2);
            EXPECT_EQ(got.value, want.value);
            EXPECT_EQ(std::memcmp(got.model, want.model, sizeof got.model), 0);
            EXPECT_EQ(got.cycles, want.cycles);
        }
    }
}

} // namespace
