// Debug commands of the widescreen engine and the display: squash, display aspect, window
// size, native-wide mode, scanlines, backdrop margin and stretch, far-object threshold, dome correction and its probe, the
// primitive census and the NCLIP counters. The settings take effect at once and are not saved.
// The widescreen engine builds some replies itself into a buffer of the size its command table
// names; this family hands that text on.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "debug/commands/cmd_common.h"
#include "debug/host_links.h"
#include "geometry/gte.h"
#include "geometry/widescreen.h"
#include "geometry/ws_engine.h"
#include "geometry/ws_diag.h"
#include "gpu/gpu_diag.h"
#include "mods/mod_policy.h"
#include "render_gl/render_gl.h"

namespace {

using ull = unsigned long long;

// Marks a number field as absent in the commands that take any integer.
constexpr int32_t k_absent = -123456789;

// A missing term reads as -1 and fails the same test as zero or a negative number, so both have to
// be sent together. The reply repeats the request and does not read the setting back.
void cmd_ws_aspect(int id, const char* line)
{
    const int32_t num = dbg_json_i32(line, "num", -1), den = dbg_json_i32(line, "den", -1);
    if (num <= 0 || den <= 0) return dbg_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
    ws_set_aspect_squash(num, den);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

// The range check lies in mod_policy_set_display_aspect. A missing term of -1 becomes 4294967295
// in the cast, far outside the terms the error text allows. Leaving out "adaptive" passes false,
// so a request that only means to change the ratio must repeat it to keep it on.
void cmd_display_aspect(int id, const char* line)
{
    const int32_t num = dbg_json_i32(line, "num", -1), den = dbg_json_i32(line, "den", -1);
    const int32_t adaptive = dbg_json_i32(line, "adaptive", 0);
    if (!mod_policy_set_display_aspect(uint32_t(num), uint32_t(den), adaptive != 0))
        return dbg_reply_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive ? 1 : 0);
}

void cmd_window_size(int id, const char* line)
{
    const int32_t w = dbg_json_i32(line, "w", -1), h = dbg_json_i32(line, "h", -1);
    // The link is tested before the call because it may be null. A missing link and a refused size
    // share one error text; the size limits are applied by the linked function, not here.
    if (!debug_host_links.window_resize || !debug_host_links.window_resize(w, h)) return dbg_reply_error(id, "need a window and 64<=w,h<=16384");
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

// Each setting changes only if its key is zero or more, so a request without keys is a plain
// query. The reply is read back after the changes and shows the state in force.
void cmd_ws_nw(int id, const char* line)
{
    const int32_t on = dbg_json_i32(line, "on", -1);
    const int32_t correction = dbg_json_i32(line, "projection_correction", -1);
    if (on >= 0) mod_policy_set_native_wide(on != 0);
    if (correction >= 0) gpu_set_projection_correction(correction != 0);
    uint64_t vertices = 0;
    const bool corrected = gpu_projection_correction_status(&vertices);
    WidescreenStatus ws{};
    ws_status(&ws);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
                     "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
                     id, mod_policy_native_wide() ? 1 : 0, ws.mode, ws.native_extra_width, corrected ? 1 : 0,
                     ull(vertices), ull(ws_nclip_rescue_count()), ull(wide_triangle_recovery_count()));
}

// Translates a key number into a character and asks the host for that key's state. "ok" is false
// if the key is missing or unknown, if the host offers no such function, or if the function
// returns zero.
void cmd_debug_key(int id, const char* line)
{
    int64_t key = 0;
    char state[256] = "";
    int status = 0;
    if (dbg_json_number(line, "key", &key)) {
        char c = 0;
        // Numbers 0 to 9 become the characters '0' to '9', and 110 to 112 become 98 to 100, which
        // are 'b', 'c' and 'd'. For other numbers c stays 0 and the host is not asked.
        if (key >= 0 && key <= 9) c = char('0' + key);
        else if (key >= 110 && key <= 112) c = char(key - 12);
        if (c && debug_host_links.debug_key_status) status = debug_host_links.debug_key_status(uint32_t(c), state, sizeof state);
    }
    // Turning double quotes and backslashes into single quotes first means that the escaping below
    // does not lengthen the text for them.
    for (char* p = state; *p; ++p)
        if (*p == '"' || *p == '\\') *p = '\'';
    char safe[300];
    dbg_json_escape(state, safe, sizeof safe);
    dbg_reply_printf("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, status ? "true" : "false", safe);
}

// The host's setter takes switch and strength together, so the current pair is read first and
// fills in for whatever the request leaves out.
void cmd_scanline(int id, const char* line)
{
    const int32_t on = dbg_json_i32(line, "on", -1), pct = dbg_json_i32(line, "pct", -1);
    float strength = 0.0f;
    const DebugHostLinks& links = debug_host_links;
    const int current = links.scanlines_get ? links.scanlines_get(&strength) : 0;
    // A negative "on" keeps the current switch, and a "pct" outside 0 to 100 keeps the current
    // strength. A pct of 35 is passed as 0.35.
    if (links.scanlines_set)
        links.scanlines_set(on < 0 ? current : on != 0, pct >= 0 && pct <= 100 ? float(pct) / 100.0f : strength);
    // Reading again after the change makes the reply show what the host holds, not what was
    // requested. Without the getter, the reply reports 0 for both values.
    const int now = links.scanlines_get ? links.scanlines_get(&strength) : 0;
    // Rounds to the nearest percent because a float can lie just below the value that was set:
    // 0.29 is stored as about 0.28999999, which plain truncation would report as 28.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now ? 1 : 0,
                     int(std::floor(double(strength) * 100.0 + 0.5)));
}

// The test for -2 has to come before the one for negative numbers, or it would be reported as
// whole-row. So -1 gives whole-row, 0 gives off and 8 gives widen-cols.
const char* backdrop_margin_mode(int32_t m)
{
    if (m == -2) return "adaptive";
    if (m < 0) return "whole-row";
    return m == 0 ? "off" : "widen-cols";
}

// Negative margins are real settings, so -1 cannot mean "absent" here as it does in other
// commands; k_absent takes that role.
void cmd_ws_backdrop_margin(int id, const char* line)
{
    const int32_t m = dbg_json_i32(line, "m", k_absent);
    if (m != k_absent) ws_set_backdrop_margin(m);
    const int32_t now = ws_backdrop_margin();
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, now, backdrop_margin_mode(now));
}

