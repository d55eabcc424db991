// The census of the tables of function pointers that start-up fills (see hook_census.h).
#include "tests/app/testbuild/hook_census.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/dynres_step.h"
#include "app/frame_pump.h"
#include "cdrom/cdrom_links.h"
#include "core/bios_module.h"
#include "core/bus_devices.h"
#include "core/dma.h"
#include "core/gte_links.h"
#include "core/host_links.h"
#include "core/interp.h"
#include "core/interp_sites.h"
#include "core/mod_links.h"
#include "core/overlay_links.h"
#include "core/state_links.h"
#include "core/timing.h"
#include "debug/host_links.h"
#include "devices/audio_host.h"
#include "diag/crash_links.h"
#include "diag/diag_probes.h"
#include "diag/safe_point.h"
#include "diag/watchdog.h"
#include "geometry/geometry_links.h"
#include "geometry/pgxp.h"
#include "geometry/ws_engine.h"
#include "geometry/ws_gpu_links.h"
#include "gpu/gpu_gl_links.h"
#include "gpu/gpu_links.h"
#include "gpu/gpu_pack_links.h"
#include "gpu/renderer.h"
#include "input/controls.h"
#include "input/event_pump.h"
#include "input/gamepad_layer.h"
#include "input/menu_loops.h"
#include "input/mouse.h"
#include "mods/mods.h"
#include "mods/netplay_links.h"
#include "mods/pad_record.h"
#include "overlay/overlay.h"
#include "overlay/overlay_abi.h"
#include "overlay/overlay_state_links.h"
#include "present/framegen.h"
#include "present/pass_plan.h"
#include "present/present_gl_links.h"
#include "present/present_host_links.h"
#include "present/present_mod_links.h"
#include "present/render_pass.h"
#include "present/render_pass_links.h"
#include "render_gl/gl_host_links.h"
#include "render_gl/gl_overlay_links.h"
#include "render_gl/gl_state_links.h"
#include "render_gl/gl_texture_links.h"
#include "render_gl/glrt_framegen.h"
#include "render_gl/render_gl.h"
#include "state/host_links.h"

