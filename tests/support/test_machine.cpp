/*
 * Brings the emulator's global state to a known starting point between tests. The full reset
 * begins with the bus reset and ends by preparing the caller's context. Powering on the devices is
 * a separate step after it, for tests that need them, and release drops the state that the next
 * test must not inherit.
 */
#include "tests/support/test_machine.h"

#include <cstring>

#include "cdrom/cdrom.h"
#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/dispatch.h"
#include "core/host_window.h"
#include "core/interp.h"
#include "core/load_timing.h"
#include "core/lockstep.h"
#include "core/dma.h"
#include "core/irq.h"
#include "core/probe.h"
#include "core/root_counter.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"

void test_bus_reset(const char* rom_path, bool eight_mb)
{
    bios_backend_activate(nullptr);
    probe_set_boot_reached(false);
    bus_set_sr_cell(nullptr);
    bus_env_switches_reset();
    cpu_load_switches_reset();
    if (eight_mb) bus_set_8mb_ram(true);
    else bus_use_2mb_ram();
    bus_init(rom_path);
    bus_ext_reset();
    bus_decode_write32(k_bus_cache_control_addr, 0);
}

void test_machine_reset(CpuContext* ctx, const char* rom_path, const TimingDeviceTable* devices)
{
    test_bus_reset(rom_path);
    timing_set_device_table(devices);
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
    // Without a context the global reset above has still been done in full.
    if (ctx == nullptr) return;
    std::memset(ctx, 0, sizeof *ctx);
    // The memset wipes the whole context, so these markers and the bus callbacks have to be
    // written after it.
    ctx->last_load_reg = k_no_load_reg;
    ctx->pending_load_reg = k_no_load_reg;
    bus_install_callbacks(ctx);
}

void test_machine_release()
{
    timing_set_device_table(nullptr);
    timing_clock_reset();
    icache_set_enabled(true);
    lockstep_reset_all();
    dispatch_reset();
}

void test_machine_devices_on()
{
    renderer_select(0);
    gpu_power_on();
    dma_reset();
    mdec_init();
    timers_reset();
    irq_reset();
    sio_reset();
    spu_reset();
    cdrom_init(nullptr);
}
