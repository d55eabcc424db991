// The native overlay runtime's base: its one-time initialisation with the environment
// switches, the services table handed to every shard and BIOS module library, the services
// that live here (guest calls, interrupt checks, cycle charging, event reports), the native
// block list, the covering-lookup probe and the small state accessors.
#include "overlay/overlay.h"
#include "overlay/capture.h"
#include "overlay/overlay_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/gen_tables.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/load_timing.h"
#include "core/mod_links.h"
#include "core/syscall.h"
#include "core/timing.h"
#include "core/trap.h"
#include "diag/xprobe.h"
#include "geometry/gte.h"
#include "geometry/pgxp.h"
#include "geometry/ws_engine.h"
#include "platform/clock.h"
#include "platform/env.h"

namespace {
// The runtime's state at process start: native execution and the image warm-up on, no budget
// stamp, the probe empty, the generations at 1.
OverlayState initial_state()
{
    OverlayState s;
    // Zeroing the whole struct first gives 0 to each field not set below, so only fields whose
    // idle value is not 0 need a line here. The probe values are the same ones
    // overlay_cps_probe_arm writes.
    std::memset(&s, 0, sizeof s);
    s.native_on = 1;
    s.image_warm = 1;
    // All ones stands for "no check let through yet"; overlay_irq_policy_passes tests for it, so
    // the first check under a cycle budget is never held back by the budget.
    s.budget_stamp = ~0ull;
    s.probe_index = -2;
    s.probe_nranges = -1;
    s.probe_valid = -1;
    s.probe_outcome = -1;
    // The generations start at 1, and the bump functions below wrap to 1 rather than 0, so none of
    // them leaves a generation at 0.
    s.code_gen = 1;
    s.loader_gen = 1;
    s.lookup_gen = 1;
    return s;
}
} // namespace

// Filled by a call, so another source file's static initialiser may run earlier and still see
// zeros, with native_on at 0.
OverlayState g_ovl = initial_state();
OverlayCounters g_ovl_count;

// Return counters that native code bumps when a guest return lands elsewhere than expected
// or resumes in its caller (slots 10 and 11).
uint64_t cpu_return_mismatch_count = 0;
uint64_t cpu_return_resume_count = 0;

