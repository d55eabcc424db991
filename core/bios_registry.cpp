// The BIOS backend registry, the active backend and the dispatch entries that run guest code
// through it. The registry and the active copies belong to the emulation thread.
#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "core/bios_shortcut.h"
#include "core/gen_tables.h"

#include <cstring>

namespace {
// Registered backends in registration order; the built-in ones come first.
const BiosModule* g_registry[k_bios_registry_capacity];
uint32_t g_registry_count = 0;
// The built-in list of the translated code has been registered.
bool g_builtins_registered = false;
// The built-in backends that bring-up registered (the generated tree's list).
const BiosModule* const* g_builtins = nullptr;
uint32_t g_builtin_count = 0;

// The active backend and the copies the bus, the shortcuts and the diagnostics read.
const BiosModule* g_active = nullptr;
psx_bios_image g_active_image{};
const KernelEntry* g_active_kernel = nullptr;
uint32_t g_active_kernel_count = 0;
const KernelPatchRange* g_active_patches = nullptr;
uint32_t g_active_patch_count = 0;

int append(const BiosModule* module)
{
    if (!module || !module->image) return 0;
    for (uint32_t i = 0; i < g_registry_count; ++i)
        if (g_registry[i] == module) return 1;
    if (g_registry_count >= k_bios_registry_capacity) return 0;
    g_registry[g_registry_count++] = module;
    return 1;
}

void register_builtins()
{
    if (g_builtins_registered) return;
    g_builtins_registered = true;
    for (uint32_t i = 0; i < g_builtin_count && i < k_bios_registry_capacity; ++i)
        if (g_builtins[i]) append(g_builtins[i]);
}
} // namespace

void bios_backend_register_builtins(const BiosModule* const* modules, uint32_t count)
{
    g_builtins = modules;
    g_builtin_count = modules ? count : 0;
}

int bios_backend_register(const BiosModule* module)
{
    register_builtins();
    return append(module);
}

const BiosModule* bios_backend_first_bundled()
{
    register_builtins();
    for (uint32_t i = 0; i < g_registry_count; ++i)
        if (g_registry[i]->image->bundled) return g_registry[i];
    return nullptr;
}

int bios_backend_any_external()
{
    register_builtins();
    for (uint32_t i = 0; i < g_registry_count; ++i)
        if (!g_registry[i]->image->bundled) return 1;
    return 0;
}

const BiosModule* bios_backend_find(const char* image_id)
{
    register_builtins();
    if (!image_id) return nullptr;
    for (uint32_t i = 0; i < g_registry_count; ++i) {
        const char* id = g_registry[i]->image->image_id;
        if (id && std::strcmp(id, image_id) == 0) return g_registry[i];
    }
    return nullptr;
}

const BiosModule* bios_backend_find_image(uint32_t crc, uint32_t size)
{
    register_builtins();
    for (uint32_t i = 0; i < g_registry_count; ++i) {
        const psx_bios_image* im = g_registry[i]->image;
        if (im->crc32 == crc && im->size == size) return g_registry[i];
    }
    return nullptr;
}

void bios_backend_init() { register_builtins(); }

int bios_backend_count()
{
    register_builtins();
    return int(g_registry_count);
}

const BiosModule* bios_backend_at(int index)
{
    register_builtins();
    return index >= 0 && uint32_t(index) < g_registry_count ? g_registry[index] : nullptr;
}

void bios_backend_reset()
{
    g_registry_count = 0;
    g_builtins_registered = false;
    bios_backend_activate(nullptr);
    // The registry held the only use of the module libraries: a library left open would keep
    // its state into the next load (its init would run on what the previous one left).
    bios_module_unload_all();
}

int bios_backend_activate(const BiosModule* module)
{
    if (module && !module->image) return 0;
    g_active = module;
    g_active_image = module ? *module->image : psx_bios_image{};
    g_active_kernel = module ? module->kernel_entries : nullptr;
    g_active_kernel_count = module ? module->kernel_entry_count : 0;
    g_active_patches = module ? module->patch_ranges : nullptr;
    g_active_patch_count = module ? module->patch_range_count : 0;
    if (!module) return 0;
    hle_configure(false, false);
    return 1;
}

const BiosModule* bios_active_module() { return g_active; }

const psx_bios_image* bios_active_image() { return g_active ? &g_active_image : nullptr; }

const KernelEntry* bios_active_kernel_entries(uint32_t* count_out)
{
    *count_out = g_active_kernel_count;
    return g_active_kernel;
}

const KernelPatchRange* bios_active_patch_ranges(uint32_t* count_out)
{
    *count_out = g_active_patch_count;
    return g_active_patches;
}

void bios_dispatch(CpuContext* ctx, uint32_t address)
{
    if (g_active && g_active->dispatch) g_active->dispatch(ctx, address);
}

void bios_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t return_pc)
{
    if (g_active && g_active->dispatch_until) g_active->dispatch_until(ctx, address, return_pc);
}
