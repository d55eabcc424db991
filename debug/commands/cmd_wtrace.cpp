// Debug commands of the watchpoints and the write traces: the 8 watchpoint slots (a guest
// store to a watched byte stops the emulation, see debug/dbg_watch.h), the table of 64
// write-trace ranges, and the five write-trace rings the server allocates when it starts
// (range-filtered writes, boot writes, all writes, transitions, call focus). No writer fills
// the five rings in this system: their dumps list nothing and their totals stay 0.
#include "debug/commands/cmd_common.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dbg_watch.h"
#include "platform/env.h"

namespace {

using ull = unsigned long long;

// The table size, also used by wtrace_arm as its limit and by wtrace_ranges to size its reply. The
// built-in ranges take 22 of the 64 slots at start, which leaves 42 for armed ones.
constexpr int k_range_slots = 64;
constexpr int k_env_range_max = 8;

// One ring: its records are allocated at server start (zero pages until written) and stay
// for the run; total counts records ever written.
struct WriteTraceRecord {
    // Two 64-bit and six 32-bit fields, so a record takes 40 bytes. The capacities below count
    // records, not bytes.
    uint64_t seq, cycle;
    uint32_t addr, value, pc, func, frame, width;
};
// A null records pointer means the allocation failed or has not run yet. The dump commands then
// answer with the missing text, while the stats and reset commands still answer normally.
struct WriteRing {
    const char* missing;  // the error when the ring could not be allocated
    uint32_t capacity;
    WriteTraceRecord* records;
    uint64_t total;
};
WriteRing g_wtrace = {"trace not initialized", 262144, nullptr, 0};
WriteRing g_boot = {"boot trace not initialized", 262144, nullptr, 0};
// The largest ring: 4194304 records of 40 bytes are 160 MiB of address space, against 10 MiB for
// g_wtrace or g_boot and 40 MiB for g_trans or g_focus.
WriteRing g_all = {"wtrace_all not initialized", 4194304, nullptr, 0};
WriteRing g_trans = {"wtrace_trans not initialized", 1048576, nullptr, 0};
WriteRing g_focus = {"call_focus not initialized", 1048576, nullptr, 0};

// State shared by the range commands and the stats replies. The used entries are ranges[0] to
// ranges[count - 1] without gaps, and count stays between 0 and k_range_slots.
struct WriteRanges {
    AddressRange ranges[k_range_slots];
    int count;
    // Both start at 1 and grow by the number of accepted environment ranges. Arming or disarming
    // ranges by command changes count, not these two.
    int boot_count, trans_count;  // ranges of the boot and transition rings
    int env_count;                // ranges read from PSX_WTRACE_BOOT_RANGES
    char env_error[96];           // its refusal, empty when accepted
};
WriteRanges g_ranges;

// Copied to the front of the table at each start without a bounds check, so this list must not
// outgrow k_range_slots. The bounds are written as physical addresses because the copy does not
// mask them.
const AddressRange k_builtin_ranges[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954},   {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},     {0x7520, 0x7524},     {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},     {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};

void allocate(WriteRing* ring)
{
    // A second start keeps the existing buffer, so nothing leaks. If an earlier calloc failed, the
    // pointer is still null and the allocation is tried again.
    if (!ring->records)
        ring->records = static_cast<WriteTraceRecord*>(std::calloc(ring->capacity, sizeof(WriteTraceRecord)));
    ring->total = 0;
}

void reset(WriteRing* ring)
{
    // A ring that was never written is already zero. Skipping the memset then avoids touching all
    // its pages, which for g_all would commit 160 MiB.
    if (ring->records && ring->total > 0) std::memset(ring->records, 0, sizeof(WriteTraceRecord) * ring->capacity);
    ring->total = 0;
}

const char* skip_blanks(const char* p)
{
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

// A hexadecimal number ("0x" optional) at *p; false when none.
bool hex_number(const char** p, uint32_t* out)
{
    const char* s = skip_blanks(*p);
    // With the prefix skipped by hand, a bare "0x" leaves strtoul without digits and is refused
    // instead of being read as 0.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    char* end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 16);
    // On failure neither *out nor *p has been changed. On success *p stops at the first character
    // that is not a hexadecimal digit, such as the '-' of "10-20".
    if (end == s) return false;
    *out = uint32_t(v);
    *p = end;
    return true;
}

// PSX_WTRACE_BOOT_RANGES: "lo-hi, lo-hi, ..." (hexadecimal, at most 8, hi > lo physical).
// The number of ranges, or -1 with the refusal in error.
int parse_env_ranges(const char* text, char* error, size_t size)
{
    int n = 0;
    const char* p = skip_blanks(text);
    while (*p) {
        // Tested only when more text follows, so eight ranges with a trailing comma pass and a
        // ninth range is refused before it is parsed.
        if (n == k_env_range_max) {
            std::snprintf(error, size, "more than %d ranges", k_env_range_max);
            return -1;
        }
        uint32_t lo = 0, hi = 0;
        // The order of evaluation matters: the first number moves p, blanks are skipped up to the
        // '-', and only then is p stepped over it to read the second number. "10 - 20" is
        // therefore accepted like "10-20".
        if (!hex_number(&p, &lo) || *(p = skip_blanks(p)) != '-' || !(p++, hex_number(&p, &hi))) {
            std::snprintf(error, size, "range %d: expected hex lo-hi", n + 1);
            return -1;
        }
        // Compared without the top three address bits, so both bounds may come from different
        // mirrors. 80000010-A0000020 compares 0x10 with 0x20 and passes; 80000000-A0000000
        // compares 0 with 0 and is refused.
        if ((hi & 0x1FFFFFFFu) <= (lo & 0x1FFFFFFFu)) {
            std::snprintf(error, size, "range %d: hi must exceed lo (physical)", n + 1);
            return -1;
        }
        n++;
        p = skip_blanks(p);
        // A comma at the very end is accepted, since the loop then finds no more text. Two commas
        // in a row fail at the next number.
        if (*p == ',') p = skip_blanks(p + 1);
        else if (*p) {
            // n already counts the range just read, so n + 1 names the one after it: "10-20 30-40"
            // reports range 2.
            std::snprintf(error, size, "range %d: expected hex lo-hi", n + 1);
            return -1;
        }
    }
    return n;
}

// ---- watchpoints ----

void cmd_watch(int id, const char* line)
{
    if (!dbg_json_has(line, "addr")) return dbg_reply_error(id, "missing addr");
    const uint32_t addr = dbg_json_hex(line, "addr", 0);
    const int slot = dbg_watch_add(addr);
    // A negative slot is the only failure handled here; the error text repeats the slot count by
    // hand and must follow it if it changes.
    if (slot < 0) return dbg_reply_error(id, "all watchpoint slots full (max 8)");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void cmd_unwatch(int id, const char* line)
{
    if (!dbg_json_has(line, "addr")) return dbg_reply_error(id, "missing addr");
    if (dbg_watch_remove(dbg_json_hex(line, "addr", 0)) < 0) return dbg_reply_error(id, "watchpoint not found");
    dbg_reply_ack(id);
}

// The watchpoint slots with their last hits, and the slot that stopped the emulation.
void cmd_watch_list(int id, const char*)
{
    DbgText t;
    // An entry stays under 200 bytes even with the widest numbers, so 8 slots and the header fit
    // in 4096.
    if (!dbg_text_open(&t, 4096)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"stopped\":%s,\"stop_slot\":%d,\"slots\":[", id,
                    dbg_bool(dbg_watch_stopped_slot() >= 0), dbg_watch_stopped_slot());
    int listed = 0;
    for (int i = 0; i < k_dbg_watch_slots; ++i) {
        const DbgWatchSlot& s = dbg_watch_slots[i];
        // Free slots are left out, so the printed slot number can differ from the position in the
        // list. The comma depends on listed rather than i: with slots 2 and 5 in use, only slot 5
        // gets one.
        if (!s.enabled) continue;
        dbg_text_printf(&t,
                        "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"byte\":\"0x%02X\",\"hits\":%u,\"pc\":\"0x%08X\","
                        "\"func\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"frame\":%llu,\"cycle\":%llu}",
                        listed++ ? "," : "", i, s.addr, unsigned(s.byte), s.hits, s.hit_pc, s.hit_func,
                        unsigned(s.hit_old), unsigned(s.hit_new), ull(s.hit_frame), ull(s.hit_cycle));
    }
    dbg_text_printf(&t, "]}");
    dbg_text_reply(&t);
}

// ---- write-trace ranges ----

void cmd_wtrace_arm(int id, const char* line)
{
    // The message names the old table size; the table holds 64 ranges.
    if (g_ranges.count >= k_range_slots) return dbg_reply_error(id, "max ranges reached (8)");
    if (!dbg_json_has(line, "lo")) return dbg_reply_error(id, "missing lo");
    if (!dbg_json_has(line, "hi")) return dbg_reply_error(id, "missing hi");
    // A slot is taken only after both bounds are known to be present, so a refused request leaves
    // the table unchanged. Equal ranges are not merged; each request takes its own slot.
    const int slot = g_ranges.count++;
    // Masking reduces mirrored addresses to the physical one: 0x80079EB0 and 0xA0079EB0 both
    // become 0x00079EB0. The reply shows the masked bounds.
    g_ranges.ranges[slot] = {dbg_json_hex(line, "lo", 0) & 0x1FFFFFFFu, dbg_json_hex(line, "hi", 0) & 0x1FFFFFFFu};
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                     g_ranges.ranges[slot].lo, g_ranges.ranges[slot].hi);
}

void cmd_wtrace_disarm(int id, const char* line)
{
    int64_t slot = -1;
    // The range check is done on the 64-bit value, before the cast to int, so a huge number cannot
    // wrap round to a valid slot.
    if (!dbg_json_number(line, "slot", &slot) || slot < 0 || slot >= g_ranges.count)
        return dbg_reply_error(id, "invalid slot");
    // Closing the gap renumbers the later ranges: with four ranges, removing slot 1 moves 2 to 1
    // and 3 to 2. A client removing several by number should start with the highest.
    for (int i = int(slot); i + 1 < g_ranges.count; ++i) g_ranges.ranges[i] = g_ranges.ranges[i + 1];
    g_ranges.count--;
    dbg_reply_ack(id);
}

void cmd_wtrace_disarm_all(int id, const char*)
{
    // Drops the built-in ranges too; they come back at the next dbg_arm_wtrace. The old bounds
    // stay in the array but lie beyond count, where no command reads them.
    g_ranges.count = 0;
    dbg_reply_ack(id);
}

void cmd_wtrace_ranges(int id, const char*)
{
    // Room for the whole table: 64 ranges of at most 48 bytes each.
    DbgText t;
    if (!dbg_text_open(&t, size_t(k_range_slots) * 48 + 256)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, g_ranges.count);
    for (int i = 0; i < g_ranges.count; ++i)
        dbg_text_printf(&t, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i,
                        g_ranges.ranges[i].lo, g_ranges.ranges[i].hi);
    dbg_text_printf(&t, "]}");
    dbg_text_reply(&t);
}

// Replaces the whole table, built-in ranges included, with this single range in slot 0, so it
// works even when the table is full.
void cmd_wtrace_range(int id, const char* line)
{
    if (!dbg_json_has(line, "lo")) return dbg_reply_error(id, "missing lo");
    if (!dbg_json_has(line, "hi")) return dbg_reply_error(id, "missing hi");
    const uint32_t lo = dbg_json_hex(line, "lo", 0) & 0x1FFFFFFFu, hi = dbg_json_hex(line, "hi", 0) & 0x1FFFFFFFu;
    g_ranges.ranges[0] = {lo, hi};
    // Bounds that are equal after masking mean an empty range and leave the table empty; lo=0 with
    // hi=0 is thus a way to clear it.
    g_ranges.count = lo != hi ? 1 : 0;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// ---- the five rings ----

// The text a dump of an empty ring is built in: sized for the records it holds (none), not
// for its capacity. False (having answered) when the ring or the text is missing.
bool empty_dump_text(int id, const WriteRing& ring, DbgText* t)
{
    // Checked before the text is opened, so this error path has nothing to release. After a true
    // result the caller must finish the text with dbg_text_reply.
    if (!ring.records) {
        dbg_reply_error(id, ring.missing);
        return false;
    }
    if (!dbg_text_open(t, 512)) {
        dbg_reply_error(id, "oom");
        return false;
    }
    return true;
}

void cmd_wtrace_dump(int id, const char* line)
{
    // Without these fields the filter spans every 32-bit address. The reply echoes the bounds in
    // use, defaults included.
    const uint32_t pc_lo = dbg_json_hex(line, "pc_lo", 0), pc_hi = dbg_json_hex(line, "pc_hi", 0xFFFFFFFFu);
    dbg_clamp_count(dbg_json_i32(line, "count", 256), 2048);
    DbgText t;
    if (!empty_dump_text(id, g_wtrace, &t)) return;
    dbg_text_printf(&t,
                    "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                    "\"entries\":[],\"emitted\":%u}",
                    id, ull(g_wtrace.total), 0u, pc_lo, pc_hi, 0u);
    dbg_text_reply(&t);
}

void cmd_wtrace_stats(int id, const char*)
{
    // The ranges field is the live table count, which the arm and disarm commands change, unlike
    // the fixed counts in the boot and transition stats.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                     "\"ranges\":%d}",
                     id, ull(g_wtrace.total), int(g_wtrace.capacity), 0ull, 0ull, g_ranges.count);
}

void cmd_wtrace_reset(int id, const char*)
{
    reset(&g_wtrace);
    dbg_reply_ack(id);
}

void cmd_wtrace_boot_dump(int id, const char* line)
{
    dbg_clamp_count(dbg_json_i32(line, "count", 256), 1024);
    DbgText t;
    if (!empty_dump_text(id, g_boot, &t)) return;
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[],\"emitted\":%u}", id,
                    ull(g_boot.total), 0u, 0u);
    dbg_text_reply(&t);
}

void cmd_wtrace_boot_summary(int id, const char*)
{
    DbgText t;
    if (!empty_dump_text(id, g_boot, &t)) return;
    dbg_text_printf(&t,
                    "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[]}",
                    id, ull(g_boot.total), 0u, 0, "false");
    dbg_text_reply(&t);
}

void cmd_wtrace_boot_stats(int id, const char*)
{
    char error[200];
    // The refusal text is placed inside a JSON string, so it is escaped first. An env_ranges of 0
    // with a non-empty env_error means that the variable was refused.
    dbg_json_escape(g_ranges.env_error, error, sizeof error);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,"
                     "\"ranges\":%d,\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                     id, ull(g_boot.total), 0u, int(g_boot.capacity), 0ull, g_ranges.boot_count, "false",
                     g_ranges.env_count, error);
}

