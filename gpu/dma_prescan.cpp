// The display-list prescan (see dma_prescan.h): one pass over a linked list when DMA starts
// it, the UI passes over what it found, the stale checks while DMA walks the list, and the
// walker's empty-packet count.
#include "gpu/dma_prescan.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/bus.h"
#include "geometry/widescreen.h"
#include "gpu/gpu_internal.h"
#include "gpu/ws_draw.h"

namespace {

struct PrescanResults {
    ListNode nodes[k_list_node_cap];
    uint32_t node_count;
    UiElement elements[k_ui_element_cap];
    uint8_t member[k_ui_element_cap];
    uint32_t ui_count;
    uint32_t generation;
    uint16_t anchor_rank;
    uint8_t dense;
    ListPrescanStats stats;
    uint32_t ws_generation;  // the widescreen UI state's generation the results belong to
};

PrescanResults s_res;
struct PrescanInit {
    PrescanInit() { s_res.anchor_rank = k_ui_no_rank; }
} s_prescan_init;
PrescanResults s_saved;  // render-pass checkpoint
bool s_saved_valid = false;

// Nodes sorted by RAM offset, rebuilt when the results changed.
uint16_t s_index[k_list_node_cap];
uint32_t s_index_generation = 0;
uint32_t s_index_count = 0xFFFFFFFFu;

uint16_t s_walk_empty = 0xFFFF;

uint32_t word_offset(uint32_t address) { return bus_ram_word_offset_loose(address); }

// Packet digest of count words read from RAM from first on; count comes from a packet
// header's 8-bit count, so it is below 256.
uint64_t hash_ram_words_at(uint32_t first, uint32_t count) {
    uint32_t words[256];
    for (uint32_t i = 0; i < count; i++) words[i] = bus_read32(word_offset(first + 4 * i));
    return ws_packet_digest(words, count);
}

// Hash of count words read from RAM after the header at node.
uint64_t hash_ram_words(uint32_t node, uint32_t count) { return hash_ram_words_at(node + 4, count); }

int32_t sext11(uint32_t v) { return int32_t(v << 21) >> 21; }

void clear_results() {
    s_res.ui_count = 0;
    s_res.node_count = 0;
    s_res.generation++;
    s_res.anchor_rank = k_ui_no_rank;
    s_res.dense = 0;
}

void publish_ws_state();

// The widescreen engine restarted its UI state (the automatic UI switch changed).
void follow_ws_generation() {
    uint32_t g = ws_ui_group_state()->generation;
    if (g == s_res.ws_generation) return;
    s_res.ws_generation = g;
    clear_results();
    std::memset(&s_res.stats, 0, sizeof s_res.stats);
    publish_ws_state();
}

// Hands the results to the widescreen engine and to the draw side's 2D-element records, which
// the drawing commands find again by their packet address.
void publish_ws_state() {
    WsUiGroupState* g = ws_ui_group_state();
    g->items = s_res.ui_count;
    g->dense = s_res.dense;
    g->rank = s_res.anchor_rank;
    if (s_res.ui_count == 0 && gpu_2d_records_count() == 0) return;
    gpu_2d_records_reset();
    for (uint32_t i = 0; i < s_res.ui_count; i++) {
        const UiElement& e = s_res.elements[i];
        gpu_2d_records_add({e.src, e.anchor, e.anchor_y, e.words, e.hash, e.doubled});
    }
}

// Geometry of the frame the elements are measured against.
struct Layout {
    int32_t x0, W, H;
    int32_t display_w;
};

Layout frame_layout() {
    DisplayArea a{};
    ws_signals()->display(&a);
    Layout l{0, 0, a.height, a.width};
    int32_t x0 = 0, half = 0;
    if (ws_native_layout(&x0, &half, nullptr, nullptr) && half > 0) {
        l.x0 = x0;
        l.W = half;
    } else {
        l.W = a.width > 0 ? a.width : 320;
    }
    return l;
}

int32_t quarter_height(const Layout& l) { return l.H ? l.H / 4 : 60; }

struct Walk {
    int32_t slot = -1;
    uint16_t rank = k_ui_no_rank;
    int32_t area_left = 0, area_right = 0;
    Layout layout{};
};

uint32_t command_word(uint32_t src, uint32_t i) { return bus_read32(word_offset(src + 4 * i)); }

// Evaluates one drawing command (its first word at src, n words) as a UI candidate.
void evaluate_candidate(Walk& w, uint32_t src, uint32_t n) {
    ListPrescanStats& st = s_res.stats;
    const uint32_t first = command_word(src, 0);
    const uint32_t op = first >> 24;
    int32_t left, top, width, height;
    uint8_t not_axis = 0;
    const bool textured = (op & 0x04) != 0;
    const bool shaded = (op & 0x10) != 0;
    const bool rect = op >= 0x60 && op <= 0x7F;
    if ((op & 0xE8) == 0x28 || (op & 0xE8) == 0x20) {
        const bool quad = (op & 0xE8) == 0x28;
        uint32_t at[4];
        if (quad) {
            uint32_t step = 1 + (textured ? 1 : 0) + (shaded ? 1 : 0);
            for (uint32_t k = 0; k < 4; k++) at[k] = 1 + k * step;
        } else {
            uint32_t k = (shaded ? 1 : 0) + (textured ? 1 : 0);
            at[0] = 1;
            at[1] = 2 + k;
            at[2] = 3 + 2 * k;
        }
        int32_t xs[4], ys[4];
        const int nv = quad ? 4 : 3;
        for (int k = 0; k < nv; k++) {
            uint32_t v = command_word(src, at[k]);
            xs[k] = sext11(v & 0xFFFF);
            ys[k] = sext11(v >> 16);
        }
        if (!quad || !gpu_quad_is_axis_rect(xs, ys)) {
            not_axis = 1;
            st.not_axis++;
        }
        left = *std::min_element(xs, xs + nv);
        top = *std::min_element(ys, ys + nv);
        width = *std::max_element(xs, xs + nv) - left;
        height = *std::max_element(ys, ys + nv) - top;
    } else if (op < 0x60) {
        st.opcode++;
        return;
    } else if (rect) {
        uint32_t v = command_word(src, 1);
        left = sext11(v & 0xFFFF);
        top = sext11(v >> 16);
        switch ((op >> 3) & 3) {
        case 1: width = height = 1; break;
        case 2: width = height = 8; break;
        case 3: width = height = 16; break;
        default:
            if (textured) {
                uint32_t s = command_word(src, 3);
                width = int32_t(s & 0x3FF);
                height = int32_t((s >> 16) & 0x1FF);
            } else {
                uint32_t s = command_word(src, 2);
                width = int32_t(std::min<uint32_t>(s & 0xFFFF, 1023));
                height = int32_t(std::min<uint32_t>(s >> 16, 511));
            }
            break;
        }
        if (width == 0 || height == 0) {
            st.degenerate++;
            return;
        }
    } else {
        return;  // environment and transfer commands are never elements
    }

    const Layout& l = w.layout;
    const int32_t right = left + width;
    if ((left <= l.x0 + l.W / 64 && right >= l.x0 + l.W - l.W / 64) ||
        (width > l.W / 2 && height > quarter_height(l))) {
        st.too_big++;
        return;
    }

    // Identity of the element's look.
    uint32_t k = 0;
    const bool untextured_polygon = !rect && !textured;
    if (!untextured_polygon) {
        uint32_t clut = n > 2 ? command_word(src, 2) >> 16 : 0;
        k = clut * 0x9E3779B1u;
        if (!rect) {
            uint32_t step = 2 + (shaded ? 1 : 0);  // words per vertex of a textured polygon
            k ^= ((command_word(src, 2 + step) >> 16) & 0x1FF) << 11;
        }
    }
    const int32_t c = top + height / 2;
    if (c >= 0) k ^= uint32_t((uint64_t(uint32_t(c)) * 43691u) >> 17) & 0xF8u;
    k ^= rect ? 2u : 1u;
    if (k == 0) k = 1;

    UiElement& e = s_res.elements[s_res.ui_count];
    e = UiElement{};
    e.key = k;
    e.x = left - l.x0;
    e.w = width;
    e.y0 = e.y = top;
    e.h0 = e.h = height;
    e.root = int32_t(s_res.ui_count);
    e.src = src;
    e.rank = uint16_t(w.slot);
    e.op = uint8_t(op);
    e.wide_area = (w.area_right - w.area_left + 1 >= l.display_w) ? 1 : 0;
    e.not_axis = not_axis;
    e.words = n;
    e.hash = hash_ram_words_at(src, n);
    s_res.member[s_res.ui_count] = 0;
    s_res.ui_count++;
}

// Parses the commands of one packet with words.
void parse_packet(Walk& w, uint32_t node, uint32_t count) {
    uint32_t i = 0;
    while (i < count) {
        const uint32_t src = word_offset(node + 4 + 4 * i);
        const uint32_t word = bus_read32(src);
        const uint32_t op = word >> 24;
        const int len = gpu_gp0_command_length(op);
        if (len <= 0 || (op >= 0xA0 && op <= 0xBF) || i + uint32_t(len) > count) return;
        const int32_t sw = int32_t(word);
        if (w.slot >= 0 && sw >= 0x20000000 && sw <= 0x7FFFFFFF) {
            if (w.rank == k_ui_no_rank || w.rank < w.slot) w.rank = uint16_t(w.slot);
        }
        if (w.slot >= 0) {
            if (s_res.ui_count >= k_ui_element_cap)
                s_res.stats.cap++;
            else
                evaluate_candidate(w, src, uint32_t(len));
        }
        if (op == 0xE3) w.area_left = int32_t(word & 0x3FF);
        if (op == 0xE4) w.area_right = int32_t(word & 0x3FF);
        i += uint32_t(len);
    }
}

bool encloses(const UiElement& a, const UiElement& b) {
    return a.x <= b.x && a.x + a.w >= b.x + b.w && a.y <= b.y && a.y + a.h >= b.y + b.h;
}

int32_t range_gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
    if (a1 < b0) return b0 - a1;
    if (b1 < a0) return a0 - b1;
    return 0;
}

