// BIOS-call shortcuts: the kernel-call tier over the guest's event control blocks, boot skip,
// the HLE call ring, and the vsync-wait shortcut.
#include "core/bios_shortcut.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/bus.h"
#include "core/bus_devices.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/irq.h"
#include "core/load_timing.h"
#include "core/bios_backend.h"
#include "core/irq_delivery.h"
#include "core/probe.h"
#include "core/timing.h"

// ---- Module state (emulation thread; the ring's count is read by the debug server) ---------

static bool s_kernel_calls;
// Holds true only if the request came with a nonzero shell_entry(), so the hook can compare
// addresses without meeting an unknown shell.
static bool s_boot_skip;
// Set by the hook when it skips the shell, so one configuration skips it once; hle_configure and
// hle_reset clear it.
static uint8_t s_boot_skip_done;
int (*g_hle_bios_call_hook)(CpuContext* ctx, uint32_t address);

// Must stay a power of two, because a sequence number becomes a slot by masking: sequence 16385 &
// 16383 is slot 1.
constexpr uint32_t k_ring = 16384;
static HleCallRecord s_ring[k_ring];
// Counts records ever written and is also the next sequence number. It is stored with release
// after the slot is filled, so a reader that loads it with acquire finds the record complete.
static std::atomic<uint64_t> s_ring_count;

// Event control blocks: 28-byte entries {class, status, kind, mode, function}.
constexpr uint32_t k_evcb_size = 28;
// Two sets of values for two different words of an entry: k_ev_ values go in the status at offset
// 4, k_mode_ values in the mode at offset 12. Some numbers coincide, so 0x2000 means enabled in
// one word and ready in the other.
enum : uint32_t {
    k_ev_free = 0,
    k_ev_disabled = 0x1000,
    k_ev_enabled = 0x2000,
    k_ev_ready = 0x4000,
    k_mode_call = 0x1000,
    k_mode_ready = 0x2000,
};

// Settings and counters of the vsync-wait shortcut. Members without an initializer start at zero,
// both in the static object and after the assignment in hle_reset.
struct VsyncQuery {
    uint32_t func, counter, gpustat_ptr, timer1_ptr, timer1_cache;
    bool enabled = true, horizon = true, extra_horizon = true, horizon_any = false;
    uint32_t sites[48], site_count;
    uint32_t extra[48], extra_count;
    // Each call raises calls and exactly one of handled, fb_mode, fb_diag and fb_layout, so those
    // four add up to calls.
    uint64_t calls, handled, fb_mode, fb_diag, fb_layout;
    uint64_t hits, cycles, extra_hits, extra_cycles;
};
static VsyncQuery s_vq;

// ---- Helpers ----------------------------------------------------------------------------------

static void charge(uint32_t cost) {
    // The cost is scaled first, and a cost that scales to 0 leaves the clock and the pending
    // cycles untouched.
    uint32_t scaled = timing_scaled_cycles(cost);
    if (scaled == 0) return;
    timing_flush_pending();
    timing_add_cycles(scaled);
}

// Addresses from the active BIOS backend's image record (0 = none, or no backend active).
static uint32_t deliver_event_return() {
    const psx_bios_image* im = bios_active_image();
    return im ? im->deliver_event_ret : 0;
}
static uint32_t shell_entry() {
    const psx_bios_image* im = bios_active_image();
    return im ? im->shell_entry_phys : 0;
}

// Follows two pointers: the cell address stored at 0xA0000108, then the word in that cell. A cell
// address beyond the current RAM size gives 0 without a second read: with 2 MiB, 0x80200000 masks
// to 0x200000 and is refused.
static uint32_t current_tcb(CpuContext* ctx) {
    uint32_t cell = ctx->read32(0xA0000108);
    if ((cell & 0x1FFFFFFF) >= bus_ram_view.size) return 0;
    return ctx->read32(cell);
}

// ---- Configuration -------------------------------------------------------------------------------

