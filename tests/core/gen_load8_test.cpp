// The inline byte load of translated code (gen_load8_q) against cpu_load8, the routine it
// stands for: from the same state they return the same byte and leave the same load model
// and guest time (its cycles handed to the batch afterwards), in the RAM case and in every
// case it hands to cpu_load8.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"
#include "core/gen_cycles.h"
#include "core/load_timing.h"
#include "core/timing.h"
#include "tests/core/bus_fixture.h"
#include "tests/core/fake_devices.h"
#include "tests/support/temp_env.h"

namespace {

struct Case {
    const char* name;
    uint32_t address;
    uint32_t target;
    uint32_t mask;
    const char* poll_proof;   // PSX_POLL_PROOF, null: unset
    const char* load_delay;   // PSX_LOAD_DELAY, null: unset
    void (*prepare)(CpuContext* ctx);
};

void nothing(CpuContext*) {}
void pending_same_target(CpuContext* c) { c->pending_load_reg = 8; c->pending_credit = 5; }
void pending_other(CpuContext* c) { c->pending_load_reg = 3; c->pending_credit = 5; }
void credits(CpuContext* c)
{
    c->absorb_which = 4;
    c->read_absorb[4] = 2;
    c->read_absorb[31] = 3;
    c->read_absorb[9] = 1;
}

const Case k_cases[] = {
    {"ram", 0x80000123, 8, 1u << 9, nullptr, nullptr, nothing},
    {"ram kuseg mirror", 0x00200123, 8, 1u << 9, nullptr, nullptr, nothing},
    {"same target in flight", 0x80000123, 8, 1u << 9, nullptr, nullptr, pending_same_target},
    {"other load in flight", 0x80000123, 8, 1u << 9, nullptr, nullptr, pending_other},
    {"credit absorbs the step", 0x80000123, 8, 1u << 9, nullptr, nullptr, credits},
    {"base register r31", 0x80000123, 8, 1u << 31, nullptr, nullptr, credits},
    {"poll proof", 0x80000123, 8, 1u << 9, "5", nullptr, nothing},
    {"load delay off", 0x80000123, 8, 1u << 9, nullptr, "0", credits},
    {"scratchpad", 0x1F800010, 8, 1u << 9, nullptr, nullptr, pending_other},
    {"rom", 0xBFC00011, 8, 1u << 9, nullptr, nullptr, nothing},
    {"kseg2", 0xC0000000, 8, 1u << 9, nullptr, nullptr, nothing},
};

static_assert(offsetof(CpuContext, pending_credit) == offsetof(CpuContext, read_absorb) + 36,
              "the load model is 40 contiguous bytes");

struct Outcome {
    uint32_t value;
    uint8_t model[40];  // read_absorb .. pending_credit
    uint64_t time;
};

class GenLoad8Test : public BusTest {
protected:
    EnvChanges env;  // switches a test sets, put back afterwards
    FakeDevices fake;
    TimingDeviceTable table = fake_device_table();

    void SetUp() override
    {
        BusTest::SetUp();
        g_fake = &fake;
        timing_set_device_table(&table);
        for (uint32_t i = 0; i < 0x200; i++) bus_ram_base()[i] = uint8_t(i * 7 + 1);
    }
    void TearDown() override
    {
        env.restore();
        cpu_load_switches_reset();
        timing_set_device_table(nullptr);
        g_fake = nullptr;
    }

    Outcome run(const Case& c, bool inline_load)
    {
        timing_init();
        timing_add_cycles(1);
        g_timing.batch_depth = 1;  // inside a translated function
        CpuContext ctx{};
        ctx.read32 = bus_read32;
        ctx.write32 = bus_write32;
        ctx.last_load_reg = k_no_load_reg;
        ctx.pending_load_reg = k_no_load_reg;
        c.prepare(&ctx);
        Outcome o{};
        if (inline_load) {
            uint32_t n = 0;
            o.value = gen_load8_q(&ctx, c.address, c.target, c.mask, &n);
            gen_add_cycles(n);
        } else {
            o.value = cpu_load8(&ctx, c.address, c.target, c.mask);
        }
        gen_flush_cycles();
        std::memcpy(o.model, ctx.read_absorb, sizeof o.model);
        o.time = timing_now();
        g_timing.batch_depth = 0;
        return o;
    }
};

TEST_F(GenLoad8Test, SameOutcomeAsCpuLoad8)
{
    for (const Case& c : k_cases) {
        SCOPED_TRACE(c.name);
        env.set("PSX_POLL_PROOF", c.poll_proof);
        env.set("PSX_LOAD_DELAY", c.load_delay);
        cpu_load_switches_reset();
        const Outcome want = run(c, false);  // also reads the switches
        const Outcome got = run(c, true);
        EXPECT_EQ(got.value, want.value);
        EXPECT_EQ(std::memcmp(got.model, want.model, sizeof got.model), 0);
        EXPECT_EQ(got.time, want.time);
    }
}

// Before the poll-proof switch has been read the inline load hands over to cpu_load8, which
// reads it: a set PSX_POLL_PROOF is never missed.
TEST_F(GenLoad8Test, UnreadPollProofGoesToTheRuntime)
{
    env.set("PSX_POLL_PROOF", "9");
    cpu_load_switches_reset();
    EXPECT_FALSE(cpu_poll_proof_known_zero());
    const Case& c = k_cases[0];
    const Outcome got = run(c, true);
    cpu_load_switches_reset();
    const Outcome want = run(c, false);
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(std::memcmp(got.model, want.model, sizeof got.model), 0);
}

}  // namespace