void cmd_wtrace_boot_reset(int id, const char*)
{
    // Clears records and total only; the range counts and the environment refusal survive until
    // the next start.
    reset(&g_boot);
    dbg_reply_ack(id);
}

void cmd_wtrace_all_dump(int id, const char* line)
{
    dbg_clamp_count(dbg_json_i32(line, "count", 256), 2048);
    DbgText t;
    if (!empty_dump_text(id, g_all, &t)) return;
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[],\"emitted\":%u}", id,
                    ull(g_all.total), 0u, 0u);
    dbg_text_reply(&t);
}

// The stats form of a ring without ranges: total, capacity, oldest and newest sequence.
void ring_stats(int id, const WriteRing& ring)
{
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}",
                     id, ull(ring.total), int(ring.capacity), 0ull, 0ull);
}

void cmd_wtrace_all_stats(int id, const char*) { ring_stats(id, g_all); }

void cmd_wtrace_all_reset(int id, const char*)
{
    reset(&g_all);
    dbg_reply_ack(id);
}

void cmd_wtrace_trans_dump(int id, const char* line)
{
    dbg_clamp_count(dbg_json_i32(line, "count", 256), 2048);
    DbgText t;
    if (!empty_dump_text(id, g_trans, &t)) return;
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[],\"emitted\":%d}", id,
                    ull(g_trans.total), 0ull, 0);
    dbg_text_reply(&t);
}