bool is_panel_op(uint8_t op) { return (op & 0xEC) == 0x28 || (op & 0xFC) == 0x60; }

// Backing panels and parts next to the set, from the slot below the UI slot.
void join_backing(uint16_t r2, const Layout& l) {
    const uint32_t n = s_res.ui_count;
    UiElement* el = s_res.elements;
    bool added = true;
    while (added) {
        added = false;
        for (uint32_t i = 0; i < n; i++) {
            const UiElement& c = el[i];
            if (s_res.member[i] || c.rank != r2 || c.not_axis) continue;
            const bool large = c.w > l.W / 4 || c.h > quarter_height(l);
            const bool panel = is_panel_op(c.op);
            bool join = false;
            for (uint32_t m = 0; m < n && !join; m++) {
                if (!s_res.member[m]) continue;
                const UiElement& e = el[m];
                if (panel && encloses(c, e)) join = true;
                else if (!large && c.x < e.x + e.w && e.x < c.x + c.w &&
                         range_gap(c.y, c.y + c.h, e.y, e.y + e.h) < 5)
                    join = true;
            }
            if (join) {
                s_res.member[i] = 1;
                s_res.stats.backing_panels++;
                added = true;
            }
        }
    }
}

bool intersects(const UiElement& a, const UiElement& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Non-rectangular parts of the UI slot that lie inside the set's rectangles.
void join_enclosed_parts(uint16_t r) {
    const uint32_t n = s_res.ui_count;
    UiElement* el = s_res.elements;
    for (uint32_t i = 0; i < n; i++) {
        const UiElement& c = el[i];
        if (s_res.member[i] || c.rank != r || !c.not_axis) continue;
        bool any = false;
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (uint32_t m = 0; m < n; m++) {
            const UiElement& e = el[m];
            if (!s_res.member[m] || e.not_axis || !intersects(e, c)) continue;
            if (!any) {
                x0 = e.x, y0 = e.y, x1 = e.x + e.w, y1 = e.y + e.h;
                any = true;
            } else {
                x0 = std::min(x0, e.x), y0 = std::min(y0, e.y);
                x1 = std::max(x1, e.x + e.w), y1 = std::max(y1, e.y + e.h);
            }
        }
        if (any && x0 <= c.x && x1 >= c.x + c.w && y0 <= c.y && y1 >= c.y + c.h) {
            s_res.member[i] = 1;
            s_res.stats.enclosed_parts++;
        }
    }
}

void compact_members() {
    ListPrescanStats& st = s_res.stats;
    uint32_t kept = 0, dropped = 0;
    for (uint32_t i = 0; i < s_res.ui_count; i++) {
        if (s_res.member[i]) {
            s_res.elements[kept] = s_res.elements[i];
            s_res.elements[kept].root = int32_t(kept);
            kept++;
            continue;
        }
        const UiElement& e = s_res.elements[i];
        if (st.dropped_samples < 8)
            st.rank_dropped[st.dropped_samples++] = UiDropSample{e.op, e.rank, e.x, e.w, e.y, e.h};
        dropped++;
    }
    st.rank = dropped;
    s_res.ui_count = kept;
    for (uint32_t i = 0; i < k_ui_element_cap; i++) s_res.member[i] = i < kept ? 1 : 0;
}

bool frame_is_dense() {
    if (s_res.ui_count < 32 || ws_gte_game_mode()) return false;
    if (ws_local_viewport_on() && ws_local_viewport_native()) {
        uint8_t la = 255, ra = 255;
        ws_signals()->split_ages(&la, &ra);
        if (la <= 8 && ra <= 8) {
            uint32_t addr = 0;
            const uint32_t* values = nullptr;
            int count = 0;
            if (!ws_local_viewport_state(&addr, &values, &count) || !values || count <= 0) return false;
            uint32_t v = ws_signals()->read32(addr);
            for (int i = 0; i < count; i++)
                if (values[i] == v) return false;
            return true;
        }
    }
    return true;
}

// Union box of each group's members, indexed by group root.
struct GroupBox {
    int32_t x0, y0, x1, y1;
    bool any, all_wide;
};

GroupBox* group_boxes(uint32_t n) {
    static GroupBox boxes[k_ui_element_cap];
    for (uint32_t i = 0; i < n; i++) boxes[i] = GroupBox{0, 0, 0, 0, false, true};
    for (uint32_t i = 0; i < n; i++) {
        const UiElement& e = s_res.elements[i];
        GroupBox& b = boxes[e.root];
        if (!b.any) {
            b = GroupBox{e.x, e.y, e.x + e.w, e.y + e.h, true, true};
        } else {
            b.x0 = std::min(b.x0, e.x), b.y0 = std::min(b.y0, e.y);
            b.x1 = std::max(b.x1, e.x + e.w), b.y1 = std::max(b.y1, e.y + e.h);
        }
        b.all_wide = b.all_wide && e.wide_area;
    }
    return boxes;
}

void group_members(const Layout& l) {
    const uint32_t n = s_res.ui_count;
    if (n == 0) return;
    static GpuSpriteGroupRecord recs[k_ui_element_cap];
    for (uint32_t i = 0; i < n; i++) {
        const UiElement& e = s_res.elements[i];
        recs[i] = GpuSpriteGroupRecord{int32_t(e.key), e.x, e.w, e.y0, e.h0, 0, int32_t(i)};
    }
    if (gpu_group_sprite_anchors(recs, int32_t(n), l.W, s_res.dense != 0, ws_auto_ui_anchor()) == 0) {
        for (uint32_t i = 0; i < n; i++) {
            s_res.elements[i].anchor = l.x0 + recs[i].anchor;
            int32_t g = recs[i].group;
            s_res.elements[i].root = (g >= 0 && uint32_t(g) < n) ? g : int32_t(i);
        }
    }
    // Vertical anchor per group: the top edge for groups in the upper half, else the bottom.
    const int32_t half_h = l.H ? l.H / 2 : 120;
    GroupBox* box = group_boxes(n);
    for (uint32_t i = 0; i < n; i++) {
        const GroupBox& b = box[s_res.elements[i].root];
        s_res.elements[i].anchor_y = (b.y0 + b.y1) / 2 < half_h ? b.y0 : b.y1;
    }
}

// Groups straddling the centre of a split-screen layout are drawn once for each half.
void mark_split_centre_groups(const Layout& l) {
    if (!ws_local_viewport_on() || ws_mode() == k_ws_native_wide || !ws_local_viewport_state_matches()) return;
    const int32_t cx = l.W / 2;
    const int32_t max_h = l.H ? l.H / 4 : 240 / 4;
    const uint32_t n = s_res.ui_count;
    const GroupBox* box = group_boxes(n);
    for (uint32_t i = 0; i < n; i++) {
        UiElement& e = s_res.elements[i];
        const GroupBox& b = box[e.root];
        if (!b.all_wide || !(b.x0 < cx && cx < b.x1) || b.x1 - b.x0 > cx || b.y1 - b.y0 > max_h) continue;
        e.doubled = 1;
        e.anchor = l.x0 + cx;
    }
}

void ui_passes(uint16_t r, const Layout& l) {
    s_res.anchor_rank = r;
    const uint32_t n = s_res.ui_count;
    bool have_r2 = false;
    uint16_t r2 = 0;
    for (uint32_t i = 0; i < n; i++) {
        const UiElement& e = s_res.elements[i];
        if (!e.not_axis && e.rank < r && (!have_r2 || e.rank > r2)) {
            r2 = e.rank;
            have_r2 = true;
        }
    }
    for (uint32_t i = 0; i < n; i++) {
        const UiElement& e = s_res.elements[i];
        s_res.member[i] = (e.rank == r && !e.not_axis) ? 1 : 0;
    }
    if (have_r2) join_backing(r2, l);
    join_enclosed_parts(r);
    compact_members();
    s_res.dense = frame_is_dense() ? 1 : 0;
    group_members(l);
    mark_split_centre_groups(l);
}

void mark_stale(uint32_t reason, uint32_t address) {
    ListPrescanStats& st = s_res.stats;
    st.stale_why[reason]++;
    st.stale_addr = address;
    st.stale++;
    clear_results();
    publish_ws_state();
}

void rebuild_index() {
    if (s_index_generation == s_res.generation && s_index_count == s_res.node_count) return;
    for (uint32_t i = 0; i < s_res.node_count; i++) s_index[i] = uint16_t(i);
    static_assert(offsetof(ListNode, offset) == 0, "the node's key leads its record");
    std::sort(s_index, s_index + s_res.node_count,
              [](uint16_t a, uint16_t b) { return gpu_compare_by_key(s_res.nodes, sizeof(ListNode), a, b) < 0; });
    s_index_generation = s_res.generation;
    s_index_count = s_res.node_count;
}

const ListNode* find_node(uint32_t address) {
    rebuild_index();
    const uint16_t* end = s_index + s_res.node_count;
    const uint16_t* it = std::lower_bound(static_cast<const uint16_t*>(s_index), end, address,
                                          [](uint16_t i, uint32_t a) { return s_res.nodes[i].offset < a; });
    if (it == end || s_res.nodes[*it].offset != address) return nullptr;
    return &s_res.nodes[*it];
}

}  // namespace

