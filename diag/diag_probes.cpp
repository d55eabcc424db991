// The probe table of the diagnostics (see diag_probes.h): the live table and the machine's
// own probes that bring-up installed.
#include "diag/diag_probes.h"

#include "diag/trace.h"

DiagProbes diag_probes = {};

namespace {

DiagProbes g_machine_probes = {};

} // namespace

void diag_probes_install(const DiagProbes* machine)
{
    g_machine_probes = machine ? *machine : DiagProbes{};
    diag_probes = g_machine_probes;
}

void diag_probes_reset() { diag_probes = g_machine_probes; }

bool diag_read_cpu_registers(DiagCpuRegisters* out)
{
    *out = DiagCpuRegisters{};
    if (!trace_cpu_context()) return false;
    for (uint32_t r = 0; r < 32; ++r) out->gpr[r] = diag_probes.cpu_register(r);
    out->pc = diag_probes.cpu_register(k_diag_reg_pc);
    out->hi = diag_probes.cpu_register(k_diag_reg_hi);
    out->lo = diag_probes.cpu_register(k_diag_reg_lo);
    out->sr = diag_probes.cpu_register(k_diag_reg_sr);
    out->cause = diag_probes.cpu_register(k_diag_reg_cause);
    out->epc = diag_probes.cpu_register(k_diag_reg_epc);
    return true;
}