void cmd_wtrace_trans_stats(int id, const char*)
{
    char error[200];
    dbg_json_escape(g_ranges.env_error, error, sizeof error);
    // The environment fields match those of wtrace_boot_stats, because one variable feeds both
    // range counts.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                     "\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                     id, ull(g_trans.total), int(g_trans.capacity), 0ull, 0ull, g_ranges.trans_count, g_ranges.env_count,
                     error);
}

void cmd_wtrace_trans_reset(int id, const char*)
{
    reset(&g_trans);
    dbg_reply_ack(id);
}

void cmd_call_focus_dump(int id, const char* line)
{
    dbg_clamp_count(dbg_json_i32(line, "count", 256), 512);
    DbgText t;
    if (!empty_dump_text(id, g_focus, &t)) return;
    dbg_text_printf(&t,
                    "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,"
                    "\"seq_hi\":%llu,\"entries\":[],\"emitted\":%d}",
                    id, ull(g_focus.total), 0ull, 0ull, 0ull, 0ull, 0);
    dbg_text_reply(&t);
}

void cmd_call_focus_stats(int id, const char*) { ring_stats(id, g_focus); }

void cmd_call_focus_reset(int id, const char*)
{
    reset(&g_focus);
    dbg_reply_ack(id);
}

} // namespace

