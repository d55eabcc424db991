// The guest memory bus: storage, address decoding, the read and write callbacks with their
// hooks, the RAM store path with its guards and tracking notes, bus_init, the TTY ring.
#include "core/bus.h"
#include "core/store_gate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/bus_internal.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/cpu_gates.h"
#include "core/dbg_watch.h"
#include "core/exec_bitmaps.h"
#include "core/frame_count.h"
#include "core/game_addresses.h"
#include "core/gte_links.h"
#include "core/host_window.h"
#include "core/io.h"
#include "core/lockstep.h"
#include "core/clock.h"
#include "core/dma.h"
#include "core/irq.h"
#include "core/overlay_links.h"
#include "core/timing.h"
#include "core/probe.h"
#include "diag/diag_rings.h"
#include "diag/trace.h"
#include "platform/env.h"
#include "platform/memory.h"

// Carries out guest loads and stores of 4, 2 and 1 bytes on RAM, scratchpad, ROM, I/O and host
// windows. bus_install_callbacks gives the CPU context the read and write entries; reads pass the
// lockstep and capture hooks before decode_read, while a write first tries plain_ram_store and
// otherwise goes through callback_write to decode_write. The paths share the RAM view, the status
// register cell, cpu_store_pc and the DMA and host-write depths, which decide what hooks, guards
// and notes apply. bus_init must run before guest code: it fixes the RAM size, clears storage and
// loads the BIOS image.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bus stores guest words as host words");

