// A fresh guest machine for the interpreter, dispatcher and lockstep tests: the real bus
// with 2 MiB of RAM and a generated BIOS image behind the context's six callbacks,
// recording fakes for the timing devices, and instruction encoders.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/irq_delivery.h"
#include "core/trap.h"
#include "diag/crash.h"
#include "core/dispatch.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/lockstep.h"
#include "core/bios_backend.h"
#include "core/probe.h"
#include "core/timing.h"
#include "bus_fixture.h"
#include "fake_devices.h"
#include "interp_tree.h"
#include "tests/support/test_machine.h"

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

// A BIOS backend whose dispatch_until entry only records: nested calls of the interpreter,
// range runs and the event shortcuts reach it. Its dispatch entry records and runs the BIOS
// run loop (interrupt delivery). MachineTest activates it.
struct TestBiosLog {
    uint32_t calls;          // dispatch_until calls
    uint32_t dispatches;     // dispatch calls (interrupt handlers and other whole runs)
    uint32_t last_target;
    uint32_t last_return;
    uint32_t result_pc;      // PC field a call leaves (0: the callee returned)
    void (*action)(CpuContext* ctx);  // what a call does to the registers (null: nothing)
};
extern TestBiosLog g_test_bios;
extern const BiosModule k_test_bios_module;

// CPU traps (BREAK) end in the halt hook, which records the crash text and long-jumps back to
// the test (runs_into_halt).
extern jmp_buf g_halt_jmp;
extern std::string g_halt_text;
extern int g_halts;
void capture_halt(const char* text);
// Runs body; true when it ended in a trap's halt (the text is then in g_halt_text). Nothing on
// the guest path that the long jump crosses holds an object with a destructor.
template <class F>
bool runs_into_halt(F body) {
    if (setjmp(g_halt_jmp) == 0) {
        body();
        return false;
    }
    return true;
}

class MachineTest : public ::testing::Test {
protected:
    FakeDevices fake;
    TimingDeviceTable table = fake_device_table();
    CpuContext ctx{};
    std::string crash_dir;

    void SetUp() override {
        g_fake = &fake;
        g_test_bios = TestBiosLog{};
        test_machine_reset(&ctx, test_bios_file().c_str(), &table);
        bios_backend_activate(&k_test_bios_module);
        g_ram = bus_ram_base();
        test_game_install(0, 0, {});  // no translated game code unless a test installs some
        irq_reset();
        irq_set_cause_cell(&ctx.cop0[k_cop0_cause]);
        crash_dir = std::string(KORV_TEST_BINARY_DIR) + "/interp_halt_" + std::to_string(getpid());
        mkdir(crash_dir.c_str(), 0700);
        exec_set_crash_dir(crash_dir.c_str());
        crash_set_report_dir(crash_dir.c_str());
        exec_set_halt_hook(capture_halt);
        g_halts = 0;
        g_halt_text.clear();
        timing_add_cycles(1);
    }
    void TearDown() override {
        exec_set_halt_hook(nullptr);
        exec_set_crash_dir(nullptr);
        crash_set_report_dir(nullptr);
        std::remove((crash_dir + "/psx_crash.txt").c_str());
        std::error_code ec;  // a fatal path also leaves a freeze dump there
        for (const auto& e : std::filesystem::directory_iterator(crash_dir, ec))
            if (e.path().filename().string().rfind("psx_freeze_", 0) == 0) std::filesystem::remove(e.path(), ec);
        rmdir(crash_dir.c_str());
        irq_set_cause_cell(nullptr);
        irq_reset();
        test_machine_release();
        test_game_remove();
        bios_backend_activate(nullptr);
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
    // Interrupt delivery into an interpreted handler in RAM: the general exception vector's
    // LUI/ADDIU pair leads to k_irq_handler, which acknowledges I_STAT and the software
    // interrupt bits, counts its runs in the word at k_irq_count and leaves with JR/RFE to
    // EPC, or to return_pc when that is non-zero (k0 and k1 are its own).
    static constexpr uint32_t k_irq_handler = 0x801F0000;
    static constexpr uint32_t k_irq_count = 0x801F0100;
    void install_irq_handler(uint32_t return_pc) {
        enum : uint32_t { k0 = 26, k1 = 27 };
        program(0x80000080, {I(15, 0, k0, k_irq_handler >> 16), I(9, k0, k0, k_irq_handler & 0xFFFF)});
        program(k_irq_handler, {I(15, 0, k0, 0x1F80), I(43, k0, 0, 0x1070), COP(0, 4, 0, 13),
                                I(15, 0, k0, k_irq_count >> 16), I(35, k0, k1, k_irq_count & 0xFFFF), k_nop,
                                I(9, k1, k1, 1), I(43, k0, k1, k_irq_count & 0xFFFF)});
        if (return_pc == 0) program(k_irq_handler + 32, {COP(0, 0, k0, 14), k_nop});
        else program(k_irq_handler + 32, {I(15, 0, k0, return_pc >> 16), I(13, k0, k0, return_pc & 0xFFFF)});
        program(k_irq_handler + 40, {R(8, k0, 0, 0), COP(0, 16, 0, 0, 0x10)});
        put32(k_irq_count, 0);
    }
    // VBLANK pending and enabled, interrupts enabled in SR.
    void raise_vblank() {
        ctx.cop0[k_cop0_sr] = 0x401;
        irq_set_mask_value(1);
        irq_raise(k_irq_vblank, 0);
    }
    // Runs the instruction stored at pc.
    int step(uint32_t pc, uint32_t* next) { return interp_step(&ctx, pc, get32(pc), next); }
};

}  // namespace interp_test
