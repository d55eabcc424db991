// The frame tick and its rings (see dbg_frames.h).
#include "debug/server/dbg_frames.h"

#include <cstdlib>
#include <cstring>

#include "core/cpu_context.h"
#include "core/frame_count.h"
#include "diag/diag_probes.h"
#include "diag/diag_rings.h"
#include "debug/server/dbg_capture.h"
#include "debug/server/dbg_command.h"
#include "diag/trace.h"
#include "devices/sio.h"
#include "devices/sio_pad.h"
#include "platform/env.h"

// Each tick copies guest CPU, interrupt, display and serial-port state into the history, the VRAM
// picture into a smaller ring and the running fingerprint into a third. The first two pick their
// slot from the shared frame counter modulo the ring size; the fingerprint ring keeps its own
// index. The counter moves on after the first two are written and before the fingerprint is.
// Without the history ring from dbg_frames_allocate, a normal tick records nothing and leaves the
// counter still.
DbgFrameHistory dbg_frame_history;
DbgSnapshotSlots dbg_snapshots;
DisplayRingEntry dbg_display_ring[k_display_ring_slots];
DbgFingerprints dbg_fingerprints = {nullptr, 0, 0,
                                    {k_fingerprint_basis, k_fingerprint_basis, 0, 0, k_fingerprint_basis, 0,
                                     k_fingerprint_basis, 0, 0},
                                    0};

namespace {

constexpr uint8_t k_timeline_display = 8;

uint8_t* g_display_block;  // the 64 snapshots, taken at the first use

EnvSwitch g_display_ring_switch = {"PSX_DISPLAY_RING", ENV_ON_UNLESS_ZERO};

// The atomic store keeps a concurrent reader from seeing a half-written count, but relaxed order
// promises nothing about records written before it.
void set_frame_counter(uint64_t f)
{
    __atomic_store_n(&host_frame_count, f, __ATOMIC_RELAXED);
    dbg_frame_history.write_count = f;
}

void write_history(uint64_t f, const CpuContext* ctx, const DisplayArea& area)
{
    // Frame 36005 lands in slot 5, over frame 5. The clearing matters because diff_count and
    // dispatch_count are not filled in below and would keep the old frame's values.
    DbgFrameRecord& r = dbg_frame_history.records[f % k_frame_history_slots];
    std::memset(&r, 0, sizeof r);
    r.frame = uint32_t(f);
    r.verify_pass = -1;
    std::memcpy(r.gpr, ctx->gpr, sizeof r.gpr);
    r.hi = ctx->hi;
    r.lo = ctx->lo;
    r.sr = ctx->cop0[12];
    r.cause = ctx->cop0[13];
    r.epc = ctx->cop0[14];
    r.i_stat = diag_probes.istat();
    r.i_mask = diag_probes.imask();
    r.disp_x = uint16_t(area.display_x);
    r.disp_y = uint16_t(area.display_y);
    r.disp_w = uint16_t(area.width);
    r.disp_h = uint16_t(area.height);
    r.disp_off = area.disabled ? 1 : 0;
    r.pad = sio_pad_buttons();
    r.sio_stat = sio_stat_register();
    r.sio_ctrl = sio_ctrl_register();
    r.total_dispatches = f;
    std::strcpy(r.last_func, "(no tracking)");
    for (int i = 0; i < k_frame_snapshots; ++i) {
        // The address is stored even for a disabled slot. Zero bytes may therefore mean disabled,
        // address 0, a refused read or real zeros.
        r.snapshot_addr[i] = dbg_snapshots.addr[i];
        // A side-effect-free peek: a window over an I/O address reads as zeros.
        if (!dbg_snapshots.enabled[i] || dbg_snapshots.addr[i] == 0 ||
            dbg_read_guest(dbg_snapshots.addr[i], r.snapshot[i], k_frame_snapshot_bytes, false) != nullptr)
            std::memset(r.snapshot[i], 0, k_frame_snapshot_bytes);
    }
}

void feed_display_ring(uint64_t f, const DisplayArea& area)
{
    if (!dbg_display_ring_enabled() || dbg_capture.frozen) return;
    if (!g_display_block) {
        g_display_block = static_cast<uint8_t*>(std::malloc(size_t(k_display_ring_slots) * k_display_snapshot_bytes));
        if (!g_display_block) return;  // tried again next frame
        for (int i = 0; i < k_display_ring_slots; ++i)
            dbg_display_ring[i].vram = reinterpret_cast<uint16_t*>(g_display_block + size_t(i) * k_display_snapshot_bytes);
    }
    DisplayRingEntry& e = dbg_display_ring[f % k_display_ring_slots];
    e.frame = uint32_t(f);
    // Cleared before the early return, so that a frame with the display off does not leave the
    // slot's older picture marked valid under the new frame number.
    e.valid = 0;
    if (area.disabled || area.width == 0 || area.height == 0) return;
    gpu_timeline_record(k_timeline_display, 0, uint32_t(area.display_y) << 16 | uint32_t(area.display_x));
    e.area = area;
    // The CPU-side VRAM: the OpenGL frame buffer has no asynchronous peek in this build, which
    // is the renderer's refusal case.
    std::memcpy(e.vram, gpu_vram_image(), k_display_snapshot_bytes);
    e.valid = 1;
}

} // namespace

bool dbg_display_ring_enabled() { return platform_env_switch(g_display_ring_switch); }
bool dbg_display_ring_started() { return g_display_block != nullptr; }

void dbg_frames_allocate()
{
    if (!dbg_frame_history.records) {
        dbg_frame_history.records =
            static_cast<DbgFrameRecord*>(std::calloc(k_frame_history_slots, sizeof(DbgFrameRecord)));
        dbg_frame_history.write_count = 0;
    }
    std::memset(&dbg_snapshots, 0, sizeof dbg_snapshots);
}

uint32_t dbg_frame_tick()
{
    if (trace_fmv_quiet_active()) {
        // Frames skipped here still use up numbers, so their slots keep older records until a
        // later frame overwrites them.
        set_frame_counter(host_frame_count + 1);
        return dbg_fingerprints.index;
    }
    const CpuContext* ctx = trace_cpu_context();
    if (!dbg_frame_history.records || !ctx) return dbg_fingerprints.index;
    const uint64_t f = host_frame_count;
    DisplayArea area;
    ws_display_area(&area);
    write_history(f, ctx, area);
    feed_display_ring(f, area);
    set_frame_counter(f + 1);
    DbgFingerprints& fp = dbg_fingerprints;
    if (!fp.records)
        fp.records = static_cast<DbgFingerprintRecord*>(std::calloc(k_fingerprint_slots, sizeof(DbgFingerprintRecord)));
    if (fp.records) {
        // Stamped with the count after the tick: the tick that writes history frame 0 stores
        // fingerprint frame 1.
        fp.records[fp.index] = {uint32_t(f + 1), fp.state, diag_probes.timing_now()};
        fp.index = (fp.index + 1) % k_fingerprint_slots;
        fp.total++;
    }
    return fp.index;
}

void dbg_frame_fingerprint_reset()
{
    DbgFingerprints& fp = dbg_fingerprints;
    if (!fp.reset_requested) return;
    fp.reset_requested = 0;
    // Must stay equal to the starting values at the definition, or a reset would not restart from
    // the same state. Old records stay in memory; only index and total show the ring as empty.
    fp.state = {k_fingerprint_basis, k_fingerprint_basis, 0, 0, k_fingerprint_basis, 0, k_fingerprint_basis, 0, 0};
    fp.index = 0;
    fp.total = 0;
}
