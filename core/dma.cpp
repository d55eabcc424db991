// The DMA controller: registers, channel starts and stops, streaming channels, the GPU
// linked-list walker, completion and the state record.
#include "core/dma.h"

#include <cstdio>
#include <cstring>

#include "core/bus.h"
#include "core/bus_devices.h"
#include "core/cpu_gates.h"
#include "core/overlay_links.h"
#include "core/store_gate.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/dma_diag.h"
#include "diag/crash.h"
#include "core/irq.h"
#include "core/lockstep.h"
#include "core/state_check.h"
#include "diag/event_ring.h"
#include "diag/diag_rings.h"
#include "diag/trace.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "platform/clock.h"


constexpr uint32_t k_dma_base = 0x1F801080;
constexpr uint32_t k_dpcr_addr = 0x1F8010F0;
constexpr uint32_t k_dicr_addr = 0x1F8010F4;
constexpr uint32_t k_dpcr_reset = 0x07654321;
constexpr uint32_t k_dicr_writable = 0x00FF807F;  // bits 0..6 and 15..23
constexpr uint32_t k_dicr_flags = 0x7F000000;
constexpr uint32_t k_list_end = 0xFFFFFF;
constexpr uint32_t k_walk_node_limit = 0x40000;
constexpr uint32_t k_insane_words = 0x80000;
// RAM window whose contents never become capture evidence (the BIOS's own buffers).
constexpr uint32_t k_capture_window_lo = 0x1C0000;
constexpr uint32_t k_capture_window_hi = 0x1FFFFF;

struct DmaChannelRegs {
    uint32_t madr, bcr, chcr;
};

// MDEC (channels 0 and 1) and CD-ROM (channel 3) streaming state; extra is reserved for
// the MDEC and holds the start address for the CD-ROM.
struct DmaStream {
    uint8_t active, started;
    uint32_t total, remaining, accumulator, extra;
};

struct DmaWalker {
    uint8_t active, phase, deliver, cut;
    uint32_t list_start, node, next, count, done, wait, nodes, limit, steps, ot_index;
};

struct DmaTimer {
    uint8_t active;
    uint32_t words, cycles;
};

enum : uint8_t { k_phase_header = 1, k_phase_node = 2, k_phase_words = 3 };

// Module state, emulation thread only.
static DmaChannelRegs s_ch[k_dma_channels];
static uint32_t s_dpcr = k_dpcr_reset;
static uint32_t s_dicr;
static DmaStream s_mdec[2];
static DmaStream s_cd;
static DmaWalker s_walk;
static DmaTimer s_timer[k_dma_channels];
static uint32_t s_kick_pc[k_dma_channels];
DmaContext dma_context_cell = {0, -1, 0, 0, 0};
static DmaContext& s_ctx = dma_context_cell;

// The real devices, registered at bring-up.
static DmaDevicePorts s_registered_ports = {};
static const DmaDevicePorts* P = &s_registered_ports;

void dma_register_device_ports(const DmaDevicePorts* ports) { s_registered_ports = ports ? *ports : DmaDevicePorts{}; }
void dma_set_device_ports(const DmaDevicePorts* ports) { P = ports ? ports : &s_registered_ports; }
const DmaDevicePorts* dma_device_ports() { return P; }
const DmaDevicePorts* dma_default_device_ports() { return &s_registered_ports; }
static uint64_t s_unmapped_reads, s_unmapped_writes;

// ---- Helpers -------------------------------------------------------------------------

static uint32_t ram_mask() {
    uint32_t m = bus_ram_view.mask;
    return m ? m : 0x1FFFFF;
}
static uint32_t ram_size() { return ram_mask() + 1; }
static uint32_t mask_addr(uint32_t a) { return a & ram_mask() & 0x7FFFFC; }
static uint32_t step_addr(uint32_t a, uint32_t chcr) {
    return mask_addr((chcr & k_chcr_step_back) ? a - 4 : a + 4);
}
static uint32_t sync_mode(uint32_t chcr) { return (chcr >> 9) & 3; }
static bool enabled(int ch) { return (s_dpcr >> (4 * ch + 3)) & 1; }
static uint32_t dicr_read_value(uint32_t d) {
    bool master = (d & k_dicr_force) || ((d & k_dicr_master_enable) && (d & k_dicr_flags));
    return (d & 0x7FFFFFFF) | (master ? 0x80000000u : 0);
}
static bool master_flag(uint32_t d) { return (dicr_read_value(d) >> 31) != 0; }
static bool outside_capture_window(uint32_t a) { return a < k_capture_window_lo || a > k_capture_window_hi; }
static uint32_t sat_add(uint32_t a, uint32_t b) {
    uint64_t s = uint64_t(a) + b;
    return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(s);
}

// Saves the DMA context and enters a transfer of channel ch.
struct SavedContext {
    DmaContext ctx;
};
static SavedContext enter(int ch, uint32_t address, uint32_t words, uint32_t source_pc) {
    SavedContext saved = {s_ctx};
    s_ctx.depth++;
    bus_store_gate_refresh();
    s_ctx.channel = ch;
    s_ctx.address = address;
    s_ctx.words = words;
    s_ctx.source_pc = source_pc;
    return saved;
}
static void leave(const SavedContext& saved) {
    uint32_t depth = s_ctx.depth;
    s_ctx = saved.ctx;
    s_ctx.depth = depth ? depth - 1 : 0;
    bus_store_gate_refresh();
}

static void write_word(uint32_t address, uint32_t value) {
    s_ctx.address = address;
    bus_write32(address, value);
}

// ---- Completion ----------------------------------------------------------------------

void dma_update_irq(int ch) {
    if (ch < 0 || ch >= k_dma_channels) return;
    uint32_t dicr_before = dicr_read_value(s_dicr);
    uint32_t istat_before = irq_stat_value();
    s_ch[ch].chcr &= ~(k_chcr_busy | k_chcr_trigger);
    if ((s_dicr & (1u << (16 + ch))) && (s_dicr & k_dicr_master_enable)) {
        bool was_master = master_flag(s_dicr);
        s_dicr |= 1u << (24 + ch);
        if (!was_master) irq_raise(k_irq_dma, (s_dicr >> 24) & 0x7F);
    }
    DmaTraceValues v = {};
    v.kind = k_dma_trace_completion;
    v.channel = uint32_t(ch);
    v.madr = s_ch[ch].madr;
    v.bcr = s_ch[ch].bcr;
    v.chcr = s_ch[ch].chcr;
    v.dpcr = s_dpcr;
    v.dicr_before = dicr_before;
    v.dicr_after = dicr_read_value(s_dicr);
    v.istat_before = istat_before;
    v.istat_after = irq_stat_value();
    dma_diag_trace(v);
    event_ring_record(EventKind::DMA_DONE, uint8_t(ch), s_ch[ch].chcr);
    event_ring_record(EventKind::DEQ, uint8_t(ch + 1), s_ch[ch].chcr);
}

