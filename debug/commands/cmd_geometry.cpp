// Debug commands of the geometry corrections and the precision-geometry engine (settings,
// triangle, store and miss rings, shadow slots), the widescreen engine's aspect-cone sites,
// margin and HUD tagging, the host sampling profile, the mod counters and the launch timings.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/frame_count.h"
#include "debug/commands/cmd_common.h"
#include "diag/diag_rings.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "geometry/ws_hud.h"
#include "gpu/gpu_diag.h"
#include "mods/mod_services.h"
#include "render_gl/render_gl.h"

namespace {

using ull = unsigned long long;

// The precision engine's built-in tolerance (pixels).
constexpr float k_default_tolerance = 0.5f;

// Read-only snapshot of the correction counters, gathered into locals first and then printed in a
// single reply. The counters come from separate calls, and the reply ties them to names by
// argument order alone, so a new field must go into the format string and the argument list at the
// same position.
void cmd_geom_correction(int id, const char*)
{
    // The reply uses other names for these: hits is printed as geometry_vertex_hits, stale as
    // miss_unrecorded and ambiguous as miss_ambiguous.
    uint32_t lookups = 0, hits = 0, stale = 0, ambiguous = 0;
    pgxp_cache_stats(&lookups, &hits, &stale, &ambiguous);
    // In index order the five slots are attempts, armed, no_correction, no_source and no_depth,
    // the order in which texcorr prints them.
    uint64_t tc[5] = {};
    gpu_geometry_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    // Printed by position: c[0] to c[20] follow the pgxp keys from lookups to nclip_corrected, and
    // c[21] to c[26] fill the nested word object from lookups to no_z. Reordering the counters in
    // the engine would silently relabel this output.
    PgxpCounters p{};
    pgxp_counters_copy(&p);
    // The enabled key inside the pgxp object reports whether the shadow engine is armed. The pgxp
    // command prints a key of the same name from the geometry correction switch, so the two
    // replies can differ.
    dbg_reply_printf(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
        "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
        "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
        "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,\"preserve_projection\":%d,"
        "\"culling\":%d,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,\"native\":%llu,\"value_mismatch\":%llu,"
        "\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"depth_only\":%llu,\"w_valid\":%llu,\"produced\":%llu,"
        "\"swc2_stores\":%llu,\"ppp_produced\":%llu,\"ppp_window_fallback\":%llu,\"tri_precise\":%llu,\"tri_mixed\":%llu,"
        "\"tri_native\":%llu,\"rect_bypass\":%llu,\"rect_partial\":%llu,\"nclip_precise\":%llu,\"nclip_disagree\":%llu,"
        "\"nclip_corrected\":%llu,\"word\":{\"lookups\":%llu,\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%llu,"
        "\"partial\":%llu,\"no_z\":%llu}}}",
        id, pgxp_geometry_correction_enabled() ? 1 : 0, gpu_perspective_texturing() ? 1 : 0, hits,
        unsigned(gpu_perspective_triangle_count()), ull(tc[0]), ull(tc[1]), ull(tc[2]), ull(tc[3]), ull(tc[4]), lookups,
        stale, ambiguous, pgxp_shadow_engine_armed() ? 1 : 0, pgxp_cpu_mode_enabled() ? 1 : 0, double(pgxp_tolerance()),
        pgxp_position_fallback() ? 1 : 0, pgxp_preserve_projection() ? 1 : 0, pgxp_culling() ? 1 : 0, ull(p.c[0]),
        ull(p.c[1]), ull(p.c[2]), ull(p.c[3]), ull(p.c[4]), ull(p.c[5]), ull(p.c[6]), ull(p.c[7]), ull(p.c[8]),
        ull(p.c[9]), ull(p.c[10]), ull(p.c[11]), ull(p.c[12]), ull(p.c[13]), ull(p.c[14]), ull(p.c[15]), ull(p.c[16]),
        ull(p.c[17]), ull(p.c[18]), ull(p.c[19]), ull(p.c[20]), ull(p.c[21]), ull(p.c[22]), ull(p.c[23]), ull(p.c[24]),
        ull(p.c[25]), ull(p.c[26]));
}

// The tolerance field: a decimal number (a '-' allowed) after blanks, colons or a quote.
bool tolerance_field(const char* line, double* out)
{
    // The search includes both quotes, so a longer key that merely contains the word does not
    // match.
    const char* at = std::strstr(line, "\"tolerance\"");
    if (!at) return false;
    // 11 is the length of the quoted key: nine letters and two quotes. For "tolerance": "0.25" the
    // loop below then skips the colon, the blank and the opening quote and stops at the 0.
    const char* p = at + 11;
    while (*p == ' ' || *p == ':' || *p == '"') ++p;
    // strtod leaves end equal to p when it finds no number there. The function then returns false
    // without touching out, so the caller treats a malformed value like an absent one.
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) return false;
    *out = v;
    return true;
}