uint64_t gpu_list_hash_words(const uint32_t* words, uint32_t count) { return ws_packet_digest(words, count); }

void gpu_list_prescan(uint32_t address) {
    follow_ws_generation();
    clear_results();
    std::memset(&s_res.stats, 0, sizeof s_res.stats);
    publish_ws_state();

    int32_t num = 1, den = 1;
    ws_projection_ratio(&num, &den);
    if (!ws_auto_ui_squash() || num == den || ws_frame_suppressed()) return;

    Walk w;
    w.layout = frame_layout();
    w.area_left = g_regs.draw_area_left;
    w.area_right = g_regs.draw_area_right;
    uint32_t node = word_offset(address);
    bool ended = false;
    for (uint32_t packets = 0; packets < k_list_packet_limit; packets++) {
        if (s_res.node_count >= k_list_node_cap) {
            s_res.stats.cap++;
            clear_results();
            publish_ws_state();
            return;
        }
        const uint32_t header = bus_read32(node);
        const uint32_t count = header >> 24;
        s_res.nodes[s_res.node_count++] = ListNode{node, header, count, hash_ram_words(node, count)};
        if (count == 0)
            w.slot++;
        else
            parse_packet(w, node, count);
        if ((header & 0xFFFFFF) == 0xFFFFFF) {
            ended = true;
            break;
        }
        node = word_offset(header & 0xFFFFFF);
    }
    if (!ended) {  // longer than any list DMA walks: abandoned
        clear_results();
        publish_ws_state();
        return;
    }
    if (s_res.ui_count == 0) return;
    if (w.rank == k_ui_no_rank) {
        s_res.stats.rank = s_res.ui_count;
        s_res.ui_count = 0;
        return;
    }
    ui_passes(w.rank, w.layout);
    s_res.generation++;
    ws_ui_group_state()->counter_a++;
    ws_ui_group_state()->counter_b += s_res.ui_count;
    publish_ws_state();
}

