// A state saved after any command the GPU accepts loads back and restores the same machine:
// a generated table of every GP0 opcode (complete, and part way through its parameters or its
// data) and every GP1 command, each followed by a save and a load.
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "state/state_format.h"
#include "state_fixture.h"

namespace {

struct GpuStep {
    std::string name;
    std::vector<uint32_t> gp0;  // words written to GP0, in order
    uint32_t gp1 = 0;           // a GP1 word (when gp0 is empty)
    int reads = 0;              // GPUREAD words taken after the writes
};

uint32_t next_word(uint32_t* s)
{
    *s = *s * 1664525u + 1013904223u;
    return *s ^ (*s >> 15);
}

std::string hex(uint32_t v, int digits)
{
    static const char k[] = "0123456789ABCDEF";
    std::string out;
    for (int i = digits - 1; i >= 0; --i) out += k[(v >> (4 * i)) & 15];
    return out;
}

// A vertex inside the drawing area's reach, so that primitives stay cheap to draw.
uint32_t vertex(uint32_t* s) { return (next_word(s) & 0x00FF01FF); }

// Every GP0 opcode with parameters from a seeded generator (transfer sizes kept small), the
// flips and texture disable of E1h in every combination, polylines open and closed, and every
// GP1 command. Multi-word commands also appear cut after their first word.
std::vector<GpuStep> gpu_steps()
{
    std::vector<GpuStep> steps;
    uint32_t s = 77;
    for (uint32_t op = 0; op < 256; ++op) {
        const int length = gpu_gp0_command_length(op);
        const std::string name = "GP0 " + hex(op, 2) + "h";
        const uint32_t first = op << 24 | (next_word(&s) & 0xFFFFFF);
        if (length == -1) {
            const bool shaded = (op & 0x10) != 0;
            std::vector<uint32_t> words = {first, vertex(&s)};
            for (int v = 0; v < 2; ++v) {
                if (shaded) words.push_back(next_word(&s) & 0xFFFFFF);
                words.push_back(vertex(&s));
            }
            steps.push_back({name + " polyline open", words});
            steps.push_back({name + " polyline closed", {0x55555555}});
            continue;
        }
        std::vector<uint32_t> words = {first};
        for (int i = 1; i < length; ++i) words.push_back(op >= 0x20 && op < 0x80 ? vertex(&s) : next_word(&s));
        const bool to_vram = op >= 0xA0 && op < 0xC0, from_vram = op >= 0xC0 && op < 0xE0;
        if (to_vram || from_vram || (op >= 0x80 && op < 0xA0)) {
            words[1] = next_word(&s) & 0x01FF03FF;  // x, y
            if (length > 2) words[2] = (next_word(&s) & 0x000F000F) + 0x00010003;  // w 3..18, h 1..16
            if (length > 3) words[3] = (next_word(&s) & 0x00FF00FF);
        }
        if (length >= 2) steps.push_back({name + " first word only", {words[0]}});
        if (length >= 2) words.erase(words.begin());
        const int cut = to_vram ? 3 : 0;
        if (to_vram) {
            const uint32_t w = words[1] & 0xFFFF, h = words[1] >> 16;
            const uint32_t total = (w * h + 1) / 2;
            for (uint32_t i = 0; i < total; ++i) words.push_back(next_word(&s));
            std::vector<uint32_t> part(words.begin(), words.begin() + 2 + cut);
            steps.push_back({name + " pixel stream part way", part});
            steps.push_back({name + " pixel stream done", std::vector<uint32_t>(words.begin() + 2 + cut, words.end())});
            continue;
        }
        steps.push_back({name, words});
        if (from_vram) steps.push_back({name + " read part way", {}, 0, 3});
    }
    for (uint32_t bits = 0; bits < 8; ++bits)
        steps.push_back({"GP0 E1h bits 11-13 = " + std::to_string(bits), {0xE1000000u | bits << 11 | 0x1A5}});
    for (uint32_t cmd = 0; cmd < 64; ++cmd) {
        GpuStep step{"GP1 " + hex(cmd, 2) + "h", {}, cmd << 24 | (next_word(&s) & 0xFFFFFF)};
        if (cmd == 0x03) step.gp1 = cmd << 24;  // display on, so that later steps show something
        steps.push_back(step);
    }
    return steps;
}

using GpuCommandStates = StateMachineTest;

TEST_F(GpuCommandStates, EveryAcceptedCommandSavesAndLoadsBack)
{
    const std::vector<GpuStep> steps = gpu_steps();
    ASSERT_GT(steps.size(), 400u);
    int loaded = 0;
    RawImage saved, after;
    for (const GpuStep& step : steps) {
        if (step.gp0.empty() && step.reads == 0) gpu_write_gp1(step.gp1);
        for (uint32_t w : step.gp0) gpu_write_gp0(w);
        for (int i = 0; i < step.reads; ++i) gpu_read_data();
        raw_image(&saved);
        ASSERT_NE(saved.data, nullptr) << step.name;
        StateLoadResult r;
        const int ok = state_load_image(saved.data, saved.size, k_test_bios_id, k_test_entry, &ctx, &r);
        ASSERT_EQ(ok, 1) << step.name << ": " << r.reason;
        raw_image(&after);
        ASSERT_TRUE(after == saved) << step.name << ": the loaded machine differs in "
                                    << differing_chunks(saved.copy(), after.copy());
        ++loaded;
    }
    EXPECT_EQ(loaded, int(steps.size()));
}

}  // namespace
