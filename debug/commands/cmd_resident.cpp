// Debug commands of the resident disc cache, the netplay status, the kernel-image blessing
// counters and raw peeks at guest memory words and VRAM pixels.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/resident_report.h"
#include "core/code_integrity.h"
#include "debug/commands/cmd_common.h"
#include "gpu/gpu_diag.h"
#include "state/netplay_iface.h"

namespace {

using ull = unsigned long long;

// Runs a report writer with growing buffers (the sizes given) until its text fits. Returns
// the buffer (the caller frees it), or null when even the last size does not fit or memory is
// short.
template <typename Writer> char* grow_report(const uint32_t* sizes, int count, Writer write)
{
    // Each round runs the writer afresh on a new, larger buffer, so the writer must be repeatable
    // and the sizes must ascend. A status text of 20 KB fails at 4096 and 16384 bytes and fits at
    // 65536.
    for (int i = 0; i < count; ++i) {
        char* buf = static_cast<char*>(std::malloc(sizes[i]));
        // Gives up at once instead of trying the next, larger size. Callers cannot tell this from
        // a report that was too long and send the same error for both.
        if (!buf) return nullptr;
        if (write(buf, sizes[i])) return buf;
        std::free(buf);
    }
    return nullptr;
}

// Formats `prefix` + text + `suffix` into a buffer 64 bytes larger than the text and appends it.
void reply_spliced(int id, const char* prefix, const char* text, const char* suffix)
{
    // The 64 spare bytes cover the fixed start, the suffix and the terminator. The start takes at
    // most 28 characters (an id can have 11), so a suffix may have up to 35.
    const size_t size = std::strlen(text) + 64 + std::strlen(prefix);
    char* reply = static_cast<char*>(std::malloc(size));
    if (!reply) return dbg_reply_error(id, "alloc failed");
    std::snprintf(reply, size, "{\"id\":%d,\"ok\":true,%s%s%s", id, prefix, text, suffix);
    dbg_reply_append(reply);
    std::free(reply);
}

void cmd_resident_status(int id, const char*)
{
    // Six steps from 4 KB to 4 MB; the count passed to grow_report must match the number of
    // entries.
    static const uint32_t sizes[] = {4096, 16 << 10, 64 << 10, 256 << 10, 1 << 20, 4 << 20};
    char* text = grow_report(sizes, 6, [](char* b, uint32_t n) { return resident_status_json(b, n); });
    if (!text) return dbg_reply_error(id, "resident status too large");
    reply_spliced(id, "\"packs\":", text, "}");
    std::free(text);
}

// Unlike resident_status, the report is merged into the reply instead of nested. A text of {"a":1}
// loses its opening brace and gives {"id":7,"ok":true,"a":1}; the suffix is empty because the text
// brings its own closing brace.
void cmd_resident_events(int id, const char* line)
{
    int32_t lo = dbg_json_i32(line, "frame_lo", 0);
    int32_t hi = dbg_json_i32(line, "frame_hi", -1);
    const int32_t count = dbg_json_i32(line, "count", 4096);
    // Also guards the later cast to uint32_t, where -1 would turn into about four billion.
    if (count <= 0) return dbg_reply_error(id, "count must be positive");
    if (lo < 0) lo = 0;
    // A negative upper bound means no limit. frame_lo -5 with frame_hi 100 asks for frames 0 to
    // 100; leaving both out asks for every frame.
    const uint64_t frame_hi = hi < 0 ? UINT64_MAX : uint64_t(hi);
    static const uint32_t sizes[] = {64 << 10, 256 << 10, 1 << 20, 4 << 20, 16 << 20};
    char* text = grow_report(sizes, 5, [&](char* b, uint32_t n) {
        return resident_events_json(b, n, uint64_t(lo), frame_hi, uint32_t(count));
    });
    if (!text) return dbg_reply_error(id, "resident events too large");
    // The report's members follow the id: the object without its opening brace.
    reply_spliced(id, "", text[0] == '{' ? text + 1 : text, "");
    std::free(text);
}

void cmd_netplay_status(int id, const char*)
{
    // Preset to empty strings and zeros, so the reply stays well formed even if one of the calls
    // below leaves its outputs alone.
    char arch[64] = "", stall[64] = "";
    int32_t max_players = 0, players = 0, lead = 0;
    uint32_t tick = 0, desync_tick = 0, local_hash = 0, remote_hash = 0;
    netplay_architecture(arch, sizeof arch, &max_players, &players);
    netplay_stall_info(stall, sizeof stall, &tick, &lead);
    const int32_t desync = netplay_desync_info(&desync_tick, &local_hash, &remote_hash);
    // Twice the raw size: 63 characters that each gain a backslash take 126 bytes and a
    // terminator.
    char safe_arch[128], safe_stall[128];
    dbg_json_escape(arch, safe_arch, sizeof safe_arch);
    dbg_json_escape(stall, safe_stall, sizeof safe_stall);
    char buf[768];
    std::snprintf(buf, sizeof buf,
                  "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                  "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                  "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
                  id, netplay_is_active() ? 1 : 0, netplay_is_host() ? 1 : 0, netplay_rollback_enabled(), safe_arch,
                  max_players, players, tick, netplay_resolved_through(), safe_stall, lead, desync, desync_tick,
                  local_hash, remote_hash);
    dbg_reply_append(buf);
}

void cmd_kernel_bless(int id, const char*)
{
    // Some reply keys differ from the fields behind them: clean is entries_blessed, mismatch is
    // entries_mismatched and native_hits is blessed_hits.
    KernelBlessStats s{};
    bus_kernel_bless_stats(&s);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
                     "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
                     id, ull(s.entry_count), ull(s.entries_blessed), ull(s.entries_mismatched), ull(s.blessed_hits),
                     ull(s.verifications), ull(s.invalidations), ull(s.patch_range_count), ull(s.patch_skips));
}