namespace {
// The one table of the process. It is rewritten in place by fill_services, and holders of the
// pointer see the new values.
OverlayServices g_services;
EnvSwitch s_unit_defer = {"PSX_OVERLAY_UNIT_DEFER", ENV_ON_UNLESS_ZERO};
// These two live outside g_ovl, so reset_state does not clear them; they keep what
// overlay_set_region last stored.
uint32_t g_region_floor = 0;
uint32_t g_text_image_lo = 0;


bool env_on(const char* name) { return platform_env_switch_now(name, ENV_ON_WHEN_SET); }

uint32_t env_number(const char* name) { return platform_env_u32_now(name, 0); }

// The call depth is a separate global but indexes native_stack inside g_ovl, so the two have to be
// cleared together.
void reset_state()
{
    g_ovl = initial_state();
    std::memset(&g_ovl_count, 0, sizeof g_ovl_count);
    overlay_native_call_depth = 0;
}

// Compares p as given. The list holds masked addresses, so a caller must apply k_ovl_phys_mask
// first or a blocked address is missed.
bool block_present(uint32_t p)
{
    for (int i = 0; i < g_ovl.block_count; ++i)
        if (g_ovl.block[i] == p) return true;
    return false;
}

// PSX_NATIVE_BLOCK: numbers separated by tab, space or comma.
void seed_block_list(const char* text)
{
    char item[64];
    const char* p = text;
    while (*p) {
        while (*p == '\t' || *p == ' ' || *p == ',') ++p;
        if (!*p) break;
        size_t n = 0;
        while (p[n] && p[n] != '\t' && p[n] != ' ' && p[n] != ',') ++n;
        // An item longer than 63 characters is cut for parsing, but p still moves on by the full
        // length n, so its tail is not read as another number.
        const size_t keep = n < sizeof item - 1 ? n : sizeof item - 1;
        std::memcpy(item, p, keep);
        item[keep] = 0;
        p += n;
        uint32_t v = 0;
        // Text that is not a number, and the number 0, are skipped without ending the list. The
        // zero test looks at the value before masking.
        if (!platform_parse_u32(item, ENV_BASE_DETECT, &v) || v == 0) continue;
        // A full list ends the parse, and the remaining items are ignored.
        if (g_ovl.block_count >= k_ovl_block_cap) break;
        // Masked before the duplicate test, so two addresses that differ only in bits outside the
        // mask take one entry.
        v &= k_ovl_phys_mask;
        if (!block_present(v)) g_ovl.block[g_ovl.block_count++] = v;
    }
    // The count is that of the whole list, so entries already there before this text are included.
    overlay_note("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", g_ovl.block_count,
                 g_ovl.block_count == 1 ? "y" : "ies", text);
}

// Runs at initialisation and again for each overlay_services_table call. The mod runners and the
// pgxp table are copied by value, so a refill is what picks up a runner put into core_mod_links
// since the last one.
void fill_services()
{
    OverlayServices& s = g_services;
    std::memset(&s, 0, sizeof s);
    s.call_guest = overlay_svc_call_guest;
    s.irq_check = overlay_svc_irq_check;
    s.irq_check_return = overlay_svc_irq_check_return;
    s.add_cycles = overlay_svc_add_cycles;
    s.gte_command = gte_command;
    s.handle_syscall = handle_syscall;
    s.fail_fast_unknown_dispatch = fail_fast_unknown_dispatch;
    s.irq_handler_return = irq_handler_return;
    // These three slots hold addresses of variables, not functions, so code that writes through
    // them changes the host's own unwind flag and counters.
    s.unwind_flag = &guest_unwind_pending;
    s.return_mismatch_count = &cpu_return_mismatch_count;
    s.return_resume_count = &cpu_return_resume_count;
    s.ws_backdrop_x_value = ws_backdrop_x_value;
    s.ws_cull_margin = ws_cull_margin;
    s.ws_auto_backdrop_value = ws_auto_backdrop_value;
    s.report_event = overlay_svc_report_event;
    s.cpu_load32_slow = cpu_load32_slow;
    s.cpu_load16_slow = cpu_load16_slow;
    s.cpu_load8 = cpu_load8;
    s.cpu_load_lwc2 = cpu_load_lwc2;
    s.cpu_fetch_hook_overlay = cpu_fetch_hook_overlay;
    s.cpu_muldiv_begin = cpu_muldiv_begin;
    s.cpu_muldiv_wait = cpu_muldiv_wait;
    s.cpu_mult_cycles = cpu_mult_cycles;
    s.cpu_multu_cycles = cpu_multu_cycles;
    s.cpu_gte_wait = cpu_gte_wait;
    s.cpu_gte_wait_move = cpu_gte_wait_move;
    s.cpu_block_head_check = cpu_block_head_check;
    s.gte_read_data = gte_read_data;
    s.gte_read_control = gte_read_control;
    s.gte_write_data = gte_write_data;
    s.gte_write_control = gte_write_control;
    s.cpu_rfe_hook = cpu_rfe_hook;
    s.ws_scale_x_extent = ws_scale_x_extent;
    s.pgxp_on_swc2_sxy = pgxp_on_swc2_sxy;
    s.ws_depth_site_value = ws_depth_site_value;
    s.ws_plane_nx_value = ws_plane_nx_value;
    s.ws_xclip_load_value = ws_xclip_load_value;
    s.ws_aspect_cone_eval = ws_aspect_cone_eval;
    s.gen_game_entry_pristine = gen_game_entry_pristine;
    s.pgxp_hooks = pgxp_hook_table();
    s.ws_widen_signed_edge = ws_widen_signed_edge;
    // The mod runtime's hook runners, as bring-up put them in the core's table.
    s.mod_hook_run_function_hooks = core_mod_links.run_function_hooks;
    // Also an address: the user of this slot shares the cpu_store_pc variable itself.
    s.current_insn_pc = &cpu_store_pc;
    s.mod_hook_run_instruction_hooks = core_mod_links.run_instruction_hooks;
}

// The return address of a dispatch return leads back into native code: the innermost
// running candidate's range holds it, or it is the guest's own return address.
bool returns_into_native(const CpuContext* ctx, uint32_t ret)
{
    if (ret == ctx->gpr[31]) return true;
    if (overlay_native_call_depth == 0) return false;
    // The depth can count past the stack's capacity. Clamping keeps the index in the array: at
    // capacity plus 3 the last slot is read, which is then not the innermost call.
    const uint32_t depth = overlay_native_call_depth < k_ovl_stack_cap ? overlay_native_call_depth : k_ovl_stack_cap;
    const NativeCandidate& c = g_ovl_cand[g_ovl.native_stack[depth - 1]];
    // Ranges hold physical addresses, so the top three bits are checked on their own; the same
    // code reached through another segment does not count.
    if ((ret & 0xE0000000u) != c.segment) return false;
    const uint32_t p = ret & k_ovl_phys_mask;
    // The unsigned subtraction tests both ends at once. With start 0x10000 and length 0x100, p =
    // 0x100FC gives 0xFC and is inside, while p = 0xFFFC wraps to 0xFFFFFFFC and is outside.
    for (int i = 0; i < c.range_count; ++i)
        if (p - c.range_start[i] < c.range_len[i]) return true;
    return false;
}
} // namespace