// Completion after an immediate move: at once during a render pass, else after a delay.
static void complete_later(int ch, uint32_t words, uint32_t cycles) {
    if (render_pass_active()) {
        dma_update_irq(ch);
        return;
    }
    s_timer[ch] = {1, words, cycles};
    event_ring_record(EventKind::DMA_SCHED, uint8_t(ch), s_ch[ch].chcr);
}

// ---- GPU linked-list walker ------------------------------------------------------------

// bus_ram_word_offset_loose with its RAM case inline (every word of a list walk passes here).
static inline uint32_t node_offset(uint32_t address) {
    if (__builtin_expect((address & 0xFF800000) == 0, 1)) return address & bus_ram_view.mask & 0x7FFFFC;
    return bus_ram_word_offset_loose(address);
}

// bus_read32 of a word the walker reads at a node_offset address: straight from RAM when the
// address is a RAM offset and no replay, recording, capture or read watch can see the read
// (bus_read32 then does the same load), else bus_read32 itself.
static inline uint32_t walker_read(uint32_t address) {
    if (__builtin_expect(address < 0x800000 && lockstep_engine_state == k_lockstep_idle && !datashard_capture_armed &&
                             !trace_read_watch_on,
                         1)) {
        uint32_t v;
        std::memcpy(&v, bus_ram_view.base + (address & bus_ram_view.mask), 4);
        return v;
    }
    return bus_read32(address);
}

static void walker_end() {
    s_walk.active = 0;
    dma_diag_walk_end(s_walk.nodes, s_walk.steps, timing_now());
    gpu_timeline_record(5, s_walk.nodes, s_walk.steps);
    s_ch[2].madr = s_walk.cut ? s_walk.node : k_list_end;
    bus_devices.gpu_list_walk_end();
    dma_update_irq(2);
}

static void walker_move_next() {
    if (s_walk.next == k_list_end) {
        walker_end();
        return;
    }
    s_walk.node = node_offset(s_walk.next);
    s_walk.phase = k_phase_header;
    s_walk.wait = 1;
}

// One step of the walk; sets the cost of the step after it.
static void walker_do_step() {
    switch (s_walk.phase) {
    case k_phase_header: {
        if (s_walk.nodes >= s_walk.limit) {
            s_walk.cut = 1;
            walker_end();
            return;
        }
        uint32_t header = walker_read(s_walk.node);
        bus_devices.gpu_list_check_header(s_walk.node, header);
        s_walk.count = header >> 24;
        s_walk.done = 0;
        s_walk.next = header & 0xFFFFFF;
        s_walk.nodes++;
        s_walk.steps++;
        if (s_walk.count == 0) {
            s_walk.ot_index++;
            bus_devices.gpu_list_check_words(s_walk.node, 0);
            bus_devices.gpu_list_walk_packet(s_walk.node, 0);
            walker_move_next();
        } else {
            s_walk.phase = k_phase_node;
            s_walk.wait = 0;  // the node begin after a non-empty header is free
        }
        return;
    }
    case k_phase_node:
        // A stale packet only drops the frame's UI analysis: its words are still fed.
        bus_devices.gpu_list_check_words(s_walk.node, s_walk.count);
        s_walk.deliver = 1;
        bus_devices.gpu_list_walk_packet(s_walk.node, s_walk.count);
        s_walk.phase = k_phase_words;
        s_walk.wait = 1;
        return;
    default: {
        uint32_t address = node_offset(s_walk.node + 4 + 4 * s_walk.done);
        if (s_walk.deliver) {
            s_ctx.address = address;
            P->gpu_write_gp0(address, walker_read(address));
        }
        s_walk.done++;
        s_walk.steps++;
        s_walk.wait = 1;
        if (s_walk.done >= s_walk.count) walker_move_next();
        return;
    }
    }
}

// While the CPU is held for a list (start_list_walk) and no other channel streams, guest RAM
// changes only through the walker's own reads, none: the walk ahead is known, and the
// scheduler's next walker event can be its end (or a batch of k_walk_batch cycles) rather
// than every step. The steps run in the same order at the same cycles (dma_advance hands the
// walker its budget and it steps through it); only the slices of the catch-up are longer.
static bool s_walk_held = false;
static bool s_walk_batch_on = true;
static uint64_t s_walk_batched = 0;
constexpr uint32_t k_walk_batch = 256;

void dma_walk_batch_set(bool on) { s_walk_batch_on = on; }
uint64_t dma_walk_batched_events() { return s_walk_batched; }

static bool walker_batch_ok() {
    return s_walk_batch_on && s_walk_held && !s_mdec[0].active && !s_mdec[1].active && !s_cd.active &&
           lockstep_engine_state == k_lockstep_idle && !datashard_capture_armed && !g_timing.replay_active;
}

// Cycles from now to the step that ends the walk, at most cap: the steps of walker_do_step
// followed on copies of its state, reading the headers ahead.
static uint32_t walker_cycles_to_end(uint32_t cap) {
    uint8_t phase = s_walk.phase;
    uint32_t node = s_walk.node, next = s_walk.next, count = s_walk.count, done = s_walk.done;
    uint32_t nodes = s_walk.nodes;
    uint32_t t = s_walk.wait;
    for (;;) {
        if (t >= cap) return cap;
        uint32_t wait = 1;
        bool move = false;
        if (phase == k_phase_header) {
            if (nodes >= s_walk.limit) return t;
            const uint32_t header = walker_read(node);
            count = header >> 24;
            done = 0;
            next = header & 0xFFFFFF;
            nodes++;
            if (count == 0) move = true;
            else {
                phase = k_phase_node;
                wait = 0;
            }
        } else if (phase == k_phase_node) {
            phase = k_phase_words;
        } else {
            done++;
            if (done >= count) move = true;
        }
        if (move) {
            if (next == k_list_end) return t;
            node = node_offset(next);
            phase = k_phase_header;
        }
        t += wait;
    }
}