// Can run again on a later start: the buffers are kept with their totals zeroed, while ranges
// armed by command and all watchpoints are dropped.
void dbg_arm_wtrace()
{
    // Items 7 to 10 and 13 of the start routine: the rings.
    allocate(&g_wtrace);
    allocate(&g_boot);
    allocate(&g_all);
    allocate(&g_trans);
    allocate(&g_focus);
    // Item 16: the built-in ranges and those of PSX_WTRACE_BOOT_RANGES.
    std::memset(&g_ranges, 0, sizeof g_ranges);
    // The memset above has set count to 0, so the built-in ranges fill slots 0 to 21 and the next
    // armed range gets slot 22.
    for (const AddressRange& r : k_builtin_ranges) g_ranges.ranges[g_ranges.count++] = r;
    g_ranges.boot_count = 1;
    g_ranges.trans_count = 1;
    const char* env = platform_env_get("PSX_WTRACE_BOOT_RANGES");
    if (env && env[0]) {
        const int n = parse_env_ranges(env, g_ranges.env_error, sizeof g_ranges.env_error);
        // One bad range refuses the whole list, even when earlier ones were valid. The counts then
        // stay at 1, and the text stays in env_error for the stats commands.
        if (n < 0) {
            std::printf("korvinale: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n",
                        g_ranges.env_error);
            std::fflush(stdout);
        } else {
            // Three accepted ranges give env_count 3 and raise boot_count and trans_count from 1
            // to 4.
            g_ranges.env_count = n;
            g_ranges.boot_count += n;
            g_ranges.trans_count += n;
        }
    }
    // Item 17: the watch list.
    dbg_watch_clear();
}

