// Stand-ins for core services whose code is not written yet: the BIOS backend registry (keeps
// the active backend's copies, nothing more).
#include "core/bios_backend.h"

namespace {
const BiosModule* g_active_module = nullptr;
psx_bios_image g_active_image{};
} // namespace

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