// The walk's distance to its end step, followed once while the CPU is held and then counted
// down: every cycle the walker consumes brings the end one cycle closer, and while held nothing
// changes the list ahead. The scheduler asks for the distance several times per batch (each
// catch-up and the deadline after it); the walk ahead is read once instead of every time. A
// guest store or a VBLANK (the host frame runs there) since it was taken makes it be followed
// again, and so does a distance capped at k_walk_end_reach that runs below one batch.
struct WalkEndMemo {
    bool valid;
    bool capped;        // `left` is k_walk_end_reach: the end lies further
    uint64_t left;      // cycles from the walker's state at `consumed` to the end step
    uint64_t consumed;  // s_walk_consumed when followed
    uint64_t stores;    // bus_guest_store_count() then
    uint64_t frames;    // vblank_count() then
};
constexpr uint32_t k_walk_end_reach = 1u << 20;
static WalkEndMemo s_walk_end = {};
static uint64_t s_walk_consumed = 0;  // cycles of step costs the walker has consumed

static void walker_end_forget() { s_walk_end.valid = false; }

// walker_cycles_to_end(k_walk_batch), from the memo when it holds.
static uint32_t walker_batch_distance() {
    WalkEndMemo& m = s_walk_end;
    const uint64_t stores = bus_guest_store_count(), frames = vblank_count();
    uint64_t left = 0;
    const uint64_t spent = s_walk_consumed - m.consumed;
    // A capped distance only says that the end lies at least that far: once less than a batch
    // of it is left, the end is followed again.
    if (m.valid && m.stores == stores && m.frames == frames && spent <= m.left &&
        (!m.capped || spent + k_walk_batch <= m.left)) {
        left = m.left - spent;
    } else {
        m.valid = false;
    }
    if (!m.valid) {
        const uint32_t t = walker_cycles_to_end(k_walk_end_reach);
        m = {true, t >= k_walk_end_reach, t, s_walk_consumed, stores, frames};
        left = t;
    }
    return left < k_walk_batch ? uint32_t(left) : k_walk_batch;
}

// Cycles to the walker's next event for the scheduler.
static uint32_t walker_next_event() {
    if (!walker_batch_ok()) return s_walk.wait;
    const uint32_t t = walker_batch_distance();
    if (t > s_walk.wait) s_walk_batched++;
    return t;
}

// Words of a packet handed to the GPU at once (a packet has at most 255).
constexpr uint32_t k_walk_block = 32;

// The next m (2 .. k_walk_block) word steps of a delivered packet at once, their words read at
// consecutive RAM offsets from the packet's: what m calls of walker_do_step do, with the words
// handed to the GPU as one block.
static void walker_deliver_block(uint32_t m) {
    uint32_t words[k_walk_block];
    const uint32_t first = node_offset(s_walk.node + 4 + 4 * s_walk.done);
    for (uint32_t i = 0; i < m; i++) words[i] = walker_read(first + 4 * i);
    s_ctx.address = first;
    P->gpu_write_gp0_block(first, words, m);
    s_ctx.address = first + 4 * (m - 1);
    s_walk.done += m;
    s_walk.steps += m;
    s_walk.wait = 1;
    if (s_walk.done >= s_walk.count) walker_move_next();
}

// The word steps of a delivered packet that a budget pays for (the first costs the step's wait,
// every later one a cycle), at most k_walk_block and none past the end of RAM: nothing runs
// between them, so the GPU sees the same words in the same order at the same point of the walk
// as word by word. 0 or 1 when they are taken one at a time.
static uint32_t walker_block_steps(uint64_t budget) {
    if (s_walk.phase != k_phase_words || !s_walk.deliver || P->gpu_write_gp0_block == nullptr) return 0;
    const uint64_t paid = budget - s_walk.wait + 1;
    uint32_t m = s_walk.count - s_walk.done;
    if (paid < m) m = uint32_t(paid);
    if (m > k_walk_block) m = k_walk_block;
    const uint32_t first = node_offset(s_walk.node + 4 + 4 * s_walk.done);
    const uint32_t room = (ram_mask() + 1 - first) / 4;  // words up to the end of RAM
    if (first >= 0x800000 || room < m) return 0;
    return m;
}

// Steps the walker with a budget of cycles; an unfinished cost waits for the next budget.
static void dma_list_walker_step(uint64_t budget) {
    while (s_walk.active) {
        if (s_walk.wait > budget) {
            s_walk.wait -= uint32_t(budget);
            s_walk_consumed += budget;
            return;
        }
        const uint32_t m = walker_block_steps(budget);
        if (m >= 2) {
            const uint64_t cost = s_walk.wait + uint64_t(m - 1);
            budget -= cost;
            s_walk_consumed += cost;
            walker_deliver_block(m);
            continue;
        }
        budget -= s_walk.wait;
        s_walk_consumed += s_walk.wait;
        s_walk.wait = 0;
        walker_do_step();
    }
}

static void walker_begin(uint32_t madr) {
    uint32_t start = node_offset(madr);
    bus_devices.gpu_list_walk_begin();
    bus_devices.gpu_list_prescan(start);
    s_walk = DmaWalker{};
    walker_end_forget();
    s_walk.active = 1;
    s_walk.phase = k_phase_header;
    s_walk.list_start = start;
    s_walk.node = start;
    s_walk.wait = 1;
    s_walk.limit = k_walk_node_limit;
    s_walk.ot_index = 0xFFFFFFFF;
    gpu_timeline_record(4, start, 0);
    event_ring_record(EventKind::DMA_SCHED, uint8_t(2), s_ch[2].chcr);
    dma_diag_walk_start(timing_now(), s_kick_pc[2]);
}