namespace {

// Tail room after each buffer so that a misaligned access at its last byte stays in storage.
constexpr uint32_t k_pad = 16;

// RAM followed by the extra RAM window: one block, so every offset that bus_ram_word_offset
// hands out (up to 0xFFFFFC) indexes inside it.
alignas(64) uint8_t g_ram_block[k_bus_ram_storage + k_bus_extra_ram_size + k_pad];
// Scratchpad followed by the ROM image.
alignas(64) uint8_t g_scratch_rom[k_bus_scratchpad_size + k_bus_rom_size + k_pad];
uint8_t* const g_scratch = g_scratch_rom;
uint8_t* const g_rom = g_scratch_rom + k_bus_scratchpad_size;

// Changing it has no effect on decoding until bus_apply_ram_size copies it into bus_ram_view.
bool g_option_8mb = false;   // the 8 MiB option, applied by bus_apply_ram_size
uint32_t g_cache_control = 0;
// Points at the guest's status register, or is null before registration; null counts as cache not
// isolated.
uint32_t* g_sr_cell = nullptr;
// Gives bus_sr_view a zero word to point at while no cell is registered, so it can be read without
// a null test.
const uint32_t k_no_sr = 0;
// Nonzero while a bus_host_write call is running. Such stores skip the debug watch, ignore cache
// isolation and invalidate PGXP data.
int g_host_write_depth = 0;
// Number of outstanding bus_store_gate_hold calls; any hold keeps bit 6 of the gate set.
int g_store_gate_holds = 0;
uint8_t g_recorder_reentry = 0;  // set while decoding an access the lockstep engine records
uint32_t g_bios_wordsum = 0;

// PSX_KELM_CARD_EVCB_PROTECT, on only with a leading '1'.
EnvSwitch g_card_evcb_protect = {"PSX_KELM_CARD_EVCB_PROTECT", ENV_ON_WHEN_ONE};

// TTY ring and line buffer.
constexpr uint32_t k_tty_ring = 65536;
// The line buffer has one byte more than this, for the terminator that tty_flush_line writes at
// the current length.
constexpr uint32_t k_tty_line = 256;
char g_tty_ring[k_tty_ring];
uint64_t g_tty_total = 0;
char g_tty_line[k_tty_line + 1];
uint32_t g_tty_line_len = 0;

BusD44Entry g_d44[k_bus_d44_entries];
uint64_t g_d44_count = 0;

// The KSEG2 bound is compared with the full address; the other bounds here apply after physical_of
// has removed the segment bits.
constexpr uint32_t k_kseg2 = 0xC0000000;
constexpr uint32_t k_exp1_lo = 0x1F000000;
constexpr uint32_t k_exp1_hi = 0x1F800000;
constexpr uint32_t k_scratch_lo = 0x1F800000;
constexpr uint32_t k_io_lo = 0x1F801000;
constexpr uint32_t k_io_hi = 0x1F804000;
constexpr uint32_t k_rom_lo = 0x1FC00000;

// Drops the top three bits, so 0x00001000, 0x80001000 and 0xA0001000 all become 0x1000.
inline uint32_t physical_of(uint32_t addr) { return addr & 0x1FFFFFFF; }

bool card_evcb_protect_on_cached()
{
    return platform_env_switch(g_card_evcb_protect);
}

// Reads storage directly, without hooks or trace records, so that a guard can inspect RAM
// unnoticed.
uint32_t ram_word_at(uint32_t physical)
{
    return bus_load_le32(g_ram_block + (physical & bus_ram_view.mask));
}

// Shared decoding of reads; width 4, 2 or 1.
inline uint32_t decode_read(uint32_t addr, uint32_t width)
{
    // Has to come before the KSEG2 test, which would count the access and answer 0.
    if (width == 4 && addr == k_bus_cache_control_addr) return g_cache_control;
    if (addr >= k_kseg2) {
        ++bus_counter_cells.kseg2_reads;
        return 0;
    }
    const uint32_t p = physical_of(addr);
    // The first 8 MiB repeat the installed RAM: with 2 MiB, physical 0x200010 masks to offset
    // 0x10.
    if (p < 0x800000) {
        const uint32_t off = p & bus_ram_view.mask;
        if (width == 4) {
            const uint32_t v = bus_load_le32(g_ram_block + off);
            // The read watch sees 32-bit RAM reads only; narrower ones return below without a
            // record.
            if (trace_read_watch_on) trace_record_ram_read(off, v);
            return v;
        }
        return width == 2 ? bus_load_le16(g_ram_block + off) : g_ram_block[off];
    }
    // A host window is asked first and takes precedence over expansion, scratchpad, I/O and ROM. A
    // null pointer means no window there, and decoding goes on.
    if (p < 0x1000000 || p >= k_exp1_lo) {
        if (uint8_t* w = bus_window_ptr(p, width))
            return width == 4 ? bus_load_le32(w) : width == 2 ? bus_load_le16(w) : *w;
    }
    // With no window over it, the expansion area reads as all ones in the access width.
    if (p >= k_exp1_lo && p < k_exp1_hi) return width == 4 ? 0xFFFFFFFFu : width == 2 ? 0xFFFFu : 0xFFu;
    if (p >= k_scratch_lo && p < k_scratch_lo + k_bus_scratchpad_size) {
        const uint8_t* s = g_scratch + (p - k_scratch_lo);
        return width == 4 ? bus_load_le32(s) : width == 2 ? bus_load_le16(s) : *s;
    }
    if (p >= k_io_lo && p < k_io_hi)
        return width == 4 ? bus_io_read32(p) : width == 2 ? (bus_io_read16(p) & 0xFFFF) : (bus_io_read8(p) & 0xFF);
    if (p >= k_rom_lo && p < k_rom_lo + k_bus_rom_size) {
        const uint8_t* r = g_rom + (p - k_rom_lo);
        return width == 4 ? bus_load_le32(r) : width == 2 ? bus_load_le16(r) : *r;
    }
    return 0;
}

// The game write guards of 32-bit stores to the first RAM words. True: drop the store.
bool low_ram_guard_drops(uint32_t p)
{
    // Limits the guards to the first four words, and then the address of the storing instruction
    // decides.
    if (p >= 16) return false;
    const uint32_t pc = cpu_store_pc;
    switch (pc) {
    case 0x00000F00:
        // This store is dropped for any of the four words, but only while the instruction in RAM
        // still equals its ROM source.
        return bus_rom_verified_code(pc);
    case 0xBFC04E90: case 0xBFC04EF0: case 0xBFC05164: case 0xBFC0D634:
        return p == 0;
    default:
        break;
    }
    // The game's own stores to RAM word 0 that it names in game.toml.
    const GameAddresses* g = game_addresses;
    // Two lists of up to four store addresses: the first applies as it stands, the second also
    // needs the instruction to match the BIOS ROM.
    if (game_address_listed(g->ram0_store_guard, 4, pc)) return p == 0;
    if (game_address_listed(g->ram0_store_guard_verified, 4, pc)) return p == 0 && bus_rom_verified_code(pc);
    return false;
}

// Keeps a memory-card event control block that is already ready from being reset by the
// kernel's status store. True: drop the store.
bool card_evcb_guard_drops(uint32_t p, uint32_t value)
{
    // The cheap comparisons come first because this runs for guest stores; the environment switch
    // and the ROM comparison follow.
    if (cpu_store_pc != 0x00001CE4 || value != 0x2000) return false;
    // Keeps the neighbouring reads inside the 8 MiB area: p - 4 needs p of at least 4, and p + 8
    // for 0x7FFFF7 is 0x7FFFFF.
    if (p < 4 || p > 0x7FFFF7) return false;
    if (!card_evcb_protect_on_cached() || !bus_rom_verified_code(cpu_store_pc)) return false;
    // p is the status word of an entry, so p - 4 is its class, p + 4 its kind and p + 8 its mode.
    // The store is dropped only if the status is ready (0x4000), which writing 0x2000 would lose.
    if (ram_word_at(p) != 0x4000 || ram_word_at(p - 4) != 0xF0000011 || ram_word_at(p + 8) != 0x2000)
        return false;
    const uint32_t next = ram_word_at(p + 4);
    return next == 4 || next == 0x100 || next == 0x200 || next == 0x2000 || next == 0x8000;
}

void d44_record(uint32_t offset, uint32_t value)
{
    BusD44Entry& e = g_d44[g_d44_count % k_bus_d44_entries];
    e.sequence = g_d44_count++;
    // The old value comes from RAM, so this record must be made before the store itself.
    e.old_value = bus_load_le32(g_ram_block + offset);
    e.new_value = value;
    e.store_pc = cpu_store_pc;
    e.dma_depth = dma_context()->depth;
    e.dma_channel = uint32_t(dma_context()->channel);
    e.dma_address = dma_context()->address;
    e.dma_words = dma_context()->words;
    e.frame = uint32_t(host_frame_count);
}

// The RAM store path; offset is the mirrored RAM offset.
void ram_store(uint32_t offset, uint32_t value, uint32_t width)
{
    // Records and notes come first and the memory write last. Stores made by DMA or the host take
    // this path, because plain_ram_store refuses them.
    const DmaContext* dma = dma_context();
    const uint32_t dma_depth = dma->depth;
    if (width == 4 && offset == game_status_word_offset) d44_record(offset, value);
    // During DMA the store belongs to the instruction noted in the DMA context; the ring watch
    // falls back to cpu_store_pc when that is 0.
    const uint32_t dma_pc = dma_depth ? dma->source_pc : 0;
    if (dbg_watch_armed_flag && dma_depth == 0 && g_host_write_depth == 0)
        dbg_watch_store(offset, value, width, cpu_store_pc);
    trace_thread_ring_store_watch(offset, width, dma_pc ? dma_pc : cpu_store_pc);
    card_write_log_record(offset, value, uint8_t(width));
    bus_note_store(offset, value, width);
    if (dma_depth > 0 || g_host_write_depth > 0) core_gte_links.pgxp_invalidate_word(offset);
    bus_store_le(g_ram_block + offset, value, width);
}

// Shared decoding of writes; width 4, 2 or 1.
void decode_write(uint32_t addr, uint32_t value, uint32_t width)
{
    // Counts attempts, so stores that are isolated, dropped by a guard or sent to unmapped space
    // are included.
    ++bus_counter_cells.guest_stores;
    // The bit test avoids the call in the usual case; bus_cache_isolated then lets DMA and host
    // writes through.
    if (g_sr_cell && (*g_sr_cell & 0x10000) && bus_cache_isolated()) {
        bus_isolated_store(addr, value, width);
        return;
    }
    if (width == 4 && addr == k_bus_cache_control_addr) {
        g_cache_control = value;
        return;
    }
    if (addr >= k_kseg2) {
        ++bus_counter_cells.kseg2_writes;
        return;
    }
    const uint32_t p = physical_of(addr);
    // The guards act only after the boot probe has been reached, so the BIOS can write these words
    // during start-up. They cover 32-bit stores alone.
    if (width == 4 && (p < 16 || cpu_store_pc == 0x00001CE4) && probe_boot_reached()) {
        if (low_ram_guard_drops(p) || card_evcb_guard_drops(p, value)) return;
    }
    if (p > 0x7FFFFF) {
        if (p < 0x1000000 || p >= k_exp1_lo) {
            if (uint8_t* w = bus_window_ptr(p, width)) {
                bus_store_le(w, value, width);
                return;
            }
        }
        if (p >= k_exp1_lo && p < k_exp1_hi) return;
        if (p >= k_scratch_lo && p < k_scratch_lo + k_bus_scratchpad_size) {
            if (dma_context()->depth > 0 || g_host_write_depth > 0) core_gte_links.pgxp_invalidate_word(p);
            bus_store_le(g_scratch + (p - k_scratch_lo), value, width);
            return;
        }
        if (p >= k_io_lo && p < k_io_hi) {
            // Tells the recording engine about the I/O write before the device handler runs.
            if (lockstep_engine_state == k_lockstep_recording) shadow_note_io_write();
            if (width == 4) bus_io_write32(p, value);
            else if (width == 2) bus_io_write16(p, value & 0xFFFF);
            else bus_io_write8(p, value & 0xFF);
        }
        // Stores to ROM and to unmapped addresses end here without effect.
        return;
    }
    ram_store(p & bus_ram_view.mask, value, width);
}

// A plain RAM store that a watcher (a debug watchpoint included) records or that code
// tracking notes (out of line: the common store needs neither).
__attribute__((noinline)) void noted_ram_store(uint32_t offset, uint32_t value, uint32_t width)
{
    // No depth test is needed as in ram_store, because plain_ram_store has already refused DMA and
    // host writes.
    if (dbg_watch_armed_flag) dbg_watch_store(offset, value, width, cpu_store_pc);
    if (trace_thread_ring_armed_flag | card_write_log_armed_flag) {
        trace_thread_ring_store_watch(offset, width, cpu_store_pc);
        card_write_log_record(offset, value, uint8_t(width));
    }
    // Reached for a watcher or for a tracking note, so whether a note is due is asked again.
    if (bus_store_needs_note(offset, width)) bus_note_store(offset, value, width);
    bus_store_le(g_ram_block + offset, value, width);
}

// The write callbacks' common case in one step: a CPU store to RAM with no hook, render pass,
// lockstep engine or capture active, the cache not isolated, no DMA or host write in progress,
// and not a 32-bit store that a game write guard or the d44 ring looks at. Same effects as
// callback_write; false (nothing done) for every other store.
inline bool plain_ram_store(uint32_t addr, uint32_t value, uint32_t width)
{
    const uint32_t p = physical_of(addr);
    if (addr >= k_kseg2 || p >= 0x800000) return false;
    if (lockstep_engine_state != k_lockstep_idle || datashard_capture_armed) return false;
    // The isolation bit alone is enough to refuse; decode_write then works out whether the store
    // is really isolated.
    if (g_sr_cell && (*g_sr_cell & 0x10000)) return false;
    const uint32_t offset = p & bus_ram_view.mask;
    // Sends the same 32-bit stores to the full path that decode_write guards or d44_record logs,
    // leaving both rules in one place.
    if (width == 4 && (p < 16 || cpu_store_pc == 0x00001CE4 || offset == game_status_word_offset)) return false;
    if (g_host_write_depth != 0 || dma_context()->depth != 0 || render_pass_active()) return false;
    // Incremented after the last refusal, because a refused store is counted by decode_write and
    // would otherwise count twice.
    ++bus_counter_cells.guest_stores;
    if (__builtin_expect((trace_thread_ring_armed_flag | card_write_log_armed_flag | dbg_watch_armed_flag) != 0, 0) ||
        __builtin_expect(bus_store_needs_note(offset, width), 0)) {
        noted_ram_store(offset, value, width);
        return true;
    }
    bus_store_le(g_ram_block + offset, value, width);
    return true;
}

// Read callback body (hooks, then decoding).
inline uint32_t callback_read(uint32_t addr, uint32_t width, bool report_datashard)
{
    if (__builtin_expect(lockstep_engine_state == k_lockstep_idle && !datashard_capture_armed, 1))
        return decode_read(addr, width);
    // A replay serves the guest's reads from the trace; the host's own reads (bracketed by
    // host_access_enter, never recorded) read memory.
    if (lockstep_engine_state == k_lockstep_replaying)
        return lockstep_host_access_depth ? decode_read(addr, width) : lockstep_on_read(addr, width, 0);
    // Byte reads pass false for report_datashard, and reads by DMA or inside an interrupt handler
    // are left out too.
    if (report_datashard && datashard_capture_armed && dma_context()->depth == 0 &&
        !irq_in_handler())
        core_overlay_links.datashard_on_read(addr, width);
    if (lockstep_engine_state == k_lockstep_recording && !g_recorder_reentry &&
        lockstep_host_access_depth == 0 && dma_context()->depth == 0) {
        // The flag stops accesses that a device handler makes during this decode from being
        // recorded as guest accesses.
        g_recorder_reentry = 1;
        const uint32_t v = decode_read(addr, width);
        g_recorder_reentry = 0;
        // A read inside an interrupt handler is still performed, but it is not put in the
        // recording.
        if (!irq_in_handler()) lockstep_on_read(addr, width, v);
        return v;
    }
    return decode_read(addr, width);
}

// Write callback body (hooks, then decoding).
inline void callback_write(uint32_t addr, uint32_t value, uint32_t width)
{
    // During a render pass the store goes to bus_store alone, past the hooks, guards and counters
    // here.
    if (render_pass_active()) {
        bus_store(addr, value, width);
        return;
    }
    if (__builtin_expect(lockstep_engine_state == k_lockstep_idle && !datashard_capture_armed, 1)) {
        decode_write(addr, value, width);
        return;
    }
    if (lockstep_engine_state == k_lockstep_replaying) {
        // A replayed write is handed to the lockstep engine and does not reach memory from here.
        lockstep_on_write(addr, width, value);
        return;
    }
    if (width != 1 && datashard_capture_armed) {
        // A DMA write cannot be credited to guest code, so it poisons the capture; a CPU write is
        // reported unless an interrupt handler made it.
        if (dma_context()->depth > 0) core_overlay_links.datashard_poison_dma();
        else if (!irq_in_handler()) core_overlay_links.datashard_on_write(addr, width);
    }
    if (lockstep_engine_state == k_lockstep_recording && !g_recorder_reentry &&
        lockstep_host_access_depth == 0 && dma_context()->depth == 0) {
        // The write is recorded before it is performed, while a read is recorded afterwards
        // because its value is needed.
        if (!irq_in_handler()) lockstep_on_write(addr, width, value);
        g_recorder_reentry = 1;
        decode_write(addr, value, width);
        g_recorder_reentry = 0;
        return;
    }
    decode_write(addr, value, width);
}

[[noreturn]] void bios_fatal_exit() { std::exit(1); }

} // namespace