// Applies whichever settings the request carries, then replies with values read back from the
// engine, so a request without fields works as a plain status query.
void cmd_pgxp(int id, const char* line)
{
    // -1 stands for an absent field, so 0 can still mean off. A negative value sent by the client
    // is treated as absent too.
    const int32_t geometry = dbg_json_i32(line, "geometry", -1);
    const int32_t texture = dbg_json_i32(line, "texture", -1);
    // Geometry has to be set before the texture setter runs: that setter also arms the engine from
    // both switches and must see the new geometry value.
    if (geometry >= 0) pgxp_set_geometry_correction(geometry != 0);
    if (texture >= 0) gpu_set_perspective_texturing(texture != 0);
    // Geometry alone: the texture correction is applied again, as its engine arming depends on both.
    else if (geometry >= 0) gpu_set_perspective_texturing(gpu_perspective_texturing());
    // The switches that need no special order, as pairs of request key and setter. A further one
    // needs a row here, a field in the reply and its key in the command table's parameter string.
    struct {
        const char* key;
        bool (*set)(bool);
    } const switches[] = {{"cpu_mode", pgxp_set_cpu_mode},
                          {"position_fallback", pgxp_set_position_fallback},
                          {"preserve_projection", pgxp_set_preserve_projection},
                          {"culling", pgxp_set_culling}};
    // The same rule as above: an absent or negative field leaves the switch alone, 0 turns it off
    // and a positive value turns it on.
    for (const auto& s : switches) {
        const int32_t v = dbg_json_i32(line, s.key, -1);
        if (v >= 0) s.set(v != 0);
    }
    // Without a readable tolerance field the current setting stays. That differs from sending -1,
    // which overwrites it with 0.5. Other values are passed to the engine as given.
    double tolerance = 0;
    // -1 selects the engine's built-in tolerance.
    if (tolerance_field(line, &tolerance)) pgxp_set_tolerance(tolerance == -1.0 ? k_default_tolerance : float(tolerance));
    // The reasons array is printed in the order config, area, fill, threshold, present.
    uint64_t depth_tris = 0, depth_clears = 0, seam_tris = 0, reasons[5] = {};
    pgxp_render_stats(&depth_tris, &depth_clears, &seam_tris);
    pgxp_depth_clear_reasons(reasons);
    // Suppress is a depth count and not a flag. Active is reported apart from enabled because it
    // describes the engine's state and not the requested setting.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
                     "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
                     "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,"
                     "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
                     id, pgxp_geometry_correction_enabled() ? 1 : 0, pgxp_cpu_mode_enabled() ? 1 : 0,
                     double(pgxp_tolerance()), pgxp_position_fallback() ? 1 : 0, pgxp_preserve_projection() ? 1 : 0,
                     pgxp_culling() ? 1 : 0, pgxp_suspension_depth(), pgxp_shadow_engine_active() ? 1 : 0,
                     gl_pgxp_depth() ? 1 : 0, ull(depth_tris), ull(depth_clears), ull(seam_tris), ull(reasons[0]),
                     ull(reasons[1]), ull(reasons[2]), ull(reasons[3]), ull(reasons[4]));
}