static void start_list_walk() {
    if (s_walk.active) {
        dma_diag_walk_dropped();
    } else {
        walker_begin(s_ch[2].madr);
    }
    if (render_pass_active()) {
        while (s_walk.active) dma_list_walker_step(~0ull);
        return;
    }
    if (g_timing.in_catch_up || g_timing.replay_active || timing_run_to_cycle_active()) return;

    // The CPU is held until the list is done: guest time advances step by step and the
    // scheduler steps the walker through dma_advance.
    const uint64_t host_start_ns = platform_time_ns();
    timing_flush_pending();
    uint64_t cycle_start = g_timing.counter;
    uint32_t steps_start = s_walk.steps;
    uint32_t passes = 0;
    s_walk_held = true;
    walker_end_forget();
    while (s_walk.active && (s_ch[2].chcr & k_chcr_busy) && (s_dpcr & (1u << 11))) {
        uint32_t before = s_walk.steps;
        uint32_t cost = walker_next_event();
        if (cost == 0) cost = 1;
        timing_flush_pending();
        g_timing.counter += cost;
        timing_run_due_events();
        passes++;
        if (s_walk.steps == before) break;
    }
    s_walk_held = false;
    walker_end_forget();
    const uint64_t host_end_ns = platform_time_ns();
    DmaHoldValues h = {};
    h.cycle = cycle_start;
    h.held_cycles = g_timing.counter - cycle_start;
    h.words = s_walk.steps - steps_start;
    h.steps = passes;
    h.host_us = (host_end_ns - host_start_ns) / 1000;
    h.kick_pc = s_kick_pc[2];
    h.list_start = s_ch[2].madr;
    h.in_handler = irq_in_handler();
    h.still_active = s_walk.active != 0;
    dma_diag_hold(h);
}

// ---- Channel start ---------------------------------------------------------------------

static uint32_t start_words(int ch) {
    uint32_t bcr = s_ch[ch].bcr;
    uint32_t bs = bcr & 0xFFFF;
    if (ch == 3 && bs == 0) return P->cdrom_block_words();
    uint64_t words = bs ? bs : 0x10000;
    if (sync_mode(s_ch[ch].chcr) == 1) {
        uint32_t bc = bcr >> 16;
        words *= bc ? bc : 1;
    }
    return words > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(words);
}

// Words of a GPU request-mode transfer: block size x block count, a block size of 0 is 0.
static uint32_t request_words(uint32_t bcr) {
    uint32_t bc = bcr >> 16;
    return (bcr & 0xFFFF) * (bc ? bc : 1);
}

static void serve_gpu(uint32_t words) {
    DmaChannelRegs& r = s_ch[2];
    uint32_t sync = sync_mode(r.chcr);
    uint32_t addr = mask_addr(r.madr);
    if (r.chcr & k_chcr_from_ram) {
        if (sync == 2) {
            start_list_walk();
            return;
        }
        uint32_t n = sync == 1 ? request_words(r.bcr) : words;
        if (n == 0) {
            dma_update_irq(2);
            return;
        }
        for (uint32_t i = 0; i < n; i++) {
            s_ctx.address = addr;
            P->gpu_write_gp0(addr, bus_read32(addr));
            addr = step_addr(addr, r.chcr);
        }
        r.madr = addr;
        complete_later(2, n, n);
        return;
    }
    if (sync != 1) {
        dma_update_irq(2);
        return;
    }
    uint32_t n = request_words(r.bcr);
    if (n == 0) {
        dma_update_irq(2);
        return;
    }
    for (uint32_t i = 0; i < n; i++) {
        write_word(addr, P->gpu_read_data());
        addr = step_addr(addr, r.chcr);
    }
    r.madr = addr;
    complete_later(2, n, n);
}

static void serve_cdrom(uint32_t words) {
    DmaChannelRegs& r = s_ch[3];
    if (r.chcr & k_chcr_from_ram) {
        r.chcr &= ~(k_chcr_busy | k_chcr_trigger);
        return;
    }
    if (s_cd.active) return;
    s_cd = DmaStream{};
    s_cd.active = 1;
    s_cd.total = words;
    s_cd.remaining = words;
    s_cd.extra = mask_addr(r.madr);
    DmaCdromStart st = {s_cd.extra, words, r.bcr, r.chcr, s_dpcr, dicr_read_value(s_dicr), irq_stat_value()};
    dma_diag_cd_open(st);
    if (words == 0) {
        dma_diag_cd_close(true, s_cd.extra, dicr_read_value(s_dicr), irq_stat_value());
        s_cd = DmaStream{};
        dma_update_irq(3);
    }
}

static void serve_spu(uint32_t words) {
    DmaChannelRegs& r = s_ch[4];
    uint32_t start = mask_addr(r.madr);
    uint32_t addr = start;
    bool from_ram = (r.chcr & k_chcr_from_ram) != 0;
    for (uint32_t i = 0; i < words; i++) {
        if (from_ram) {
            s_ctx.address = addr;
            P->spu_write(bus_read32(addr));
        } else {
            write_word(addr, P->spu_read());
        }
        addr = step_addr(addr, r.chcr);
    }
    P->audio_event(from_ram ? 8 : 11, words, start);
    r.madr = addr;
    uint64_t cycles = uint64_t(words) * 48;
    complete_later(4, words, cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(cycles));
}

static void serve_pio(uint32_t words) {
    DmaChannelRegs& r = s_ch[5];
    uint32_t addr = mask_addr(r.madr);
    for (uint32_t i = 0; i < words; i++) {
        if (r.chcr & k_chcr_from_ram) {
            s_ctx.address = addr;
            (void)bus_read32(addr);
        } else {
            write_word(addr, 0);
        }
        addr = step_addr(addr, r.chcr);
    }
    r.madr = addr;
    dma_update_irq(5);
}

static void serve_otc() {
    DmaChannelRegs& r = s_ch[6];
    uint32_t n = r.bcr & 0xFFFF;
    if (n == 0) n = 0x10000;
    uint32_t addr = mask_addr(r.madr);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t below = mask_addr(addr - 4);
        write_word(addr, i + 1 == n ? k_list_end : (below & 0xFFFFFC));
        addr = below;
    }
    dma_update_irq(6);
}