// Starts as a consistent 2 MiB view, so the mask is usable even before bus_apply_ram_size.
BusRamView bus_ram_view = {g_ram_block, 0x1FFFFF, 0x200000};
const uint32_t* bus_sr_view = &k_no_sr;
uint32_t bus_store_gate = 0;

void bus_store_gate_refresh()
{
    // Rebuilds the gate as one bit per reason, 0 when none applies: a host write during a hold
    // gives 0x20 | 0x40 = 0x60. The result is a snapshot, so code that changes one of these
    // conditions must call this again.
    uint32_t g = 0;
    if (lockstep_engine_state != k_lockstep_idle) g |= 1u << 0;
    if (datashard_capture_armed) g |= 1u << 1;
    if (render_pass_active()) g |= 1u << 2;
    if (trace_thread_ring_armed_flag | card_write_log_armed_flag | dbg_watch_armed_flag) g |= 1u << 3;
    if (dma_context()->depth != 0) g |= 1u << 4;
    if (g_host_write_depth != 0) g |= 1u << 5;
    if (g_store_gate_holds != 0) g |= 1u << 6;
    bus_store_gate = g;
}

void bus_store_gate_hold()
{
    // Holds nest, and the gate bit clears when the last one is released.
    ++g_store_gate_holds;
    bus_store_gate_refresh();
}

