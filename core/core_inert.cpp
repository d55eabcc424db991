// Stand-ins for core services whose code is not written yet: the lockstep trace engine (idle,
// passes values through), the boot probe (a flag) and the BIOS backend registry (keeps the
// active backend's copies, nothing more).
#include "core/bios_backend.h"
#include "core/lockstep.h"
#include "core/probe.h"

namespace {
bool g_boot_reached = false;

const BiosModule* g_active_module = nullptr;
psx_bios_image g_active_image{};
} // namespace

int lockstep_engine_state = k_lockstep_idle;
int lockstep_host_access_depth = 0;

uint32_t lockstep_on_read(uint32_t, uint32_t, uint32_t value) { return value; }
void lockstep_on_write(uint32_t, uint32_t, uint32_t) {}
void shadow_note_io_write() {}

bool probe_boot_reached() { return g_boot_reached; }
bool probe_set_boot_reached(bool reached)
{
    bool old = g_boot_reached;
    g_boot_reached = reached;
    return old;
}

void bios_backend_activate(const BiosModule* module)
{
    g_active_module = module;
    g_active_image = (module && module->image) ? *module->image : psx_bios_image{};
}

const psx_bios_image* bios_active_image() { return g_active_module ? &g_active_image : nullptr; }

const KernelEntry* bios_active_kernel_entries(uint32_t* count_out)
{
    *count_out = g_active_module ? g_active_module->kernel_entry_count : 0;
    return g_active_module ? g_active_module->kernel_entries : nullptr;
}

const KernelPatchRange* bios_active_patch_ranges(uint32_t* count_out)
{
    *count_out = g_active_module ? g_active_module->patch_range_count : 0;
    return g_active_module ? g_active_module->patch_ranges : nullptr;
}