// Lists recorded triangles, filtered by frame, pass and screen box. The scan runs from newest to
// oldest so that the count limit keeps the most recent matches, and the output loop then reverses
// them into chronological order.
void cmd_pgxp_tri_ring(int id, const char* line)
{
    // -1 turns the filter off for that field.
    const int32_t frame = dbg_json_i32(line, "frame", -1), pass = dbg_json_i32(line, "pass", -1);
    // The presence of x0 switches the box filter on. Without it y0, x1 and y1 are ignored. With
    // it, the bounds left out fall back to -2048 and 2047.
    const bool boxed = std::strstr(line, "\"x0\"") != nullptr;
    const int32_t x0 = dbg_json_i32(line, "x0", -2048), y0 = dbg_json_i32(line, "y0", -2048);
    const int32_t x1 = dbg_json_i32(line, "x1", 2047), y1 = dbg_json_i32(line, "y1", 2047);
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 4096), 16384);
    const PgxpTriangleRecord* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_triangle_log(&ring, &capacity);
    // Total counts every record ever logged, while the ring keeps the last capacity of them. The
    // null and zero checks yield 0 here, which also keeps the modulo below from dividing by zero;
    // the reply is then an empty list and not an error.
    const uint64_t held = ring && capacity ? (total < capacity ? total : capacity) : 0;
    // Holds pointers into the ring and not copies, so the output loop reads the records from the
    // ring itself.
    std::vector<const PgxpTriangleRecord*> picked;
    for (uint64_t k = 0; k < held && picked.size() < size_t(count); ++k) {
        // Walks back from the newest record. With total 10 and capacity 8, held is 8, k = 0 reads
        // slot 9 % 8 = 1 and k = 7 reads slot 2 % 8 = 2, the oldest one left.
        const PgxpTriangleRecord& r = ring[(total - 1 - k) % capacity];
        if ((frame >= 0 && r.frame != uint32_t(frame)) || (pass >= 0 && r.in_checkpoint != uint32_t(pass))) continue;
        bool inside = !boxed;
        // One vertex inside the box, edges included, is enough to pick the triangle. Without a
        // box, inside starts out true and the loop does not run.
        for (int v = 0; v < 3 && !inside; ++v) inside = r.x[v] >= x0 && r.x[v] <= x1 && r.y[v] >= y0 && r.y[v] <= y1;
        if (inside) picked.push_back(&r);
    }
    DbgText t;
    // The buffer request grows with the picked records: 400 bytes for each triangle plus 256 for
    // the enclosing text.
    if (!dbg_text_open(&t, picked.size() * 400 + 256)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"tris\":[", id, ull(total), int(picked.size()));
    // The test comes before the decrement, so the body sees size - 1 down to 0 and an empty list
    // is skipped without the unsigned index wrapping. The first record printed has i + 1 equal to
    // the size and therefore gets no comma.
    for (size_t i = picked.size(); i-- > 0;) {
        const PgxpTriangleRecord& r = *picked[i];
        dbg_text_printf(&t, "%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
                        i + 1 == picked.size() ? "" : ",", ull(r.sequence), r.frame, r.source, unsigned(r.opcode),
                        unsigned(r.in_checkpoint));
        // Each vertex is a positional array: result, source, x, y, x16, y16, corrected, z. The
        // source belongs to the triangle and is repeated unchanged for all three vertices.
        for (int v = 0; v < 3; ++v)
            dbg_text_printf(&t, "%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", unsigned(r.result[v]), r.source,
                            r.x[v], r.y[v], r.x16[v], r.y16[v], unsigned(r.corrected), unsigned(r.z[v]));
        dbg_text_printf(&t, "]}");
    }
    dbg_text_close(&t, "]}");
}