// ---- Messages and generations ----

void overlay_note(const char* format, ...)
{
    // Only the newest message is kept. vsnprintf cuts a longer text to the buffer and still
    // terminates it.
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_ovl.last_msg, sizeof g_ovl.last_msg, format, ap);
    va_end(ap);
}

// Points at the live buffer, so the next overlay_note changes the text under the caller; copy it
// to keep it.
const char* overlay_last_message() { return g_ovl.last_msg; }

void overlay_bump_generation(uint32_t* counter)
{
    // After a wrap the counter passes through values it has had before, so an old stamp could
    // match again. The negative cache is therefore emptied before the count restarts at 1.
    if (*counter == 0xFFFFFFFFu) {
        overlay_negative_cache_clear();
        *counter = 1;
        return;
    }
    ++*counter;
}

void overlay_bump_lookup_generation()
{
    // Steps over 0 on overflow: 0xFFFFFFFF becomes 0 and then 1.
    ++g_ovl.lookup_gen;
    if (g_ovl.lookup_gen == 0) g_ovl.lookup_gen = 1;
}

void overlay_bump_code_generation() { overlay_bump_generation(&g_ovl.code_gen); }

void overlay_reset_lookup_cache()
{
    // Moves the loader generation on instead of wiping the cache here, then drops the list of
    // checked regions.
    overlay_bump_generation(&g_ovl.loader_gen);
    overlay_checked_regions_forget();
}

// ---- Initialisation ----

OverlayServices* overlay_services_table()
{
    fill_services();
    return &g_services;
}

void overlay_runtime_reset()
{
    // As in overlay_runtime_init, the on-demand part is reset before the state is replaced.
    // g_ovl.init is 0 afterwards, until initialisation runs again.
    overlay_ondemand_reset();
    reset_state();
    overlay_cache_reset();
    overlay_registry_reset();
    overlay_dispatch_reset();
    overlay_shadow_reset();
    overlay_diag_reset();
    platform_env_switch_forget(s_unit_defer);
}

