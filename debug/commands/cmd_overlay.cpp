// Debug commands of guest RAM written with code (dumped as files), the log of CD-ROM data
// written into RAM, the disc roster and reinsertion, the overlay loader's state and the
// execution policies of native overlay code.
#include "debug/commands/cmd_common.h"
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cdrom/cdrom.h"
#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/dma.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "overlay/overlay.h"
#include "platform/checksum.h"
#include "platform/files.h"

namespace {

using ull = unsigned long long;

// Unit of the dirty-page bitmap as used here: one 32-bit word covers 32 pages, or 128 KiB of RAM.
constexpr uint32_t k_page = 4096;

// Word page / 32 holds the flag at bit page % 32. Page 152, which starts at 0x98000, is bit 24 of
// word 4.
bool page_dirty(uint32_t page) { return (bus_dirty_page_word(page / 32) >> (page % 32)) & 1; }

// Walks the dirty-page bitmap from lo upward, joins neighbouring dirty pages into regions, writes
// a file for each region where the path is allowed, and lists the regions with their checksums.
// The dirty flags themselves are left unchanged.
void cmd_overlay_dump(int id, const char* line)
{
    // An offset from the start of RAM, not a mapped guest address. It is rounded down to a page,
    // so 0x98800 also starts at page 152.
    uint64_t lo = 0x98000;
    dbg_json_u64_field(line, "lo", &lo);
    char dir_name[512];
    if (!dbg_json_field(line, "dir", dir_name, sizeof dir_name)) std::snprintf(dir_name, sizeof dir_name, "overlays");
    char dir[4096];
    // The helper returns the reason for a refusal, or null when the folder is accepted. Checking
    // here rejects a bad folder before any file is written.
    if (const char* refused = dbg_output_folder_path(dir_name, dir, sizeof dir)) return dbg_reply_error(id, refused);
    const uint8_t* ram = bus_ram_base();
    const uint32_t pages = bus_dirty_page_word_count() * 32;
    const uint32_t ram_pages = bus_ram_size() / k_page;
    // The bitmap is read in whole words and may describe more pages than RAM has. The smaller
    // bound keeps the checksum and the file write inside the RAM buffer.
    const uint32_t last = pages < ram_pages ? pages : ram_pages;
    DbgText t;
    if (!dbg_text_open(&t, 65536)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
    int listed = 0;
    // The loop header has no increment because both paths in the body advance page. A null RAM
    // base skips the loop and gives an empty region list.
    for (uint64_t page = lo / k_page; ram && page < last;) {
        if (!page_dirty(uint32_t(page))) {
            page++;
            continue;
        }
        // Start of a run of dirty pages. If pages 152 to 154 are dirty and 155 is not, the region
        // is address 0x98000 with size 0x3000.
        const uint64_t first = page;
        while (page < last && page_dirty(uint32_t(page))) page++;
        const uint32_t addr = uint32_t(first * k_page), size = uint32_t((page - first) * k_page);
        const uint32_t crc = crc32(ram + addr, size);
        char name[16], rel[600], path[4200];
        // Files are named by content, so dumping an unchanged region again yields the same name,
        // and two regions with identical bytes share one.
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        std::snprintf(rel, sizeof rel, "%s/%s", dir_name, name);
        // A file that cannot be written (or may not be replaced) is skipped; the region is
        // still listed.
        if (!dbg_output_path(rel, path, sizeof path)) platform_publish_file(path, ram + addr, size, nullptr);
        char entry[160];
        const int n = std::snprintf(entry, sizeof entry, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                                    listed ? "," : "", addr, size, crc, name);
        // When the reply is full the entry is dropped but the scan goes on, so files of later
        // regions are still written. The 8 bytes held back leave room for the closing brackets.
        // Page has already moved past this region, so continue cannot loop on it.
        if (t.len + size_t(n) + 8 > t.cap) continue;
        dbg_text_put(&t, entry, size_t(n));
        listed++;
    }
    dbg_text_printf(&t, "]}\n");
    dbg_text_reply(&t);
}

// Takes the newest tail records first and filters them afterwards. The count in the reply is the
// number of records examined, which can be larger than the number of entries listed.
void cmd_cd_read_log(int id, const char* line)
{
    const int32_t tail = dbg_json_i32(line, "tail", 256);
    const int32_t lba_lo = dbg_json_i32(line, "lba_lo", -1);
    // The default -1 becomes 0xFFFFFFFF when converted, which acts as no upper limit in the
    // unsigned comparison below.
    const uint32_t lba_hi = uint32_t(dbg_json_i32(line, "lba_hi", -1));
    const int32_t max_entries = dbg_json_i32(line, "max_entries", 65536);
    const uint32_t total = dma_cd_read_log_total();
    // Four limits apply in turn: not negative, not more than were logged, not more than the log
    // keeps, not more than the reply can carry. The 64-bit type lets the signed request be
    // compared with the unsigned totals without wrapping.
    int64_t count = tail < 0 ? 0 : tail;
    if (count > int64_t(total)) count = total;
    if (count > int64_t(k_dma_cd_read_log_capacity)) count = k_dma_cd_read_log_capacity;
    // At most what the reply can hold (a record takes at most 64 bytes).
    if (uint64_t(count) > dbg_reply_fit(64)) count = int64_t(dbg_reply_fit(64));
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, int(count));
    int written = 0;
    // Count never exceeds total, so the subtraction cannot wrap. A total of 1000 with a tail of
    // 256 visits 744 to 999, oldest first.
    for (uint32_t seq = total - uint32_t(count); seq < total && written < max_entries; ++seq) {
        // Preset to the value that means no sector, so an entry the call leaves unfilled is
        // filtered out below.
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        dma_cd_read_log_entry(seq, &lba, &dest, &size);
        if (lba == -1 || lba < lba_lo || uint32_t(lba) > lba_hi) continue;
        // Stops while there is still room for the closing brackets, so that a full reply remains
        // valid JSON.
        if (dbg_reply_room() < 256) break;
        dbg_reply_printf("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", written++ ? "," : "", lba, dest, size);
    }
    dbg_reply_printf("]}\n");
}

// Lists the roster and, for a nonzero n, first tries to select that disc. Discs are numbered from
// 1, which leaves 0 free to mean a query.
void cmd_disc_select(int id, const char* line)
{
    const int32_t count = cdrom_disc_roster_count();
    if (count <= 0) {
        dbg_reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"no multi-disc roster registered\"}", id);
        return;
    }
    const int32_t n = dbg_json_i32(line, "n", 0);
    // A failed selection does not end the command: ok becomes false, but the reply still carries
    // the roster and the disc that is selected now.
    const bool ok = n == 0 || cdrom_select_disc(n) != 0;
    DbgText t;
    if (!dbg_text_open(&t, 32768)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, dbg_bool(ok), count,
                    cdrom_selected_disc());
    // The limit 32704 is the text's 32768 bytes less 64, kept for the closing members added after
    // the loop.
    for (int32_t i = 1; i <= count && t.len < 32704; ++i) {
        const char* path = cdrom_disc_roster_path(i);
        std::string cut(path ? path : "");
        // Bounds the stack buffers: 2047 characters at up to 6 each when escaped make 12282, which
        // fits the array below with its terminator.
        if (cut.size() > 2047) cut.resize(2047);
        char escaped[2048 * 6 + 1];
        dbg_json_escape(cut.c_str(), escaped, sizeof escaped);
        char entry[sizeof escaped + 8];
        const int m = std::snprintf(entry, sizeof entry, "%s\"%s\"", i > 1 ? "," : "", escaped);
        if (t.len + size_t(m) > 32704) break;
        dbg_text_put(&t, entry, size_t(m));
    }
    dbg_text_close(&t, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", dbg_bool(cdrom_is_disc_ready() != 0),
                    cdrom_current_disc_leadout(), cdrom_current_disc_track_count());
}

