// Debug commands of the OpenGL renderer: its run-time options (not saved), the flush-site
// tables, a peek at its VRAM copy and a comparison of that copy with the CPU image. Every
// option reply reports the value in force after the call.
#include "debug/server/dbg_command.h"
#include "debug/server/dbg_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/commands/cmd_common.h"
#include "gpu/renderer.h"
#include "render_gl/postfx.h"
#include "render_gl/gl_present.h"
#include "render_gl/render_gl.h"

namespace {

using ull = unsigned long long;

// An option field: applied when >= 0, -1 when absent.
int32_t option(const char* line, const char* key) { return dbg_json_i32(line, key, -1); }

// A float field: the text after the first colon behind the quoted key (a quote stepped over),
// as a decimal number; -1 when the key or the colon is absent.
double float_field(const char* line, const char* key)
{
    // The quotes are part of the pattern, so a key matches only as a whole quoted word and not as
    // the end of a longer name.
    char pattern[136];
    std::snprintf(pattern, sizeof pattern, "\"%s\"", key);
    const char* at = std::strstr(line, pattern);
    if (!at) return -1.0;
    // The search for the colon starts behind the closing quote of the key, so a colon earlier in
    // the line cannot be taken for this field's.
    const char* colon = std::strchr(at + std::strlen(pattern), ':');
    if (!colon) return -1.0;
    const char* p = colon + 1;
    while (*p == ' ' || *p == '"') ++p;
    // strtod stops at the first character that cannot belong to the number, so a closing quote or
    // brace does no harm. Text without a number gives 0, not the -1 of an absent field.
    return std::strtod(p, nullptr);
}

// Table 0 is listed as "tex" and table 1 as "flat", each as an array of [site,count] pairs in the
// order batch_sites returns them.
void cmd_batch_sites(int id, const char*)
{
    char buf[8192];
    int at = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true", id);
    for (int table = 0; table < 2; ++table) {
        int32_t sites[128];
        uint64_t counts[128];
        const int32_t n = batch_sites(table, sites, counts, 128);
        at += std::snprintf(buf + at, sizeof buf - size_t(at), ",\"%s\":[", table ? "flat" : "tex");
        // snprintf returns the length it wanted to write, so at must stay below the buffer size or
        // the remaining size would wrap around. An entry takes at most 35 characters: starting at
        // 8095 it ends at 8130, which leaves room in the 8192 bytes for the second table's header
        // and the closing brackets.
        for (int32_t i = 0; i < n && at <= 8127 - 32; ++i)
            at += std::snprintf(buf + at, sizeof buf - size_t(at), "%s[%d,%llu]", i ? "," : "", sites[i], ull(counts[i]));
        at += std::snprintf(buf + at, sizeof buf - size_t(at), "]");
    }
    std::snprintf(buf + at, sizeof buf - size_t(at), "}");
    dbg_reply_append(buf);
}

// GPU timings of the post filter and bloom, and the movie chroma count, are not kept in this
// configuration: they report 0. The pass counts are the post-processing runner's.
void cmd_post_aa(int id, const char* line)
{
    const int32_t mode = option(line, "mode");
    // Modes 0 to 2 pass and higher ones become 0, so 7 selects 0. An absent or negative mode
    // leaves the setting alone and turns the call into a query.
    if (mode >= 0) post_aa(uint32_t(mode) >= 3 ? 0 : uint32_t(mode));
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", id, post_aa_get(),
                     static_cast<unsigned long long>(post_aa_stats()), post_aa_gpu_time());
}

void cmd_fmv_chroma(int id, const char* line)
{
    const int32_t on = option(line, "on");
    if (on >= 0) fmv_chroma(on != 0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, gl_fmv_chroma() ? 1 : 0, ull(fmv_chroma_stats()));
}