void gpu_list_check_header(uint32_t address, uint32_t header) {
    follow_ws_generation();
    if (s_res.ui_count == 0) return;
    const ListNode* n = find_node(address);
    if (!n) mark_stale(k_stale_not_found, address);
    else if (n->header != header) mark_stale(k_stale_header_changed, address);
}

void gpu_list_check_words(uint32_t address, uint32_t count) {
    follow_ws_generation();
    if (s_res.ui_count == 0) return;
    const ListNode* n = find_node(address);
    if (!n) mark_stale(k_stale_not_found, address);
    else if (n->count != count) mark_stale(k_stale_count_changed, address);
    else if (hash_ram_words(address, count) != n->hash) mark_stale(k_stale_words_changed, address);
}

void gpu_list_note_element_changed(uint32_t address) {
    if (s_res.ui_count == 0) return;
    mark_stale(k_stale_element_changed, address);
}

void gpu_list_walk_begin() { s_walk_empty = 0xFFFF; }
void gpu_list_walk_end() { s_walk_empty = 0xFFFF; }
void gpu_list_walk_packet(uint32_t, uint32_t count) {
    if (count == 0) s_walk_empty = uint16_t(s_walk_empty + 1);
}
void gpu_list_walk_restore(uint32_t value) { s_walk_empty = uint16_t(value); }
uint16_t gpu_list_walk_empty_count() { return s_walk_empty; }

