// Per-packet widescreen records found again by the command's guest address, the sprite
// grouping of the display-list prescan and the backdrop coverage grid of native-wide frames.
#include <algorithm>
#include <cstring>
#include <vector>

#include "geometry/widescreen.h"
#include "gpu/dma_prescan.h"
#include "gpu/gpu_internal.h"
#include "gpu/ws_draw.h"

namespace {

uint32_t frame_now() { return uint32_t(ws_signals()->frame()); }
// A stamp counts for its own frame and the two after it: one from frame 100 holds at 100, 101 and
// 102. The f >= stamp test comes first because the subtraction is unsigned, and it also refuses
// stamps ahead of the counter.
bool current_stamp(uint32_t stamp) {
    const uint32_t f = frame_now();
    return f >= stamp && f - stamp <= 2;
}

// All ones in the source address stands for a command whose guest address is not known; the
// lookups that need an address give up on it.
bool source_known() { return g_regs.gp0_cmd_source_addr != 0xFFFFFFFFu; }

// Length in words of the buffered command, taken from the opcode in the top byte of word 0.
// Lengths outside 1..16 come back as 0, so callers never digest more than 16 words.
uint32_t command_words() {
    const int n = gpu_gp0_command_length(g_regs.gp0_cmd_buf[0] >> 24);
    return n > 0 && n <= 16 ? uint32_t(n) : 0;
}

// The word count is compared first, so the digest is computed only for a command of the recorded
// length. A match means the guest has not rewritten the packet since it was recorded.
bool packet_matches(const WsPacketTag& e) {
    const uint32_t n = command_words();
    return e.count == n && e.digest == ws_packet_digest(g_regs.gp0_cmd_buf, n);
}

GpuAnchorStats g_anchor_stats;

struct TwoDList {
    std::vector<Gpu2dRecord> records;
    // Raised at each reset, so a holder of an older number can tell that the list was emptied
    // since.
    uint32_t generation;
    uint64_t hits, changes;
};
TwoDList g_2d;

// ---- The coverage grid ----
constexpr int32_t k_grid_columns = 1024;
// One frame's coverage, one mask per 8-pixel column with bit b for horizontal band b. active is
// set once a frame was started; pending lasts until that frame's analysis, and marks are taken
// only while both hold. summary and last_verdict_frame outlive the frame.
struct CoverageGrid {
    bool active, pending;
    int64_t frame;
    int32_t width, height, margin, origin, columns, band_height, bands;
    uint32_t marks;
    int32_t min_x, max_x;
    uint32_t masks[k_grid_columns];
    int64_t last_verdict_frame;
    GpuCoverageSummary summary;
};
// Marks "no such frame" in the verdict fields. Zero would not do, since it can be a real frame
// number.
constexpr int64_t k_no_frame = -1000;
CoverageGrid g_grid = [] {
    CoverageGrid g{};
    g.last_verdict_frame = k_no_frame;
    g.summary.repeated_frame = k_no_frame;
    g.summary.verdict_frame = k_no_frame;
    return g;
}();

// Rounds toward minus infinity where plain division would round toward zero: -1 gives -1, -8 gives
// -1 and -9 gives -2. Positions left of the origin therefore do not fall into column 0.
int32_t floor_div8(int32_t v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); }
// The +3 makes column j stand for its sample pixel origin + 8j + 4: with this function applied to
// both ends, a half-open range x0..x1 takes in the column exactly when it contains that pixel.
// With origin -53, x = 0 gives 56 / 8 = column 7, whose sample pixel is 7.
int32_t column_of(int32_t x) { return floor_div8(x - g_grid.origin + 3); }

// Free distance between two intervals; 0 when they touch or overlap.
int32_t gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
    const int32_t g = std::max(a0, b0) - std::min(a1, b1);
    return g > 0 ? g : 0;
}