// Both settings are applied by one call, so a field that is absent is first filled with its
// current value. A line with only aniso 32 keeps the mode and sets aniso to 16.
void cmd_texture_lod(int id, const char* line)
{
    int32_t mode = option(line, "mode"), aniso = option(line, "aniso");
    if (mode >= 0 || aniso >= 0) {
        if (mode < 0) mode = gl_texture_lod();
        if (aniso < 0) aniso = gl_aniso();
        // Aniso is held within 1 to 16: 0 becomes 1 and 32 becomes 16.
        texture_lod(mode != 0, aniso < 1 ? 1 : aniso > 16 ? 16 : aniso);
    }
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, gl_texture_lod() ? 1 : 0, gl_aniso());
}

void cmd_accurate_blending(int id, const char* line)
{
    const int32_t on = option(line, "on");
    if (on >= 0) accurate_blending(on != 0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_accurate_blending() ? 1 : 0);
}

void cmd_texture_filter(int id, const char* line)
{
    const int32_t mode = option(line, "mode");
    // The mode is handed over without a range check here; the reply shows what the renderer made
    // of it.
    if (mode >= 0) renderer_texture_filter(mode);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, renderer_get_texture_filter());
}

void cmd_bloom(int id, const char* line)
{
    // Absent fields arrive as -1, which bloom_debug ignores, so a call without fields changes
    // nothing and just reads the values in force.
    const double strength = float_field(line, "strength"), threshold = float_field(line, "threshold");
    (void)dbg_json_i32(line, "time", -1);
    // Filled by bloom_debug; the reply takes strength and threshold from here and not from the
    // request, so an ignored value is not echoed.
    GlBloomDebug b{};
    // bloom_debug applies a strength within 0..2 and a threshold above 0, and ignores others.
    bloom_debug(float(strength), float(threshold), &b);
    PostfxCounters c{};
    postfx_counters(&c);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
                     "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
                     id, double(b.strength), double(b.threshold), static_cast<unsigned long long>(c.bloom_runs), 0ull, 0.0,
                     0ull, 0.0, static_cast<unsigned long long>(c.reused));
}

void cmd_dithering(int id, const char* line)
{
    const int32_t mode = option(line, "mode");
    // Only 1 and 2 are passed on; any other non-negative mode selects 0.
    if (mode >= 0) dithering(mode == 1 || mode == 2 ? mode : 0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_dithering());
}

void cmd_gl_ws_ablate(int id, const char* line)
{
    const int32_t mode = option(line, "mode");
    // Modes 0 to 3 are kept and larger ones fall back to 0. The test for a negative value comes
    // first, so the cast to unsigned cannot turn -1 into a huge mode.
    if (mode >= 0) set_ws_ablate(mode <= 3 ? uint32_t(mode) : 0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_ws_ablate_get());
}

void cmd_gl_wide_fast(int id, const char* line)
{
    const int32_t on = option(line, "on");
    if (on >= 0) set_wide_fast(on != 0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_wide_fast() ? 1 : 0);
}

void cmd_gl_texwin_batch(int id, const char* line)
{
    const int32_t on = option(line, "on");
    if (on >= 0) set_texture_window_batching(on != 0);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_texture_window_batching() ? 1 : 0);
}

