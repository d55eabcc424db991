// Guest run and shutdown (see guest_run.h).
#include "app/host_bringup.h"
#include "app/guest_run.h"
#include "app/netplay_start.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/cli.h"
#include "app/frame_hooks.h"
#include "app/netplay_front.h"
#include "app/run_end.h"
#include "core/bios_backend.h"
#include "core/bios_shortcut.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/probe.h"
#include "core/scheduler.h"
#include "core/slice_diag.h"
#include "core/uart_console.h"
#include "diag/crash.h"
#include "diag/diag_rings.h"
#include "diag/trace.h"
#include "geometry/gte.h"
#include "input/hotkeys.h"
#include "input/input.h"
#include "mods/mod_policy.h"
#include "platform/env.h"
#include "platform/files.h"
#include "state/bios_identity.h"
#include "state/state.h"

namespace {

// Takes a guest from the reset vector to an orderly shutdown. app_run_guest fills the single
// g_ctx, settles how the BIOS starts, configures the key map, save states and traces, then hands
// g_ctx to the scheduler and blocks there. When the scheduler returns, g_ctx holds the final
// registers, from which the exit trace, the completion lines and the failure reason are made
// before the runtime is torn down. The order matters: the context is cleared before anything
// stores into it, and reports that read guest state come before shutdown.
constexpr uint32_t k_reset_vector = 0xBFC00000;
// Bit 22 of SR. While it is set, a MIPS CPU takes exceptions through the boot ROM vectors, as
// after a hardware reset, since no handlers are in RAM yet.
constexpr uint32_t k_sr_bev = 0x00400000;
constexpr uint32_t k_exit_trace_tail = 128;
constexpr uint32_t k_exit_trace_stack_words = 40;

// Used when PSX_PARITY_WATCH is unset or empty. The third entry is also the default trigger
// address.
const uint32_t k_default_parity_watch[6] = {0x801FEB78, 0x8006D9AC, 0x800CD3F8, 0x800CD3FC, 0x800CD404, 0x800200F4};
constexpr uint32_t k_default_parity_tcb = 0xA000E35C;
constexpr uint32_t k_default_parity_trigger = 0x800CD3F8;

// The one guest CPU context of the run.
CpuContext g_ctx;

}  // namespace

const CpuContext* app_guest_context() { return &g_ctx; }

