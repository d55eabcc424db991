// The GPU's VBlank handler (field bit, drawing-offset statistics, split-screen ages) and the
// delivery of the host VBlank callback, directly or at a safe point during netplay.
#include "geometry/widescreen.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_links.h"
#include "core/irq_delivery.h"
#include "devices/sio.h"
#include "core/bus.h"
#include "core/game_addresses.h"
#include "core/irq.h"
#include "diag/diag_rings.h"

namespace {
// Ends a GPU field: it flips the field bit, publishes the drawing-offset statistics, ages the two
// halves of a vertical split, raises the interrupt and calls the host. Drawing code fills g_field
// during the field, and gpu_vblank evaluates and clears it. During netplay the host callback is
// not called there but marked pending, and gpu_deliver_host_vblank runs it later, once its
// conditions hold.
constexpr int32_t k_doff_min_start = 0x7FFFFFFF;
constexpr int32_t k_doff_max_start = -2147483647;  // 0x80000001
constexpr uint8_t k_age_never = 255;

HostVBlankCallback g_host_vblank_cb = nullptr;
uint8_t g_host_vblank_pending = 0;
uint8_t g_host_vblank_running = 0;

// The age counts fields since the half was last seen and stops at 255, the value that also means
// never seen, so it cannot wrap round to look recent.
void age_half(uint8_t seen, uint8_t& age) {
    if (seen)
        age = 0;
    else if (age != k_age_never)
        age++;
}

// Guest code inside which the host frame work must not run during netplay: the game names it
// in game.toml (none by default).
bool pc_blocks_delivery(uint32_t pc) {
    return game_address_listed(game_addresses->netplay_no_vblank, 2, pc);
}

bool netplay_active() { return gpu_links.netplay_active && gpu_links.netplay_active(); }
}  // namespace

GpuFieldTracking g_field = {
    k_doff_min_start, k_doff_max_start, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, k_age_never, k_age_never,
};

// Clears only the split tracking; the drawing-offset statistics carry on across a reset.
void gpu_field_reset() {
    g_field.split_left_seen = g_field.split_right_seen = 0;
    g_field.split_width = g_field.split_height = 0;
    g_field.split_prev_width = g_field.split_prev_height = 0;
    g_field.split_left_age = g_field.split_right_age = k_age_never;
}

void gpu_field_note_offset(int32_t offset_y) {
    if (offset_y < g_field.doff_field_min) g_field.doff_field_min = offset_y;
    if (offset_y > g_field.doff_field_max) g_field.doff_field_max = offset_y;
    g_field.doff_field_cnt++;
}

void gpu_draw_offset_stats(int32_t* min, int32_t* max, int32_t* count) {
    if (min) *min = g_field.doff_min;
    if (max) *max = g_field.doff_max;
    if (count) *count = g_field.doff_cnt;
}

void gpu_set_host_vblank_callback(HostVBlankCallback callback) { g_host_vblank_cb = callback; }

void gpu_vblank() {
    ws_frame_tick();
    g_regs.lcf ^= 1;
    gpu_timeline_record(1, g_regs.lcf, 0);
    // In interlaced mode the field bit is the inverse of the lcf bit just flipped; otherwise it
    // keeps its value.
    if (g_regs.vertical_interlace) g_regs.interlace_field = (~g_regs.lcf) & 1;

    // A field without any offset leaves the published figures of the last field that had one.
    if (g_field.doff_field_cnt != 0) {
        g_field.doff_min = g_field.doff_field_min;
        g_field.doff_max = g_field.doff_field_max;
        g_field.doff_cnt = g_field.doff_field_cnt;
    }
    g_field.doff_field_min = k_doff_min_start;
    g_field.doff_field_max = k_doff_max_start;
    g_field.doff_field_cnt = 0;

    // A new split size makes the old ages meaningless, so both halves start again as never seen.
    // This must precede the ageing below, which then sets a half seen in this field to 0.
    if (g_field.split_width != 0 && (g_field.split_width != g_field.split_prev_width ||
                                     g_field.split_height != g_field.split_prev_height)) {
        g_field.split_left_age = g_field.split_right_age = k_age_never;
        g_field.split_prev_width = g_field.split_width;
        g_field.split_prev_height = g_field.split_height;
    }
    age_half(g_field.split_left_seen, g_field.split_left_age);
    age_half(g_field.split_right_seen, g_field.split_right_age);
    g_field.split_width = g_field.split_height = 0;
    g_field.split_left_seen = g_field.split_right_seen = 0;

    g_gpustat_poll_count = 0;
    if (gpu_links.mod_run_vblank_callbacks) gpu_links.mod_run_vblank_callbacks();
    irq_raise(k_irq_vblank, 0);
    if (!g_host_vblank_cb) return;
    if (netplay_active()) {
        // Several VBlanks before a delivery collapse into one pending call.
        if (g_host_vblank_pending == 0) g_host_vblank_pending = 1;
        return;
    }
    g_host_vblank_cb();
}

void gpu_deliver_host_vblank() {
    // A refused delivery leaves the pending flag set, so a later call can try again. The running
    // flag keeps the callback from being entered a second time from within itself.
    if (g_host_vblank_running || !(g_host_vblank_pending & 1) || irq_in_handler()) return;
    bool netplay = netplay_active();
    if (netplay && sio_transfer_busy()) return;
    if (netplay) {
        uint32_t pc = irq_branch_hint();
        // A pc of 0 counts as unknown, and the next source is asked.
        if (pc == 0) pc = irq_last_check_pc();
        if (pc == 0 && gpu_links.netplay_current_pc) pc = gpu_links.netplay_current_pc();
        if (pc_blocks_delivery(pc)) return;
    }
    g_host_vblank_running = 1;
    if (g_host_vblank_pending == 1) {
        do {
            // Cleared before the call, so that a VBlank arriving while the callback runs sets it
            // again and the loop makes another pass.
            g_host_vblank_pending = 0;
            HostVBlankCallback cb = g_host_vblank_cb;
            if (!cb) break;
            cb();
        } while (g_host_vblank_pending != 0);
    }
    g_host_vblank_running = 0;
}

void vblank_mark_pending() {
    if (g_host_vblank_pending == 0) g_host_vblank_pending = 1;
}
uint8_t vblank_pending() { return g_host_vblank_pending; }
void vblank_clear_pending() {
    g_host_vblank_pending = 0;
    g_host_vblank_running = 0;
}
void vblank_clear_running() { g_host_vblank_running = 0; }

bool gpu_vertical_split_active() {
    // Both halves must have been seen within the last eight fields; 255 fails this test too.
    if (g_field.split_left_age > 8 || g_field.split_right_age > 8) return false;
    uint32_t address = 0;
    const uint32_t* values = nullptr;
    int count = 0;
    // Without a known guest viewport state the ages alone decide. With one, the guest word must
    // also equal a listed value.
    if (!ws_local_viewport_state(&address, &values, &count) || !values || count <= 0)
        return true;
    uint32_t word = bus_read32(address);
    for (int i = 0; i < count; i++)
        if (values[i] == word) return true;
    return false;
}

void gpu_vertical_split_status(bool* active, uint8_t* left_age, uint8_t* right_age) {
    if (active) *active = gpu_vertical_split_active();
    if (left_age) *left_age = g_field.split_left_age;
    if (right_age) *right_age = g_field.split_right_age;
}