void bus_store_gate_release()
{
    // A release without a matching hold leaves the count at 0.
    if (g_store_gate_holds > 0) --g_store_gate_holds;
    bus_store_gate_refresh();
}
BusCounters bus_counter_cells = {};

uint32_t bus_read32(uint32_t addr) { return callback_read(addr, 4, true); }
uint16_t bus_read16(uint32_t addr) { return uint16_t(callback_read(addr, 2, true)); }
uint8_t bus_read8(uint32_t addr) { return uint8_t(callback_read(addr, 1, false)); }
// Every store but the plain RAM one, out of line so that the plain store saves no registers.
__attribute__((noinline, cold)) static void other_write(uint32_t addr, uint32_t value, uint32_t width)
{
    callback_write(addr, value, width);
}

void bus_write32(uint32_t addr, uint32_t value)
{
    // plain_ram_store returns false only before it has changed anything, so the full path can
    // start from the beginning.
    if (!plain_ram_store(addr, value, 4)) other_write(addr, value, 4);
}
void bus_write16(uint32_t addr, uint16_t value)
{
    if (!plain_ram_store(addr, value, 2)) other_write(addr, value, 2);
}
void bus_write8(uint32_t addr, uint8_t value)
{
    if (!plain_ram_store(addr, value, 1)) other_write(addr, value, 1);
}

