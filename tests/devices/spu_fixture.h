// Shared fixture of the SPU tests: a reset SPU whose clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/irq.h"
#include "core/timing.h"
#include "devices/spu.h"
#include "devices/spu_internal.h"
#include "devices/spu_taps.h"

constexpr uint32_t k_spu_base = 0x1F801C00;

// Control register values.
constexpr uint16_t k_ctrl_enable = 0x8000;
constexpr uint16_t k_ctrl_reverb = 0x0080;
constexpr uint16_t k_ctrl_irq = 0x0040;
constexpr uint16_t k_ctrl_cd = 0x0001;

class SpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        timing_init();
        g_timing.counter = 1000000;
        spu_set_sample_callback(nullptr);
        spu_shadow_set_default(false);
        spu_reset();
        spu_run();  // starts the clock
        irq_set_stat_value(0);
        audio_reset_taps();
    }
    void TearDown() override
    {
        spu_set_sample_callback(nullptr);
        spu_shadow_set_default(false);
        spu_reset();
        irq_set_stat_value(0);
        timing_init();
    }

    static void wr(uint32_t off, uint16_t v) { spu_write_register(k_spu_base + off, v); }
    static uint16_t rd(uint32_t off) { return spu_read_register(k_spu_base + off); }
    static void voice_wr(uint32_t v, uint32_t field, uint16_t value) { wr(v * 16 + field * 2, value); }

    // Moves the guest clock by n frames and catches the SPU up.
    static void advance_frames(uint64_t n)
    {
        g_timing.counter += n * 768;
        spu_run();
    }
    static void advance_cycles(uint64_t n)
    {
        g_timing.counter += n;
        spu_run();
    }

    // All frames waiting in the output ring, interleaved.
    static std::vector<int16_t> drain()
    {
        std::vector<int16_t> out(size_t(spu_output_available()) * 2);
        spu_output_pull(out.data(), uint32_t(out.size() / 2));
        return out;
    }

    // Writes bytes into sound RAM through the transfer FIFO.
    static void upload(uint32_t addr, const uint8_t* data, size_t n)
    {
        wr(0x1A6, uint16_t(addr / 8));
        for (size_t i = 0; i + 1 < n; i += 2) wr(0x1A8, uint16_t(data[i] | data[i + 1] << 8));
    }

    // A block of 28 identical nibbles with the given header.
    static std::vector<uint8_t> block(uint8_t header, uint8_t flags, uint8_t nibble)
    {
        std::vector<uint8_t> b(16, uint8_t(nibble | nibble << 4));
        b[0] = header;
        b[1] = flags;
        return b;
    }

    // Keys voice v on with the given sample address, pitch, full volumes and the envelope.
    static void start_voice(uint32_t v, uint32_t addr, uint16_t pitch, uint16_t adsr1 = 0x000F,
                            uint16_t adsr2 = 0x0000, uint16_t vol = 0x3FFF)
    {
        voice_wr(v, SPU_VREG_VOL_L, vol);
        voice_wr(v, SPU_VREG_VOL_R, vol);
        voice_wr(v, SPU_VREG_PITCH, pitch);
        voice_wr(v, SPU_VREG_START, uint16_t(addr / 8));
        voice_wr(v, SPU_VREG_ADSR1, adsr1);
        voice_wr(v, SPU_VREG_ADSR2, adsr2);
        if (v < 16) wr(0x188, uint16_t(1u << v));
        else wr(0x18A, uint16_t(1u << (v - 16)));
    }

    static int32_t voice_level(uint32_t v) { return rd(v * 16 + 0xC); }

    static void enable(uint16_t extra = 0)
    {
        wr(0x180, 0x3FFF);
        wr(0x182, 0x3FFF);
        wr(0x1AA, uint16_t(k_ctrl_enable | extra));
    }
};