// Lists recorded stores by address range, pc and frame, with the same newest-first scan and
// reversed output as the triangle ring.
void cmd_pgxp_store_ring(int id, const char* line)
{
    // The range is half open: addr_lo 0x100 with addr_hi 0x104 matches 0x100 to 0x103.
    const uint32_t lo = dbg_json_hex(line, "addr_lo", 0), hi = dbg_json_hex(line, "addr_hi", 0xFFFFFFFFu);
    // Presence is tested separately because every 32-bit value, 0 included, could be a pc, which
    // leaves none to mean "no filter".
    const bool by_pc = dbg_json_has(line, "pc");
    const uint32_t pc = dbg_json_hex(line, "pc", 0);
    const int32_t frame = dbg_json_i32(line, "frame", -1);
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 1024), 65536);
    const PgxpStoreRingEntry* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_store_ring(&ring, &capacity);
    // A missing ring is an error here, unlike in the triangle and miss rings, so the client can
    // tell an unallocated ring from a filter without matches.
    if (!ring || capacity == 0) return dbg_reply_error(id, "pgxp store ring not allocated (engine never armed)");
    const uint64_t held = total < capacity ? total : capacity;
    std::vector<const PgxpStoreRingEntry*> picked;
    // At most the newest 262144 entries are examined, whatever the ring holds. A narrow filter can
    // therefore return fewer than count although older matches are still in the ring.
    for (uint64_t k = 0; k < held && k < 262144 && picked.size() < size_t(count); ++k) {
        const PgxpStoreRingEntry& r = ring[(total - 1 - k) % capacity];
        // In this ring context_a carries the frame and context_b the pc.
        if ((frame >= 0 && r.context_a != uint32_t(frame)) || r.address < lo || r.address >= hi ||
            (by_pc && r.context_b != pc))
            continue;
        picked.push_back(&r);
    }
    DbgText t;
    if (!dbg_text_open(&t, picked.size() * 200 + 256)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"stores\":[", id, ull(total), int(picked.size()));
    for (size_t i = picked.size(); i-- > 0;) {
        const PgxpStoreRingEntry& r = *picked[i];
        dbg_text_printf(&t,
                        "%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\","
                        "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                        i + 1 == picked.size() ? "" : ",", ull(r.sequence), r.context_a, r.context_b, r.address, r.value,
                        unsigned(r.opcode), unsigned(r.reg), unsigned(r.reg_live), unsigned(r.reg_flags),
                        unsigned(r.mem_flags), r.x16, r.y16);
    }
    dbg_text_close(&t, "]}");
}

// Dumps consecutive shadow slots from one of three spaces, read straight from the engine without
// changing it.
void cmd_pgxp_shadow(int id, const char* line)
{
    char space[16] = "";
    dbg_json_field(line, "space", space, sizeof space);
    // 1 selects the gpr space and 2 the gte space. Anything else, a missing field included,
    // selects 0, where slots are addressed by addr and index is ignored.
    const int which = std::strcmp(space, "gpr") == 0 ? 1 : std::strcmp(space, "gte") == 0 ? 2 : 0;
    const uint32_t index = uint32_t(dbg_json_i32(line, "index", 0));
    const uint32_t addr = dbg_json_hex(line, "addr", 0);
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 1), 256);
    // Static keeps 28800 bytes off the stack. The buffer is shared by all calls and rewritten from
    // its start, so two calls must not run at the same time.
    static char buf[28800];
    int at = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"slots\":[", id);
    // A new entry starts while at least 160 bytes remain below 28671. The longest entry is 111
    // characters, so the full 256 entries take 28416, and with a header of at most 37 they stay
    // under the limit of 28511.
    for (int32_t i = 0; i < count && at <= 28671 - 160; ++i) {
        // Register spaces step by one index, memory by one 4-byte word: addr 0x80010000 gives
        // 0x80010000, 0x80010004 and so on.
        const uint32_t key = which ? index + uint32_t(i) : addr + 4u * uint32_t(i);
        bool live = false;
        uint32_t value = 0;
        uint16_t flags = 0, z = 0;
        int32_t x16 = 0, y16 = 0;
        // The first slot that cannot be inspected ends the list. The reply is still ok and holds
        // the slots before it, so it may have fewer than count or none.
        if (!pgxp_shadow_inspect(which, key, &live, &value, &flags, &x16, &y16, &z)) break;
        at += std::snprintf(buf + at, sizeof buf - size_t(at),
                            "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
                            i ? "," : "", key, live ? 1 : 0, value, unsigned(flags), x16, y16, unsigned(z));
    }
    std::snprintf(buf + at, sizeof buf - size_t(at), "]}");
    dbg_reply_append(buf);
}