// These six entries skip the lockstep, capture and render-pass hooks, but keep the counters,
// guards and RAM notes of the decoder.
uint32_t bus_decode_read32(uint32_t addr) { return decode_read(addr, 4); }
uint32_t bus_decode_read16(uint32_t addr) { return decode_read(addr, 2); }
uint32_t bus_decode_read8(uint32_t addr) { return decode_read(addr, 1); }
void bus_decode_write32(uint32_t addr, uint32_t value) { decode_write(addr, value, 4); }
void bus_decode_write16(uint32_t addr, uint32_t value) { decode_write(addr, value & 0xFFFF, 2); }
void bus_decode_write8(uint32_t addr, uint32_t value) { decode_write(addr, value & 0xFF, 1); }

void bus_host_write32(uint32_t addr, uint32_t value)
{
    // The depth is raised before the store so that the whole path sees a host write, and the gate
    // is refreshed on both sides to keep bit 5 in step with it.
    ++g_host_write_depth;
    bus_store_gate_refresh();
    bus_write32(addr, value);
    --g_host_write_depth;
    bus_store_gate_refresh();
}
void bus_host_write16(uint32_t addr, uint32_t value)
{
    ++g_host_write_depth;
    bus_store_gate_refresh();
    bus_write16(addr, uint16_t(value));
    --g_host_write_depth;
    bus_store_gate_refresh();
}
void bus_host_write8(uint32_t addr, uint32_t value)
{
    ++g_host_write_depth;
    bus_store_gate_refresh();
    bus_write8(addr, uint8_t(value));
    --g_host_write_depth;
    bus_store_gate_refresh();
}