void dma_start_channel(int ch) {
    if (ch < 0 || ch >= k_dma_channels) return;
    DmaChannelRegs& r = s_ch[ch];
    if (!(r.chcr & k_chcr_busy) || !enabled(ch)) return;
    r.chcr &= ~k_chcr_trigger;
    uint32_t words = start_words(ch);
    DmaTraceValues v = {};
    v.kind = k_dma_trace_start;
    v.channel = uint32_t(ch);
    v.words = words;
    v.madr = r.madr;
    v.bcr = r.bcr;
    v.chcr = r.chcr;
    v.dpcr = s_dpcr;
    v.dicr_before = v.dicr_after = dicr_read_value(s_dicr);
    v.istat_before = v.istat_after = irq_stat_value();
    dma_diag_trace(v);
    event_ring_record(EventKind::DMA_KICK, uint8_t(ch), r.chcr);
    event_ring_record(EventKind::ENQ, uint8_t(ch + 1), words);

    uint32_t sync = sync_mode(r.chcr);
    if (!(ch == 2 && sync == 2)) {
        bool cd_block = ch == 3 && (r.bcr & 0xFFFF) == 0;
        if (words > k_insane_words && (cd_block || sync == 1)) {
            char msg[160];
            std::snprintf(msg, sizeof msg,
                          "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", ch,
                          words, r.madr, r.bcr, r.chcr);
            fatal_halt(msg);
        }
    }
    uint32_t pc = cpu_store_pc;
    s_kick_pc[ch] = pc;
    SavedContext saved = enter(ch, r.madr, r.bcr, pc);
    switch (ch) {
    case 0:
    case 1: {
        DmaStream& st = s_mdec[ch];
        if (!st.active) {
            st = DmaStream{};
            st.active = 1;
            st.total = words;
            st.remaining = words;
            st.started = 1;  // the MDEC trace hooks are empty in this configuration
        }
        break;
    }
    case 2: serve_gpu(words); break;
    case 3: serve_cdrom(words); break;
    case 4: serve_spu(words); break;
    case 5: serve_pio(words); break;
    default: serve_otc(); break;
    }
    leave(saved);
}

void dma_stop_channel(int ch) {
    if (ch < 0 || ch >= k_dma_channels) return;
    if (ch == 0 || ch == 1) {
        s_mdec[ch] = DmaStream{};
    } else if (ch == 3) {
        dma_diag_cd_close(false, mask_addr(s_ch[3].madr), dicr_read_value(s_dicr), irq_stat_value());
        s_cd = DmaStream{};
    } else if (ch == 2 && s_walk.active) {
        dma_diag_walk_cancel(cpu_store_pc, s_ch[2].chcr, s_walk.nodes, s_walk.steps, timing_now());
        bus_devices.gpu_list_walk_end();
        s_walk = DmaWalker{};
        walker_end_forget();
    }
    s_timer[ch] = DmaTimer{};
}

// ---- Registers -------------------------------------------------------------------------

uint32_t dma_read_reg(uint32_t address) {
    uint32_t a = address & 0x1FFFFFFF;
    if (a == k_dicr_addr) return dicr_read_value(s_dicr);
    if (a == k_dpcr_addr) return s_dpcr;
    if (a >= k_dma_base && a < k_dpcr_addr && (a & 3) == 0) {
        int ch = int((a - k_dma_base) >> 4);
        switch (a & 0xF) {
        case 0: return s_ch[ch].madr;
        case 4: return s_ch[ch].bcr;
        case 8:
            if (ch == 2) dma_diag_chcr2_read(s_walk.active != 0);
            return s_ch[ch].chcr;
        default: return 0;
        }
    }
    s_unmapped_reads++;
    return 0;
}

static uint32_t merge(uint32_t old, uint32_t value, uint32_t mask) { return ((value ^ old) & mask) ^ old; }

static void write_dicr(uint32_t value, uint32_t mask) {
    uint32_t before = s_dicr;
    uint32_t istat_before = irq_stat_value();
    bool was_master = master_flag(before);
    uint32_t next = merge(before, value, mask & k_dicr_writable);
    next &= ~(value & mask & k_dicr_flags);  // writing 1 acknowledges a flag
    s_dicr = next;
    if (!was_master) {
        bool forced = (next & k_dicr_force) != 0;
        bool flagged = (next & k_dicr_master_enable) && (next & k_dicr_flags);
        if (forced || flagged) irq_raise(k_irq_dma, (next >> 24) & 0x7F);
    }
    DmaTraceValues v = {};
    v.kind = k_dma_trace_dicr;
    v.channel = 0xFFFFFFFF;
    v.address = k_dicr_addr;
    v.value = value;
    v.mask = mask;
    v.dpcr = s_dpcr;
    v.dicr_before = dicr_read_value(before);
    v.dicr_after = dicr_read_value(next);
    v.istat_before = istat_before;
    v.istat_after = irq_stat_value();
    dma_diag_trace(v);
}

void dma_write_reg(uint32_t address, uint32_t value, uint32_t mask) {
    uint32_t a = address & 0x1FFFFFFF;
    if (a == k_dicr_addr) {
        write_dicr(value, mask);
        return;
    }
    if (a == k_dpcr_addr) {
        s_dpcr = merge(s_dpcr, value, mask);
        return;
    }
    if (a >= k_dma_base && a < k_dpcr_addr && (a & 3) == 0) {
        int ch = int((a - k_dma_base) >> 4);
        DmaChannelRegs& r = s_ch[ch];
        switch (a & 0xF) {
        case 0: r.madr = merge(r.madr, value, mask); return;
        case 4: r.bcr = merge(r.bcr, value, mask); return;
        case 8:
            r.chcr = merge(r.chcr, value, mask);
            if (!(mask & k_chcr_busy)) return;
            if (!(value & k_chcr_busy)) {
                dma_stop_channel(ch);
            } else if (r.chcr & k_chcr_busy) {
                dma_start_channel(ch);
            }
            return;
        default: return;  // offset 0xC ignores writes
        }
    }
    s_unmapped_writes++;
}

void dma_write_reg32(uint32_t address, uint32_t value) { dma_write_reg(address, value, 0xFFFFFFFF); }

// ---- Reset and queries -----------------------------------------------------------------

void dma_reset() {
    std::memset(s_ch, 0, sizeof s_ch);
    s_dpcr = k_dpcr_reset;
    s_dicr = 0;
    s_mdec[0] = s_mdec[1] = s_cd = DmaStream{};
    s_walk = DmaWalker{};
    walker_end_forget();
    for (auto& t : s_timer) t = DmaTimer{};
    std::memset(s_kick_pc, 0, sizeof s_kick_pc);
    s_ctx = {0, -1, 0, 0, 0};
    bus_store_gate_refresh();
    dma_diag_reset();
}