// The host sampling profiler is not supported in this configuration: nothing is sampled.
void cmd_host_profile(int id, const char* line)
{
    (void)dbg_json_i64(line, "since", -1);
    (void)dbg_json_i32(line, "frames", -1);
    (void)dbg_json_i32(line, "pass", -1);
    (void)dbg_clamp_count(dbg_json_i32(line, "top", 60), 400);
    // Supported 0 lets a client tell this apart from a profile that ran and collected no samples.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"supported\":0,\"seq\":0,\"image_base\":\"0x0\",\"samples\":0,\"unbinned\":0,"
                     "\"top\":[]}",
                     id);
}

// Lists the latest misses without filters. As the number of entries is known beforehand, it can
// start at the oldest wanted entry and print forwards, with no list of picks to reverse.
void cmd_pgxp_miss_ring(int id, const char* line)
{
    // Indexed by the entry's reason. Values outside 1 to 4 are printed as "?" and do not reach the
    // array.
    static const char* const reasons[] = {"?", "untracked", "mismatch", "partial", "no_z"};
    const int32_t count = dbg_json_i32(line, "count", 256);
    const PgxpMissEntry* ring = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_miss_ring(&ring, &capacity);
    // A zero or negative count gives an empty list. The steps below lower n to the smallest of
    // count, total, capacity and 8192, and a missing ring forces it to 0, so the loop's modulo is
    // not evaluated with a capacity of 0.
    uint64_t n = count > 0 ? uint64_t(count) : 0;
    if (!ring || !capacity) n = 0;
    n = n < total ? n : total;
    n = n < capacity ? n : capacity;
    n = n < 8192 ? n : 8192;
    DbgText t;
    if (!dbg_text_open(&t, size_t(n) * 160 + 256)) return dbg_reply_error(id, "oom");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    for (uint64_t k = 0; k < n; ++k) {
        // n is at most total, so the subtraction cannot wrap. With total 10, capacity 8 and n = 3
        // the slots are 7, 0 and 1, which hold records 7, 8 and 9.
        const PgxpMissEntry& r = ring[(total - n + k) % capacity];
        dbg_text_printf(&t, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,"
                            "\"live\":%u,\"reason\":\"%s\"}",
                        k ? "," : "", ull(r.sequence), r.address, r.word, r.shadow_value, unsigned(r.flags), unsigned(r.live),
                        r.reason >= 1 && r.reason <= 4 ? reasons[r.reason] : "?");
    }
    dbg_text_close(&t, "]}");
}

// Reports the decision counters of one configured cone site, looked up by its address.
void cmd_ws_aspect_cone_site(int id, const char* line)
{
    char field[32];
    // This read just establishes that the field is there, since dbg_json_hex below would turn a
    // missing one into address 0. The text in field is not used further.
    if (!dbg_json_field(line, "address", field, sizeof field)) return dbg_reply_error(id, "missing address");
    uint32_t info[18];
    // The mask drops the MIPS segment bits, so 0x80012340 and 0xA0012340 both look up 0x00012340.
    // The reply sets the top bit again and shows the address as 0x80012340.
    if (!ws_aspect_cone_site_info(dbg_json_hex(line, "address", 0) & 0x1FFFFFFFu, info))
        return dbg_reply_error(id, "aspect-cone site not configured");
    uint64_t c[8];
    // Each counter arrives as two 32-bit words, low word first: c[0] from info[2] and info[3],
    // c[7] from info[16] and info[17]. The cast has to come before the shift, because shifting a
    // 32-bit value by 32 is undefined.
    for (int i = 0; i < 8; ++i) c[i] = uint64_t(info[2 + 2 * i]) | uint64_t(info[3 + 2 * i]) << 32;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
                     "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
                     "\"queue_reject\":%llu}",
                     id, info[0] | 0x80000000u, ull(c[0]), ull(c[1]), ull(c[2]), ull(c[3]), ull(c[4]), ull(c[5]), ull(c[6]),
                     ull(c[7]));
}