int bus_host_write_depth() { return g_host_write_depth; }

bool bus_cache_isolated()
{
    // DMA and host writes reach memory even while the guest has its cache isolated.
    return g_sr_cell && (*g_sr_cell & 0x10000) && dma_context()->depth == 0 && g_host_write_depth == 0;
}

void bus_isolated_store(uint32_t addr, uint32_t value, uint32_t width)
{
    if (lockstep_engine_state == k_lockstep_recording) shadow_note_io_write();
    icache_isolated_store(g_cache_control, addr, value);
    if ((g_cache_control & 0x81) == 0x80) {
        // Bytes go in little-endian order and the index wraps at 1 KiB: a 4-byte store at 0x3FE
        // fills 0x3FE, 0x3FF, 0 and 1.
        for (uint32_t i = 0; i < width; ++i) g_scratch[(addr + i) & 0x3FF] = uint8_t(value >> (8 * i));
    }
}

bool bus_rom_verified_code(uint32_t pc)
{
    const psx_bios_image* img = bios_active_image();
    // The RAM-to-ROM offsets below hold for one BIOS image, so any other image, or none, counts as
    // not verified.
    if (!img || img->crc32 != k_bus_guard_bios_crc32) return false;
    const uint32_t p = physical_of(pc) & ~3u;
    uint32_t rom_off;
    // Maps a RAM code address to its ROM source, for example 0xF00 to 0x10A00 and 0x30000 to
    // 0x18000. Addresses outside the two ranges, ROM addresses included, give false.
    if (p >= 0x500 && p < 0x10000) rom_off = p + 0xFB00;
    else if (p >= 0x30000 && p < 0x30000 + 0x68000) rom_off = p - 0x18000;
    else return false;
    if (rom_off + 4 > k_bus_rom_size || p + 4 > bus_ram_view.size) return false;
    return bus_load_le32(g_ram_block + p) == bus_load_le32(g_rom + rom_off);
}