bool dma_cdrom_active() {
    const uint32_t chcr = s_ch[3].chcr;
    return s_cd.active && (chcr & k_chcr_busy) && (s_dpcr & (1u << 15)) && !(chcr & k_chcr_from_ram);
}
bool dma_gpu_list_active() { return s_walk.active != 0; }
uint32_t dma_dpcr_value() { return s_dpcr; }
uint32_t dma_dicr_value() { return dicr_read_value(s_dicr); }
uint64_t dma_unmapped_reads() { return s_unmapped_reads; }
uint64_t dma_unmapped_writes() { return s_unmapped_writes; }

static bool streaming(int ch, const DmaStream& st) {
    return st.active && st.remaining && (s_ch[ch].chcr & k_chcr_busy) && enabled(ch);
}
static bool walker_running() {
    return s_walk.active && (s_ch[2].chcr & k_chcr_busy) && (s_dpcr & (1u << 11));
}

// No stream, list walk or completion delay is active: nothing of the controller can happen
// until the CPU starts a channel (what dma_advance and dma_cycles_to_next would find).
static bool dma_idle() {
    uint8_t busy = s_mdec[0].active | s_mdec[1].active | s_cd.active | s_walk.active;
    for (const DmaTimer& t : s_timer) busy |= t.active;
    return busy == 0;
}

uint32_t dma_cycles_to_next() {
    if (dma_idle()) return 0xFFFFFFFF;
    uint32_t best = 0xFFFFFFFF;
    auto take = [&best](uint32_t v) {
        if (v < best) best = v;
    };
    if (streaming(0, s_mdec[0])) {
        if (!(s_ch[0].chcr & k_chcr_from_ram) || P->mdec_in_ready()) take(1);
    }
    if (streaming(1, s_mdec[1])) {
        if (s_ch[1].chcr & k_chcr_from_ram) {
            take(1);
        } else if (P->mdec_out_ready()) {
            take(s_mdec[1].accumulator >= 14 ? 1 : 14 - s_mdec[1].accumulator);
        }
    }
    if (streaming(3, s_cd)) {
        if ((s_ch[3].chcr & k_chcr_from_ram) || P->cdrom_words_available()) take(1);
    }
    if (walker_running()) take(walker_next_event());
    for (const auto& t : s_timer) {
        if (t.active) take(t.cycles);
    }
    return best;
}

// The channels' distances for the interrupt-oriented queries.
static uint32_t next_enabled(uint32_t i_mask, bool need_irq_enable) {
    if (!(i_mask & (1u << k_irq_dma))) return 0xFFFFFFFF;
    auto counts = [need_irq_enable](int ch) {
        return !need_irq_enable || ((s_dicr & (1u << (16 + ch))) && (s_dicr & k_dicr_master_enable));
    };
    uint32_t best = 0xFFFFFFFF;
    auto take = [&best](uint32_t v) {
        if (v < best) best = v;
    };
    const DmaStream* streams[3] = {&s_mdec[0], &s_mdec[1], &s_cd};
    const int channels[3] = {0, 1, 3};
    for (int i = 0; i < 3; i++) {
        const DmaStream& st = *streams[i];
        if (!st.active || !st.remaining || !counts(channels[i])) continue;
        take(st.remaining > st.accumulator ? st.remaining - st.accumulator : 0);
    }
    if (s_walk.active && counts(2)) take(s_walk.wait);
    for (int ch = 0; ch < k_dma_channels; ch++) {
        if (s_timer[ch].active && counts(ch)) take(s_timer[ch].cycles);
    }
    return best;
}

uint32_t dma_cycles_to_next_enabled(uint32_t i_mask) { return next_enabled(i_mask, false); }
uint32_t dma_cycles_to_next_irq(uint32_t i_mask) { return next_enabled(i_mask, true); }

// ---- Advancing -------------------------------------------------------------------------

static void mdec_finish(int ch, uint32_t address) {
    if (ch == 0) P->mdec_add_out_words(address, s_mdec[0].total);
    s_mdec[ch] = DmaStream{};
    s_timer[ch] = DmaTimer{};
    dma_update_irq(ch);
}

static void advance_mdec(int ch, uint32_t cycles) {
    DmaStream& st = s_mdec[ch];
    DmaChannelRegs& r = s_ch[ch];
    if (!st.active || !(r.chcr & k_chcr_busy) || !enabled(ch)) return;
    bool from_ram = (r.chcr & k_chcr_from_ram) != 0;
    if ((ch == 0 && !from_ram) || (ch == 1 && from_ram)) {
        mdec_finish(ch, mask_addr(r.madr));
        return;
    }
    bool ready = ch == 0 ? P->mdec_in_ready() : P->mdec_out_ready();
    if (!ready) return;
    st.accumulator = sat_add(st.accumulator, cycles);
    uint32_t cost = ch == 0 ? 1 : 14;
    uint32_t n = st.accumulator / cost;
    if (n == 0) return;
    uint32_t addr = mask_addr(r.madr);
    uint32_t moved = 0;
    if (ch == 0 && !(r.chcr & k_chcr_step_back)) {
        uint8_t* ram = bus_ram_view.base;
        while (ram && moved < n && st.remaining > 0 && P->mdec_in_ready()) {
            uint32_t run = n - moved;
            if (st.remaining < run) run = st.remaining;
            uint32_t to_end = (ram_size() - addr) / 4;
            if (to_end < run) run = to_end;
            if (run == 0) break;
            uint32_t took = P->mdec_dma_in(reinterpret_cast<const uint32_t*>(ram + addr), run);
            if (took > run) took = run;
            if (took == 0) break;
            moved += took;
            st.remaining -= took;
            addr = mask_addr(addr + 4 * took);
        }
    } else if (ch == 0) {
        while (moved < n && st.remaining > 0 && P->mdec_in_ready()) {
            s_ctx.address = addr;
            P->mdec_write_word(bus_read32(addr));
            addr = step_addr(addr, r.chcr);
            moved++;
            st.remaining--;
        }
    } else {
        SavedContext saved = enter(1, addr, st.remaining, s_kick_pc[1]);
        while (moved < n && st.remaining > 0 && P->mdec_out_ready()) {
            write_word(addr, P->mdec_read_word());
            addr = step_addr(addr, r.chcr);
            moved++;
            st.remaining--;
        }
        leave(saved);
    }
    st.accumulator -= moved * cost;
    r.madr = addr;
    if (st.remaining == 0) mdec_finish(ch, addr);
}

