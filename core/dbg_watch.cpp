// Watchpoints of the debug server (see dbg_watch.h).
#include "core/dbg_watch.h"

#include <cstdio>
#include <cstring>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/frame_count.h"
#include "core/store_gate.h"
#include "core/timing.h"

// Matches guest RAM stores against a small table of watched bytes and keeps the details of the
// last hit in each slot. Adding, removing or clearing slots recomputes the armed flag and then
// refreshes the bus's store gate. The first hit latches its slot number in g_stopped, and later
// hits on other slots are still recorded but leave that number alone.
DbgWatchSlot dbg_watch_slots[k_dbg_watch_slots];
uint8_t dbg_watch_armed_flag = 0;
DbgWatchDispatchPc dbg_watch_dispatch_pc{};

namespace {

int g_stopped = -1;  // slot that stopped the emulation

void update_flag()
{
    uint8_t any = 0;
    for (const DbgWatchSlot& s : dbg_watch_slots) any |= s.enabled;
    dbg_watch_armed_flag = any;
    bus_store_gate_refresh();
}

// The mirrored RAM offset of a watched address, or false outside RAM.
bool ram_offset_of(uint32_t addr, uint32_t* offset)
{
    // Drops the segment bits, so 0x80001000 and 0xA0001000 watch the same byte.
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys >= 0x800000 || !bus_ram_base()) return false;
    *offset = phys & bus_ram_mask();
    return true;
}

} // namespace

void dbg_watch_store(uint32_t offset, uint32_t value, uint32_t width, uint32_t pc)
{
    const uint8_t* ram = bus_ram_base();
    for (int i = 0; i < k_dbg_watch_slots; ++i) {
        DbgWatchSlot& s = dbg_watch_slots[i];
        uint32_t at = 0;
        // A wider store hits when it covers the byte: width 4 at 0x100 hits a watch on 0x102.
        if (!s.enabled || !ram_offset_of(s.addr, &at) || at < offset || at >= offset + width) continue;
        s.hits++;
        s.hit_pc = pc;
        s.hit_func = cpu_current_function;
        s.hit_old = ram ? ram[at] : 0;
        // Little-endian lane: storing 0x11223344 at 0x100 puts 0x22 (shift 16) at 0x102.
        s.hit_new = uint8_t(value >> (8 * (at - offset)));
        s.hit_frame = host_frame_count;
        s.hit_cycle = timing_now();
        if (g_stopped < 0) {
            g_stopped = i;
            std::printf("korvinale: debug watchpoint %d hit: 0x%08X written by pc 0x%08X (0x%02X -> 0x%02X); "
                        "emulation stopped until unwatch\n",
                        i, s.addr, pc, unsigned(s.hit_old), unsigned(s.hit_new));
            std::fflush(stdout);
        }
    }
}

int dbg_watch_add(uint32_t addr)
{
    for (int i = 0; i < k_dbg_watch_slots; ++i) {
        DbgWatchSlot& s = dbg_watch_slots[i];
        // Duplicates are not rejected, so one address can hold several slots, each needing its own
        // removal.
        if (s.enabled) continue;
        std::memset(&s, 0, sizeof s);
        s.addr = addr;
        // The byte at arming, read without side effects (I/O addresses read as 0).
        uint32_t word = 0;
        // If the peek fails, byte keeps the 0 from the memset.
        if (bus_peek32(addr & ~3u, &word)) s.byte = uint8_t(word >> (8 * (addr & 3)));
        s.enabled = 1;
        update_flag();
        return i;
    }
    return -1;
}

int dbg_watch_remove(uint32_t addr)
{
    for (int i = 0; i < k_dbg_watch_slots; ++i) {
        DbgWatchSlot& s = dbg_watch_slots[i];
        if (!s.enabled || s.addr != addr) continue;
        s.enabled = 0;
        // A stop latched by another slot stays in force.
        if (g_stopped == i) g_stopped = -1;
        update_flag();
        return i;
    }
    return -1;
}

void dbg_watch_clear()
{
    std::memset(dbg_watch_slots, 0, sizeof dbg_watch_slots);
    g_stopped = -1;
    update_flag();
}

int dbg_watch_stopped_slot() { return g_stopped; }

// The slot stays enabled, so its next hit stops again.
void dbg_watch_end_stop() { g_stopped = -1; }