bool bus_peek32(uint32_t addr, uint32_t* out)
{
    // Reads a word without hooks, counters or device effects. A misaligned, KSEG2, I/O or unmapped
    // address returns false and leaves *out alone; out may be null to test an address.
    if (addr >= k_kseg2 || (addr & 3)) return false;
    const uint32_t p = physical_of(addr);
    const uint8_t* src = nullptr;
    if (p < 0x800000) src = g_ram_block + (p & bus_ram_view.mask);
    else if (p >= k_scratch_lo && p - k_scratch_lo <= 0x3FC) src = g_scratch + (p - k_scratch_lo);
    else if (p >= k_rom_lo && p - k_rom_lo <= 0x7FFFC) src = g_rom + (p - k_rom_lo);
    if (!src) return false;
    if (out) *out = bus_load_le32(src);
    return true;
}

uint8_t* bus_ram_base() { return g_ram_block; }
uint8_t* bus_scratchpad_base() { return g_scratch; }

uint32_t bus_ram_size() { return bus_ram_view.size; }
uint32_t bus_ram_mask() { return bus_ram_view.mask; }
bool bus_has_8mb_ram() { return bus_ram_view.size > 0x200000; }
void bus_set_8mb_ram(bool on) { g_option_8mb = on; }
void bus_use_2mb_ram() { g_option_8mb = false; }

void bus_apply_ram_size()
{
    bus_ram_view.size = g_option_8mb ? 0x800000 : 0x200000;
    // Size minus one works as a mask because both sizes are powers of two: 0x200000 gives
    // 0x1FFFFF.
    bus_ram_view.mask = bus_ram_view.size - 1;
}

void bus_set_sr_cell(uint32_t* cell)
{
    g_sr_cell = cell;
    bus_sr_view = cell ? cell : &k_no_sr;
}

const CpuContext* bus_running_context()
{
    // Start-up registers the status word of the one context, so the cell locates it.
    if (!g_sr_cell) return nullptr;
    // Steps back from the status word to the start of the cop0 array, then by that array's offset
    // to the context. A cell outside a CpuContext would make the result meaningless.
    const char* cop0 = reinterpret_cast<const char*>(g_sr_cell - k_cop0_sr);
    return reinterpret_cast<const CpuContext*>(cop0 - offsetof(CpuContext, cop0));
}
uint32_t bus_read_sr() { return g_sr_cell ? *g_sr_cell : 0; }
uint32_t bus_cache_control() { return g_cache_control; }