// Forces the widescreen margin, or returns it to the engine's own choice with -1.
void cmd_ws_margin(int id, const char* line)
{
    int64_t value = 0;
    // The upper bound makes the narrowing to int lossless. Zero is a valid forced margin and does
    // not clear the override.
    if (!dbg_json_number(line, "value", &value) || value < -1 || value > INT32_MAX)
        return dbg_reply_error(id, "missing value (>=0 to force, -1 to clear)");
    ws_set_margin_override(int(value));
    // Status is read after the override is set. The reply's override echoes the request, while the
    // two margins and active show what the engine reports.
    WidescreenStatus ws{};
    ws_status(&ws);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id,
                     int(value), ws.cull_margin, ws.activation_margin, ws.projection_active ? 1 : 0);
}

void cmd_ws_hud_mode(int id, const char* line)
{
    int64_t value = 0;
    // Negative values are rejected, and any positive one counts as on, not just 1.
    if (!dbg_json_number(line, "tag_rects", &value) || value < 0) return dbg_reply_error(id, "missing tag_rects (0|1)");
    ws_set_tag_rects(value != 0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, ws_tag_rects() ? 1 : 0);
}

// Writes one statistics block as a complete JSON object, which cmd_ws_tag_stats embeds for both
// the hud and the backdrop.
void format_tag_stats(char* out, size_t size, const WsTagStats& s)
{
    std::snprintf(out, size,
                  "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                  "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                  ull(s.tag_calls), ull(s.tag_rejected), ull(s.hit), ull(s.stale), ull(s.guard_mismatch), s.last_tag_frame,
                  s.last_hit_frame);
}

void cmd_ws_tag_stats(int id, const char*)
{
    WsTagStats hud{}, backdrop{};
    ws_tag_stats(&hud, &backdrop);
    // A block needs at most 220 characters even with every counter at its maximum, so 320 bytes
    // hold it untruncated.
    char a[320], b[320];
    format_tag_stats(a, sizeof a, hud);
    format_tag_stats(b, sizeof b, backdrop);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s}", id, ull(host_frame_count), a, b);
}

// The counters mods keep through their services (mod_counter_add), in order of first use: each
// name without control characters, double quotes and backslashes (at most 93 characters).
void cmd_mod_counters(int id, const char*)
{
    // Upper limit of counters in one reply, and the size of all three arrays handed to
    // mod_counters_read.
    constexpr uint32_t k_counters = 128;
    const char* names[k_counters] = {};
    uint64_t totals[k_counters] = {}, stamps[k_counters] = {}, overflow = 0;
    uint32_t n = mod_counters_read(names, totals, stamps, k_counters, &overflow);
    // Keeps the loop inside the arrays should the returned number exceed the capacity passed in.
    if (n > k_counters) n = k_counters;
    DbgText t;
    if (!dbg_text_open(&t, size_t(n) * 160 + 256)) return dbg_reply_error(id, "alloc failed");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, ull(host_frame_count));
    for (uint32_t i = 0; i < n; ++i) {
        char name[94];
        size_t len = 0;
        // Forbidden characters are dropped and not escaped, so a"b becomes ab. The length check
        // counts kept characters, leaving room for the terminator. The comparison is unsigned so
        // that bytes from 0x80 up, as in UTF-8 names, are kept where char is signed. A null name
        // becomes an empty string.
        for (const char* c = names[i] ? names[i] : ""; *c && len + 1 < sizeof name; ++c)
            if (static_cast<unsigned char>(*c) >= 0x20 && *c != '"' && *c != '\\') name[len++] = *c;
        name[len] = '\0';
        dbg_text_printf(&t, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "", name, ull(totals[i]),
                        ull(stamps[i]));
    }
    dbg_text_close(&t, "],\"overflow\":%llu}", ull(overflow));
}