void cmd_cd_reinsert(int id, const char*)
{
    cdrom_reinsert_disc();
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"has_disc\":%s}", id, dbg_bool(cdrom_is_disc_ready() != 0));
}

// Gathers the loader's state, its counters, the interrupt-delivery statistics and the image
// warm-up counts, then builds one reply from them. The sources are read one after another, so the
// values are not a single atomic snapshot.
void cmd_overlay_loader_status(int id, const char*)
{
    int active = 0, registered = 0, checked = 0, region_count = 0, file_found = 0;
    char cache_dir[766] = "", game_id[256] = "";
    uint32_t regions[8] = {}, last_crc = 0;
    overlay_loader_info(&active, &registered, &checked, cache_dir, sizeof cache_dir, game_id, sizeof game_id, regions, 8,
                        &region_count, &last_crc, &file_found);
    uint64_t n_regions = 0, loads = 0, invalidations = 0, revalidations = 0, unregistered = 0, native = 0, interp = 0,
             stale = 0;
    uint32_t write_pc = 0, write_addr = 0, write_size = 0;
    overlay_loader_counters(&n_regions, &loads, &invalidations, &revalidations, &unregistered, &native, &interp, &stale,
                            &write_pc, &write_addr, &write_size);
    IrqDeliveryStats irq;
    std::memset(&irq, 0, sizeof irq);
    irq_delivery_stats(&irq);
    // The folder with each backslash doubled, and a quote or control character escaped too.
    char dir_text[1600], id_text[1600], msg[511], msg_text[1100];
    // Ends the folder text at the last byte of its buffer, whatever the loader wrote there, before
    // the escaper reads it as a string.
    cache_dir[765] = '\0';
    dbg_json_escape(cache_dir, dir_text, sizeof dir_text);
    dbg_json_escape(game_id, id_text, sizeof id_text);
    std::snprintf(msg, sizeof msg, "%s", overlay_last_message());
    dbg_json_escape(msg, msg_text, sizeof msg_text);
    uint32_t warm_loaded = 0;
    int32_t warm_pending = 0;
    overlay_image_warm_counters(&warm_loaded, &warm_pending);
    DbgText t;
    if (!dbg_text_open(&t, 4096)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t,
                    "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
                    "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
                    id, active, registered, checked, last_crc, file_found, dir_text, id_text, msg_text);
    if (region_count > 0) {
        dbg_text_printf(&t, ",\"checked\":[");
        // The array holds 8 regions while region_count may be larger, so the loop is bounded by
        // both.
        for (int i = 0; i < region_count && i < 8; ++i) dbg_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", regions[i]);
        dbg_text_printf(&t, "]");
    }
    // The arguments match this format by position alone, and several reply keys differ from the
    // fields behind them: irq_need_defer, for example, carries switch_pending. Add a key and its
    // argument at the same place. Loads and the other counters cast to unsigned keep just their
    // low 32 bits.
    dbg_text_printf(&t,
                    ",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
                    "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
                    "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u,"
                    "\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
                    "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\","
                    "\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
                    "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
                    "\"segment_alias_interp\":%llu,\"segment_native\":%llu,\"irq_need_defer\":%llu,"
                    "\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,\"irq_skip_cooldown\":%llu,"
                    "\"irq_skip_nested\":%llu,\"image_warm_loaded\":%ld,\"image_warm_pending\":%ld}\n",
                    int(n_regions), unsigned(loads), unsigned(invalidations), unsigned(revalidations),
                    unsigned(unregistered), ull(native), ull(interp), ull(stale), write_pc, write_addr, write_size,
                    // The loader keeps no separate record of region 0: its fields read 0.
                    0, 0u, 0u, 0u, 0u, 0u, 0u, 0u, ull(overlay_gen_fastpath_count()), overlay_range_link_count(),
                    overlay_range_index_overflow(), overlay_lazy_manifest_count(), overlay_lazy_manifest_overflow(),
                    ull(overlay_candidate_overflow_count()), ull(overlay_pair_alias_count()),
                    ull(overlay_segment_alias_interp_count()), ull(overlay_segment_native_count()),
                    ull(irq.switch_pending), ull(irq.deliverable), ull(irq.nothing_pending), ull(irq.masked_by_sr),
                    ull(irq.cooldown), ull(irq.in_handler), long(warm_loaded), long(warm_pending));
    dbg_text_reply(&t);
}

