// Watchpoints of the debug server (see debug/dbg_watch.h).
#include "debug/dbg_watch.h"

#include <cstdio>
#include <cstring>

#include "core/bus.h"
#include "core/frame_count.h"
#include "core/store_gate.h"
#include "diag/crash.h"
#include "debug/dbg_server.h"
#include "debug/pending_links.h"
#include "debug/server/dbg_server_internal.h"
#include "diag/watchdog.h"
#include "platform/clock.h"

DbgWatchSlot dbg_watch_slots[k_dbg_watch_slots];
uint8_t dbg_watch_armed_flag = 0;

namespace {

int g_stopped = -1;  // slot that stopped the emulation
bool g_holding = false;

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
        if (!s.enabled || !ram_offset_of(s.addr, &at) || at < offset || at >= offset + width) continue;
        s.hits++;
        s.hit_pc = pc;
        s.hit_func = dbg_link_last_func_addr();
        s.hit_old = ram ? ram[at] : 0;
        s.hit_new = uint8_t(value >> (8 * (at - offset)));
        s.hit_frame = host_frame_count;
        s.hit_cycle = dbg_link_timing_now();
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
        if (s.enabled) continue;
        std::memset(&s, 0, sizeof s);
        s.addr = addr;
        // The byte at arming, read without side effects (I/O addresses read as 0).
        uint32_t word = 0;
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

void dbg_watch_hold()
{
    // Not from inside a running command (its safe points run no other command).
    if (g_stopped < 0 || g_holding || dbg_reply_running()) return;
    g_holding = true;
    watchdog_set_suspended(1);
    int open = 1;
    while (g_stopped >= 0 && open) {
        dbg_server_poll();
        crash_service_exit_request();
        platform_sleep_ns(1000000);
        dbg_server_info(&open, nullptr, nullptr);
    }
    g_stopped = -1;
    watchdog_set_suspended(0);
    g_holding = false;
}