// Several names share a handler: wtrace_add with wtrace_arm, wtrace_del with wtrace_disarm,
// wtrace_clear with wtrace_reset. Only watch is marked k_dbg_controls, as it can stop the
// emulation. The null entry marks the end and must stay last.
const DebugCommand dbg_cmds_wtrace[] = {
    {"watch", cmd_watch, k_dbg_controls},
    {"unwatch", cmd_unwatch, k_dbg_reads},
    {"watch_list", cmd_watch_list, k_dbg_reads},
    {"wtrace_arm", cmd_wtrace_arm, k_dbg_reads},
    {"wtrace_add", cmd_wtrace_arm, k_dbg_reads},
    {"wtrace_disarm", cmd_wtrace_disarm, k_dbg_reads},
    {"wtrace_del", cmd_wtrace_disarm, k_dbg_reads},
    {"wtrace_disarm_all", cmd_wtrace_disarm_all, k_dbg_reads},
    {"wtrace_reset", cmd_wtrace_reset, k_dbg_reads},
    {"wtrace_clear", cmd_wtrace_reset, k_dbg_reads},
    {"wtrace_ranges", cmd_wtrace_ranges, k_dbg_reads},
    {"wtrace_dump", cmd_wtrace_dump, k_dbg_reads},
    {"wtrace_stats", cmd_wtrace_stats, k_dbg_reads},
    {"wtrace_boot_dump", cmd_wtrace_boot_dump, k_dbg_reads},
    {"wtrace_boot_summary", cmd_wtrace_boot_summary, k_dbg_reads},
    {"wtrace_boot_stats", cmd_wtrace_boot_stats, k_dbg_reads},
    {"wtrace_boot_reset", cmd_wtrace_boot_reset, k_dbg_reads},
    {"wtrace_all_dump", cmd_wtrace_all_dump, k_dbg_reads},
    {"wtrace_all_stats", cmd_wtrace_all_stats, k_dbg_reads},
    {"wtrace_all_reset", cmd_wtrace_all_reset, k_dbg_reads},
    {"wtrace_trans_dump", cmd_wtrace_trans_dump, k_dbg_reads},
    {"wtrace_trans_stats", cmd_wtrace_trans_stats, k_dbg_reads},
    {"wtrace_trans_reset", cmd_wtrace_trans_reset, k_dbg_reads},
    {"call_focus_dump", cmd_call_focus_dump, k_dbg_reads},
    {"call_focus_stats", cmd_call_focus_stats, k_dbg_reads},
    {"call_focus_reset", cmd_call_focus_reset, k_dbg_reads},
    {"wtrace_range", cmd_wtrace_range, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