void overlay_runtime_init(const char* cache_root, const char* game_id, uint32_t config_hash)
{
    // init stays 0 until the last line, so it never reads 1 over half-made state. The rest of
    // g_ovl is not cleared: switches that are only turned on below, such as diff_on, keep an
    // earlier value unless overlay_runtime_reset ran first.
    g_ovl.init = 0;
    overlay_ondemand_reset();
    g_ovl.perf_diag = env_on("PSX_RUNTIME_PERF_DIAG") ? 1 : 0;
    overlay_registry_reset();
    overlay_covering_cache_reset();
    // The root and game id are copied, so the caller's strings need not outlive the call. Null
    // becomes an empty string and a long one is cut. The directory setup below reads these copies.
    std::snprintf(g_ovl.cache_root, sizeof g_ovl.cache_root, "%s", cache_root ? cache_root : "");
    std::snprintf(g_ovl.game_id, sizeof g_ovl.game_id, "%s", game_id ? game_id : "");
    g_ovl.config_hash = config_hash;
    g_ovl.root_canonical = false;
    datashard_init_dir(g_ovl.cache_root, g_ovl.game_id);
    // Filled before the scan and the preload, so a library loaded from here on meets a complete
    // table.
    fill_services();
    overlay_cache_scan();
    overlay_preload_resident();

    const char* warm = platform_env_get("PSX_OVERLAY_IMAGE_WARM");
    // On by default, and only the first character is tested: "0", "no" and "N" turn it off, while
    // "off" or "false" leave it on.
    g_ovl.image_warm = !(warm && (warm[0] == '0' || warm[0] == 'N' || warm[0] == 'n'));
    // Called whatever the switch says, with a time 5000 ms from now; image_warm has to be set by
    // then.
    overlay_image_warm_start(platform_time_ms() + 5000);

    const char* block = platform_env_get("PSX_NATIVE_BLOCK");
    if (block && *block) seed_block_list(block);
    if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
        g_ovl.native_on = 0;
        overlay_note("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    // Full suppression wins over the rate limit, which is looked at only when this switch is off.
    // Its every_n of 0 means that no check passes.
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_irq_suppress_set(1, 0);
        overlay_note("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (platform_env_is_set_nonempty("PSX_OVERLAY_IRQ_RATELIMIT")) {
        uint32_t n = env_number("PSX_OVERLAY_IRQ_RATELIMIT");
        // An every_n of 0 would mean "suppress all" in the policy, so it is raised to 1, which
        // lets each check past the rate test.
        if (n == 0) n = 1;
        overlay_irq_suppress_set(1, n);
        overlay_note("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
    }
    if (platform_env_is_set_nonempty("PSX_OVERLAY_IRQ_BUDGET")) {
        // A budget of 0 switches the cycle test off. Clearing the stamp lets the first check start
        // a new window.
        g_ovl.irq_budget = env_number("PSX_OVERLAY_IRQ_BUDGET");
        g_ovl.budget_stamp = ~0ull;
        overlay_note("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", g_ovl.irq_budget);
    }
    if (env_on("PSX_OVERLAY_IRQ_NO_CDROM")) {
        g_ovl.irq_no_cdrom = 1;
        overlay_note("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        g_ovl.irq_defer_cdrom = 1;
        overlay_note("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        g_ovl.irq_post_pump = 1;
        g_ovl.budget_stamp = ~0ull;
        overlay_note("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (env_on("PSX_OVERLAY_DIFF")) {
        g_ovl.diff_on = 1;
        overlay_note("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (platform_env_is_set_nonempty("PSX_OVERLAY_DIFF_ADDR")) {
        // Stored unmasked; the shadow gates mask it, and a masked value of 0 means no restriction.
        g_ovl.shadow_addr = env_number("PSX_OVERLAY_DIFF_ADDR");
        overlay_note("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", g_ovl.shadow_addr);
    }
    g_ovl.init = 1;
}

// ---- Switches ----

int overlay_native_set_enabled(int on)
{
    g_ovl.native_on = on != 0;
    return g_ovl.native_on;
}
int overlay_native_enabled() { return g_ovl.native_on; }
int overlay_diff_set_enabled(int on)
{
    g_ovl.diff_on = on != 0;
    return g_ovl.diff_on;
}
int overlay_diff_enabled() { return g_ovl.diff_on; }

// Each call starts a new count: the rate counter and the running total return to 0, while the
// separate irq_suppressed counter goes on. With on set and every_n 3, checks 3, 6 and 9 pass the
// rate test.
int overlay_irq_suppress_set(int on, uint32_t every_n)
{
    g_ovl.irq_suppress = on != 0;
    g_ovl.irq_every_n = every_n;
    g_ovl.irq_every_counter = 0;
    g_ovl.irq_suppressed_total = 0;
    return g_ovl.irq_suppress;
}

void overlay_irq_suppress_state(int32_t* on, uint32_t* every_n, uint64_t* suppressed_total)
{
    if (on) *on = g_ovl.irq_suppress;
    if (every_n) *every_n = g_ovl.irq_every_n;
    if (suppressed_total) *suppressed_total = g_ovl.irq_suppressed_total;
}

// The order follows the tests in overlay_irq_policy_passes, and each call of that function adds
// one to exactly one of these six.
void overlay_irq_counters(uint64_t out[6])
{
    out[0] = g_ovl.irq_deferred;
    out[1] = g_ovl.irq_suppressed;
    out[2] = g_ovl.irq_none_pending;
    out[3] = g_ovl.irq_sr_masked;
    out[4] = g_ovl.irq_not_deliverable;
    out[5] = g_ovl.irq_delivered;
}

uint32_t overlay_unit_defer_depth() { return g_ovl.defer_depth; }
int overlay_unit_defer_enabled() { return platform_env_switch(s_unit_defer) ? 1 : 0; }

int overlay_set_load_freeze(int on)
{
    g_ovl.load_freeze = on != 0;
    return g_ovl.load_freeze;
}
int overlay_load_freeze() { return g_ovl.load_freeze; }

// ---- Native block list and probe ----

int overlay_native_block_add(uint32_t address)
{
    const uint32_t p = address & k_ovl_phys_mask;
    // The duplicate test comes before the capacity test, so an address already listed succeeds
    // even when the list is full; only a new one gets -1.
    if (block_present(p)) return g_ovl.block_count;
    if (g_ovl.block_count >= k_ovl_block_cap) return -1;
    g_ovl.block[g_ovl.block_count++] = p;
    return g_ovl.block_count;
}

void overlay_native_block_clear()
{
    g_ovl.block_count = 0;
    g_ovl.block_hits = 0;
}

int overlay_native_block_list(uint32_t* out, int capacity)
{
    // Copies at most capacity entries but returns the full count, so a short buffer shows: with 5
    // entries and capacity 3 it copies 3 and returns 5.
    const int n = g_ovl.block_count < capacity ? g_ovl.block_count : capacity;
    for (int i = 0; i < n; ++i) out[i] = g_ovl.block[i];
    return g_ovl.block_count;
}

uint64_t overlay_native_block_hits() { return g_ovl.block_hits; }

bool overlay_native_blocked(uint32_t pc)
{
    if (!block_present(pc & k_ovl_phys_mask)) return false;
    // Counts each query that finds a blocked address, so asking has a side effect on the
    // statistics.
    ++g_ovl.block_hits;
    return true;
}

// Puts the results back to their startup values, so a reader can tell that nothing has been
// recorded since arming.
void overlay_cps_probe_arm(uint32_t address)
{
    g_ovl.probe_addr = address & k_ovl_phys_mask;
    g_ovl.probe_hits = 0;
    g_ovl.probe_index = -2;
    g_ovl.probe_entry = 0;
    g_ovl.probe_nranges = -1;
    g_ovl.probe_valid = -1;
    g_ovl.probe_outcome = -1;
    g_ovl.probe_covering = 0;
}

void overlay_cps_probe_read(uint32_t* address, uint64_t* hits, int32_t* entry, int32_t* index, int32_t* nranges,
                            int32_t* valid, int32_t* outcome, uint32_t* covering)
{
    if (address) *address = g_ovl.probe_addr;
    if (hits) *hits = g_ovl.probe_hits;
    if (entry) *entry = g_ovl.probe_entry;
    if (index) *index = g_ovl.probe_index;
    if (nranges) *nranges = g_ovl.probe_nranges;
    if (valid) *valid = g_ovl.probe_valid;
    if (outcome) *outcome = g_ovl.probe_outcome;
    if (covering) *covering = g_ovl.probe_covering;
}

// ---- State accessors ----

uint32_t overlay_inprogress_pc() { return g_ovl.in_progress; }
uint32_t overlay_native_in_progress() { return g_ovl.in_progress; }

void overlay_native_summary(uint32_t* depth, uint32_t* in_progress)
{
    if (depth) *depth = overlay_native_call_depth;
    if (in_progress) *in_progress = g_ovl.in_progress;
}

void overlay_native_restore_summary(uint32_t depth, uint32_t in_progress)
{
    // A depth above the capacity is not taken over, because depth - 1 indexes native_stack. The
    // stack's contents are not part of the summary and must still fit the restored depth.
    if (depth <= uint32_t(k_ovl_stack_cap)) overlay_native_call_depth = depth;
    g_ovl.in_progress = in_progress;
}

int overlay_registered_count() { return g_ovl_valid_count; }

uint32_t overlay_last_crc(uint32_t* aux)
{
    if (aux) *aux = 0;
    return g_ovl_count.last_crc;
}

void overlay_svc_report_stats(int32_t* value, int32_t* argument, uint64_t* count)
{
    if (value) *value = g_ovl.report_value;
    if (argument) *argument = g_ovl.report_argument;
    if (count) *count = g_ovl.report_count;
}

void overlay_seed_hook() {}

void overlay_set_region(uint32_t floor, uint32_t text_image_lo)
{
    g_region_floor = floor;
    g_text_image_lo = text_image_lo;
}
uint32_t overlay_region_floor() { return g_region_floor; }
uint32_t overlay_text_image_lo() { return g_text_image_lo; }

// ---- The services of slots 0 to 3 and 16 ----

void overlay_svc_call_guest(CpuContext* ctx, uint32_t address, uint32_t return_address)
{
    // The pair of records brackets the call, 0 before and 1 after; the second sees the registers
    // as the guest function left them. Only the record copes with a null context, which is passed
    // on as it is.
    xprobe_record_crossing(ctx ? ctx->gpr : nullptr, address, return_address, 0);
    bios_dispatch_until(ctx, address, return_address);
    xprobe_record_crossing(ctx ? ctx->gpr : nullptr, address, return_address, 1);
}

bool overlay_irq_policy_passes(CpuContext* ctx)
{
    // Deferral is tested first, so a deferred check moves neither the rate counter nor the budget
    // stamp.
    if (g_ovl.defer_depth > 0) {
        ++g_ovl.irq_deferred;
        return false;
    }
    // No interrupt may be taken inside a shadow comparison, whatever the switches say.
    bool suppress = overlay_in_shadow();
    if (!suppress && g_ovl.irq_suppress) {
        if (g_ovl.irq_every_n == 0) {
            suppress = true;
        } else {
            ++g_ovl.irq_every_counter;
            // With every_n 3 the counter values 1 and 2 are suppressed and 3 passes.
            suppress = g_ovl.irq_every_counter % g_ovl.irq_every_n != 0;
        }
    }
    const uint32_t pending = irq_stat_value() & irq_mask_value();
    // Bit 2 is the CD-ROM interrupt. The test is for equality, so a CD-ROM interrupt pending
    // together with VBlank (value 5) still goes on.
    if (!suppress && g_ovl.irq_no_cdrom && pending == 4) suppress = true;
    if (!suppress && g_ovl.irq_budget != 0) {
        const uint64_t now = timing_now();
        // With a budget of 1000 and a stamp of 5000, a check at 5400 is suppressed and one at 6000
        // passes and becomes the new stamp. The stamp moves even if nothing turns out to be
        // pending, but not when an earlier test has already suppressed the check.
        if (g_ovl.budget_stamp != ~0ull && now - g_ovl.budget_stamp < g_ovl.irq_budget) suppress = true;
        else g_ovl.budget_stamp = now;
    }
    if (suppress) {
        ++g_ovl.irq_suppressed;
        ++g_ovl.irq_suppressed_total;
        return false;
    }
    if (pending == 0) {
        ++g_ovl.irq_none_pending;
        return false;
    }
    // Both the interrupt enable (bit 0) and the hardware interrupt mask bit (bit 10) of the status
    // register must be set.
    if ((ctx->cop0[k_cop0_sr] & 0x401u) != 0x401u) {
        ++g_ovl.irq_sr_masked;
        return false;
    }
    if (!irq_deliverable(ctx)) {
        ++g_ovl.irq_not_deliverable;
        return false;
    }
    // Counted on the decision; the delivery itself is the caller's next step.
    ++g_ovl.irq_delivered;
    return true;
}

void overlay_irq_deliver(CpuContext* ctx, bool branch, uint32_t pc)
{
    const uint32_t stat = irq_stat_value();
    const bool hide_cdrom = g_ovl.irq_defer_cdrom && (stat & 4u) != 0;
    // The CD-ROM bit is taken out of the status for the length of the delivery, so it neither
    // triggers an interrupt nor shows to the handler.
    if (hide_cdrom) irq_set_stat_value(stat & ~4u);
    if (branch) cpu_branch_hook(ctx, pc);
    else irq_check(ctx);
    // Works on the status read afresh, not on the saved one, so what the handler acknowledged
    // stays acknowledged. A status of 5 is delivered as 1; if the handler clears that, 4 remains.
    if (hide_cdrom) irq_set_stat_value(irq_stat_value() | 4u);
}

void overlay_svc_irq_check(CpuContext* ctx)
{
    if (overlay_irq_policy_passes(ctx)) overlay_irq_deliver(ctx, false, 0);
}

void overlay_svc_irq_check_return(CpuContext* ctx, uint32_t return_address)
{
    if (!overlay_irq_policy_passes(ctx)) return;
    // Decided before the delivery, because the handler may change the return register and the
    // native stack this looks at.
    const bool hold = returns_into_native(ctx, return_address);
    if (hold) ++overlay_idle_skip_suppression;
    overlay_irq_deliver(ctx, true, return_address);
    // A count rather than a flag, so nested holds work. The test against 0 keeps it from wrapping
    // if it was cleared during the delivery.
    if (hold && overlay_idle_skip_suppression > 0) --overlay_idle_skip_suppression;
}

void overlay_svc_add_cycles(uint32_t n)
{
    TimingCore& t = g_timing;
    if (t.clock_scale != 0x10000u) {
        // clock_scale is 16.16 fixed point with 0x10000 as 1.0, and the lost fraction is carried
        // over. At 0x18000 (1.5), 3 cycles give 0x48000: 4 are charged and 0x8000 kept. The next 3
        // give 0x50000, so 5, making 9 for 6. The 64-bit product cannot overflow.
        const uint64_t c = uint64_t(n) * t.clock_scale + (t.scale_fraction & 0xFFFFu);
        t.scale_fraction = uint32_t(c & 0xFFFFu);
        n = uint32_t(c >> 16);
        // Less than one whole cycle: nothing is charged now, but the fraction is already stored.
        if (n == 0) return;
    }
    // Scaling is finished by now, so both paths receive the same whole cycles.
    if (t.replay_active || t.conservative) {
        timing_add_cycles(n);
        return;
    }
    timing_apply(n);
}

void overlay_svc_report_event(CpuContext* ctx, int32_t value, int32_t argument)
{
    (void)ctx;
    // Only the latest value and argument are kept; the count shows how many reports there were.
    g_ovl.report_flag = 1;
    g_ovl.report_value = value;
    g_ovl.report_argument = argument;
    ++g_ovl.report_count;
}