// The pointer leads to the engine's own state, so each assignment acts directly without a setter.
// cmd_ws_dbg_stretch writes to the same structure, and its changes to on, percent and mode show up
// here.
void cmd_ws_backdrop_stretch(int id, const char* line)
{
    WsBackdropStretch* s = ws_backdrop_stretch();
    const int32_t on = dbg_json_i32(line, "on", -1), pct = dbg_json_i32(line, "pct", -1);
    const int32_t thresh = dbg_json_i32(line, "thresh", -1), mode = dbg_json_i32(line, "mode", -1);
    if (on >= 0) s->on = on;
    if (pct >= 0) s->percent = pct;
    if (thresh >= 0) s->threshold = thresh;
    if (mode >= 0) s->mode = mode;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
                     "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\","
                     "\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                     id, s->on, s->percent, s->threshold, s->mode, s->applied, s->prims, s->wide_cur, s->base, s->wide_w,
                     s->off, s->bd_lo, s->bd_hi, s->src_lo, s->src_hi);
}

// ws_dbg_stretch: a debug mode switches the stretch on in mode 1; the match range is kept as
// physical addresses.
void cmd_ws_dbg_stretch(int id, const char* line)
{
    WsBackdropStretch* s = ws_backdrop_stretch();
    const int32_t mode = dbg_json_i32(line, "mode", -1), pct = dbg_json_i32(line, "pct", -1);
    // The request's "mode" goes into debug_mode here, while the stretch's own mode is forced to 1.
    // Mode 0 also switches the stretch on; turning it off takes ws_backdrop_stretch with on 0.
    if (mode >= 0) {
        s->debug_mode = mode;
        s->on = 1;
        s->mode = 1;
    }
    if (pct >= 0) s->percent = pct;
    constexpr unsigned k_hex_field = 40;
    // Presence is tested separately because 0 is a valid value for these fields. The mask keeps
    // the low 29 bits, so 0x80100000 and 0xA0100000 both become 0x00100000.
    if (dbg_json_has(line, "lo")) s->match_lo = dbg_json_hex(line, "lo", 0, k_hex_field) & 0x1FFFFFFFu;
    if (dbg_json_has(line, "hi")) s->match_hi = dbg_json_hex(line, "hi", 0, k_hex_field) & 0x1FFFFFFFu;
    if (dbg_json_has(line, "clut")) s->match_clut = dbg_json_hex(line, "clut", 0, k_hex_field) & 0xFFFFu;
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                     "\"clut\":\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
                     id, s->debug_mode, s->on, s->percent, s->match_lo, s->match_hi, s->match_clut, s->matched,
                     s->matched_tagged, s->applied);
}

// Sets the threshold if "t" is present and then reports the depth statistics either way. The
// stored threshold is read back for the reply.
void cmd_ws_far_threshold(int id, const char* line)
{
    const int32_t t = dbg_json_i32(line, "t", k_absent);
    if (t != k_absent) ws_set_far_threshold(uint32_t(t));
    uint32_t mn = 0, mx = 0, n = 0, far = 0;
    ws_take_depth_stats(&mn, &mx, &n, &far);
    // A minimum has no meaning without samples, so 0 is printed for it when n is 0.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", id,
                     int(ws_far_threshold()), n ? int(mn) : 0, int(mx), n, far);
}