// The candidate list and the native-dispatch ring are written by the overlay runtime into
// buffers of the server's, reused by every call.
constexpr int k_candidates_cap = 65536;
// 2 MiB, too large for the stack, which is why the buffer is allocated on the heap at first use.
constexpr int k_native_ring_cap = 2097152;
char* s_candidates_text;
char* s_native_ring_text;

// Allocates on the first call and hands back the same buffer afterwards. After a failed allocation
// the pointer stays null, so a later call tries again. Each pointer must be used with one fixed
// capacity, as an existing buffer is not resized.
bool hold_text(char** text, int cap)
{
    if (!*text) *text = static_cast<char*>(std::malloc(size_t(cap)));
    return *text != nullptr;
}

void cmd_overlay_candidates(int id, const char* line)
{
    if (!hold_text(&s_candidates_text, k_candidates_cap)) return dbg_reply_error(id, "oom");
    // The runtime keeps one candidate list: a lazy candidate is registered when its manifest is
    // read, so the lazy request answers the same list at the PC.
    const bool at_pc = dbg_json_has(line, "pc");
    const uint32_t pc = dbg_json_hex(line, "pc", 0);
    // The runtime is offered one byte less than the buffer holds, which leaves a place for the
    // terminator written below.
    const int n = at_pc ? overlay_candidates_at_json(pc, s_candidates_text, k_candidates_cap - 1)
                        : overlay_candidates_json(s_candidates_text, k_candidates_cap - 1);
    // A zero or negative result leaves an empty string here, and the reply then uses an empty
    // array in its place.
    s_candidates_text[n > 0 ? n : 0] = '\0';
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"candidates\":%s}\n", id, n > 0 ? s_candidates_text : "[]");
}

