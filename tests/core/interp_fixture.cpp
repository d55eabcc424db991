#include "interp_fixture.h"

#include "core/gen_tables.h"

namespace interp_test {
uint8_t* g_ram = nullptr;
TestBiosLog g_test_bios;
jmp_buf g_halt_jmp;
std::string g_halt_text;
int g_halts;

void capture_halt(const char* text) {
    g_halt_text = text ? text : "";
    g_halts++;
    longjmp(g_halt_jmp, 1);
}

namespace {
const psx_bios_image k_image = {};
// Whole guest runs (interrupt handlers, SYSCALL, thread entries) go through the BIOS run
// loop, which hands RAM code to the dispatcher: a delivered interrupt runs its handler
// interpreted.
void record_dispatch(CpuContext* ctx, uint32_t address) {
    g_test_bios.dispatches++;
    g_test_bios.last_target = address;
    gen_bios_dispatch(ctx, address);
}
void record_until(CpuContext* ctx, uint32_t address, uint32_t return_pc) {
    g_test_bios.calls++;
    g_test_bios.last_target = address;
    g_test_bios.last_return = return_pc;
    if (g_test_bios.action) g_test_bios.action(ctx);
    ctx->pc = g_test_bios.result_pc;
}
}  // namespace

const BiosModule k_test_bios_module = {&k_image, record_dispatch, record_until, nullptr, 0, nullptr, 0};
}  // namespace interp_test