void bus_init(const char* path)
{
    // Comes first so that the size option chosen before start-up is in force for everything that
    // follows.
    bus_apply_ram_size();
    game_addresses_install(game_addresses);  // the store path's copy of the status word's offset
    // Most runs touch little of the 8 MiB: fresh pages instead of writing every byte.
    platform_zero_memory(g_ram_block, k_bus_ram_storage);
    std::memset(g_scratch, 0, k_bus_scratchpad_size);
    bus_io_reset_registers();
    bus_code_tracking_clear();
    bus_kernel_bless_reset();

    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path ? path : "(none)");
        bios_fatal_exit();
    }
    // One byte more than the image is tried too: a longer file is as wrong as a shorter one.
    uint8_t extra_byte = 0;
    const size_t got = std::fread(g_rom, 1, k_bus_rom_size, f);
    // The extra byte is tried only after a full read; reading one proves the file too long.
    const size_t extra = (got == k_bus_rom_size) ? std::fread(&extra_byte, 1, 1, f) : 0;
    std::fclose(f);
    if (got != k_bus_rom_size || extra != 0) {
        long long size = (long long)got + (long long)extra;
        if (extra) {
            // Report the file's real size, not just what was read.
            if (std::FILE* g = std::fopen(path, "rb")) {
                if (std::fseek(g, 0, SEEK_END) == 0) size = std::ftell(g);
                std::fclose(g);
            }
        }
        std::memset(g_rom, 0, k_bus_rom_size);
        std::fprintf(stderr, "FATAL: BIOS file %s is %lld bytes (expected %d)\n", path, size,
                     int(k_bus_rom_size));
        bios_fatal_exit();
    }
    uint32_t sum = 0;
    // The sum of all ROM words wraps at 32 bits, which unsigned arithmetic defines.
    for (uint32_t i = 0; i < k_bus_rom_size; i += 4) sum += bus_load_le32(g_rom + i);
    g_bios_wordsum = sum;
}

uint32_t bus_bios_wordsum() { return g_bios_wordsum; }

void bus_install_callbacks(CpuContext* ctx)
{
    ctx->read32 = bus_read32;
    ctx->read16 = bus_read16;
    ctx->read8 = bus_read8;
    ctx->write32 = bus_write32;
    ctx->write16 = bus_write16;
    ctx->write8 = bus_write8;
}

void bus_clear_low_ram16() { std::memset(g_ram_block, 0, 16); }

static void tty_flush_line()
{
    g_tty_line[g_tty_line_len] = 0;
    std::fprintf(stderr, "tty: %s\n", g_tty_line);
    g_tty_line_len = 0;
}

void bus_tty_putc(int ch)
{
    const char c = char(ch);
    // The ring receives every character, line ends included; the carriage return is left out of
    // the line buffer alone.
    g_tty_ring[g_tty_total & (k_tty_ring - 1)] = c;
    ++g_tty_total;
    if (c == '\n') {
        tty_flush_line();
        return;
    }
    // A full line is printed before the next character is looked at, so the length stays at 256 or
    // below.
    if (g_tty_line_len >= k_tty_line) tty_flush_line();
    if (c == '\r') return;
    g_tty_line[g_tty_line_len++] = c;
}

size_t bus_tty_read(char* buf, size_t len, uint64_t* total_out)
{
    if (total_out) *total_out = g_tty_total;
    uint64_t n = len;
    // Returns the newest characters, limited by the request, the total and the ring: a total of
    // 70000 and a request for 100000 give 65536, starting at 4464.
    if (n > g_tty_total) n = g_tty_total;
    if (n > k_tty_ring) n = k_tty_ring;
    if (!buf) return 0;
    const uint64_t first = g_tty_total - n;
    for (uint64_t i = 0; i < n; ++i) buf[i] = g_tty_ring[(first + i) & (k_tty_ring - 1)];
    return size_t(n);
}

void bus_tty_reset()
{
    // The ring's old bytes stay in place but cannot be read, since bus_tty_read is limited by the
    // total.
    g_tty_total = 0;
    g_tty_line_len = 0;
}

const BusCounters* bus_counters() { return &bus_counter_cells; }
uint64_t bus_guest_store_count() { return bus_counter_cells.guest_stores; }
uint64_t bus_io_access_count() { return bus_counter_cells.io_accesses; }

const BusD44Entry* bus_d44_ring(uint64_t* count_out)
{
    // The count is a running total, not the number of entries held; the newest entry is at (count
    // - 1) % k_bus_d44_entries once the count is nonzero.
    if (count_out) *count_out = g_d44_count;
    return g_d44;
}

void bus_env_switches_reset()
{
    platform_env_switch_forget(g_card_evcb_protect);
    bus_code_env_switches_reset();
}
