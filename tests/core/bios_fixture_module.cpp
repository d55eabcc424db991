/*
 * Wraps the generated BIOS dispatchers in entries that log each call with the dispatcher state and
 * then run the translated code. The descriptor joins these entries to the fixture image and kernel
 * tables. Asking for the descriptor also empties the shared log, so a test must read the log
 * before it asks again.
 */
#include "bios_fixture_module.h"

#include "core/dispatch.h"
#include "core/gen_tables.h"
#include "fixture_tree.h"

FixtureBackendLog g_fixture_backend_log;

const psx_bios_image g_fixture_bios_image = {
    0x500, 0x4BA0, 0x1E4D4, 0x30000, 0,
    0x80000, 0x0F1C7E55, 0x12345678,
    "0000000000000000000000000000000000000000000000000000000000000000",
    "FIXTURE", 1,
};

namespace {

void record(uint32_t address, uint32_t return_pc)
{
    FixtureBackendLog& log = g_fixture_backend_log;
    // The 17th call raises count to 17 but stores nothing, so a reader has to bound its index by
    // the array size, not by count.
    if (log.count < sizeof log.calls / sizeof log.calls[0]) {
        FixtureBackendCall& c = log.calls[log.count];
        uint32_t kind = 0;
        c.address = address;
        c.return_pc = return_pc;
        c.interp_active = exec_interp_active();
        dispatch_event_site(&c.site_pc, &kind);
    }
    log.count++;
}

void fixture_dispatch(CpuContext* ctx, uint32_t address)
{
    record(address, 0);
    gen_bios_dispatch(ctx, address);
}

void fixture_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t return_pc)
{
    record(address, return_pc);
    gen_bios_dispatch_until(ctx, address, return_pc);
}

} // namespace

const BiosModule* fixture_bios_module()
{
    // Filled on first use: the fixture tree lives in another unit, so its table pointers are
    // not constants here.
    static BiosModule module;
    // Static storage starts zeroed, so a null image marks the first call. Later calls return the
    // same address, which lets tests compare descriptor pointers.
    if (!module.image) {
        module.image = &g_fixture_bios_image;
        module.dispatch = fixture_dispatch;
        module.dispatch_until = fixture_dispatch_until;
        module.kernel_entries = g_fixture_tree.kernel_entries;
        module.kernel_entry_count = g_fixture_tree.kernel_entry_count;
        module.patch_ranges = g_fixture_tree.patch_ranges;
        module.patch_range_count = g_fixture_tree.patch_range_count;
    }
    g_fixture_backend_log = FixtureBackendLog{};
    return &module;
}