uint32_t gpu_ui_count() {
    follow_ws_generation();
    return s_res.ui_count;
}
const UiElement* gpu_ui_elements() { return s_res.elements; }
uint32_t gpu_ui_generation() {
    follow_ws_generation();
    return s_res.generation;
}
uint16_t gpu_ui_anchor_rank() {
    follow_ws_generation();
    return s_res.anchor_rank;
}
bool gpu_ui_dense() {
    follow_ws_generation();
    return s_res.dense != 0;
}
uint32_t gpu_list_node_count() { return s_res.node_count; }
const ListNode* gpu_list_nodes() { return s_res.nodes; }
const ListPrescanStats* gpu_list_stats() { return &s_res.stats; }

void gpu_list_prescan_reset() {
    uint32_t generation = s_res.generation;
    std::memset(&s_res.stats, 0, sizeof s_res.stats);
    s_res.generation = generation;
    s_res.ws_generation = ws_ui_group_state()->generation;
    clear_results();
    publish_ws_state();
    s_walk_empty = 0xFFFF;
    s_saved_valid = false;
}

// Copies the results without the unused tails of the node and element arrays.
static void copy_results(PrescanResults& to, const PrescanResults& from) {
    std::memcpy(to.nodes, from.nodes, from.node_count * sizeof(ListNode));
    std::memcpy(to.elements, from.elements, from.ui_count * sizeof(UiElement));
    std::memcpy(to.member, from.member, sizeof to.member);
    to.node_count = from.node_count;
    to.ui_count = from.ui_count;
    to.generation = from.generation;
    to.anchor_rank = from.anchor_rank;
    to.dense = from.dense;
    to.stats = from.stats;
    to.ws_generation = from.ws_generation;
}

void gpu_list_checkpoint() {
    copy_results(s_saved, s_res);
    s_saved_valid = true;
}

void gpu_list_rollback() {
    if (!s_saved_valid) return;
    copy_results(s_res, s_saved);
    s_index_count = 0xFFFFFFFFu;  // the restored nodes need a fresh index
    s_saved_valid = false;
    publish_ws_state();
}