// Each key has a default, so a bare request switches the correction on at 16:9. There is no query
// form: every call sets the ratio.
void cmd_ws_dome(int id, const char* line)
{
    const int32_t on = dbg_json_i32(line, "on", 1);
    const int32_t num = dbg_json_i32(line, "num", 16), den = dbg_json_i32(line, "den", 9);
    // The engine takes 3W:4H when wider than 4:3, else 1:1.
    ws_set_dome_ratio(on != 0, num, den);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on ? 1 : 0, num, den);
}

// Changes the probe only when "on" is given, but lists its slots in every case, the highest count
// first.
void cmd_ws_dome_probe(int id, const char* line)
{
    const int32_t on = dbg_json_i32(line, "on", -1), thr = dbg_json_i32(line, "thr", -1);
    // "thr" has an effect only together with "on"; when it is absent, zero or negative, 0 is
    // passed.
    if (on >= 0) ws_set_depth_probe(on != 0, thr > 0 ? thr : 0);
    constexpr uint32_t k_slots = 48;
    uint32_t keys[k_slots], counts[k_slots], maxima[k_slots];
    const uint32_t n = ws_depth_probe_slots(keys, counts, maxima, k_slots);
    uint32_t order[k_slots];
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    // Sorts indices instead of the arrays, so key, count and maximum of a slot stay together.
    // Counts of 5, 9 and 5 give the order 1, 0, 2, because the stable sort leaves equal counts in
    // slot order.
    std::stable_sort(order, order + n, [&](uint32_t a, uint32_t b) { return counts[a] > counts[b]; });
    char buf[4096];
    int at = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, int(n));
    // An entry takes at most 56 characters, so stopping at 4016 leaves room for one more and the
    // closing brackets. This matters because snprintf returns the untruncated length, which would
    // push at past the buffer. The present 48 slots need at most 2688 characters and stay below
    // the limit.
    for (uint32_t k = 0; k < n && at < 4016; ++k) {
        const uint32_t i = order[k];
        at += std::snprintf(buf + at, sizeof buf - size_t(at), "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", k ? "," : "",
                            keys[i], counts[i], int(maxima[i]));
    }
    std::snprintf(buf + at, sizeof buf - size_t(at), "]}");
    dbg_reply_append(buf);
}

// Has two forms: "action" with on or off switches the census and returns at once, and anything
// else is treated as a request to write the range from start to end as CSV.
void cmd_ws_census(int id, const char* line)
{
    char action[16] = "";
    dbg_json_field(line, "action", action, sizeof action);
    if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
        // Only "on" and "off" get this far, so the second letter is enough to tell them apart.
        const bool on = action[1] == 'n';
        gpu_census_enable(on);
        return dbg_reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on ? 1 : 0, ull(gpu_census_count()));
    }
    const int32_t start = dbg_json_i32(line, "start", -1), end = dbg_json_i32(line, "end", -1);
    if (start < 0 || end < 0) return dbg_reply_error(id, "missing start/end (or action on|off)");
    // The default name stands when the request has no "out", which relies on dbg_json_field
    // leaving the buffer alone for a missing key.
    char out[256] = "psx_census.csv";
    dbg_json_field(line, "out", out, sizeof out);
    // The CSV goes into the run's output folder only.
    char full[1024];
    if (const char* error = dbg_output_path(out, full, sizeof full)) return dbg_reply_error(id, error);
    const int rows = gpu_census_write_csv(uint32_t(start), uint32_t(end), full);
    if (rows < 0) return dbg_reply_error(id, "census dump: cannot open file");
    // The reply gives the name as requested, not the full path in the output folder.
    char safe[300];
    dbg_json_escape(out, safe, sizeof safe);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, safe,
                     ull(gpu_census_count()));
}

