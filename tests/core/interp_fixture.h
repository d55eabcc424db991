// A fresh guest machine for the interpreter, dispatcher and lockstep tests: the real bus
// with 2 MiB of RAM and a generated BIOS image behind the context's six callbacks,
// recording fakes for the timing devices, and instruction encoders.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/interp.h"
#include "core/lockstep.h"
#include "core/pending_links_interp.h"
#include "core/pending_links_timing.h"
#include "core/probe.h"
#include "core/timing.h"
#include "bus_fixture.h"
#include "fake_devices.h"
#include "interp_tree.h"

namespace interp_test {

constexpr uint32_t k_ram_size = 0x200000;

// Host copy of guest RAM (the bus's storage, 2 MiB visible).
extern uint8_t* g_ram;
inline uint8_t* at(uint32_t a) { return g_ram + ((a & 0x1FFFFFFF) & (k_ram_size - 1)); }

// Encoders.
inline uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
inline uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
inline uint32_t J(uint32_t op, uint32_t target) { return (op << 26) | ((target >> 2) & 0x3FFFFFF); }
inline uint32_t COP(uint32_t cop, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct = 0) {
    return ((16 + cop) << 26) | (rs << 21) | (rt << 16) | (rd << 11) | funct;
}
constexpr uint32_t k_nop = 0;

class MachineTest : public ::testing::Test {
protected:
    FakeDevices fake;
    TimingDeviceTable table = fake_device_table();
    CpuContext ctx{};

    void SetUp() override {
        g_fake = &fake;
        bios_backend_activate(nullptr);
        bus_set_sr_cell(nullptr);
        bus_env_switches_reset();
        cpu_load_switches_reset();
        bus_use_2mb_ram();
        bus_init(test_bios_file().c_str());
        bus_ext_reset();
        bus_decode_write32(k_bus_cache_control_addr, 0);
        g_ram = bus_ram_base();
        timing_link_log_reset();
        interp_link_log_reset();
        timing_set_device_table(&table);
        timing_init();
        timing_clock_reset();
        icache_set_enabled(false);
        load_delay_reset();
        interp_abort_clear();
        interp_set_site_rules(nullptr);
        interp_clear_executed();
        dispatch_reset();
        probe_reset();
        lockstep_reset_all();
        test_game_install(0, 0, {});  // no translated game code unless a test installs some
        std::memset(&ctx, 0, sizeof ctx);
        ctx.last_load_reg = k_no_load_reg;
        ctx.pending_load_reg = k_no_load_reg;
        ctx.read32 = bus_read32;
        ctx.write32 = bus_write32;
        ctx.read16 = bus_read16;
        ctx.write16 = bus_write16;
        ctx.read8 = bus_read8;
        ctx.write8 = bus_write8;
        timing_add_cycles(1);
    }
    void TearDown() override {
        timing_set_device_table(nullptr);
        timing_link_log_reset();
        interp_link_log_reset();
        timing_clock_reset();
        icache_set_enabled(true);
        lockstep_reset_all();
        dispatch_reset();
        test_game_remove();
        g_fake = nullptr;
        g_ram = nullptr;
    }
    void put32(uint32_t a, uint32_t v) { std::memcpy(at(a), &v, 4); }
    uint32_t get32(uint32_t a) {
        uint32_t v;
        std::memcpy(&v, at(a), 4);
        return v;
    }
    // Writes a program at address a.
    void program(uint32_t a, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            put32(a, w);
            a += 4;
        }
    }
    // Runs the instruction stored at pc.
    int step(uint32_t pc, uint32_t* next) { return interp_step(&ctx, pc, get32(pc), next); }
};

}  // namespace interp_test