// mem_words: consecutive words at addr, read as read_ram reads: a side-effect-free peek of
// RAM, scratchpad and ROM unless the request asks for the guest bus ("side_effects":1, which
// needs the control opt-in).
void cmd_mem_words(int id, const char* line)
{
    // Looks for the field first, because dbg_json_hex falls back to 0 and could not tell a missing
    // addr from address 0.
    char field[32];
    if (!dbg_json_field(line, "addr", field, sizeof field)) return dbg_reply_error(id, "missing addr");
    const uint32_t addr = dbg_json_hex(line, "addr", 0);
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 16), 256);
    // A word takes at most 13 characters with its comma, so 32 bytes each is ample, and 256 more
    // cover the head. For 16 words this makes 768 bytes.
    const size_t size = size_t(count) * 32 + 256;
    char* buf = static_cast<char*>(std::malloc(size));
    if (!buf) return dbg_reply_error(id, "oom");
    size_t at = size_t(std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr));
    const bool side_effects = dbg_side_effects_requested(line);
    for (int32_t i = 0; i < count && size - at >= 32; ++i) {
        // Unsigned arithmetic, so a run that passes 0xFFFFFFFC goes on at address 0.
        const uint32_t a = addr + 4u * uint32_t(i);
        uint8_t bytes[4] = {};
        // One unreadable word fails the whole request. Nothing has been sent up to here, so the
        // error is the only reply; the buffer must be freed on this path too.
        if (const char* error = dbg_read_guest(a, bytes, 4, side_effects)) {
            std::free(buf);
            return dbg_reply_error(id, error);
        }
        // The guest is little-endian: bytes 78 56 34 12 become 0x12345678, whatever the byte order
        // of the host.
        const uint32_t word = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        at += size_t(std::snprintf(buf + at, size - at, "%s\"0x%08X\"", i ? "," : "", word));
    }
    std::snprintf(buf + at, size - at, "]}");
    dbg_reply_append(buf);
    std::free(buf);
}

// Returns a rectangle of pixels as one hex string, row after row without separators. Pixel (col,
// row) starts at character (row * w + col) * 4; with w = 8, column 2 of row 1 starts at 40.
void cmd_vram_peek(int id, const char* line)
{
    const int32_t x = dbg_json_i32(line, "x", 0), y = dbg_json_i32(line, "y", 0);
    const int32_t w = dbg_clamp_count(dbg_json_i32(line, "w", 8), 128);
    const int32_t h = dbg_clamp_count(dbg_json_i32(line, "h", 1), 128);
    const size_t n = size_t(w) * size_t(h);
    char* hex = static_cast<char*>(std::malloc(n * 4 + 1));
    if (!hex) return dbg_reply_error(id, "alloc failed");
    size_t at = 0;
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t col = 0; col < w; ++col) {
            // 64-bit sums, as x or y near the 32-bit limit would overflow when col or row is
            // added.
            const int64_t px = int64_t(x) + col, py = int64_t(y) + row;
            // Pixels outside the 1024 by 512 VRAM read as 0000 and are never asked for. With x =
            // 1022 and w = 4, two real pixels are followed by two zeros.
            const bool inside = px >= 0 && px < 1024 && py >= 0 && py < 512;
            // Writes four digits and a terminator, which the next pixel overwrites; the extra byte
            // in the allocation holds the last one.
            std::snprintf(hex + at, 5, "%04x", inside ? gpu_vram_peek(uint32_t(px), uint32_t(py)) : 0);
            at += 4;
        }
    }
    hex[at] = '\0';
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, x, y, w, h, hex);
    std::free(hex);
}

} // namespace

// Ends with a null row. All of these commands are listed as reads; a new handler above is
// reachable only through a row here.
const DebugCommand dbg_cmds_resident[] = {
    {"resident_status", cmd_resident_status, k_dbg_reads},
    {"netplay_status", cmd_netplay_status, k_dbg_reads},
    {"resident_events", cmd_resident_events, k_dbg_reads},
    {"kernel_bless", cmd_kernel_bless, k_dbg_reads},
    {"mem_words", cmd_mem_words, k_dbg_reads},
    {"vram_peek", cmd_vram_peek, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