// Without fields this reads 8 pixels of one row at the origin. Width and height are limited to 128
// to match the size of the pixel array.
void cmd_gl_fbo_peek(int id, const char* line)
{
    const int32_t x = dbg_json_i32(line, "x", 0), y = dbg_json_i32(line, "y", 0);
    const int32_t w = dbg_clamp_count(dbg_json_i32(line, "w", 8), 128);
    const int32_t h = dbg_clamp_count(dbg_json_i32(line, "h", 1), 128);
    uint16_t pixels[128 * 128];
    // The tests run from left to right, so fbo_peek is called last, after the pipeline and the
    // 1024 by 512 bounds are checked. For example x 1020 with w 8 ends at 1028 and is refused.
    if (!gl_pipeline_active() || x < 0 || y < 0 || x + w > 1024 || y + h > 512 || !fbo_peek(x, y, w, h, pixels))
        return dbg_reply_error(id, "GL pipeline inactive or rect out of range");
    // Four hex digits per pixel plus the terminator: the default 8 by 1 rectangle needs 33 bytes.
    char* hex = static_cast<char*>(std::malloc(size_t(w) * size_t(h) * 4 + 1));
    if (!hex) return dbg_reply_error(id, "alloc failed");
    // The size of 5 covers four digits and a terminator, which the next pixel overwrites. The
    // digits run on without separators, so a client splits the text every four characters.
    for (int32_t i = 0; i < w * h; ++i) std::snprintf(hex + 4 * i, 5, "%04x", pixels[i]);
    hex[size_t(w) * size_t(h) * 4] = '\0';
    GlCoherenceDiag d{};
    // Queried after the peek, so the reply describes the state the peek left behind.
    gl_coherence_diag(&d);
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
                     "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
                     id, x, y, w, h, d.gpu_dirty, d.pending[0], d.pending[1], d.pending[2], d.pending[3], d.pending[4],
                     d.pack[0], d.pack[1], d.pack[2], d.pack[3], d.pack[4], hex);
    // The text must live until the reply is formatted. The error returns above leave before there
    // is anything to free.
    std::free(hex);
}

void cmd_gl_vram_diff(int id, const char*)
{
    GlVramDiff diff{};
    if (!vram_diff(&diff)) return dbg_reply_error(id, "GL pipeline inactive");
    GlCoherenceDiag d{};
    gl_coherence_diag(&d);
    // A sample with full-width coordinates takes 29 characters with its comma, so about 17 of them
    // fit.
    char samples[512];
    size_t at = 0;
    samples[0] = '\0';
    for (int32_t i = 0; i < diff.sample_count; ++i) {
        const GlVramDiffSample& s = diff.samples[i];
        const int n = std::snprintf(samples + at, sizeof samples - at, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", s.x,
                                    s.y, s.gl, s.cpu);
        // A result as large as the remaining room means the sample was cut short. Ending the text
        // at its old length drops the partial sample and keeps the array valid JSON.
        if (n < 0 || size_t(n) >= sizeof samples - at) {
            samples[at] = '\0';
            break;
        }
        at += size_t(n);
    }
    // The mismatch count and the bounding box come straight from vram_diff, so they still hold
    // when the sample list was cut.
    dbg_reply_printf("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                     "\"samples_xy_fbo_cpu\":[%s]}",
                     id, diff.mismatches, diff.bbox[0], diff.bbox[1], diff.bbox[2], diff.bbox[3], d.gpu_dirty, samples);
}

} // namespace

// Rows that can change an option are marked k_dbg_controls and name the fields that do so; the
// others are marked k_dbg_reads. The row of null pointers ends the table and must stay last.
const DebugCommand dbg_cmds_gl[] = {
    {"batch_sites", cmd_batch_sites, k_dbg_reads},
    {"post_aa", cmd_post_aa, k_dbg_controls, "mode>=0"},
    {"fmv_chroma", cmd_fmv_chroma, k_dbg_controls, "on>=0"},
    {"texture_lod", cmd_texture_lod, k_dbg_controls, "mode>=0,aniso>=0"},
    {"accurate_blending", cmd_accurate_blending, k_dbg_controls, "on>=0"},
    {"texture_filter", cmd_texture_filter, k_dbg_controls, "mode>=0"},
    {"bloom", cmd_bloom, k_dbg_controls, "strength,threshold"},
    {"dithering", cmd_dithering, k_dbg_controls, "mode>=0"},
    {"gl_ws_ablate", cmd_gl_ws_ablate, k_dbg_controls, "mode>=0"},
    {"gl_wide_fast", cmd_gl_wide_fast, k_dbg_controls, "on>=0"},
    {"gl_texwin_batch", cmd_gl_texwin_batch, k_dbg_controls, "on>=0"},
    {"gl_fbo_peek", cmd_gl_fbo_peek, k_dbg_reads},
    {"gl_vram_diff", cmd_gl_vram_diff, k_dbg_reads},
    {nullptr, nullptr, k_dbg_reads},
};