namespace {

// The slot names of each table in declaration order; every slot is pointer-sized, which
// the size check of census_table holds each list to.
// The header word (size and reserved) comes first and counts as a filled slot.
constexpr const char* k_BiosModuleHostTable[] = {"size", "trap_overflow", "trap_break", "trap_address_error",
    "irq_handler_exit_check", "dispatch_address", "bus_must_interpret", "bus_code_pristine", "bus_kernel_bless_check",
    "gen_game_in_code_region", "probe_boot_reached", "probe_function_entry", "trace_static_hit_hook",
    "trace_module_hook", "probe_segment_miss", "bios_call_hook", "guest_run_depth", "static_hits", "last_static_key",
    "unwind_resumed", "ram_mirror_mask", "frame_number", "host_gates_present", "mod_hook_run_host_gate"};
// The census reads slot i of the table as name i of its list, so a hook added to the struct needs
// its name at the same place here. These 15 names ask for a struct of 120 bytes with 8-byte
// pointers; a 16th hook without a name makes it 128 and stops the build.
constexpr const char* k_HostPumpHooks[] = {"exit_process", "runtime_shutdown", "toast", "info_box", "open_dialog", "watchdog_suspend", "window_is_fullscreen", "set_display_mode", "set_window_title", "clear_status_text", "scanlines_enabled", "scanlines_set", "disc_reinsert", "netplay_exit", "savestate_menu_set"};
// A name's index gives the bytes it speaks for: present is index 2, so with 8-byte pointers the
// census reads bytes 16 to 23 of the table for it.
constexpr const char* k_MenuLoopHooks[] = {"ticks_ms", "sleep_ms", "present", "mouse_poll", "menu_binding_held", "wait_hook", "service_exit_request"};
// Some names, such as toast and savestate_menu_set, also stand in k_HostPumpHooks. The report puts
// the table's name in front, so "empty FramePumpInput.toast" and "empty HostPumpHooks.toast" stay
// apart.
constexpr const char* k_FramePumpInput[] = {"mouse_poll", "mouse_captured", "mouse_release", "events", "rewind_is_open", "rewind_open", "savestate_menu_set", "toast", "osd_tick", "savestate_menu_loop", "rewind_loop", "mod_input_frame_begin", "selfcheck_replaying_input", "selfcheck_mash_input", "update_pad", "sample_pads", "poll_pads", "selfcheck_frame"};
// This list and k_HostAudioHooks both have four names, so the size check cannot tell them apart;
// the row in k_tables has to pair each with its own type and getter.
constexpr const char* k_HostAudioSource[] = {"catch_up", "available", "read", "drop"};
constexpr const char* k_HostAudioHooks[] = {"event", "tap", "set_tap_rate", "master_volume"};
constexpr const char* k_FramegenGlHooks[] = {"release_targets", "release_reprojection", "reset_recording"};
constexpr const char* k_FramegenNeighbours[] = {"enabled", "method", "estimator_skip", "moved_2d"};
// Three rows of k_tables share this list: the backend in use, the software one and the OpenGL one.
// A change here changes all three reports, and when the backend in use is one of the other two
// tables, an empty slot of it is reported under both labels.
constexpr const char* k_RendererBackend[] = {"name", "init", "set_scale", "get_scale", "texture_filter", "get_texture_filter", "set_semi_transparency", "set_mask_bits", "set_texture_window", "set_modulation_color", "set_vertex_subpixel", "set_vertex_w", "set_dither", "fill", "copy", "draw_flat_triangle", "draw_shaded_triangle", "draw_textured_triangle", "draw_shaded_textured_triangle", "draw_rect", "draw_textured_rect", "draw_textured_rect_scaled", "draw_line", "draw_shaded_line", "render_display", "render_display_hires", "poke", "vram_read", "upload", "vram_transfer_out", "set_draw_area", "get_draw_area", "set_draw_offset", "wide_configure", "wide_set_params", "wide_select", "wide_release", "wide_clear", "wide_fill_sides", "render_wide_display", "wide_dump_full", "set_vertex_depth", "texture_dump_event", "hd_upload"};
// reserved7 holds the place at index 7, counted from 0, and has to stay in the list: without it
// the names after it would each move one slot down and the count would no longer match the struct.
// The census treats it like the others, so a null there is reported as "empty
// OverlayServices.reserved7".
constexpr const char* k_OverlayServices[] = {"call_guest", "irq_check", "irq_check_return", "add_cycles", "gte_command", "handle_syscall", "fail_fast_unknown_dispatch", "reserved7", "irq_handler_return", "unwind_flag", "return_mismatch_count", "return_resume_count", "ws_backdrop_x_value", "ws_cull_margin", "ws_record_object_site", "ws_auto_backdrop_value", "report_event", "cpu_load32_slow", "cpu_load16_slow", "cpu_load8", "cpu_load_lwc2", "cpu_fetch_hook_overlay", "cpu_muldiv_begin", "cpu_muldiv_wait", "cpu_mult_cycles", "cpu_multu_cycles", "cpu_gte_wait", "cpu_gte_wait_move", "cpu_block_head_check", "gte_read_data", "gte_read_control", "gte_write_data", "gte_write_control", "cpu_rfe_hook", "ws_scale_x_extent", "pgxp_on_swc2_sxy", "ws_depth_site_value", "ws_plane_nx_value", "ws_xclip_load_value", "ws_branch_outcome", "ws_aspect_cone_eval", "ws_widen_angle", "gen_game_entry_pristine", "pgxp_hooks", "ws_widen_signed_edge", "mod_hook_run_function_hooks", "current_insn_pc", "ws_condition_and", "ws_branch_keep_outcome", "ws_scale_by_margin", "gte_sign_site", "mod_hook_run_instruction_hooks"};
constexpr const char* k_ModWidescreenServices[] = {"cull_margin", "native_margin", "mark_packet_side", "tag_hud_packet", "tag_quad_packet", "tag_scaled_packet", "mark_packet_plain", "set_auto_backdrop_mode"};
constexpr const char* k_PgxpHookTable[] = {"on_load", "on_store", "on_alu", "on_muldiv", "on_cop2"};
constexpr const char* k_WsSignals[] = {"frame", "display", "draw_area", "display_starts", "split_ages", "read32", "read16", "read8", "mdec_recent", "offscreen_stamp", "coverage"};
// The row for this list reads interp_site_table by name instead of calling a getter. The read sits
// inside the lambda, so it happens when the census runs and not when k_tables is built.
constexpr const char* k_InterpSiteRules[] = {"sites_at", "value", "cull_margin", "bias_amount", "auto_screen_x_active", "auto_window_has_screen_imms", "auto_bltz_pattern_at", "auto_backdrop_active", "auto_backdrop_value", "record_backdrop_event", "set_backdrop_bounds"};
constexpr const char* k_DynresStepLinks[] = {"opengl_active", "max_level", "counter", "frequency", "frame_counters", "timing", "gpu_counters", "render_thread_stats", "render_thread_on", "set_render_thread_mode", "status", "set_level", "post_notice", "boot_reached", "accelerating", "no_display", "overlay_compiling", "resimulating", "window_pixels", "pacer_wait_total", "guest_period_ms"};
// The census looks only at whether the bytes of a slot are all zero, not at what the pointer leads
// to, so pointers to functions and pointers to data can stand in one list.
constexpr const char* k_TimingDeviceTable[] = {"sio_step", "cdrom_step", "dma_step", "timers_step", "vblank_step", "spu_tick", "vblank_run", "vblank_next", "timers_next", "cdrom_next", "dma_next", "dma_next_enabled", "dma_next_irq", "sio_next", "spu_next", "sio_trace_count", "sio_card_active", "spu_control", "gpu_vblank"};
// gpu_write_gp0_block is last although gpu_write_gp0 is first: the place in the list decides which
// bytes a name is printed for, so names are not grouped by device or by likeness.
constexpr const char* k_DmaDevicePorts[] = {"gpu_write_gp0", "gpu_read_data", "spu_write", "spu_read", "audio_event", "mdec_in_ready", "mdec_out_ready", "mdec_dma_in", "mdec_write_word", "mdec_read_word", "mdec_add_out_words", "cdrom_block_words", "cdrom_words_available", "cdrom_read_word", "cdrom_lba", "gpu_write_gp0_block"};
constexpr const char* k_InputGamepadLayer[] = {"joysticks", "is_gamepad", "joystick_guid", "open", "from_id", "close", "connected", "id", "guid", "name", "button", "axis", "has_axis", "rumble", "mouse_buttons", "last_error"};
constexpr const char* k_MouseHost[] = {"capture", "window_active", "window_id", "now_ns", "buttons", "left_alt_held", "message"};
// These slots are read from the copy made by input_host_callbacks_copy, so the report shows what
// the owner fills in at the moment of the census.
constexpr const char* k_InputHostCallbacks[] = {"user", "post_load_hold", "read_pad", "source_state", "source_neutral", "apply_source", "mouse_release", "mouse_pad", "trigger_levels", "pad_transform", "read_raw_pad"};
// The row hands over the address of the diag_probes object itself, which is never null. A table
// nobody filled therefore shows up as one "empty" line for each null slot, not as one line for the
// whole table.
constexpr const char* k_DiagProbes[] = {"timing_now", "timing_cycle_counter", "host_frame_count", "last_store_pc", "last_func_addr", "overlay_inprogress_pc", "istat", "imask", "interp_active", "irq_in_handler", "cpu_static_func", "cpu_exec_phase", "exec_dispatch_depth", "ram_base", "ram_size", "ram_mask", "scratchpad_base", "mixed_depth", "mixed_depth_reset", "cpu_register", "set_periodic", "store_watchers_changed"};
// gpu_write_gp1 comes before gpu_write_gp0 here. Sorting the names would still pass the size
// check, since the count stays the same, but a null slot would then be reported under another
// slot's name.
constexpr const char* k_BusDevicePorts[] = {"sio_read", "sio_write", "sio_run_cycles", "sio_imask_changed", "cdrom_read", "cdrom_write", "gpu_read_status", "gpu_read_data", "gpu_write_gp1", "gpu_write_gp0", "mdec_read", "mdec_write", "mdec_control", "spu_read", "spu_write", "gpu_vblank_pending", "gpu_vblank_clear_pending", "gpu_deliver_host_vblank", "cdrom_load_active", "cdrom_apply_read_speed_divisor", "cdrom_drive_view", "gpu_list_walk_begin", "gpu_list_walk_end", "gpu_list_prescan", "gpu_list_check_header", "gpu_list_check_words", "gpu_list_walk_packet", "gpu_list_walk_restore"};
constexpr const char* k_CoreOverlayLinks[] = {"try_native", "try_native_from_interp", "has_entry", "fp_snapshot_regs", "fp_record", "capture_tag", "bump_code_generation", "blacklist_self_modified", "code_tracking_cleared", "invalidate_generations", "shadow_note_exception", "shadow_exception_hook", "after_longjmp", "datashard_on_read", "datashard_on_write", "datashard_poison_dma", "datashard_poison_thread", "capture_preserve_range", "capture_add_seed", "services_table", "arch_abi_name", "find_compiler"};
constexpr const char* k_CoreModLinks[] = {"run_function_hooks", "run_instruction_hooks", "run_host_gate", "hook_active", "hook_context_save", "hook_context_restore", "plan_apply_at_boot", "writes_blocked"};
constexpr const char* k_CoreStateLinks[] = {"savestate_service_requests", "netplay_safe_point", "selfcheck_snapshot_at_edge", "rewind_capture_point", "boot_state_capture", "selfcheck_armed", "netplay_is_active", "netplay_engine_next_pc"};
// The order differs from k_PgxpHookTable: here the ALU hook comes before load and store, there it
// comes after them. Each list follows its own struct, so neither can be pasted into the other.
constexpr const char* k_CoreGteLinks[] = {"read_data", "read_control", "write_data", "write_control", "command", "swc2_sxy", "pgxp_on_alu", "pgxp_on_load", "pgxp_on_store", "pgxp_on_muldiv", "pgxp_on_cop2", "pgxp_invalidate_word"};
constexpr const char* k_CoreHostLinks[] = {"render_pass_device_read", "render_pass_sandbox_store", "translation_hook", "translation_hook_wanted"};
// A struct of one pointer still goes through the size check. With 8-byte pointers, a bool added
// beside serve_debug would pad the struct to 16 bytes against the 8 that one name allows, and the
// build would stop.
constexpr const char* k_DiagSafePointHooks[] = {"serve_debug"};
constexpr const char* k_CrashLinks[] = {"debug_server_open", "autocompile_degraded", "interp_stop", "native_loader", "stack_profile_json", "segment_miss_total", "segment_miss_unique", "top_segment_misses"};
constexpr const char* k_WatchdogSources[] = {"read", "mdec_recently_active", "publish"};
constexpr const char* k_CdromLinks[] = {"read_extent_sector", "post_read", "extra_track_start", "lead_out", "track_count", "track_start", "read_added_track", "read_file", "file_extent", "plan_identity", "counter_add", "guest_read8", "set_disc_token"};
constexpr const char* k_WsGpuLinks[] = {"wide_configure", "wide_set_params", "wide_select", "wide_release", "wide_fill_sides", "perspective_texturing", "set_perspective_texturing", "projection_correction_status", "depth_sources", "command_length", "command_words", "command_source", "frame_has_shaded_polygon", "offscreen_status", "ui_count", "ui_elements", "ui_anchor_rank", "ui_dense", "list_stats"};
constexpr const char* k_GeometryLinks[] = {"overlay_in_shadow", "netplay_active", "install_mod_services", "set_mod_entry_hook"};
constexpr const char* k_GpuLinks[] = {"guest_context", "mod_polygon_texture_bank", "mod_region_read_htp1", "mod_run_vblank_callbacks", "netplay_active", "netplay_current_pc"};
constexpr const char* k_GpuGlLinks[] = {"backend_table", "pipeline_active", "select_texture_bank", "select_texture_bank_live_clut", "precision_active", "bloom_marking", "count_wide_triangle", "pass_current_view", "pass_submit_triangle_records", "framegen_on", "framegen_emit_sample", "projected_path_available", "projected_oversize"};
constexpr const char* k_GpuPackLinks[] = {"hooks_active", "dump_active", "on_renderer_init", "on_textured_draw", "on_vram_copy_begin", "on_vram_copy_end", "on_upload_begin", "on_vram_upload", "on_vram_write", "xlate_patch_vram"};
constexpr const char* k_StateHostLinks[] = {"notify_savestate_result", "notify_savestate_text", "on_savestate_loaded", "on_rollback_restored"};
constexpr const char* k_PresentHostLinks[] = {"headless", "fast_forward_active", "compose_notices", "toast"};
// present is a slot name of its own next to longer ones such as present_blank and present_d24. The
// report prints the whole name after the dot and ends the line there, so a search for it should
// match the full line.
constexpr const char* k_PresentGlLinks[] = {"render_thread_enabled", "on_render_thread", "context_held", "acquire_context", "pipeline_active", "dynres_scalable_scale", "dynres_build_step_resources", "dynres_ready", "dynres_level", "dynres_pass_open", "dynres_change", "dynres_frame_timing", "dynres_gpu_counters", "dynres_reserve_level_record", "commit_record", "mirror_note_scale", "sync_cpu", "reset_present_stats", "set_present_hold", "present_oversize_wide", "present_oversize", "set_fmv_filter", "present_d24", "present", "present_blank", "present_hold_last"};
constexpr const char* k_PresentModLinks[] = {"display_aspect", "preboot_4_3", "native_wide_applied", "interpolation_source", "interpolation_blend", "interpolated_rate"};
constexpr const char* k_RenderPassGuestLinks[] = {"native_summary", "native_restore_summary", "shard_cycle_flush", "shard_cycle_hook_get", "shard_cycle_hook_set", "netplay_resimulating", "selfcheck_in_window", "rewind_open", "netplay_note_render_pass"};
constexpr const char* k_ModNetplayLinks[] = {"session_active", "host_settings"};
constexpr const char* k_GlHostLinks[] = {"vsync_eligible"};
constexpr const char* k_GlTextureLinks[] = {"count_applied_draw", "count_gl_texture", "set_replay_active", "set_vram", "upload_begin", "vram_upload", "copy_begin", "copy_end", "vram_write", "bank_lookup", "texture_mode_switch"};
constexpr const char* k_GlOverlayLinks[] = {"overlay_a", "overlay_b", "rewind", "savestate_menu", "notices", "dialog", "rewind_slide", "menu_wants_input", "after_present"};
constexpr const char* k_GlStateLinks[] = {"netplay_is_active", "title_needs_gl_textures"};
// A list of one name keeps its array form because census_table takes the slot count from the
// array's length, here 1.
constexpr const char* k_OverlayStateLinks[] = {"netplay_is_resimulating"};
constexpr const char* k_DebugHostLinks[] = {"video_info_get", "dynres_info_get", "dynres_force", "dynres_json", "fmv_state_get", "window_resize", "debug_key_status", "scanlines_get", "scanlines_set", "ram_usage_json", "load_accel_get", "load_accel_set"};
// This table comes from a getter. If the getter returns null, the report has the single line
// "empty PassPlanSource" in place of up to 13 slot lines.
constexpr const char* k_PassPlanSource[] = {"ready", "pass_open", "schedule", "origin", "frequency", "guest_rate", "capture_size", "host_frame", "textures_created", "presented", "invalidate_presented", "blend", "blend_mode"};
// With 16 names the last one, stereo_set_presentation, is index 15 and is read from byte 120 of a
// 128-byte table when pointers have 8 bytes.
constexpr const char* k_RenderPassBackend[] = {"pass_unavailable", "stereo_unavailable", "local_view_unavailable", "pass_begin", "stereo_begin", "local_view_begin", "pass_end", "stereo_end", "local_view_end", "pass_leaks", "pass_verify_vram", "pass_begin_diag", "pass_set_flip_shown", "stereo_reset", "stereo_publish", "stereo_set_presentation"};


// One table as the census reads it.
struct CensusTable {
    // The label printed in the report. It need not be the type's name: the three RendererBackend
    // rows add a suffix in brackets so that their lines can be told apart.
    const char* name;
    // A function and not a stored pointer, because k_tables is built before start-up has installed
    // anything; the call made during the census gives the table as it is then.
    const void* (*installed)();  // the table in use, null when none is
    // Points into one of the k_ arrays above and does not own it. Those arrays have static
    // storage, so the pointer holds for the whole run.
    const char* const* slots;
    // Both the length of slots and the number of pointer-sized slots in the table; the loop in
    // write_census relies on it for each of them.
    size_t count;
};

// T has to be written out in each row, since nothing in the arguments names it: installed returns
// a plain const void*. N is deduced from the array, which is passed by reference so that its
// length is not lost. The compiler cannot see whether T, the getter and the list belong together
// beyond the size check, so keep the three in step when copying a row.
template <class T, size_t N>
constexpr CensusTable census_table(const char* name, const void* (*installed)(), const char* const (&slots)[N])
{
    // Keeps the reads in write_census inside the table: four names with 8-byte pointers need
    // exactly 32 bytes. A missing or surplus name fails here at compile time. Order is not part of
    // the check and has to be kept by hand.
    static_assert(sizeof(T) == N * sizeof(void*), "a slot list names every slot of its table");
    return CensusTable{name, installed, slots, N};
}

// A lambda without captures converts to the installed pointer only if its return type is exactly
// const void*. Returning the typed pointer directly would give the lambda another return type and
// the row would not compile; this helper settles the type while T is deduced. Null stays null,
// which write_census depends on.
template <class T>
const void* as_void(const T* table)
{
    return static_cast<const void*>(table);
}

// Tables whose owner hands out a filled copy rather than the table in use.
const void* input_host_callbacks_copy()
{
    // Static because the caller reads the table after this function has returned. It also starts
    // out zeroed, so a slot without an initial value that the owner never writes reads as null and
    // is reported.
    static InputHostCallbacks table;
    // Filled again on each call, so the copy is as fresh as the call; a pointer kept from an
    // earlier call sees the new contents, since there is only one copy.
    input_host_callbacks(&table);
    return &table;
}

// The row in k_tables names this function directly, without a lambda, as it already has the
// signature that installed asks for. Its result is never null, so this table is reported slot by
// slot.
const void* bios_module_host_table_copy()
{
    static BiosModuleHostTable table;
    // The fill also writes the header word that the list calls size. The census reads that word as
    // if it were a pointer, and any bit set in it makes the slot count as filled.
    bios_module_fill_host_table(&table);
    return &table;
}

// Every table that start-up or the frame pump installs, or whose owner fills it for the
// run; a table added to the program is one line more here.
const CensusTable k_tables[] = {
    census_table<HostPumpHooks>("HostPumpHooks", [] { return as_void(host_pump_hooks()); }, k_HostPumpHooks),
    census_table<MenuLoopHooks>("MenuLoopHooks", [] { return as_void(menu_loop_hooks()); }, k_MenuLoopHooks),
    census_table<FramePumpInput>("FramePumpInput", [] { return as_void(host_frame_pump_input()); }, k_FramePumpInput),
    census_table<HostAudioSource>("HostAudioSource", [] { return as_void(host_audio_source()); }, k_HostAudioSource),
    census_table<HostAudioHooks>("HostAudioHooks", [] { return as_void(host_audio_hooks()); }, k_HostAudioHooks),
    census_table<FramegenGlHooks>("FramegenGlHooks", [] { return as_void(framegen_gl_hooks()); }, k_FramegenGlHooks),
    census_table<FramegenNeighbours>("FramegenNeighbours", [] { return as_void(framegen_neighbours()); },
                                     k_FramegenNeighbours),
    census_table<RendererBackend>("RendererBackend(in use)", [] { return as_void(renderer_current()); },
                                  k_RendererBackend),
    census_table<RendererBackend>("RendererBackend(software)", [] { return as_void(sw_backend_table()); },
                                  k_RendererBackend),
    census_table<RendererBackend>("RendererBackend(opengl)", [] { return as_void(gl_backend_table()); },
                                  k_RendererBackend),
    census_table<OverlayServices>("OverlayServices", [] { return as_void(overlay_services_table()); },
                                  k_OverlayServices),
    census_table<ModWidescreenServices>("ModWidescreenServices", [] { return as_void(mod_widescreen_services()); },
                                        k_ModWidescreenServices),
    census_table<PgxpHookTable>("PgxpHookTable", [] { return as_void(pgxp_hook_table()); }, k_PgxpHookTable),
    census_table<WsSignals>("WsSignals", [] { return as_void(ws_signals()); }, k_WsSignals),
    census_table<InterpSiteRules>("InterpSiteRules", [] { return as_void(interp_site_table); }, k_InterpSiteRules),
    census_table<DynresStepLinks>("DynresStepLinks", [] { return as_void(host_dynres_links()); }, k_DynresStepLinks),
    census_table<TimingDeviceTable>("TimingDeviceTable", [] { return as_void(timing_devices()); },
                                    k_TimingDeviceTable),
    census_table<DmaDevicePorts>("DmaDevicePorts", [] { return as_void(dma_device_ports()); }, k_DmaDevicePorts),
    census_table<InputGamepadLayer>("InputGamepadLayer", [] { return as_void(input_gamepad_layer()); },
                                    k_InputGamepadLayer),
    census_table<MouseHost>("MouseHost", [] { return as_void(mouse_host()); }, k_MouseHost),
    census_table<InputHostCallbacks>("InputHostCallbacks", input_host_callbacks_copy, k_InputHostCallbacks),
    census_table<BiosModuleHostTable>("BiosModuleHostTable", bios_module_host_table_copy, k_BiosModuleHostTable),
    census_table<DiagProbes>("DiagProbes", [] { return as_void(&diag_probes); }, k_DiagProbes),
    census_table<WatchdogSources>("WatchdogSources", [] { return as_void(&watchdog_sources); }, k_WatchdogSources),
    census_table<DiagSafePointHooks>("DiagSafePointHooks", [] { return as_void(diag_safe_point_hooks()); },
                                     k_DiagSafePointHooks),
    census_table<CrashLinks>("CrashLinks", [] { return as_void(crash_links()); }, k_CrashLinks),
    census_table<BusDevicePorts>("BusDevicePorts", [] { return as_void(&bus_devices); }, k_BusDevicePorts),
    census_table<CoreOverlayLinks>("CoreOverlayLinks", [] { return as_void(&core_overlay_links); }, k_CoreOverlayLinks),
    census_table<CoreModLinks>("CoreModLinks", [] { return as_void(&core_mod_links); }, k_CoreModLinks),
    census_table<CoreStateLinks>("CoreStateLinks", [] { return as_void(&core_state_links); }, k_CoreStateLinks),
    census_table<CoreGteLinks>("CoreGteLinks", [] { return as_void(&core_gte_links); }, k_CoreGteLinks),
    census_table<CoreHostLinks>("CoreHostLinks", [] { return as_void(&core_host_links); }, k_CoreHostLinks),
    census_table<CdromLinks>("CdromLinks", [] { return as_void(&cdrom_links); }, k_CdromLinks),
    census_table<WsGpuLinks>("WsGpuLinks", [] { return as_void(&ws_gpu_links); }, k_WsGpuLinks),
    census_table<GeometryLinks>("GeometryLinks", [] { return as_void(&geometry_links); }, k_GeometryLinks),
    census_table<GpuLinks>("GpuLinks", [] { return as_void(&gpu_links); }, k_GpuLinks),
    census_table<GpuGlLinks>("GpuGlLinks", [] { return as_void(&gpu_gl_links); }, k_GpuGlLinks),
    census_table<GpuPackLinks>("GpuPackLinks", [] { return as_void(&gpu_pack_links); }, k_GpuPackLinks),
    census_table<PresentHostLinks>("PresentHostLinks", [] { return as_void(&present_host_links); }, k_PresentHostLinks),
    census_table<PresentGlLinks>("PresentGlLinks", [] { return as_void(&present_gl_links); }, k_PresentGlLinks),
    census_table<PresentModLinks>("PresentModLinks", [] { return as_void(&present_mod_links); }, k_PresentModLinks),
    census_table<RenderPassGuestLinks>("RenderPassGuestLinks", [] { return as_void(&render_pass_guest_links); },
                                       k_RenderPassGuestLinks),
    census_table<GlHostLinks>("GlHostLinks", [] { return as_void(&gl_host_links); }, k_GlHostLinks),
    census_table<ModNetplayLinks>("ModNetplayLinks", [] { return as_void(&mod_netplay_links); }, k_ModNetplayLinks),
    census_table<GlTextureLinks>("GlTextureLinks", [] { return as_void(&gl_texture_links); }, k_GlTextureLinks),
    census_table<GlOverlayLinks>("GlOverlayLinks", [] { return as_void(&gl_overlay_links); }, k_GlOverlayLinks),
    census_table<GlStateLinks>("GlStateLinks", [] { return as_void(&gl_state_links); }, k_GlStateLinks),
    census_table<OverlayStateLinks>("OverlayStateLinks", [] { return as_void(&overlay_state_links); },
                                    k_OverlayStateLinks),
    census_table<StateHostLinks>("StateHostLinks", [] { return as_void(&state_host_links); }, k_StateHostLinks),
    census_table<DebugHostLinks>("DebugHostLinks", [] { return as_void(&debug_host_links); }, k_DebugHostLinks),
    census_table<PassPlanSource>("PassPlanSource", [] { return as_void(pass_plan_source()); }, k_PassPlanSource),
    census_table<RenderPassBackend>("RenderPassBackend", [] { return as_void(render_pass_backend()); },
                                    k_RenderPassBackend),
};

// Writes a heading for each table and a line for each null slot. A table of four slots with a null
// second one gives "table HostAudioHooks 4" and then "empty HostAudioHooks.tap"; a table with
// nothing missing gives its heading alone. The function only reports: it neither judges the result
// nor changes a table.
void write_census(const char* path)
{
    // Mode "w" empties a file left by an earlier run, so the report holds one census only.
    std::FILE* out = std::fopen(path, "w");
    // A path that cannot be opened costs the report but not the run: the message goes to standard
    // error and the program carries on.
    if (!out) {
        std::fprintf(stderr, "test build: KORVINALE_TEST_CENSUS=%s cannot be written\n", path);
        return;
    }
    // Goes through the rows in the order of k_tables, so the order of the report is the same from
    // run to run and two reports can be compared line by line.
    for (const CensusTable& t : k_tables) {
        // Asked once per table and kept, so the null check and all slot reads below work on the
        // same pointer.
        const void* table = t.installed();
        // Written before the null check, so that a table nobody installed still appears with the
        // number of slots it should have.
        std::fprintf(out, "table %s %zu\n", t.name, t.count);
        // Without a table there are no bytes to read, and the copy below would go through a null
        // pointer. The line has no dot and slot name, which sets a missing table apart from a
        // missing slot.
        if (!table) {
            std::fprintf(out, "empty %s\n", t.name);
            continue;
        }
        for (size_t i = 0; i < t.count; ++i) {
            // Fresh for each slot; the copy below overwrites all of its bytes.
            void* slot = nullptr;
            // The slots have many different pointer types, so their bytes are copied into a void*
            // instead of reading the table through a pointer of the wrong type. The cast to const
            // char* makes the offset count in bytes: slot 3 starts at byte 24 with 8-byte
            // pointers.
            std::memcpy(&slot, static_cast<const char*>(table) + i * sizeof(void*), sizeof slot);
            if (!slot) std::fprintf(out, "empty %s.%s\n", t.name, t.slots[i]);
        }
    }
    // Closing writes out what is still buffered, so it comes before the message below; whoever
    // waits for that message should not find half a report.
    std::fclose(out);
    std::fprintf(stderr, "test build: hook census written\n");
}

}  // namespace

// Meant to be called with the running frame number, and does nothing on any frame but
// k_hook_census_frame. The tables are read on the calling thread, in the middle of that call.
void hook_census_run(uint64_t frame)
{
    // Looked up on the first call, whichever frame that is, and kept; setting the variable later
    // in the run has no effect.
    static const char* path = std::getenv("KORVINALE_TEST_CENSUS");
    // The comparison is for equality, so a count that jumps over k_hook_census_frame writes no
    // census, and one that comes to it again writes the file anew. path is tested before *path
    // because getenv gives null for an unset variable; a variable set to nothing counts as unset.
    if (frame == k_hook_census_frame && path && *path) write_census(path);
}