static void advance_cdrom(uint32_t cycles) {
    DmaChannelRegs& r = s_ch[3];
    if (!s_cd.active || !(r.chcr & k_chcr_busy) || (r.chcr & k_chcr_from_ram) || !(s_dpcr & (1u << 15))) return;
    if (!P->cdrom_words_available()) return;
    s_cd.accumulator = sat_add(s_cd.accumulator, cycles);
    uint32_t start = s_cd.extra;
    uint32_t rsize = ram_size();
    uint32_t span = uint64_t(s_cd.total) * 4 > rsize - start ? rsize - start : s_cd.total * 4;
    if (s_cd.remaining == s_cd.total && outside_capture_window(start)) {
        core_overlay_links.capture_preserve_range(start, span);
    }
    uint32_t addr = mask_addr(r.madr);
    uint32_t moved = 0;
    while (s_cd.remaining > 0 && moved < s_cd.accumulator && P->cdrom_words_available()) {
        uint32_t word = P->cdrom_read_word();
        write_word(addr, word);
        bus_note_ram_write(addr, 4);
        dma_diag_cd_word(word);
        addr = step_addr(addr, r.chcr);
        moved++;
        s_cd.remaining--;
    }
    s_cd.accumulator -= moved;
    r.madr = addr;
    if (s_cd.remaining > 0) return;
    dma_diag_cd_close(true, addr, dicr_read_value(s_dicr), irq_stat_value());
    if (s_cd.total != 0 && !(r.chcr & k_chcr_step_back) && outside_capture_window(start)) {
        dma_diag_cd_log(P->cdrom_lba(), start, span);
        uint8_t* ram = bus_ram_view.base;
        if (ram) core_overlay_links.capture_add_seed(start, span, ram + start);
    }
    s_cd = DmaStream{};
    s_timer[3] = DmaTimer{};
    dma_update_irq(3);
}

void dma_advance(uint32_t cycles) {
    if (cycles == 0) return;
    if (dma_idle()) {
        // What the full advance leaves behind when every step below finds nothing to do.
        s_ctx.channel = -1;
        bus_store_gate_refresh();
        return;
    }
    s_ctx.depth++;
    bus_store_gate_refresh();
    advance_mdec(0, cycles);
    advance_mdec(1, cycles);
    if (walker_running()) {
        SavedContext saved = enter(2, s_walk.node, s_ch[2].bcr, s_kick_pc[2]);
        dma_list_walker_step(cycles);
        leave(saved);
    }
    if (s_cd.active) {
        SavedContext saved = enter(3, mask_addr(s_ch[3].madr), s_cd.remaining, s_kick_pc[3]);
        advance_cdrom(cycles);
        leave(saved);
    }
    for (int ch = 0; ch < k_dma_channels; ch++) {
        DmaTimer& t = s_timer[ch];
        if (!t.active) continue;
        if (t.cycles > cycles) {
            t.cycles -= cycles;
        } else {
            t = DmaTimer{};
            dma_update_irq(ch);
        }
    }
    s_ctx.channel = -1;
    s_ctx.depth = s_ctx.depth ? s_ctx.depth - 1 : 0;
    bus_store_gate_refresh();
}

// ---- Mod service -----------------------------------------------------------------------

bool dma_inject_ram_write(uint32_t address, const uint8_t* bytes, uint32_t length, int32_t lba) {
    if ((address & 3) || (length & 3) || (!bytes && length)) return false;
    uint32_t target = mask_addr(address);
    uint32_t rsize = ram_size();
    if (length == 0) return target < rsize;
    if (uint64_t(target) + length > rsize) return false;
    SavedContext saved = enter(3, target, length / 4, cpu_store_pc);
    bool outside = outside_capture_window(target);
    if (outside) core_overlay_links.capture_preserve_range(target, length);
    for (uint32_t i = 0; i < length; i += 4) {
        uint32_t w = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                     uint32_t(bytes[i + 3]) << 24;
        write_word(target + i, w);
    }
    bus_note_ram_write(target, length);
    if (outside) {
        if (lba >= 0) dma_diag_cd_log(lba, target, length);
        uint8_t* ram = bus_ram_view.base;
        if (ram) core_overlay_links.capture_add_seed(target, length, ram + target);
    }
    leave(saved);
    return true;
}

// ---- Status and state record -----------------------------------------------------------

void dma_status_snapshot(DmaStatusSnapshot* out) {
    if (!out) return;
    out->dpcr = s_dpcr;
    out->dicr = dicr_read_value(s_dicr);
    for (int ch = 0; ch < k_dma_channels; ch++) {
        auto& c = out->channel[ch];
        c.madr = s_ch[ch].madr;
        c.bcr = s_ch[ch].bcr;
        c.chcr = s_ch[ch].chcr;
        const DmaStream* st = ch < 2 ? &s_mdec[ch] : ch == 3 ? &s_cd : nullptr;
        if (st) {
            c.active = st->active;
            c.remaining = st->remaining;
            c.accumulator = st->accumulator;
        } else if (ch == 2 && s_walk.active) {
            c.active = 1;
            c.remaining = s_walk.count - s_walk.done;
            c.accumulator = s_walk.wait;
        } else {
            c.active = s_timer[ch].active;
            c.remaining = s_timer[ch].words;
            c.accumulator = s_timer[ch].cycles;
        }
    }
}

size_t dma_state_size() { return k_dma_state_bytes; }

static uint8_t* put8(uint8_t* p, uint8_t v) {
    *p = v;
    return p + 1;
}
static uint8_t* put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
    return p + 4;
}
static uint32_t get32(const uint8_t*& p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    p += 4;
    return v;
}
static uint8_t get8(const uint8_t*& p) { return *p++; }

static uint8_t* put_stream(uint8_t* p, const DmaStream& s) {
    p = put8(p, s.active);
    p = put8(p, s.started);
    p = put32(p, s.total);
    p = put32(p, s.remaining);
    p = put32(p, s.accumulator);
    return put32(p, s.extra);
}
static DmaStream get_stream(const uint8_t*& p) {
    DmaStream s;
    s.active = get8(p);
    s.started = get8(p);
    s.total = get32(p);
    s.remaining = get32(p);
    s.accumulator = get32(p);
    s.extra = get32(p);
    return s;
}