void hle_configure(bool kernel_calls, bool boot_skip) {
    // Event handlers need a return address to stop at, so this tier stays off when the image
    // record has none.
    s_kernel_calls = kernel_calls && deliver_event_return() != 0;
    s_boot_skip = boot_skip && shell_entry() != 0;
    s_boot_skip_done = 0;
    g_hle_bios_call_hook = (s_kernel_calls || s_boot_skip) ? hle_bios_call_hook : nullptr;
}

bool hle_kernel_calls_enabled() { return s_kernel_calls; }
bool hle_boot_skip_enabled() { return s_boot_skip; }
// Follows the boot probe and not s_boot_skip_done, so it can still be true after the skip has been
// taken.
bool hle_boot_skip_pending() { return s_boot_skip && !probe_boot_reached(); }
const char* hle_mode_name() { return s_kernel_calls ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }

// ---- The ring ----------------------------------------------------------------------------------------

uint64_t hle_trace_record(uint32_t address, uint32_t function, CpuContext* ctx, uint32_t result, uint8_t kind) {
    const uint32_t* r = ctx->gpr;
    uint32_t tcb = current_tcb(ctx);
    uint8_t in_handler = irq_in_handler() ? 1 : 0;
    uint64_t count = s_ring_count.load(std::memory_order_relaxed);
    // Looks back through at most the 8 newest records, newest first, so a polling loop that
    // alternates between a few calls adds to repeat counts and does not fill the ring.
    uint64_t look = count < 8 ? count : 8;
    for (uint64_t i = 1; i <= look; i++) {
        HleCallRecord& e = s_ring[(count - i) & (k_ring - 1)];
        if (e.address == address && e.function == function && e.kind == kind && e.a0 == r[4] && e.a1 == r[5] &&
            e.a2 == r[6] && e.a3 == r[7] && e.ra == r[31] && e.result == result && e.tcb == tcb &&
            e.in_handler == in_handler) {
            // A merged call keeps its old sequence and first_cycle; the ring count does not move.
            e.repeat++;
            e.last_cycle = timing_now();
            return e.sequence;
        }
    }
    uint64_t now = timing_now();
    s_ring[count & (k_ring - 1)] =
        HleCallRecord{count, now, now, address, function, r[4], r[5], r[6], r[7], r[31], result, 1, tcb, kind, in_handler};
    s_ring_count.store(count + 1, std::memory_order_release);
    return count;
}

uint64_t hle_trace_count() { return s_ring_count.load(std::memory_order_acquire); }

const HleCallRecord* hle_trace_entry(uint64_t sequence) {
    uint64_t n = hle_trace_count();
    // Valid sequences are the last 16384 below the count. With a count of 20000 the oldest is
    // 3616; 3615 has been overwritten and gives null.
    if (sequence >= n || n - sequence > k_ring) return nullptr;
    return &s_ring[sequence & (k_ring - 1)];
}

// ---- Event control blocks -------------------------------------------------------------------------

bool hle_set_event_status(CpuContext* ctx, uint32_t base, uint32_t index, uint32_t count, uint32_t status) {
    if (index >= count) return false;
    uint32_t at = base + index * k_evcb_size + 4;
    // A free entry is left alone but the result is still true, so the caller reports success for
    // it.
    if (ctx->read32(at) != k_ev_free) ctx->write32(at, status);
    return true;
}

