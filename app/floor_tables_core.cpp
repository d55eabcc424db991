// The guest machine core's tables (core/): the devices on the bus, on DMA's channels and in
// the timing table, and what the core calls of the native overlay runtime, the mod runtime,
// save states and netplay, the GTE and the presentation floors.
#include "app/floor_tables.h"

#include "assets/assets.h"
#include "cdrom/cdrom.h"
#include "core/bios_backend.h"
#include "core/bus_devices.h"
#include "core/dma.h"
#include "core/game_addresses.h"
#include "core/gen_tables.h"
#include "core/gte_links.h"
#include "core/host_links.h"
#include "core/mod_links.h"
#include "core/overlay_links.h"
#include "core/root_counter.h"
#include "core/state_links.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/spu_taps.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "gpu/dma_prescan.h"
#include "gpu/gpu.h"
#include "mods/mod_services.h"
#include "mods/mods.h"
#include "overlay/overlay.h"
#include "present/render_pass.h"
#include "state/netplay_iface.h"
#include "state/selfcheck.h"
#include "state/state.h"

namespace {

// A GP0 word with the address it came from (the register, or the RAM word read).
void gpu_write_gp0_from(uint32_t source, uint32_t word)
{
    gpu_set_gp0_source(source);
    gpu_write_gp0(word);
}

void cdrom_view(BusCdromView* out)
{
    CdromDriveView v;
    cdrom_drive_view(&v);
    out->lba = v.lba;
    out->sector_size = v.sector_size;
    out->read_position = v.read_position;
    out->mode = v.mode;
    out->data_available = v.data_available;
}

constexpr BusDevicePorts k_bus_devices = {
    sio_read_register,       sio_write_register,       sio_run_cycles,        sio_trace_imask_change,
    cdrom_read_register,     cdrom_write_register,     gpu_read_status,       gpu_read_data,
    gpu_write_gp1,           gpu_write_gp0_from,       mdec_read_register,    mdec_write_register,
    mdec_control_value,      spu_read_register,        spu_write_register,    vblank_pending,
    vblank_clear_pending,    gpu_deliver_host_vblank,  cdrom_load_active,     cdrom_apply_read_speed_divisor,
    cdrom_view,              gpu_list_walk_begin,      gpu_list_walk_end,     gpu_list_prescan,
    gpu_list_check_header,   gpu_list_check_words,     gpu_list_walk_packet,  gpu_list_walk_restore,
};

constexpr DmaDevicePorts k_dma_ports = {
    gpu_write_gp0_from,        gpu_read_data,       spu_dma_write_word,     spu_dma_read_word,
    audio_event_record,        mdec_dma_in_ready,   mdec_dma_out_ready,     mdec_dma_in,
    mdec_write_word,           mdec_read_data_word, mdec_add_dma_out_words, cdrom_dma_block_words,
    cdrom_dma_words_available, cdrom_dma_read_word, cdrom_current_lba,      gpu_write_gp0_block,
};

constexpr TimingDeviceTable k_timing_devices = {
    sio_on_cycles,          cdrom_tick,            dma_advance,
    timers_advance,         vblank_advance,        spu_tick_run,
    vblank_run,             vblank_cycles_to_next, timers_cycles_to_next,
    cdrom_cycles_to_next_event, dma_cycles_to_next, dma_cycles_to_next_enabled,
    dma_cycles_to_next_irq, sio_cycles_to_next_event, spu_tick_cycles_to_next,
    sio_trace_count,        sio_card_active,       spu_control_register,
    gpu_vblank,
};

constexpr CoreOverlayLinks k_overlay_links = {
    overlay_try_native,            overlay_try_native_from_interp, overlay_has_entry,
    overlay_fp_snapshot_regs,      overlay_fp_record,              overlay_capture_tag,
    overlay_bump_code_generation,  overlay_blacklist_self_modified, overlay_code_tracking_cleared,
    overlay_invalidate_generations, overlay_shadow_note_exception, overlay_shadow_exception_hook,
    overlay_after_longjmp,         datashard_on_read,              datashard_on_write,
    datashard_poison_dma,          datashard_poison_thread,        overlay_capture_preserve_range,
    overlay_capture_add_seed,      overlay_services_table,         overlay_arch_abi_name,
    overlay_find_compiler,
};

constexpr CoreModLinks k_mod_links = {
    mod_hook_run_function_hooks, mod_hook_run_instruction_hooks, mod_hook_run_host_gate, mod_hook_active,
    mod_hook_context_save,       mod_hook_context_restore,       mod_plan_apply_at_boot, mod_writes_blocked,
};

constexpr CoreStateLinks k_state_links = {
    savestate_service_requests, netplay_safe_point, selfcheck_snapshot_at_edge, rewind_capture_point,
    boot_state_capture_at_entry, selfcheck_armed,   netplay_is_active,          netplay_engine_next_pc,
};

constexpr CoreGteLinks k_gte_links = {
    gte_read_data,  gte_read_control, gte_write_data, gte_write_control, gte_command,    pgxp_on_swc2_sxy,
    pgxp_on_alu,    pgxp_on_load,     pgxp_on_store,  pgxp_on_muldiv,    pgxp_on_cop2,   pgxp_invalidate_word,
};

constexpr CoreHostLinks k_host_links = {
    render_pass_device_read, render_pass_sandbox_store, xlate_hook, xlate_hook_wanted,
};

} // namespace

void floor_tables_install_core()
{
    gen_tree_register_builtin(&gen_builtin_tree);
    game_addresses_register_builtin(&gen_builtin_game_addresses);
    bios_backend_register_builtins(gen_builtin_bios_modules, gen_builtin_bios_module_count);
    bus_devices = k_bus_devices;
    dma_register_device_ports(&k_dma_ports);
    timing_register_devices(&k_timing_devices);
    core_overlay_links = k_overlay_links;
    core_mod_links = k_mod_links;
    core_state_links = k_state_links;
    core_gte_links = k_gte_links;
    core_host_links = k_host_links;
}