void dma_save_state(uint8_t* out) {
    if (!out) return;
    uint8_t* p = out;
    for (const auto& r : s_ch) {
        p = put32(p, r.madr);
        p = put32(p, r.bcr);
        p = put32(p, r.chcr);
    }
    p = put32(p, s_dpcr);
    p = put32(p, s_dicr);
    p = put_stream(p, s_mdec[0]);
    p = put_stream(p, s_mdec[1]);
    p = put_stream(p, s_cd);
    p = put8(p, s_walk.active);
    p = put8(p, s_walk.phase);
    p = put8(p, s_walk.deliver);
    p = put8(p, s_walk.cut);
    const uint32_t walker[10] = {s_walk.list_start, s_walk.node,  s_walk.next,  s_walk.count, s_walk.done,
                                 s_walk.wait,       s_walk.nodes, s_walk.limit, s_walk.steps, s_walk.ot_index};
    for (uint32_t v : walker) p = put32(p, v);
    for (const auto& t : s_timer) {
        p = put8(p, t.active);
        p = put32(p, t.words);
        p = put32(p, t.cycles);
    }
}

// A decoded state record.
struct DmaRecord {
    DmaChannelRegs ch[k_dma_channels];
    uint32_t dpcr, dicr;
    DmaStream mdec0, mdec1, cd;
    DmaWalker w;
    DmaTimer timers[k_dma_channels];
};

// A RAM word offset as the walker keeps it (what node_offset gives for it).
static bool walker_offset(uint32_t v) { return node_offset(v) == v; }

static void check_stream(StateCheck& c, const char* name, const DmaStream& st, bool cd) {
    c.at(name, -1);
    c.range("active", st.active, 0, 1);
    c.range("started", st.started, 0, 1);
    c.range("remaining", st.remaining, 0, st.total);
    // The CD-ROM stream's start address is where its data lands: a word of RAM.
    if (cd && !(st.extra < ram_size() && (st.extra & 3) == 0))
        c.fail("start=0x%X (want a word address below the RAM size 0x%X)", st.extra, ram_size());
    c.at(nullptr, -1);
}

// Every field within the range the controller keeps it in: flags 0 or 1, stream counts that
// never exceed their totals, the CD-ROM stream's start in RAM, the walker at a RAM word with
// counts of a real list node and its phase, DICR without bits the register cannot hold.
static bool check_record(const DmaRecord& d, StateCheck& c) {
    c.range("dicr", d.dicr & ~(k_dicr_writable | k_dicr_flags | 0x80000000u), 0, 0);
    check_stream(c, "mdec_in_stream", d.mdec0, false);
    check_stream(c, "mdec_out_stream", d.mdec1, false);
    check_stream(c, "cd_stream", d.cd, true);
    const DmaWalker& w = d.w;
    c.at("list_walker", -1);
    c.range("active", w.active, 0, 1);
    c.range("phase", w.phase, w.active ? k_phase_header : 0, k_phase_words);
    c.range("deliver", w.deliver, 0, 1);
    c.range("cut", w.cut, 0, 1);
    if (!walker_offset(w.list_start)) c.fail("list_start=0x%X (want a RAM word offset)", w.list_start);
    if (!walker_offset(w.node)) c.fail("node=0x%X (want a RAM word offset)", w.node);
    c.range("next", w.next, 0, k_list_end);
    c.range("count", w.count, 0, 0xFF);
    c.range("done", w.done, 0, w.count);
    c.range("wait", w.wait, 0, 1);
    c.range("limit", w.limit, 0, k_walk_node_limit);
    c.range("nodes", w.nodes, 0, w.limit);
    for (int ch = 0; ch < k_dma_channels; ch++) {
        c.at("completion", ch);
        c.range("active", d.timers[ch].active, 0, 1);
    }
    c.at(nullptr, -1);
    return c.ok;
}

static void decode_record(const uint8_t* rec, DmaRecord* out) {
    const uint8_t* p = rec;
    DmaChannelRegs* ch = out->ch;
    for (int i = 0; i < k_dma_channels; i++) {
        DmaChannelRegs& r = ch[i];
        r.madr = get32(p);
        r.bcr = get32(p);
        r.chcr = get32(p);
    }
    out->dpcr = get32(p);
    out->dicr = get32(p);
    out->mdec0 = get_stream(p);
    out->mdec1 = get_stream(p);
    out->cd = get_stream(p);
    DmaWalker& w = out->w;
    w.active = get8(p);
    w.phase = get8(p);
    w.deliver = get8(p);
    w.cut = get8(p);
    w.list_start = get32(p);
    w.node = get32(p);
    w.next = get32(p);
    w.count = get32(p);
    w.done = get32(p);
    w.wait = get32(p);
    w.nodes = get32(p);
    w.limit = get32(p);
    w.steps = get32(p);
    w.ot_index = get32(p);
    for (auto& t : out->timers) {
        t.active = get8(p);
        t.words = get32(p);
        t.cycles = get32(p);
    }
}

bool dma_state_check(const uint8_t* rec, size_t size, char* why, size_t why_size) {
    StateCheck c(why, why_size);
    if (!rec || size != k_dma_state_bytes) return c.fail("size %zu (want %zu)", size, k_dma_state_bytes);
    static DmaRecord d;
    decode_record(rec, &d);
    return check_record(d, c);
}

bool dma_load_state(const uint8_t* rec, size_t size) {
    if (!dma_state_check(rec, size)) return false;
    DmaRecord d;
    decode_record(rec, &d);
    bool walk_was_active = s_walk.active != 0;
    std::memcpy(s_ch, d.ch, sizeof s_ch);
    s_dpcr = d.dpcr;
    s_dicr = d.dicr & 0x7FFFFFFF;
    s_mdec[0] = d.mdec0;
    s_mdec[1] = d.mdec1;
    s_cd = d.cd;
    s_walk = d.w;
    walker_end_forget();
    std::memcpy(s_timer, d.timers, sizeof s_timer);
    if (walk_was_active) bus_devices.gpu_list_walk_end();
    if (s_walk.active) {
        bus_devices.gpu_list_walk_begin();
        bus_devices.gpu_list_prescan(s_walk.list_start);
        bus_devices.gpu_list_walk_restore(s_walk.ot_index);
    }
    return true;
}