// Performs one B0 event function; false to leave it to the translated BIOS.
static bool event_call(CpuContext* ctx, uint32_t fn, uint32_t base, uint32_t count, uint32_t* cost) {
    uint32_t* r = ctx->gpr;
    uint32_t a0 = r[4], a1 = r[5];
    // The low half of an event handle is the table index: OpenEvent returns 0xF1000003 for slot 3,
    // and this takes 3 back out.
    uint32_t index = a0 & 0xFFFF;
    switch (fn) {
    case 0x07: {  // DeliverEvent(class, kind)
        // Goes on after a match, since several entries may share class and kind. The comparison
        // uses a0 and a1 copied before the loop, because a handler run below may change the
        // registers.
        for (uint32_t i = 0; i < count; i++) {
            uint32_t e = base + i * k_evcb_size;
            if (ctx->read32(e + 4) != k_ev_enabled || ctx->read32(e) != a0 || ctx->read32(e + 8) != a1) continue;
            uint32_t mode = ctx->read32(e + 12), func = ctx->read32(e + 16);
            if (mode == k_mode_call && func != 0) {
                // The handler is entered with ra set to the address at which bios_dispatch_until
                // stops. The caller's ra has to be put back, because the run loop continues there
                // after the hook returns 1.
                uint32_t saved_ra = r[31];
                uint32_t ret = deliver_event_return();
                r[31] = ret;
                uint32_t phase = exec_phase_set(3);
                ctx->pc = 0;
                bios_dispatch_until(ctx, func, ret);
                exec_phase_set(phase);
                r[31] = saved_ra;
            } else if (mode == k_mode_ready) {
                ctx->write32(e + 4, k_ev_ready);
            }
        }
        // The cost below depends on the table size, not on the matches: 16 entries cost 12 * 16 +
        // 36 = 228.
        r[2] = 0;
        *cost = 12 * count + 36;
        return true;
    }
    case 0x08: {  // OpenEvent(class, kind, mode, function)
        // Takes the first free slot and charges for the slots examined: slot 3 costs 6 * 4 + 40 =
        // 64.
        uint32_t i = 0;
        for (; i < count; i++) {
            uint32_t e = base + i * k_evcb_size;
            if (ctx->read32(e + 4) != k_ev_free) continue;
            ctx->write32(e, a0);
            ctx->write32(e + 8, a1);
            ctx->write32(e + 12, r[6]);
            ctx->write32(e + 16, r[7]);
            // The status is written after the other fields, so the slot stops being free once its
            // contents are complete.
            ctx->write32(e + 4, k_ev_disabled);
            r[2] = i | 0xF1000000u;
            *cost = 6 * (i + 1) + 40;
            return true;
        }
        // A full table is a completed call with result 0xFFFFFFFF, not a fallback to the
        // translated BIOS.
        r[2] = 0xFFFFFFFFu;
        *cost = 6 * count + 40;
        return true;
    }
    case 0x09:  // CloseEvent(event)
        // An index outside the table returns before anything is written, so the translated BIOS
        // gets the call unchanged.
        if (index >= count) return false;
        ctx->write32(base + index * k_evcb_size + 4, k_ev_free);
        r[2] = 1;
        *cost = 36;
        return true;
    case 0x0B: {  // TestEvent(event)
        if (index >= count) return false;
        uint32_t at = base + index * k_evcb_size + 4;
        // A ready event is consumed by the test: it goes back to enabled, and a second test gives
        // 0 until the next delivery.
        if (ctx->read32(at) == k_ev_ready) {
            ctx->write32(at, k_ev_enabled);
            r[2] = 1;
        } else {
            r[2] = 0;
        }
        *cost = 40;
        return true;
    }
    case 0x0C:  // EnableEvent(event)
    case 0x0D:  // DisableEvent(event)
        if (!hle_set_event_status(ctx, base, index, count, fn == 0x0C ? k_ev_enabled : k_ev_disabled)) return false;
        r[2] = 1;
        *cost = 40;
        return true;
    default: return false;  // WaitEvent and everything else
    }
}

int hle_bios_call_hook(CpuContext* ctx, uint32_t address) {
    // The BIOS calling convention passes the function number in t1, register 9.
    uint32_t fn = ctx->gpr[9];
    if (address == 0xA0 || address == 0xC0) {
        hle_trace_record(address, fn, ctx, 0, 0);
        return 0;
    }
    if (address == 0xB0) {
        uint32_t base = 0, size = 0;
        if (s_kernel_calls) {
            base = ctx->read32(0xA0000120);
            size = ctx->read32(0xA0000124);
        }
        uint32_t cost = 0;
        // The table must hold at least one entry and at most 4096: the largest size accepted,
        // 114715, divided by 28 gives 4096. event_call comes last, so it runs only on a table that
        // passed these tests.
        if (!s_kernel_calls || base == 0 || size < k_evcb_size || size >= k_evcb_size + 0x1C000 ||
            !event_call(ctx, fn, base, size / k_evcb_size, &cost)) {
            hle_trace_record(address, fn, ctx, 0, 0);
            return 0;
        }
        charge(cost);
        hle_trace_record(address, fn, ctx, ctx->gpr[2], 1);
        return 1;
    }
    uint32_t shell = shell_entry();
    // The run loop passes a physical address, which is why it can be compared with
    // shell_entry_phys directly. Returning 1 makes the loop continue at ra, as if the shell had
    // returned 0.
    if (shell != 0 && address == shell && s_boot_skip && !s_boot_skip_done && !probe_boot_reached()) {
        s_boot_skip_done = 1;
        ctx->gpr[2] = 0;
        hle_trace_record(address, fn, ctx, 0, 2);
        return 1;
    }
    return 0;
}

