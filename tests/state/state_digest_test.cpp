// Per-part state digests: equal after a round trip, the PC left out, each part named when it
// alone changes, and the switch that leaves sound RAM out of the SPU digest.
#include "state_fixture.h"

#include <cstdlib>
#include <functional>

#include "core/bus.h"
#include "devices/spu.h"
#include "gpu/gpu_state.h"
#include "gpu/renderer.h"
#include "platform/env.h"
#include "state/state_digest.h"
#include "state/state_format.h"

namespace {

using StateDigest = StateMachineTest;

// Returns the comma-separated labels of the parts that differ. An empty string means equal, which
// is what the tests compare against.
std::string diff(const StateDigestRecord& a, const StateDigestRecord& b)
{
    char labels[128];
    state_digest_compare(&a, &b, labels, sizeof labels);
    return labels;
}

StateDigestRecord record(const CpuContext* ctx)
{
    StateDigestRecord r;
    state_digest_record(ctx, &r);
    return r;
}

TEST_F(StateDigest, EqualAfterARoundTrip)
{
    const std::vector<uint8_t> image = compressed();
    const StateDigestRecord before = record(&ctx);
    const uint32_t devices = state_digest_devices(), core_cd = state_digest_core_cd(&ctx);
    // SetUp() filled with seed 1, so seed 5 changes the machine. The check below proves it, since
    // otherwise a load that restored nothing would still pass.
    fill(5);
    EXPECT_NE(diff(before, record(&ctx)), "");
    ASSERT_EQ(state_load_image(image.data(), image.size(), k_test_bios_id, k_test_entry, &ctx, nullptr), 1);
    EXPECT_EQ(diff(before, record(&ctx)), "");
    EXPECT_EQ(state_digest_devices(), devices);
    EXPECT_EQ(state_digest_core_cd(&ctx), core_cd);
}

TEST_F(StateDigest, ThePcDoesNotCount)
{
    const StateDigestRecord a = record(&ctx);
    ctx.pc += 4;
    EXPECT_EQ(diff(a, record(&ctx)), "");
    CoreDigest direct;
    // Only the PC has moved since `a`, so the contrast is between the two entry points: the record
    // ignores it, the direct core digest does not.
    state_digest_core(&ctx, &direct);
    EXPECT_NE(direct.cpu, a.core.cpu) << "state_digest_core itself digests the PC";
}

TEST_F(StateDigest, EachPartIsNamedWhenItAloneChanges)
{
    struct Case {
        const char* label;
        std::function<void(CpuContext*)> change;
    };
    const Case cases[] = {
        {"cpu", [](CpuContext* c) { c->gpr[5] ^= 1; }},
        {"ram", [](CpuContext*) { bus_ram_base()[1000] ^= 1; }},
        {"spad", [](CpuContext*) { bus_scratchpad_base()[10] ^= 1; }},
        {"aux", [](CpuContext*) { spu_ram()[4096] ^= 1; }},
        {"av", [](CpuContext*) {
             uint16_t px = 0;
             renderer_vram_transfer_out(3, 3, 1, 1, &px);
             // Flipping a bit of the pixel just read guarantees a change, where a fixed value
             // might equal what fill() left there.
             px ^= 1;
             renderer_upload(3, 3, 1, 1, &px);
         }},
    };
    for (const Case& c : cases) {
        // Changes are never undone, so each case needs a fresh record. One taken before the loop
        // would also report the labels of earlier cases.
        const StateDigestRecord a = record(&ctx);
        c.change(&ctx);
        EXPECT_EQ(diff(a, record(&ctx)), c.label);
    }
}

TEST_F(StateDigest, GpuRegistersLastTwelveBytesDoNotCount)
{
    std::vector<uint8_t> regs(gpu_state_size());
    gpu_state_save(regs.data());
    const uint32_t av = state_digest_gpu();
    // The GPU's own load refuses blocks it could never have written; a change in the tail
    // (frame bookkeeping) is one it accepts.
    std::vector<uint8_t> tail = regs;
    // Size minus 4 lies within the last twelve bytes. The load then has to succeed, or the digest
    // would match merely because nothing changed.
    tail[tail.size() - 4] ^= 1;
    ASSERT_TRUE(gpu_state_load(tail.data(), tail.size()));
    EXPECT_EQ(state_digest_gpu(), av);
}

TEST_F(StateDigest, SoundRamLeftOutOnlyWithTheSwitchExactlyOne)
{
    struct Case {
        const char* value;
        bool ram_counts;
    };
    const Case cases[] = {{nullptr, true}, {"1x", true}, {"0", true}, {"1", false}};
    for (const Case& c : cases) {
        ScopedEnv env("PSX_RB_SPU_DIG_REGS_ONLY", c.value);
        // The switch is remembered once read, so it must be forgotten after the variable is set
        // and before the first record.
        state_digest_forget_switches();
        const StateDigestRecord a = record(&ctx);
        spu_ram()[777] ^= 0x40;
        EXPECT_EQ(diff(a, record(&ctx)), c.ram_counts ? "aux" : "") << (c.value ? c.value : "unset");
    }
    // The last case left "1" remembered; dropping it keeps later tests from leaving sound RAM out.
    state_digest_forget_switches();
}

TEST(StateDigestCompare, LabelsInOrder)
{
    StateDigestRecord a{}, b{};
    b.core.cpu = 1;
    b.core.dirty = 1;
    b.dma = 1;
    b.sio[3] = 1;
    b.sio[4] = 1;        // "rest" is not compared
    b.core.combined = 1;  // nor the combined word
    char labels[64];
    // Six fields differ but four count: cpu, dirty, dma and sio[3], which is labelled sioT.
    EXPECT_EQ(state_digest_compare(&a, &b, labels, sizeof labels), 4);
    EXPECT_STREQ(labels, "cpu,dirty,dma,sioT");
}

}  // namespace