// Picks the left edge, middle or right edge by the third in which the centre of lo..hi lies. The
// sum is six times the centre, which avoids fractions: for width 320 and 10..40 it is 150, below
// 640, so the anchor is 0. Centres exactly on a boundary count as middle.
int32_t thirds(int32_t lo, int32_t hi, int32_t width) {
    const int64_t six_centre = 3 * (int64_t(lo) + hi);
    if (six_centre < 2 * int64_t(width)) return 0;
    if (six_centre <= 4 * int64_t(width)) return width / 2;
    return width;
}

// Follows the parents to the group's root and shortens the path on the way, so even a lookup
// writes to the array.
int32_t find_root(int32_t* parent, int32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

// ---- Lookups -------------------------------------------------------------------------------------------

uint32_t gpu_packet_key() {
    if (!source_known()) return 0;
    return ws_packet_key(g_regs.gp0_cmd_source_addr);
}

int gpu_packet_record_lookup(int32_t table, uint32_t key, int32_t* value) {
    return ws_tag_lookup(WsTagTable(table), key, g_regs.gp0_cmd_buf, command_words(), value);
}

// Accepts commands of 1 to 12 words only. Every lookup result other than 1 is reported as 0; -1
// and -2 are merely counted, as stale and changed. value may be null when only the hit matters.
int gpu_packet_anchor_lookup(int32_t* value) {
    const uint32_t n = command_words();
    const uint32_t key = gpu_packet_key();
    if (key == 0 || n < 1 || n > 12) return 0;
    int32_t v = 0;
    const int r = ws_tag_lookup(k_ws_tags_hud, key, g_regs.gp0_cmd_buf, n, &v);
    if (r == 1) {
        g_anchor_stats.hits++;
        g_anchor_stats.last_hit_frame = frame_now();
        if (value) *value = v;
        return 1;
    }
    if (r == -1) g_anchor_stats.stale++;
    if (r == -2) g_anchor_stats.changed++;
    return 0;
}

void gpu_anchor_stats(GpuAnchorStats* out) {
    if (out) *out = g_anchor_stats;
}

void gpu_2d_records_reset() {
    g_2d.records.clear();
    g_2d.generation++;
}
// At 4096 records the new one is dropped and false returned; those already held stay valid. Adding
// can move the vector's storage, so pointers from gpu_packet_2d_record must not be kept across it.
bool gpu_2d_records_add(const Gpu2dRecord& record) {
    if (g_2d.records.size() >= 4096) return false;
    g_2d.records.push_back(record);
    return true;
}
uint32_t gpu_2d_records_generation() { return g_2d.generation; }
uint32_t gpu_2d_records_count() { return uint32_t(g_2d.records.size()); }

// Finds the prescan record for the buffered command, comparing the record's word_offset with the
// packet key. The first record with that key decides. This is more than a query: it counts hits,
// and a mismatch empties the whole list.
const Gpu2dRecord* gpu_packet_2d_record() {
    int32_t num, den;
    if (!ws_auto_ui_squash() || !gpu_squash_ratio(&num, &den) || !source_known()) return nullptr;
    const uint32_t key = gpu_packet_key();
    if (key == 0) return nullptr;
    for (const Gpu2dRecord& r : g_2d.records) {
        if (r.word_offset != key) continue;
        const uint32_t n = command_words();
        if (r.count == n && r.digest == ws_packet_digest(g_regs.gp0_cmd_buf, n)) {
            g_2d.hits++;
            return &r;
        }
        // The packet changed since the prescan saw it: the frame's UI analysis is void.
        g_2d.changes++;
        gpu_list_note_element_changed(g_regs.gp0_cmd_source_addr);
        // The reset destroys the record that r refers to and ends the validity of the loop's
        // iterators, so the function has to return right after it.
        gpu_2d_records_reset();
        return nullptr;
    }
    return nullptr;
}

const WsPacketTag* gpu_squash_record_lookup() {
    int32_t num, den;
    if (ws_mode() != k_ws_projection || !gpu_squash_ratio(&num, &den) || !source_known()) return nullptr;
    // The tag is looked up under the word just before the command, 4 bytes below its source
    // address. Here only a hashed tag is accepted, and its count and digest must both match.
    const WsPacketTag* e = ws_packet_tag_find(ws_packet_key(g_regs.gp0_cmd_source_addr - 4));
    if (!e || !e->hashed || !current_stamp(e->frame) || !packet_matches(*e)) return nullptr;
    return e;
}

// Writes anchor_x only when it returns true. A command with a HUD record of its own is refused
// first, so that record takes precedence over the squash tags.
bool gpu_squash_anchor_lookup(int32_t* anchor_x) {
    int32_t num, den;
    if (!gpu_squash_ratio(&num, &den) || !source_known()) return false;
    if (gpu_packet_anchor_lookup(nullptr) == 1) return false;
    const WsPacketTag* e = ws_packet_tag_find(ws_packet_key(g_regs.gp0_cmd_source_addr - 4));
    if (e && current_stamp(e->frame)) {
        // In projection mode a hashed tag is good if the packet still matches it; in the other
        // modes a hashed tag is refused. An unhashed tag needs only a current stamp in either
        // case.
        const bool ok = ws_mode() == k_ws_projection ? (!e->hashed || packet_matches(*e)) : !e->hashed;
        if (ok) {
            *anchor_x = e->value;
            return true;
        }
    }
    // Second try, under the command's own address. Only unhashed tags count here, whatever the
    // mode.
    e = ws_packet_tag_find(gpu_packet_key());
    if (e && current_stamp(e->frame) && !e->hashed) {
        *anchor_x = e->value;
        return true;
    }
    return false;
}

// ---- Sprite grouping -------------------------------------------------------------------------------------

int gpu_group_sprite_anchors(GpuSpriteGroupRecord* records, int32_t count, int32_t width, bool all_centre,
                             bool centre_of_group) {
    if (count <= 0 || !records || width <= 0) return 1;
    if (all_centre) {
        for (int32_t i = 0; i < count; i++) {
            records[i].anchor = width / 2;
            records[i].group = i;
        }
        return 0;
    }
    // The prescan hands over at most its element cap; a larger set (no caller makes one) is
    // anchored record by record, as if each were a group of its own.
    static int32_t parent[k_ui_element_cap];
    if (count > int32_t(k_ui_element_cap)) {
        for (int32_t i = 0; i < count; i++) {
            GpuSpriteGroupRecord& r = records[i];
            r.anchor = centre_of_group ? r.x + r.w / 2 : thirds(r.x, r.x + r.w, width);
            r.group = i;
        }
        return 0;
    }
    for (int32_t i = 0; i < count; i++) parent[i] = i;
    for (int32_t i = 0; i < count; i++) {
        const GpuSpriteGroupRecord& a = records[i];
        for (int32_t j = i + 1; j < count; j++) {
            const GpuSpriteGroupRecord& b = records[j];
            const int32_t hg = gap(a.x, a.x + a.w, b.x, b.x + b.w);
            const int32_t vg = gap(a.y, a.y + a.h, b.y, b.y + b.h);
            // Three ways to join: overlapping or touching in x with at most 4 lines between; the
            // same source within 24 pixels in x at any height; or neighbours in the list within 24
            // pixels and 4 lines. Joining is transitive, so a row of letters becomes one group
            // although its ends are far apart.
            const bool join = (hg == 0 && vg <= 4) || (a.source == b.source && hg <= 24) ||
                              (j == i + 1 && hg <= 24 && vg <= 4);
            if (join) parent[find_root(parent, j)] = find_root(parent, i);
        }
    }
    for (int32_t i = 0; i < count; i++) {
        const int32_t root = find_root(parent, i);
        int32_t lo = records[i].x, hi = records[i].x + records[i].w;
        for (int32_t j = 0; j < count; j++) {
            if (find_root(parent, j) != root) continue;
            lo = std::min(lo, records[j].x);
            hi = std::max(hi, records[j].x + records[j].w);
        }
        // The anchor comes from the whole group's extent, so its members move together. Two
        // neighbouring sprites at 10..30 and 40..60 on one line span 10..60: the anchor is 35 with
        // centre_of_group, else 0 for width 320.
        records[i].anchor = centre_of_group ? lo + (hi - lo) / 2 : thirds(lo, hi, width);
        records[i].group = root;
    }
    return 0;
}

// ---- The coverage grid --------------------------------------------------------------------------------------

void gpu_coverage_start(int64_t frame, int32_t width, int32_t height, int32_t margin) {
    CoverageGrid& g = g_grid;
    g.active = g.pending = true;
    g.frame = frame;
    g.width = width;
    g.height = height;
    g.margin = margin;
    const int64_t span = int64_t(width) + 2 * int64_t(margin);
    // 8192 pixels is what 1024 columns of 8 can hold. Width 320 with margin 53 spans 426 pixels,
    // giving origin -53 and 54 columns; a wider span gets a full grid centred on the display,
    // which leaves the outer ends unseen.
    if (span <= 8192) {
        g.origin = -margin;
        g.columns = span > 0 ? int32_t((span + 7) / 8) : 0;
    } else {
        g.origin = (width - 8192) / 2;
        g.columns = k_grid_columns;
    }
    // Rounding up keeps the bands at 32 or fewer, so each has a bit in the mask: height 240 gives
    // 30 bands of 8 lines.
    g.band_height = height > 0 ? (height + 31) / 32 : 1;
    g.bands = height > 0 ? (height + g.band_height - 1) / g.band_height : 0;
    g.marks = 0;
    g.min_x = INT32_MAX;
    g.max_x = INT32_MIN;
    std::memset(g.masks, 0, sizeof g.masks);
}

// Records a half-open rectangle. Empty ones are ignored, as are those that arrive after the
// frame's analysis.
void gpu_coverage_mark(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    CoverageGrid& g = g_grid;
    if (x1 <= x0 || y1 <= y0 || !g.active || !g.pending) return;
    g.marks++;
    // The extremes are kept before clamping to the grid, since the analysis needs them for margins
    // that reach beyond it.
    g.min_x = std::min(g.min_x, x0);
    g.max_x = std::max(g.max_x, x1);
    uint32_t bits = 0;
    for (int32_t b = 0; b < g.bands && b < 32; b++) {
        const int32_t centre = b * g.band_height + g.band_height / 2;
        if (centre >= y0 && centre < y1) bits |= 1u << b;
    }
    const int32_t start = std::max(0, column_of(x0));
    const int32_t end = std::min(g.columns, column_of(x1));
    for (int32_t j = start; j < end; j++) g.masks[j] |= bits;
}

void gpu_coverage_analyse() {
    CoverageGrid& g = g_grid;
    // Cleared before the early returns, so a frame is analysed at most once even when there was
    // nothing to judge.
    g.pending = false;
    if (g.marks == 0 || g.margin < 1 || g.width < 1 || g.height < 1) return;
    GpuCoverageSummary& s = g.summary;
    // The totals and the verdict frames are carried across the rebuild of the summary; the other
    // fields describe this frame alone.
    const uint64_t verdicts = s.verdicts, analyses = s.analyses;
    const int64_t repeated = s.repeated_frame, verdict_frame = s.verdict_frame;
    s = GpuCoverageSummary{};
    s.verdicts = verdicts;
    s.repeated_frame = repeated;
    s.analyses = analyses;
    s.verdict_frame = verdict_frame;
    // Columns c0 to c1 - 1 are the display proper, the rest are margins. For width 320 and margin
    // 53 that is 7..46, so 40 columns by 30 bands make 1200 cells.
    const int32_t c0 = std::max(0, column_of(0));
    const int32_t c1 = std::min(g.columns, column_of(g.width));
    const int32_t ncols = c1 - c0;
    const int64_t cells = int64_t(ncols > 0 ? ncols : 0) * g.bands;
    if (cells <= 0) return;
    s.analyses++;
    s.frame = g.frame;
    s.marks = g.marks;
    s.min_x = g.min_x;
    s.max_x = g.max_x;
    s.margin = g.margin;
    int64_t covered = 0;
    int32_t per_band[32] = {};
    for (int32_t j = c0; j < c1; j++)
        for (int32_t b = 0; b < g.bands; b++)
            if (g.masks[j] >> b & 1) {
                covered++;
                per_band[b]++;
            }
    s.display_pct = int32_t(covered * 100 / cells);
    // The percentage is truncated, so 1079 of 1200 cells gives 89 and is not full. Without a
    // nearly full backdrop the margins are not judged and the verdict stays 0.
    s.display_full = s.display_pct >= 90;
    if (!s.display_full) return;
    // Only bands at least 90% covered within the display are checked in the margins, so a band
    // that the picture itself leaves open does not count against them.
    uint32_t full = 0;
    for (int32_t b = 0; b < g.bands; b++)
        if (int64_t(per_band[b]) * 100 >= int64_t(ncols) * 90) full |= 1u << b;
    int64_t left_all = 0, left_cov = 0, right_all = 0, right_cov = 0;
    for (int32_t j = 0; j < g.columns; j++) {
        if (j >= c0 && j < c1) continue;
        for (int32_t b = 0; b < g.bands; b++) {
            if (!(full >> b & 1)) continue;
            const bool cov = g.masks[j] >> b & 1;
            if (j < c0) {
                left_all++;
                left_cov += cov;
            } else {
                right_all++;
                right_cov += cov;
            }
        }
    }
    // A side without cells to judge counts as 100% covered.
    s.left_pct = left_all ? int32_t(left_cov * 100 / left_all) : 100;
    s.right_pct = right_all ? int32_t(right_cov * 100 / right_all) : 100;
    int32_t verdict = (left_cov < left_all || right_cov < right_all) ? 1 : 0;
    // Where the grid was cut at 8192 pixels, its columns do not reach the outer margin. The
    // extremes of the marks decide there: the verdict is set if none of them got to the picture's
    // edge.
    if (!verdict) {
        const int64_t right_end = int64_t(g.origin) + 8 * int64_t(g.columns);
        const int64_t edge = int64_t(g.width) + g.margin;
        if ((g.origin > -g.margin && g.min_x > -g.margin) || (right_end < edge && g.max_x < edge)) verdict = 1;
    }
    s.verdict = verdict;
    if (verdict) {
        s.verdicts++;
        // A verdict within 6 frames of the previous one is a repeat: after one at frame 100, frame
        // 106 repeats and 107 does not. The test must run before last_verdict_frame is
        // overwritten.
        if (g.last_verdict_frame != k_no_frame && g.frame - g.last_verdict_frame <= 6) s.repeated_frame = g.frame;
        g.last_verdict_frame = g.frame;
        s.verdict_frame = g.frame;
    }
}

bool gpu_coverage_active() { return g_grid.active; }
void gpu_coverage_clear_summary() {
    g_grid.summary = GpuCoverageSummary{};
    g_grid.summary.repeated_frame = k_no_frame;
    g_grid.summary.verdict_frame = k_no_frame;
}
const GpuCoverageSummary* gpu_coverage_summary() { return &g_grid.summary; }
uint32_t gpu_coverage_column(int32_t j) { return j >= 0 && j < g_grid.columns ? g_grid.masks[j] : 0; }
int32_t gpu_coverage_origin() { return g_grid.origin; }

// ---- Small routines ---------------------------------------------------------------------------------------

int gpu_compare_u32(const void* a, const void* b) {
    const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Orders two table indices by the 32-bit key in the first four bytes of their entries. memcpy
// allows unaligned entries, and equal keys fall back to the index, so the order does not depend on
// the sort used.
int gpu_compare_by_key(const void* entries, size_t entry_size, uint16_t a, uint16_t b) {
    const unsigned char* base = static_cast<const unsigned char*>(entries);
    uint32_t ka, kb;
    std::memcpy(&ka, base + size_t(a) * entry_size, sizeof ka);
    std::memcpy(&kb, base + size_t(b) * entry_size, sizeof kb);
    if (ka != kb) return ka < kb ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

// The same rule as thirds, for a start and a width: 6x + 3w is six times the centre. For width
// 320, x 100 and w 20 give 660, between 640 and 1280, so the anchor is 160.
int32_t gpu_anchor_by_thirds(int32_t x, int32_t w, int32_t width) {
    const int64_t t = 6 * int64_t(x) + 3 * int64_t(w);
    if (t < 2 * int64_t(width)) return 0;
    if (t > 4 * int64_t(width)) return width;
    return width / 2;
}

void gpu_ws_reset() {
    ws_hud_reset();
    gpu_ws_camera_reset();
    g_anchor_stats = GpuAnchorStats{};
    g_2d.records.clear();
    // The generation is raised and not zeroed, so a number taken before the reset cannot match the
    // emptied list.
    g_2d.generation++;
    std::memset(&g_grid, 0, sizeof g_grid);
    // The memset leaves zeros, which would read as frame 0, so the "no frame" marks must be put
    // back after it.
    g_grid.last_verdict_frame = k_no_frame;
    g_grid.summary.repeated_frame = k_no_frame;
    g_grid.summary.verdict_frame = k_no_frame;
}

// ---- Hooks of the command wrapper ---------------------------------------------------------------------------

void gpu_ws_note_draw(uint32_t opcode) {
    const int32_t m = ws_native_margin();
    if (ws_mode() != k_ws_native_wide || m <= 0) return;
    CoverageGrid& g = g_grid;
    const int64_t frame = ws_signals()->frame();
    if (!g.active || g.frame != frame) {
        // A frame that drew nothing below 0x60 is still pending and is analysed now. A frame
        // number that went back means the summary belongs to a later point, so it is cleared
        // instead.
        if (g.active) {
            if (frame < g.frame)
                gpu_coverage_clear_summary();
            else if (g.pending)
                gpu_coverage_analyse();
        }
        gpu_coverage_start(frame, gpu_ws_picture_width(), gpu_ws_picture_height(), m);
    }
    const uint32_t w0 = g_regs.gp0_cmd_buf[0];
    const bool textured_rect = opcode >= 0x60 && opcode <= 0x7F && (w0 & (1u << 26)) != 0;
    if (textured_rect) {
        // HUD rectangles and those of tagged packets are not backdrop; marking them would make the
        // picture look covered where it is not.
        if (ws_prim_is_tagged_hud() || ws_hud_classify() == 1 || gpu_tagged_packet_base() != 0) return;
        int32_t x, y, w, h;
        gpu_decode_vertex(g_regs.gp0_cmd_buf[1], &x, &y);
        // Opcode bits 3 and 4 hold the size: 0 takes it from word 3, the others are squares of 1,
        // 8 or 16 pixels. Opcode 0x74 gives code 2, so 8 by 8.
        const int size_code = int((opcode >> 3) & 3);
        if (size_code == 0) {
            w = int32_t(g_regs.gp0_cmd_buf[3] & 0x3FF);
            h = int32_t((g_regs.gp0_cmd_buf[3] >> 16) & 0x1FF);
        } else {
            w = h = size_code == 1 ? 1 : size_code == 2 ? 8 : 16;
        }
        gpu_coverage_mark(x, y, x + w, y + h);
    } else if (opcode < 0x60 && g.pending) {
        gpu_coverage_analyse();
    }
}

bool gpu_ws_double_execution(uint32_t opcode) {
    const bool rect = opcode >= 0x60 && opcode <= 0x7F;
    const bool quad = (opcode >= 0x28 && opcode <= 0x2F) || (opcode >= 0x38 && opcode <= 0x3F);
    if (!(rect || quad) || !ws_local_viewport_on() || ws_mode() == k_ws_native_wide) return false;
    if (!ws_local_viewport_state_matches() || ws_prim_is_tagged_hud()) return false;
    // Asked last because the lookup has side effects: it counts hits and can empty the record
    // list, which must not happen for commands ruled out above.
    const Gpu2dRecord* r = gpu_packet_2d_record();
    return r && r->doubling;
}