// ---- Vsync-wait shortcut ------------------------------------------------------------------------------

void vsync_query_configure(uint32_t func, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                           uint32_t timer1_cache) {
    s_vq.func = func;
    s_vq.counter = counter;
    s_vq.gpustat_ptr = gpustat_ptr;
    s_vq.timer1_ptr = timer1_ptr;
    s_vq.timer1_cache = timer1_cache;
}

bool vsync_query_set_enabled(bool on) { return s_vq.enabled = on; }
bool vsync_query_set_horizon(bool on) { return s_vq.horizon = on; }
bool vsync_query_set_extra_horizon(bool on) { return s_vq.extra_horizon = on; }
bool vsync_query_set_horizon_any(bool on) { return s_vq.horizon_any = on; }

static void add_site(uint32_t* list, uint32_t* count, uint32_t ra) {
    // Zero, a duplicate or an entry beyond the 48th is ignored without a report.
    if (ra == 0 || *count >= 48) return;
    for (uint32_t i = 0; i < *count; i++) {
        if (list[i] == ra) return;
    }
    list[(*count)++] = ra;
}
void vsync_query_add_horizon_site(uint32_t ra) { add_site(s_vq.sites, &s_vq.site_count, ra); }
void vsync_query_add_extra_site(uint32_t ra) { add_site(s_vq.extra, &s_vq.extra_count, ra); }

static bool listed(const uint32_t* list, uint32_t count, uint32_t ra) {
    for (uint32_t i = 0; i < count; i++) {
        if (list[i] == ra) return true;
    }
    return false;
}

static void store(CpuContext* ctx, uint32_t pc, uint32_t address, uint32_t value) {
    // Set before the write because the bus's guards, watches and rings identify a store by this
    // address.
    cpu_store_pc = pc;
    ctx->write32(address, value);
}