namespace {

bool env_flag(const char* name) { return platform_env_switch_now(name, ENV_ON_WHEN_SET); }

void appendf(std::string* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* s, const char* fmt, ...)
{
    // One call adds at most 255 characters; a longer result is cut without notice. The exit trace
    // therefore appends its JSON a line at a time, and a new format has to stay within that length
    // at its widest values.
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    *s += buf;
}

// Step 1: the context cleared, the GTE registers in their canonical form (the moves keep it),
// no load in flight, the bus callbacks in place.
void build_context()
{
    // The clear has to come first: it would wipe the load markers and the callbacks set below it.
    std::memset(&g_ctx, 0, sizeof g_ctx);
    gte_normalize_registers(&g_ctx);
    g_ctx.pending_load_reg = k_no_load_reg;
    g_ctx.last_load_reg = k_no_load_reg;
    icache_init();
    bus_install_callbacks(&g_ctx);
}

// Steps 2 and 3: the BIOS start decision and its lines.
void configure_bios_start(const GuestRunConfig& c)
{
    bool requested = c.hle_requested, keep_intro = c.keep_intro;
    // A nonempty variable replaces the configured value; an unset or empty one leaves the
    // configuration in force.
    if (platform_env_is_set_nonempty("PSX_BIOS_HLE")) requested = env_flag("PSX_BIOS_HLE");
    if (platform_env_is_set_nonempty("PSX_BIOS_HLE_KEEP_INTRO")) keep_intro = env_flag("PSX_BIOS_HLE_KEEP_INTRO");
    const psx_bios_image* img = bios_active_image();
    const char* image_id = img && img->image_id ? img->image_id : "?";
    // An anchor counts as present when its field is nonzero. With no active image both are passed
    // as absent. The last argument tells whether the game names an entry PC.
    const BiosStartDecision d = bios_start_decision(requested, keep_intro, c.fast_boot, img && img->deliver_event_ret,
                                                    img && img->shell_entry_phys, c.entry_pc != 0);
    if (d.kernel_calls_warning)
        std::printf("korvinale: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay "
                    "LLE\n",
                    image_id);
    if (d.boot_skip_warning)
        std::printf("korvinale: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    image_id);
    // Has to precede the summary line, which reads the resulting mode back rather than printing
    // what was requested.
    hle_configure(d.kernel_calls != 0, d.boot_skip != 0);
    std::printf("korvinale: bios_backend=%s  bios_boot=%s  image=%s\n", hle_mode_name(),
                hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image_id);
}

bool file_exists(const std::string& p)
{
    // Tests by opening for reading, so a file that exists but cannot be read counts as absent.
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Step 5: the host key map from app_keymap_path.
void load_host_keymap(const GuestRunConfig& c)
{
    const std::string path = app_keymap_path(c.base_dir);
    host_keymap(path.empty() ? nullptr : path.c_str());
}

// Step 6: save states for a game with an entry PC, and PSX_LOAD_SLOT.
void configure_save_states(const GuestRunConfig& c)
{
    // Without an entry PC nothing here is configured, and PSX_LOAD_SLOT is not even looked at.
    if (c.entry_pc == 0) return;
    // The token is the 1-based disc number for a game of two or more discs, else 0. Index 0 of 3
    // discs gives 1, while a single disc gives 0.
    savestate_set_disc_token(c.disc_count >= 2 ? c.disc_index + 1 : 0);
    const BiosModule* shipped = bios_backend_first_bundled();
    const BiosModule* active = bios_active_module();
    // No active module, or one without an image, counts as not shipped and so selects kind 1
    // below.
    const bool shipped_active = active && active->image && active->image->bundled;
    // The folder carries the image's digest: builds of different BIOS images that share a card
    // folder (the demo and a user's own build) never write the same slot file. States of this
    // image that an earlier version kept in the shared kind folder move over.
    const int kind = shipped_active ? 0 : 1;
    char folder[40];
    bios_state_folder(kind, active && active->image ? active->image->sha256 : nullptr, folder, sizeof folder);
    savestate_configure(c.state_dir.c_str(), bus_bios_wordsum(), c.entry_pc, folder,
                        shipped && shipped->image ? shipped->image->image_wordsum : 0);
    savestate_adopt_folder(bios_folder_name(kind));
    const int32_t slot = app_load_slot_from_env();
    if (slot >= 0) {
        // A netplay session refuses the slot at start-up. Otherwise the load is merely requested
        // here, before the guest has run; a request that is turned down prints nothing.
        if (netplay_is_active())
            std::printf("korvinale: PSX_LOAD_SLOT=%d ignored (use the save-state menu after netplay starts)\n", slot);
        else if (savestate_request_load(slot))
            std::printf("korvinale: PSX_LOAD_SLOT=%d staged\n", slot);
    }
}

// Steps 9 and 10: the parity and device-event traces.
void arm_traces()
{
    const bool parity = env_flag("PSX_PARITY_TRACE");
    if (parity) {
        const uint32_t tcb = env_uint("PSX_PARITY_TCB", k_default_parity_tcb);
        const uint32_t trigger = env_uint("PSX_PARITY_TRIGGER", k_default_parity_trigger);
        uint32_t watch[6];
        // The count can be 0: a nonempty list in which no item parses does not fall back to the
        // defaults.
        const int count = app_parity_watch_list(platform_env_get("PSX_PARITY_WATCH"), watch);
        parity_trace_arm(tcb, trigger, 136, 0, watch, count);
        parity_trace_enable(1);
        std::printf("korvinale: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    }
    // The parity trace brings the device-event trace with it, even when PSX_DEVTRACE is unset.
    if (parity || env_flag("PSX_DEVTRACE")) {
        devtrace_enable(1);
        std::printf("korvinale: device-event trace ARMED\n");
    }
}

// stopped: the run was stopped from the host side (window, signal, frame limit); otherwise the
// guest's own code ended it.
void print_completion(bool stopped)
{
    SliceDiag s;
    slice_diag(&s);
    std::printf("korvinale runtime: execution %s, PC=0x%08X\n", stopped ? "completed" : "ended by the guest", g_ctx.pc);
    std::printf("korvinale runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
                "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                (unsigned long long)s.slice_fired, (unsigned long long)s.slice_irq_taken,
                (unsigned long long)s.dirty_insns, s.exit_pc, s.reason, s.iter, s.dispatchable, s.dirty, s.in_text,
                s.want);
    std::fflush(stdout);
}

} // namespace

std::string app_keymap_path(const std::string& base_dir)
{
    const std::string beside = base_dir + "/config.ini";
    if (file_exists(beside)) return beside;
    if (file_exists("config.ini")) return "config.ini";
    return {};
}

int32_t app_load_slot_from_env()
{
    const char* text = platform_env_get("PSX_LOAD_SLOT");
    int32_t slot = -1;
    // Missing text, a failed parse and a number out of range all end as -1: "11" gives 11, "12"
    // gives -1.
    if (!text || !platform_parse_i32(text, ENV_DECIMAL, &slot) || slot < 0 || slot > 11) return -1;
    return slot;
}

int app_parity_watch_list(const char* text, uint32_t out[6])
{
    if (!text || !*text) {
        std::memcpy(out, k_default_parity_watch, sizeof k_default_parity_watch);
        return 6;
    }
    int count = 0;
    const std::string s(text);
    size_t start = 0;
    // An item that does not parse is skipped like an empty one, so "0x10,,zz,32" stores 0x10 and
    // 32 and returns 2. The last item ends at the string's end, which moves start to size + 1 and
    // stops the loop. Items after the sixth stored number are ignored.
    while (start <= s.size() && count < 6) {
        size_t comma = s.find(',', start);
        if (comma == std::string::npos) comma = s.size();
        const std::string item = s.substr(start, comma - start);
        uint32_t v = 0;
        if (!item.empty() && platform_parse_u32(item.c_str(), ENV_BASE_DETECT, &v)) out[count++] = v;
        start = comma + 1;
    }
    return count;
}

std::string app_exit_trace_json(const CpuContext* ctx)
{
    std::string j = "{\n";
    appendf(&j, "  \"final_pc\": \"0x%08X\",\n", ctx->pc);
    appendf(&j, "  \"final_ra\": \"0x%08X\",\n", ctx->gpr[31]);
    appendf(&j, "  \"final_sp\": \"0x%08X\",\n", ctx->gpr[29]);
    const uint64_t total = probe_fntrace_seq();
    appendf(&j, "  \"fntrace_seq\": %llu,\n", (unsigned long long)total);
    j += "  \"tail\": [\n";
    // Takes the newest records, oldest first. A total of 200 gives n = 128 and sequence numbers 72
    // to 199; a total of 5 gives 0 to 4, and a total of 0 an empty array.
    const uint64_t n = total < k_exit_trace_tail ? total : k_exit_trace_tail;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t seq = total - n + i;
        FnTraceRecord r = {};
        probe_fntrace_record(seq, &r);
        appendf(&j,
                "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
                "\"a1\":\"0x%08X\"}%s\n",
                (unsigned long long)seq, r.frame, r.pc, r.ra, r.sp, r.a0, r.a1, i + 1 < n ? "," : "");
    }
    j += "  ],\n";
    j += "  \"stack\": [\n";
    // SP is rounded down to a word, and the window runs from 64 bytes below it to 92 above. SP
    // 0x801FFF02 gives 0x801FFEC0 as the first address and 0x801FFF5C as the last. An SP near 0
    // wraps around in unsigned arithmetic.
    const uint32_t first = (ctx->gpr[29] & ~3u) - 64;
    for (uint32_t i = 0; i < k_exit_trace_stack_words; ++i) {
        const uint32_t addr = first + 4 * i;
        // A context without a read callback can still be traced; its stack words print as 0.
        const uint32_t val = ctx->read32 ? ctx->read32(addr) : 0;
        appendf(&j, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val,
                i + 1 < k_exit_trace_stack_words ? "," : "");
    }
    j += "  ]\n}\n";
    return j;
}

bool app_write_exit_trace(const CpuContext* ctx, const char* path)
{
    const std::string json = app_exit_trace_json(ctx);
    return platform_publish_file(path, json.data(), json.size(), nullptr) == 0;
}

namespace {

// No window, renderer or presentation texture exists in a headless run; host input is SDL's
// only part in use.
void shut_host_input()
{
    // Does nothing when host input was not started, so both ways out of app_run_guest can call it.
    if (host_input_active()) {
        host_set_input_active(false);
        input_shutdown();
    }
}

} // namespace

int app_run_guest(const GuestRunConfig& c)
{
    build_context();
    configure_bios_start(c);
    // Set after build_context, whose clear would otherwise zero both the PC and SR.
    g_ctx.pc = k_reset_vector;
    g_ctx.cop0[k_cop0_sr] = k_sr_bev;
    load_host_keymap(c);
    configure_save_states(c);
    // The bus and the interrupt code get the addresses of these registers inside g_ctx. Its static
    // storage keeps them valid for the whole run.
    bus_set_sr_cell(&g_ctx.cop0[k_cop0_sr]);
    irq_set_cause_cell(&g_ctx.cop0[k_cop0_cause]);
    debug_register_context(&g_ctx);
    selfcheck_configure_from_env(&g_ctx, bus_bios_wordsum(), c.entry_pc);
    std::printf("korvinale runtime: executing from PC=0x%08X\n", g_ctx.pc);
    std::printf("korvinale: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);
    arm_traces();
    // A netplay session waits for its peer first; a stop meanwhile ends the run unplayed.
    if (netplay_is_active() && !app_netplay_wait_for_peer()) {
        // The guest has not run at this point, so this exit writes no trace, screenshot or
        // completion lines and reports status 0.
        shut_host_input();
        return 0;
    }

    app_arm_frame_limit(c.frame_limit);
    run_guest_scheduler(&g_ctx);
    // A stop asked for by the host (window closed, signal, frame limit, a test's hook) ends the
    // run in order; anything else means the guest's top-level code returned, which a console
    // BIOS and game never do.
    const bool stopped = exec_stop_requested();
    uart_console_flush();

    // Written while the bus can still serve the stack reads, and ahead of the optional halt so
    // that the file exists by then. A failed write is ignored and does not change the exit status.
    app_write_exit_trace(&g_ctx, "psx_cps_exit_trace.json");
    if (env_flag("PSX_EXIT_HALT")) fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    // The picture has to be taken before runtime_shutdown. A failure is printed but leaves the
    // exit status alone.
    if (!c.screenshot_path.empty()) {
        const bool ok = app_write_display_png(c.screenshot_path);
        std::printf("korvinale: screenshot %s %s\n", ok ? "written to" : "NOT written to", c.screenshot_path.c_str());
    }
    print_completion(stopped);
    int status = 0;
    if (!stopped) {
        char reason[256];
        std::snprintf(reason, sizeof reason,
                      "the guest's code returned to the runtime at PC=0x%08X, which a BIOS and a game never do: it "
                      "ran off its code (an executable its BIOS could not load, or a jump into memory without code)",
                      g_ctx.pc);
        // The reason quotes the final PC, so it is reported ahead of the teardown. The returned
        // value becomes the process status; a run stopped by the host keeps 0.
        status = app_report_guest_failure(reason);
    }
    runtime_shutdown();
    runtime_final_teardown();
    shut_host_input();
    app_host_shutdown();
    return status;
}