// Copies the recorded launch timings out first and formats the copies, so the text is built from
// entries this function owns.
void cmd_host_launch_timings(int id, const char* line)
{
    // The clamp to the recorder's capacity also bounds the vector allocated below.
    const int32_t count = dbg_clamp_count(dbg_json_i32(line, "count", 256), int32_t(k_launch_timings_capacity));
    std::vector<LaunchTimingEntry> entries(static_cast<size_t>(count));
    uint64_t total = 0, overwritten = 0;
    const int n = launch_timings_copy(entries.data(), count, &total, &overwritten);
    DbgText t;
    // A result of zero or less is sized as zero entries, since a negative n cast to size_t would
    // request a huge buffer. The loop then does not run and the list is empty.
    if (!dbg_text_open(&t, size_t(n > 0 ? n : 0) * 1536 + 512)) return dbg_reply_error(id, "alloc failed");
    // nested_durations_overlap warns clients not to add up all durations: a scope's time is also
    // contained in that of its parent, which parent_id identifies.
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%u,"
                        "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                    id, k_launch_timings_capacity, ull(total), ull(overwritten));
    for (int i = 0; i < n; ++i) {
        const LaunchTimingRecord& r = entries[size_t(i)].record;
        // The labels are escaped into bounded buffers. Two of them at full length take 766
        // characters, about half of the 1536 bytes reserved for an entry.
        char package[384], feature[384];
        dbg_json_escape(r.package, package, sizeof package);
        dbg_json_escape(r.feature, feature, sizeof feature);
        dbg_text_printf(&t,
                        "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                        "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
                        i ? "," : "", ull(entries[size_t(i)].seq), ull(r.scope_id), ull(r.parent_id),
                        launch_phase_name(r.stage), ull(r.start_us), ull(r.duration_us), r.ok, package, feature,
                        r.labels_truncated);
    }
    dbg_text_close(&t, "]}");
}

} // namespace

// Maps command names to handlers and ends with a null entry in place of a stored length, so new
// rows go above it. Handlers that change settings are marked k_dbg_controls and also name the
// fields they take; the others are marked k_dbg_reads. Tolerance and value carry no >=0 because -1
// has a meaning of its own for both.
const DebugCommand dbg_cmds_geometry[] = {
    {"geom_correction", cmd_geom_correction, k_dbg_reads},
    {"pgxp", cmd_pgxp, k_dbg_controls, "geometry>=0,texture>=0,cpu_mode>=0,position_fallback>=0,preserve_projection>=0,culling>=0,tolerance"},
    {"pgxp_tri_ring", cmd_pgxp_tri_ring, k_dbg_reads},
    {"pgxp_store_ring", cmd_pgxp_store_ring, k_dbg_reads},
    {"pgxp_shadow", cmd_pgxp_shadow, k_dbg_reads},
    {"host_profile", cmd_host_profile, k_dbg_reads},
    {"pgxp_miss_ring", cmd_pgxp_miss_ring, k_dbg_reads},
    {"ws_aspect_cone_site", cmd_ws_aspect_cone_site, k_dbg_reads},
    {"ws_margin", cmd_ws_margin, k_dbg_controls, "value"},
    {"ws_hud_mode", cmd_ws_hud_mode, k_dbg_controls, "tag_rects"},
    {"ws_tag_stats", cmd_ws_tag_stats, k_dbg_reads},
    {"mod_counters", cmd_mod_counters, k_dbg_reads},
    {"host_launch_timings", cmd_host_launch_timings, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