static int vsync_query_run(CpuContext* ctx, uint32_t pc) {
    s_vq.calls++;
    uint32_t* r = ctx->gpr;
    // Only the query form of the call, with argument -1, is handled; other arguments run the
    // translated function.
    if (!s_vq.enabled || r[4] != 0xFFFFFFFFu) {
        s_vq.fb_mode++;
        return 0;
    }
    if (dispatch_in_precise_slice()) {
        s_vq.fb_diag++;
        return 0;
    }
    // Both pointer words must already hold the expected port addresses; otherwise the function's
    // effects below would not match.
    if (ctx->read32(s_vq.gpustat_ptr) != 0x1F801814u || ctx->read32(s_vq.timer1_ptr) != 0x1F801110u) {
        s_vq.fb_layout++;
        return 0;
    }
    s_vq.handled++;
    uint32_t ra = r[31];
    if (s_vq.horizon && bus_devices.cdrom_load_active()) {
        bool main_site = s_vq.horizon_any || listed(s_vq.sites, s_vq.site_count, ra);
        bool extra_site = !main_site && s_vq.extra_horizon && listed(s_vq.extra, s_vq.extra_count, ra);
        if (main_site || extra_site) {
            // Moves the clock forward to the next enabled interrupt while a disc load is active,
            // instead of letting the game poll up to it.
            uint32_t h = irq_cycles_to_next_enabled();
            if (h <= 64) {
                // With the next interrupt 64 cycles away or less, the next CD-ROM event may be
                // used: distances 40 and 5000 give a jump of 5000. The value 0xFFFFFFFF is
                // excluded.
                uint32_t cd = timing_devices()->cdrom_next(0xFFFFFFFFu);
                if (cd >= 65 && cd <= 0xFFFFFFFEu) h = cd;
            }
            if (h >= 65 && h <= 1200000) {
                timing_flush_pending();
                timing_add_cycles(h);
                if (main_site) {
                    s_vq.hits++;
                    s_vq.cycles += h;
                } else {
                    s_vq.extra_hits++;
                    s_vq.extra_cycles += h;
                }
            }
        }
    }
    // The function's own effects, with translated code's timing bookkeeping.
    for (uint32_t off : {0u, 16u, 32u, 48u}) cpu_fetch_hook(ctx, pc + off);
    r[2] = ctx->read32(s_vq.gpustat_ptr);
    r[3] = ctx->read32(s_vq.timer1_ptr);
    // Builds the function's 32-byte stack frame. The saved ra, r17 and r16 are reloaded from it
    // below, so the values computed between are not left in r16 and r17.
    r[29] -= 32;
    store(ctx, pc + 20, r[29] + 24, r[31]);
    store(ctx, pc + 24, r[29] + 20, r[17]);
    store(ctx, pc + 28, r[29] + 16, r[16]);
    cpu_load_timing32(ctx, 0x1F801814u, 16, 1u << 2);
    cpu_load_timing32(ctx, 0x1F801110u, 2, 1u << 3);
    r[16] = 0;
    r[2] = 0;
    r[3] = ctx->read32(s_vq.timer1_cache);
    r[2] -= r[3];
    r[17] = r[2] & 0xFFFF;
    cpu_fetch_hook(ctx, pc + 64);
    cpu_branch_hook(ctx, pc + 64);
    // This counter word is the function's result; the earlier values of r[2] are overwritten.
    r[2] = ctx->read32(s_vq.counter);
    cpu_fetch_hook(ctx, pc + 304);
    cpu_branch_hook(ctx, pc + 304);
    cpu_fetch_hook(ctx, pc + 320);
    r[31] = ctx->read32(r[29] + 24);
    r[17] = ctx->read32(r[29] + 20);
    r[16] = ctx->read32(r[29] + 16);
    r[29] += 32;
    cpu_branch_hook(ctx, r[31]);
    ctx->pc = r[31];
    return 1;
}

int vsync_query_hook(CpuContext* ctx, uint32_t pc) {
    // A function address of 0 means not configured, so the hook does nothing even for a pc of 0.
    if (s_vq.func == 0 || pc != s_vq.func) return 0;
    return vsync_query_run(ctx, pc);
}

int vsync_query_stats_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    int n = std::snprintf(
        buffer, size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_vq.enabled, s_vq.horizon, s_vq.extra_horizon, s_vq.horizon_any, (unsigned long long)s_vq.calls,
        (unsigned long long)s_vq.handled, (unsigned long long)s_vq.fb_mode, (unsigned long long)s_vq.fb_diag,
        (unsigned long long)s_vq.fb_layout, s_vq.site_count, (unsigned long long)s_vq.hits,
        (unsigned long long)s_vq.cycles, s_vq.extra_count, (unsigned long long)s_vq.extra_hits,
        (unsigned long long)s_vq.extra_cycles);
    if (n < 0) return 0;
    // snprintf returns the length it wanted, so a cut text is reported as what fits: size 100 and
    // a wanted length of 400 give 99.
    return n < int(size) ? n : int(size) - 1;
}

void horizon_stats(uint64_t* hits, uint64_t* cycles) {
    *hits = s_vq.hits + s_vq.extra_hits;
    *cycles = s_vq.cycles + s_vq.extra_cycles;
}

void hle_reset() {
    s_kernel_calls = s_boot_skip = false;
    s_boot_skip_done = 0;
    g_hle_bios_call_hook = nullptr;
    std::memset(s_ring, 0, sizeof s_ring);
    s_ring_count.store(0);
    // Assigning a fresh object also turns the enabled, horizon and extra_horizon settings back on.
    s_vq = VsyncQuery{};
}