void cmd_overlay_static_entries(int id, const char*)
{
    dbg_reply_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void cmd_overlay_native_ring(int id, const char*)
{
    if (!hold_text(&s_native_ring_text, k_native_ring_cap)) {
        dbg_reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    const int n = overlay_native_ring_json(s_native_ring_text, k_native_ring_cap - 1);
    s_native_ring_text[n > 0 ? n : 0] = '\0';
    DbgText t;
    // The reply is sized from the ring text just produced, plus 128 bytes for the wrapper around
    // it.
    if (!dbg_text_open(&t, size_t(n > 0 ? n : 0) + 128)) {
        dbg_reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
        return;
    }
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"ring\":", id);
    // Appended by length, not through a format. The 2 is the length of the empty object sent when
    // the ring gave no text.
    dbg_text_put(&t, n > 0 ? s_native_ring_text : "{}", n > 0 ? size_t(n) : 2);
    dbg_text_close(&t, "}");
}

// The interrupt-check policy of native overlay code.
void cmd_overlay_irq_suppress_on(int id, const char*)
{
    // The second argument is the rate limit: 0 here for plain suppression, while the ratelimit
    // command passes its n.
    overlay_irq_suppress_set(1, 0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void cmd_overlay_irq_suppress_off(int id, const char*)
{
    uint64_t suppressed = 0;
    // The count is read before the policy is switched off, so was_suppressed reports the period
    // that is ending.
    overlay_irq_suppress_state(nullptr, nullptr, &suppressed);
    overlay_irq_suppress_set(0, 0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id, ull(suppressed));
}

void cmd_overlay_irq_ratelimit(int id, const char* line)
{
    int32_t n = dbg_json_i32(line, "n", 1);
    // Values below 2, including zero and negatives, become 1. The reply shows the adjusted number,
    // so a request with n = -5 is answered with a ratelimit of 1.
    if (n < 2) n = 1;
    overlay_irq_suppress_set(1, uint32_t(n));
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

void cmd_overlay_native_event_granularity(int id, const char* line)
{
    char mode[32];
    if (!dbg_json_field(line, "mode", mode, sizeof mode)) return dbg_reply_error(id, "missing mode (conservative|normal)");
    // An exact, case-sensitive match. Other strings select normal, and the reply names the mode
    // that was chosen.
    const bool conservative = std::strcmp(mode, "conservative") == 0;
    timing_event_step_conservative();  // the environment's choice is read first, then replaced
    g_timing.conservative = conservative ? 1 : 0;
    // Has to follow the store above, so that the refresh works from the new choice.
    timing_modes_refresh();
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                     conservative ? "conservative" : "normal");
}

} // namespace

// The condition on disc_select mirrors its handler, where n = 0 lists and other values select a
// disc. The row with null pointers ends the table and must stay last.
const DebugCommand dbg_cmds_overlay[] = {
    {"overlay_dump", cmd_overlay_dump, k_dbg_writes_files},
    {"cd_read_log", cmd_cd_read_log, k_dbg_reads},
    {"disc_select", cmd_disc_select, k_dbg_controls, "n!=0"},
    {"cd_reinsert", cmd_cd_reinsert, k_dbg_controls},
    {"overlay_loader_status", cmd_overlay_loader_status, k_dbg_reads},
    {"overlay_candidates", cmd_overlay_candidates, k_dbg_reads},
    {"overlay_static_entries", cmd_overlay_static_entries, k_dbg_reads},
    {"overlay_native_ring", cmd_overlay_native_ring, k_dbg_reads},
    {"overlay_irq_suppress_on", cmd_overlay_irq_suppress_on, k_dbg_controls},
    {"overlay_irq_suppress_off", cmd_overlay_irq_suppress_off, k_dbg_controls},
    {"overlay_irq_ratelimit", cmd_overlay_irq_ratelimit, k_dbg_controls},
    {"overlay_native_event_granularity", cmd_overlay_native_event_granularity, k_dbg_controls},
    {nullptr, nullptr, k_dbg_reads},
};
