#include "bios_fixture_module.h"

#include "core/gen_tables.h"
#include "fixture_tree.h"

const psx_bios_image g_fixture_bios_image = {
    0x500, 0x4BA0, 0x1E4D4, 0x30000, 0,
    0x80000, 0x0F1C7E55, 0x12345678,
    "0000000000000000000000000000000000000000000000000000000000000000",
    "FIXTURE", 1,
};

const BiosModule* fixture_bios_module()
{
    // Filled on first use: the fixture tree lives in another unit, so its table pointers are
    // not constants here.
    static BiosModule module;
    if (!module.image) {
        module.image = &g_fixture_bios_image;
        module.dispatch = gen_bios_dispatch;
        module.dispatch_until = gen_bios_dispatch_until;
        module.kernel_entries = g_fixture_tree.kernel_entries;
        module.kernel_entry_count = g_fixture_tree.kernel_entry_count;
        module.patch_ranges = g_fixture_tree.patch_ranges;
        module.patch_range_count = g_fixture_tree.patch_range_count;
    }
    return &module;
}