// nclip_stats: the reply shows the state before reset and exact are applied.
void cmd_nclip_stats(int id, const char* line)
{
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_stats(&hits, &fallbacks, &disagreements);
    constexpr uint32_t k_entries = 256;
    std::vector<GteNclipStat> funcs(k_entries), sites(k_entries);
    // Limits the result to the array size in case the call reports more entries than it stored:
    // 300 would be cut to 256, which keeps the loops below inside the vectors.
    const uint32_t nf = std::min(gte_nclip_function_stats(funcs.data(), k_entries), k_entries);
    const uint32_t ns = std::min(gte_nclip_site_stats(sites.data(), k_entries), k_entries);
    DbgText t;
    // A row takes at most 59 characters with its comma, so 72 per row leaves some slack; the extra
    // 256 are for the totals and the brackets.
    if (!dbg_text_open(&t, size_t(nf + ns) * 72 + 256)) return dbg_reply_error(id, "alloc failed");
    dbg_text_printf(&t, "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
                        "\"disagreements\":%llu,\"funcs\":[",
                    id, ws_cull_margin_active() ? 1 : 0, gte_nclip_exact() ? 1 : 0, ull(hits), ull(fallbacks),
                    ull(disagreements));
    for (uint32_t i = 0; i < nf; ++i)
        dbg_text_printf(&t, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", funcs[i].key, funcs[i].count, funcs[i].second,
                        funcs[i].third, funcs[i].last_frame);
    dbg_text_printf(&t, "],\"sites\":[");
    for (uint32_t i = 0; i < ns; ++i)
        dbg_text_printf(&t, "%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", sites[i].key, sites[i].count, sites[i].second,
                        sites[i].third, sites[i].last_frame);
    dbg_text_close(&t, "]}");
    // Coming after the counters have been read, a request with reset 1 collects the figures so far
    // and starts a new count in one step. A missing "exact" reads as -1 and leaves that setting
    // alone.
    if (dbg_json_i32(line, "reset", 0) != 0) gte_nclip_stats_reset();
    const int32_t exact = dbg_json_i32(line, "exact", -1);
    if (exact >= 0) gte_set_nclip_exact(exact != 0);
}

// Runs the widescreen engine's handler with a buffer of the size its table gives.
void run_ws(int (*handler)(int, const char*, char*, int), int id, const char* line)
{
    // Finds the table entry by its function pointer, because the entry holds the reply size the
    // handler needs. A handler has to be listed there, as this loop is the only place that calls
    // it.
    for (const WsDebugCommand* c = ws_debug_commands; c->name; ++c) {
        if (c->handler != handler) continue;
        // One byte more than the handler is told about, all zero, so the text stays terminated
        // even if the handler fills its whole size.
        std::vector<char> out(size_t(c->reply_size) + 1, '\0');
        // A positive result means there is text to hand on; otherwise nothing is appended here.
        if (handler(id, line, out.data(), c->reply_size) > 0) dbg_reply_append(out.data());
        return;
    }
}

// These wrappers exist because a command entry takes a function of id and line only, while the
// engine's handlers also want a buffer and its size.
void cmd_ws_backdrop_ring(int id, const char* line) { run_ws(ws_cmd_backdrop_ring, id, line); }
void cmd_ws_ui_groups(int id, const char* line) { run_ws(ws_cmd_ui_groups, id, line); }
void cmd_gallo_freshfix(int id, const char* line) { run_ws(ws_cmd_gallo_freshfix, id, line); }

} // namespace

// The null name ends the table. Where a fourth field is given, it names request keys with the
// values at which they act: on>=0 for ws_nw matches the test in cmd_ws_nw. When such a test
// changes in a handler, its entry here has to follow.
const DebugCommand dbg_cmds_widescreen[] = {
    {"ws_aspect", cmd_ws_aspect, k_dbg_controls},
    {"display_aspect", cmd_display_aspect, k_dbg_controls},
    {"window_size", cmd_window_size, k_dbg_controls},
    {"ws_nw", cmd_ws_nw, k_dbg_controls, "on>=0,projection_correction>=0"},
    {"debug_key", cmd_debug_key, k_dbg_controls, "key"},
    {"scanline", cmd_scanline, k_dbg_controls, "on>=0,pct>=0"},
    {"ws_backdrop_ring", cmd_ws_backdrop_ring, k_dbg_reads},
    {"ws_ui_groups", cmd_ws_ui_groups, k_dbg_reads},
    {"ws_backdrop_margin", cmd_ws_backdrop_margin, k_dbg_controls, "m"},
    {"ws_backdrop_stretch", cmd_ws_backdrop_stretch, k_dbg_controls, "on>=0,pct>=0,thresh>=0,mode>=0"},
    {"ws_dbg_stretch", cmd_ws_dbg_stretch, k_dbg_controls, "mode>=0,pct>=0,lo,hi,clut"},
    {"ws_far_threshold", cmd_ws_far_threshold, k_dbg_controls, "t"},
    {"ws_dome", cmd_ws_dome, k_dbg_controls},
    {"ws_dome_probe", cmd_ws_dome_probe, k_dbg_reads},
    {"ws_census", cmd_ws_census, k_dbg_writes_files, "start>=0"},
    {"gallo_freshfix", cmd_gallo_freshfix, k_dbg_controls, "on>=0"},
    {"nclip_stats", cmd_nclip_stats, k_dbg_controls, "exact>=0"},
    {nullptr, nullptr, k_dbg_reads},
};
