// Native-wide HUD and backdrop handling: the tag tables keyed by a guest packet's RAM offset,
// their writers (mod services, native code, the sprite-tag hook) and the classifiers that the
// draw path and the renderers ask for the primitive being drawn.
#include <cmath>
#include <cstring>
#include <new>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/host_window.h"
#include "geometry/widescreen.h"
#include "geometry/ws_gpu_links.h"
#include "geometry/ws_internal.h"
#include "platform/memory.h"

namespace {

constexpr uint64_t k_fnv_basis = 0x14650FB0739D0383ull;
constexpr uint64_t k_fnv_prime = 0x100000001B3ull;
// The probe counts say how many neighbouring slots an entry may sit in. Writers and lookups of a
// table must use the same depth, or a stored entry could lie where the lookup does not search.
constexpr uint32_t k_big = 4096, k_small = 256, k_probes = 8, k_marked_probes = 4;

// A packet tagged by its own address (node + 4). The word count and digest record what it held
// when tagged, so that a lookup can tell when the guest has since reused the memory.
struct TagEntry {
    uint32_t key, frame;
    int32_t value;  // side (-1, 0, 1) or size
    uint8_t used;
    uint32_t count;
    uint64_t digest;
};
struct ScaledEntry {
    uint32_t key, frame;
    uint8_t used;
    uint32_t count;
    uint64_t digest;
    float scale;
};
// Marks are keyed by the list node's address and hold no digest, so they are matched by key and
// age alone. A key of 0 means an empty slot.
struct MarkedEntry {
    uint32_t key, frame;
    int8_t side;
    uint8_t plain;
};

// Every tag table (plain records: cleared as a whole).
struct Tables {
    TagEntry hud[k_big], backdrop_tags[k_big], tile[k_big], quad[k_big], sized[k_small];
    ScaledEntry scaled[k_small];
    WsPacketTag packets[k_big];
    MarkedEntry marked[k_big];
};

// Must stay plain data: it is zeroed byte by byte at start-up, and the render-pass checkpoint
// copies it by assignment.
struct HudState {
    bool hud_corners, backdrop, flat_backdrop, phase_backdrop, textured_edges, tag_rects;
    int32_t textured_edge_scale;
    uint32_t left_lo, left_hi;
    Tables tables;
    WsTagStats stats_hud, stats_backdrop;
    // Frame of the last accepted backdrop tag; ws_backdrop_recent measures its age.
    uint32_t backdrop_frame;
    // Per-frame classification state.
    int64_t class_frame, phase_frame;
    // Latched once a shaded polygon has been seen in phase_frame; it ends the phase in which
    // everything counts as backdrop.
    bool phase_shaded;
    uint32_t lowest, highest;
    int32_t debug_mode;
    uint32_t debug_lo, debug_hi, debug_clut;
    uint32_t matched, matched_tagged, last_matched, last_matched_tagged;
};
HudState* s_hud = [] {
    // Zeroed through fresh pages (as new HudState() would zero it): tables that nothing tags
    // stay out of memory.
    HudState* h = new HudState;
    platform_zero_memory(h, sizeof *h);
    // Zero would be taken for an already seen frame 0, so the per-frame state starts at a number
    // no frame has.
    h->class_frame = h->phase_frame = -1;
    return h;
}();

uint32_t now() { return uint32_t(ws_signals()->frame()); }
// Frames since a stamp; a stamp from a later frame counts as very old.
uint32_t age(uint32_t stamp) {
    uint32_t f = now();
    // A stamp of 10 read at frame 12 gives 2. If the frame counter has gone back to 5, the
    // subtraction would wrap, so the largest value is returned and the entry counts as stale.
    return f >= stamp ? f - stamp : 0xFFFFFFFFu;
}

bool native_wide_wider() { return g_wscfg.mode == k_ws_native_wide && ws_wider_than_43(); }

// Slot for inserting `key` into a table of `n` entries probed `probes` deep.
template <typename Entry>
uint32_t insert_slot(Entry* table, uint32_t n, uint32_t probes, uint32_t key, bool (*used)(const Entry&)) {
    // Keys are word-aligned, so the low two bits carry nothing. Key 0x1000 gives 0x400, which is
    // slot 1024 of a big table and slot 0 of a small one.
    const uint32_t home = (key >> 2) % n;
    for (uint32_t i = 0; i < probes; i++) {
        const Entry& e = table[(home + i) % n];
        // An empty slot or the key's own entry is taken first. Slots become empty again only when
        // whole tables are cleared, so a key never lies behind a gap and is never stored twice.
        if (!used(e) || e.key == key) return (home + i) % n;
    }
    // The window is full of other keys: replace one at least 3 frames old, searching from the far
    // end. Lookups with the usual limit of 2 frames refuse such an entry anyway.
    for (uint32_t i = probes - 1; i >= 1; i--) {
        const Entry& e = table[(home + i) % n];
        if (age(e.frame) >= 3) return (home + i) % n;
    }
    // Every probed entry is still fresh, so the one in the home slot is overwritten and its tag is
    // lost.
    return home;
}
bool tag_used(const TagEntry& e) { return e.used != 0; }
bool scaled_used(const ScaledEntry& e) { return e.used != 0; }
bool packet_used(const WsPacketTag& e) { return e.key != 0; }
bool marked_used(const MarkedEntry& e) { return e.key != 0; }

TagEntry* table_of(WsTagTable t, uint32_t* n) {
    *n = k_big;
    switch (t) {
        case k_ws_tags_hud: return s_hud->tables.hud;
        case k_ws_tags_backdrop: return s_hud->tables.backdrop_tags;
        case k_ws_tags_tile: return s_hud->tables.tile;
        case k_ws_tags_quad: return s_hud->tables.quad;
        case k_ws_tags_sized: *n = k_small; return s_hud->tables.sized;
    }
    return nullptr;
}

// Reads the packet behind a list node and stores it in a tag table.
bool store_tag(WsTagTable t, uint32_t addr, int32_t value, uint32_t* words, uint32_t* count) {
    // The packet follows the node's link word. At 0xFFFFFFFC, adding 4 would wrap to address 0.
    if ((addr & 3) != 0 || addr >= 0xFFFFFFFCu) return false;
    if (!ws_read_guest_packet(addr + 4, words, count)) return false;
    uint32_t key = ws_packet_key(addr + 4);
    // Key 0 stands for "no key" in every table, so it can't be stored.
    if (key == 0) return false;
    uint32_t n;
    TagEntry* table = table_of(t, &n);
    TagEntry& e = table[insert_slot(table, n, k_probes, key, tag_used)];
    // The digest covers the words as they are in RAM now. The packet must be complete before it is
    // tagged, because a later change to any word makes the lookup answer -2.
    e = TagEntry{key, now(), value, 1, *count, ws_packet_digest(words, *count)};
    return true;
}

int32_t sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The primitive being drawn, as the GPU core holds it.
struct Current {
    uint32_t addr;  // 0xFFFFFFFF unknown
    const uint32_t* words;
    uint32_t count;
};
Current current() {
    const uint32_t* words = ws_gpu_links.command_words;
    int n = ws_gpu_links.command_length(words[0] >> 24);
    // Polylines (-1) and lengths over 16 become count 0. Stored entries have a count of at least
    // 1, so such a primitive never matches a recorded digest.
    if (n < 0 || n > 16) n = 0;
    return Current{*ws_gpu_links.command_source, words, uint32_t(n)};
}

bool textured_prim(uint32_t w0) {
    // The first test takes polygons with the texture bit set, the second the variable-size
    // textured rectangles 64h-67h. Opcode 2Ch masks to 24h and passes; the fixed-size sprite 74h
    // does not.
    return (w0 & 0xE4000000u) == 0x24000000u || (w0 >= 0x64000000u && w0 <= 0x67FFFFFFu);
}

bool debug_match(const Current& c) {
    const int m = s_hud->debug_mode;
    const uint32_t w0 = c.words[0];
    const bool tex = textured_prim(w0);
    switch (m) {
        case 1: {
            const uint32_t p = ws_phys(c.addr);
            // Both ends are inclusive, but lo must be below hi, so an unset range of 0 to 0
            // matches nothing.
            return s_hud->debug_lo < s_hud->debug_hi && s_hud->debug_lo <= p && p <= s_hud->debug_hi;
        }
        // The high half of word 2 is the CLUT field, both in textured polygons and in textured
        // rectangles.
        case 2: return tex && (c.words[2] >> 16) == s_hud->debug_clut;
        case 3: return tex && ((c.words[4] >> 16) & 0x1FF) == (s_hud->debug_clut & 0x1FF);
        case 4: return ws_prim_is_tagged_hud();
        case 5: return tex && !ws_prim_is_tagged_hud();
        case 6: return tex;
        case 7: return true;
        case 8: return !tex;
        default: return false;
    }
}

}  // namespace

// ---- Packets --------------------------------------------------------------------------------------

uint64_t ws_packet_digest(const uint32_t* words, uint32_t count) {
    uint64_t h = k_fnv_basis;
    for (uint32_t i = 0; i < count; i++)
        for (int b = 0; b < 4; b++) {
            // Bytes are taken from the value by shifting, not from memory, so the digest does not
            // depend on the host's byte order.
            h ^= (words[i] >> (8 * b)) & 0xFF;
            h *= k_fnv_prime;
        }
    return (uint64_t(count) ^ h) * k_fnv_prime;
}

uint32_t ws_packet_key(uint32_t address) {
    if ((address & 3) != 0) return 0;
    const uint32_t p = ws_phys(address);
    if (p < 0x800000u) return bus_ram_word_offset(address);
    if (bus_in_extra_ram(address, 4)) return bus_ram_word_offset(address);
    return 0;
}

bool ws_read_guest_packet(uint32_t address, uint32_t words[k_ws_packet_max_words], uint32_t* count) {
    *count = 0;
    if ((address & 3) != 0) return false;
    const uint32_t p = ws_phys(address);
    const bool in_ram = p < 0x800000u;
    if (!in_ram && !bus_in_extra_ram(address, 4)) return false;
    const uint32_t first = ws_signals()->read32(address);
    // The signed comparison refuses both ends in one test: words from 80000000h up are negative,
    // and those below 20000000h are too small. Opcodes 20h-7Fh remain.
    if (int32_t(first) < 0x20000000) return false;
    const int n = ws_gpu_links.command_length(first >> 24);
    // Refuses polylines (-1) and unknown opcodes (0), as well as anything that would overrun the
    // caller's 12-word array.
    if (n <= 0 || n > int(k_ws_packet_max_words)) return false;
    const uint32_t bytes = uint32_t(n) * 4;
    // So far just the first word was known to be in range. A three-word packet at 0x7FFFF8 would
    // end at 0x800004 and is refused. The output words are written after this last check, so a
    // refusal leaves them untouched.
    if (in_ram ? p + bytes > 0x800000u : !bus_in_extra_ram(address, bytes)) return false;
    words[0] = first;
    for (int i = 1; i < n; i++) words[i] = ws_signals()->read32(address + 4u * uint32_t(i));
    *count = uint32_t(n);
    return true;
}

// ---- Switches ---------------------------------------------------------------------------------------

void ws_set_nw_hud_corners(bool on) { s_hud->hud_corners = on; }
void ws_set_nw_left_hud_packet(uint32_t lo, uint32_t hi) {
    // Kept as physical addresses, so the range does not depend on which memory segment the
    // caller's pointers used.
    s_hud->left_lo = ws_phys(lo);
    s_hud->left_hi = ws_phys(hi);
}
void ws_set_nw_backdrop(bool on) { s_hud->backdrop = on; }
void ws_set_nw_flat_backdrop(bool on) { s_hud->flat_backdrop = on; }
void ws_set_nw_phase_backdrop(bool on) { s_hud->phase_backdrop = on; }
void ws_set_nw_textured_edges(bool on, int scale) {
    s_hud->textured_edges = on;
    // A scale outside 100-400 falls back to 0, the wide stretch: 150 is kept, 50 becomes 0.
    s_hud->textured_edge_scale = scale == 0 || (scale >= 100 && scale <= 400) ? scale : 0;
}
bool ws_set_tag_rects(bool on) { return s_hud->tag_rects = on; }
bool ws_nw_hud_corners() { return s_hud->hud_corners; }
bool ws_nw_backdrop() { return s_hud->backdrop; }
bool ws_nw_flat_backdrop() { return s_hud->flat_backdrop; }
int ws_nw_textured_edge_scale() { return s_hud->textured_edge_scale; }
bool ws_tag_rects() { return s_hud->tag_rects; }
bool ws_nw_left_hud_packet(uint32_t* lo, uint32_t* hi) {
    if (lo) *lo = s_hud->left_lo;
    if (hi) *hi = s_hud->left_hi;
    // The outputs are filled even when the result is false, so callers must test the result before
    // using the range.
    return s_hud->left_hi > s_hud->left_lo;
}
void ws_set_hud_debug_mode(int mode, uint32_t lo, uint32_t hi, uint32_t clut) {
    s_hud->debug_mode = mode;
    s_hud->debug_lo = ws_phys(lo);
    s_hud->debug_hi = ws_phys(hi);
    s_hud->debug_clut = clut;
}

// ---- Tag writers --------------------------------------------------------------------------------------

int ws_tag_hud_packet(uint32_t addr, int side) {
    WsTagStats& st = s_hud->stats_hud;
    st.tag_calls++;
    uint32_t words[k_ws_packet_max_words], n;
    // Outside native wide, a tag is still accepted as long as the configured ratio is not 1:1.
    const bool mode_ok = native_wide_wider() || g_wscfg.num != g_wscfg.den;
    if (!mode_ok || !store_tag(k_ws_tags_hud, addr, sign(side), words, &n)) {
        st.tag_rejected++;
        return 0;
    }
    st.last_tag_frame = now();
    return 1;
}

int ws_tag_backdrop_packet(uint32_t addr) {
    WsTagStats& st = s_hud->stats_backdrop;
    st.tag_calls++;
    uint32_t words[k_ws_packet_max_words], n;
    // The packet is read here to test its opcode before anything is stored; store_tag then reads
    // it again. The mask accepts opaque polygons: 2Ch passes, while 2Eh has the semi-transparency
    // bit set and is refused.
    const bool ok = native_wide_wider() && ws_read_guest_packet(addr + 4, words, &n) &&
                    (words[0] & 0xE2000000u) == 0x20000000u && store_tag(k_ws_tags_backdrop, addr, 0, words, &n);
    if (!ok) {
        st.tag_rejected++;
        return 0;
    }
    st.last_tag_frame = now();
    // This flag and the frame stamp together open ws_backdrop_recent, without which the classifier
    // does not search the backdrop table.
    g_wscfg.backdrop_engaged = true;
    s_hud->backdrop_frame = now();
    return 1;
}

int ws_tag_tile_packet(uint32_t addr) {
    uint32_t words[k_ws_packet_max_words], n;
    if (!native_wide_wider() || !ws_read_guest_packet(addr + 4, words, &n)) return 0;
    // Opcodes 64h and 65h are the opaque textured rectangles that carry their own size.
    if (words[0] < 0x64000000u || words[0] > 0x65FFFFFFu) return 0;
    return store_tag(k_ws_tags_tile, addr, 0, words, &n) ? 1 : 0;
}

int ws_tag_sized_packet(uint32_t addr, int size) {
    uint32_t words[k_ws_packet_max_words], n;
    if (!native_wide_wider() || size < 1 || size > 4096) return 0;
    if (!ws_read_guest_packet(addr + 4, words, &n)) return 0;
    if (words[0] < 0x64000000u || words[0] > 0x65FFFFFFu) return 0;
    const uint32_t sz = words[3], w = sz & 0xFFFF, u = words[2] & 0xFF;
    // The size word holds the width in its low half and the height in its high half: width 1-256,
    // height 1-511. The texture columns must also end within the 256-wide page: u 200 with width
    // 56 is accepted, width 57 is not.
    if (w < 1 || w > 256 || sz < 0x00010000u || sz > 0x01FFFFFFu || u + w > 256) return 0;
    return store_tag(k_ws_tags_sized, addr, size, words, &n) ? 1 : 0;
}

int ws_tag_quad_packet(uint32_t addr) {
    uint32_t words[k_ws_packet_max_words], n;
    if (!native_wide_wider() || !ws_read_guest_packet(addr + 4, words, &n)) return 0;
    // Accepts opcodes 28h and 2Ah, the flat untextured quads, opaque or semi-transparent: a
    // command word and four vertices.
    if (n != 5 || (words[0] & 0xFD000000u) != 0x28000000u) return 0;
    return store_tag(k_ws_tags_quad, addr, 0, words, &n) ? 1 : 0;
}

int ws_tag_scaled_packet(uint32_t addr, float scale) {
    uint32_t words[k_ws_packet_max_words], n;
    // A NaN would pass both range comparisons, since each is false for it, so finiteness is tested
    // separately.
    if (!native_wide_wider() || !std::isfinite(scale) || scale < 1.0f || scale > 64.0f) return 0;
    // This writer fills its own table without store_tag, so it repeats the alignment and wrap
    // tests.
    if ((addr & 3) != 0 || addr >= 0xFFFFFFFCu || !ws_read_guest_packet(addr + 4, words, &n)) return 0;
    const uint32_t op = words[0] >> 24;
    const bool flat = n == 5 && (words[0] & 0xFD000000u) == 0x28000000u;
    // Shaded untextured quads (38h, 3Ah) have a colour and a vertex per corner, which makes 8
    // words.
    const bool shaded = n == 8 && (op == 0x38 || op == 0x3A);
    if (!flat && !shaded) return 0;
    const uint32_t key = ws_packet_key(addr + 4);
    if (key == 0) return 0;
    ScaledEntry& e = s_hud->tables.scaled[insert_slot(s_hud->tables.scaled, k_small, k_probes, key, scaled_used)];
    e = ScaledEntry{key, now(), 1, n, ws_packet_digest(words, n), scale};
    return 1;
}

void ws_record_sprite_tag(CpuContext* ctx) {
    if (!ctx || g_wscfg.mode == k_ws_off || g_wscfg.sprite_anchor_addr == 0) return;
    // Register 4 is a0, the first argument in the MIPS calling convention. Its address is used as
    // the key unchanged, which is why ws_prim_is_tagged_hud tries two addresses.
    const uint32_t addr = ctx->gpr[4];
    const uint32_t key = ws_packet_key(addr);
    if (key == 0) return;
    const int32_t anchor = int16_t(ctx->read16(uint32_t(g_wscfg.sprite_anchor_addr)));
    WsPacketTag& e = s_hud->tables.packets[insert_slot(s_hud->tables.packets, k_big, k_probes, key, packet_used)];
    // Clearing the whole entry leaves hashed at 0, so readers accept this tag by key and age, and
    // removes any span left by an earlier mark.
    e = WsPacketTag{};
    e.key = key;
    e.frame = now();
    e.value = anchor;
    ws_note_sprite_tag();
}

int ws_mark_packet(uint32_t addr, int32_t value, int32_t p1, int32_t p2) {
    if (g_wscfg.mode == k_ws_off) return 0;
    uint32_t words[k_ws_packet_max_words], n;
    if (!ws_read_guest_packet(addr + 4, words, &n)) return 0;
    // The words come from addr + 4, but the key is the node's own address. Readers start from the
    // packet being drawn and subtract 4: a packet at 0x1004 finds the mark of node 0x1000.
    const uint32_t key = ws_packet_key(addr);
    if (key == 0) return 0;
    const uint32_t slot = insert_slot(s_hud->tables.packets, k_big, k_probes, key, packet_used);
    WsPacketTag& e = s_hud->tables.packets[slot];
    e = WsPacketTag{key, now(), value, p1, p2, 1, n, ws_packet_digest(words, n), {0, 0, 0, 0}};
    // One is added so that slot 0 can be told from a refusal.
    return int(slot) + 1;
}
int ws_mark_packet_simple(uint32_t addr, int32_t value) { return ws_mark_packet(addr, value, 0, 0); }
int ws_mark_packet_span(uint32_t addr, int32_t lo, int32_t hi, int32_t value, int32_t extra) {
    // An empty span is refused here because lo >= hi in a stored entry means that it has none.
    if (lo >= hi) return 0;
    const int slot = ws_mark_packet(addr, value, 0, 0);
    if (slot > 0) {
        // The span is written afterwards, because ws_mark_packet has just reset it to zeros.
        int32_t* s = s_hud->tables.packets[slot - 1].span;
        s[0] = lo, s[1] = hi, s[2] = value, s[3] = extra;
    }
    return slot;
}
int ws_mark_packet_bounded(uint32_t addr, int32_t value, int32_t p1, int32_t p2) {
    // Accepts p2 from 1 to 256 and p1 from p2 to 4096.
    if (p2 < 1 || p2 > 256 || p1 > 4096 || p1 < p2) return 0;
    return ws_mark_packet(addr, value, p1, p2);
}

static MarkedEntry* mark_slot(uint32_t addr) {
    const uint32_t key = ws_packet_key(addr);
    if (key == 0) return nullptr;
    // Side and plain marks share one entry, so both can be set on the same node within a frame, in
    // either order.
    MarkedEntry& e = s_hud->tables.marked[insert_slot(s_hud->tables.marked, k_big, k_marked_probes, key, marked_used)];
    // A slot that held another packet, or this one in an earlier frame, loses its other mark.
    if (e.key != key || e.frame != now()) e = MarkedEntry{key, now(), 0, 0};
    return &e;
}
uint32_t ws_mark_packet_side(uint32_t addr, int side) {
    MarkedEntry* e = mark_slot(addr);
    if (!e) return 0;
    e->side = int8_t(sign(side));
    // The key with its low byte replaced by a flag for a negative side: key 0x12344 returns
    // 0x12301 for side -1 and 0x12300 for side 1.
    return (e->key & ~0xFFu) | (side < 0 ? 1u : 0u);
}
uint32_t ws_mark_packet_plain(uint32_t addr, bool flag) {
    MarkedEntry* e = mark_slot(addr);
    if (!e) return 0;
    e->plain = flag ? 1 : 0;
    return e->key;
}

// ---- Lookups ----------------------------------------------------------------------------------------

namespace {
// The verdict of the entry with this key among the probes: 1 (entry stored), 0, -1 stale,
// -2 changed.
template <typename Entry>
int probe_verdict(const Entry* table, uint32_t n, uint32_t key, const uint32_t* words, uint32_t count,
                  const Entry** found) {
    if (key == 0) return 0;
    const uint32_t home = (key >> 2) % n;
    for (uint32_t i = 0; i < k_probes; i++) {
        const Entry& e = table[(home + i) % n];
        if (!e.used || e.key != key) continue;
        // A key occurs at most once in the window, so the search can end here. Age is tested
        // before content: a packet both old and rewritten reports -1, not -2.
        if (age(e.frame) > 2) return -1;
        // The cheap count comparison comes first, so the digest is computed only for a candidate
        // of the right length.
        if (e.count != count || e.digest != ws_packet_digest(words, count)) return -2;
        *found = &e;
        return 1;
    }
    return 0;
}
}  // namespace

int ws_tag_lookup(WsTagTable t, uint32_t key, const uint32_t* words, uint32_t count, int32_t* value) {
    uint32_t n;
    const TagEntry* table = table_of(t, &n);
    const TagEntry* e = nullptr;
    const int r = probe_verdict(table, n, key, words, count, &e);
    // Without a hit the caller's value is left as it was.
    if (r == 1 && value) *value = e->value;
    return r;
}

int ws_scaled_lookup(uint32_t key, const uint32_t* words, uint32_t count, float* scale) {
    const ScaledEntry* e = nullptr;
    const int r = probe_verdict(s_hud->tables.scaled, k_small, key, words, count, &e);
    if (r == 1 && scale) *scale = e->scale;
    return r;
}

const WsPacketTag* ws_packet_tag_find(uint32_t key) {
    if (key == 0) return nullptr;
    const uint32_t home = (key >> 2) % k_big;
    for (uint32_t i = 0; i < k_probes; i++) {
        const WsPacketTag& e = s_hud->tables.packets[(home + i) % k_big];
        // The pointer leads into the live table, where a later mark or a reset may overwrite the
        // entry. Callers have to check the age themselves.
        if (e.key == key) return &e;
    }
    return nullptr;
}

bool ws_marked_side(uint32_t key, int64_t frames, int8_t* side) {
    if (key == 0) return false;
    const uint32_t home = (key >> 2) % k_big;
    for (uint32_t i = 0; i < k_marked_probes; i++) {
        const MarkedEntry& e = s_hud->tables.marked[(home + i) % k_big];
        if (e.key != key) continue;
        // The age is widened as an unsigned number, so a stamp from a later frame becomes
        // 4294967295 instead of a negative age that would pass.
        if (int64_t(age(e.frame)) > frames) return false;
        if (side) *side = e.side;
        return true;
    }
    return false;
}

// ---- Readers -------------------------------------------------------------------------------------------

bool ws_prim_is_marked() {
    const Current c = current();
    if (c.addr == 0xFFFFFFFFu) return false;
    const uint32_t key = ws_packet_key(c.addr - 4);
    if (key == 0) return false;
    const uint32_t home = (key >> 2) % k_big;
    for (uint32_t i = 0; i < k_marked_probes; i++) {
        const MarkedEntry& e = s_hud->tables.marked[(home + i) % k_big];
        // An entry that was given just a side has plain at 0, so it does not count as marked here.
        if (e.key == key && age(e.frame) <= 2) return e.plain != 0;
    }
    return false;
}

bool ws_prim_is_tagged_hud() {
    if (g_wscfg.mode == k_ws_off) return false;
    const Current c = current();
    if (c.addr == 0xFFFFFFFFu) return false;
    for (int probe = 0; probe < 2; probe++) {
        // The first probe looks for the list node's key, the second for the packet's own address.
        const WsPacketTag* e = ws_packet_tag_find(ws_packet_key(probe == 0 ? c.addr - 4 : c.addr));
        if (!e || age(e->frame) > 2) continue;
        if (!e->hashed) return true;
        // Tags with recorded words count only in projection mode, under the node's key and with
        // unchanged words. In native wide mode, sprite tags alone make a primitive HUD here.
        if (probe == 0 && g_wscfg.mode == k_ws_projection && e->count == c.count &&
            e->digest == ws_packet_digest(c.words, c.count))
            return true;
    }
    return false;
}

bool ws_backdrop_recent() {
    if (!g_wscfg.backdrop_engaged || g_wscfg.mode != k_ws_native_wide || ws_frame_suppressed()) return false;
    // Holds for the tagging frame and the two after it, matching the age that tag lookups accept.
    return age(s_hud->backdrop_frame) < 3;
}

// The rules run in order and the first that applies decides: tagged backdrop, debug mode, plain
// mark, textured edges, backdrop phase, then shading and HUD tags. The answer is 0 for no match, 2
// for a textured edge and 1 for the other matches.
int32_t ws_hud_classify_packet() {
    const Current c = current();
    const bool known = c.addr != 0xFFFFFFFFu;
    if (ws_backdrop_recent() && c.count >= 1 && c.count <= 12 && known && (c.addr & 3) == 0 &&
        ws_phys(c.addr) < 0x200000u) {
        WsTagStats& st = s_hud->stats_backdrop;
        // Backdrop tags are keyed by the packet's own address, so nothing is subtracted here,
        // unlike for marks. A stale or changed tag is counted, and the rules below then decide.
        int r = ws_tag_lookup(k_ws_tags_backdrop, ws_packet_key(c.addr), c.words, c.count, nullptr);
        if (r == 1) {
            st.hit++;
            st.last_hit_frame = now();
            return 1;
        }
        if (r == -1) st.stale++;
        if (r == -2) st.guard_mismatch++;
    }
    const int64_t frame = ws_signals()->frame();
    if (known) {
        const uint32_t p = ws_phys(c.addr);
        if (frame != s_hud->class_frame) {
            s_hud->class_frame = frame;
            s_hud->lowest = s_hud->highest = p;
        } else {
            if (p < s_hud->lowest) s_hud->lowest = p;
            if (p > s_hud->highest) s_hud->highest = p;
        }
    }
    // Debug mode replaces all the rules below, but a tagged backdrop hit has already returned
    // above.
    if (s_hud->debug_mode != 0) {
        if (!debug_match(c)) return 0;
        s_hud->matched++;
        if (ws_prim_is_tagged_hud()) s_hud->matched_tagged++;
        return 1;
    }
    // A plain mark exempts the primitive from all the rules below, including the textured edges.
    if (ws_prim_is_marked()) return 0;
    if (s_hud->textured_edges && (c.words[0] & 0xE4000000u) == 0x24000000u) return 2;
    const bool shaded = ws_gpu_links.frame_has_shaded_polygon();
    if (s_hud->phase_backdrop) {
        // The first primitive to get this far in a frame restarts the phase and is answered 1
        // without looking at shading.
        if (frame != s_hud->phase_frame) {
            s_hud->phase_frame = frame;
            s_hud->phase_shaded = false;
            return 1;
        }
        if (shaded) s_hud->phase_shaded = true;
        // Until a shaded polygon has been drawn, every primitive that reaches this point is
        // backdrop. Afterwards the ordinary rules below apply.
        if (!s_hud->phase_shaded) return 1;
    }
    // Once a shaded polygon has been drawn in the frame, HUD tags are no longer consulted.
    if (shaded) return 0;
    return ws_prim_is_tagged_hud() ? 1 : 0;
}

int32_t ws_hud_classify() { return ws_hud_classify_packet(); }

// Moves the running counts into the last_ fields and restarts them, so each call reports the
// matches since the one before.
int ws_take_hud_counters() {
    s_hud->last_matched = s_hud->matched;
    s_hud->last_matched_tagged = s_hud->matched_tagged;
    s_hud->matched = s_hud->matched_tagged = 0;
    return int(s_hud->last_matched_tagged);
}

void ws_tag_stats(WsTagStats* out_hud, WsTagStats* out_backdrop) {
    if (out_hud) *out_hud = s_hud->stats_hud;
    if (out_backdrop) *out_backdrop = s_hud->stats_backdrop;
}

void ws_hud_reset() {
    HudState& h = *s_hud;
    platform_zero_memory(&h.tables, sizeof h.tables);
    h.stats_hud = WsTagStats{};
    h.stats_backdrop = WsTagStats{};
    h.backdrop_frame = 0;
    // Must be cleared together with the stamp: a stamp of 0 would look recent during frames 0 to 2
    // if the flag stayed set.
    g_wscfg.backdrop_engaged = false;
    // Makes the next primitive start a new frame, even if the restored frame number equals the one
    // before the reset.
    h.class_frame = h.phase_frame = -1;
    h.phase_shaded = false;
    h.matched = h.matched_tagged = h.last_matched = h.last_matched_tagged = 0;
}

// Also returns the switches and debug settings to off, which ws_hud_reset leaves as they are.
void ws_reset_hud() {
    ws_hud_reset();
    HudState& h = *s_hud;
    h.hud_corners = h.backdrop = h.flat_backdrop = h.phase_backdrop = h.textured_edges = h.tag_rects = false;
    h.textured_edge_scale = 0;
    h.left_lo = h.left_hi = 0;
    h.debug_mode = 0;
    h.debug_lo = h.debug_hi = h.debug_clut = 0;
}

// ---- Render-pass checkpoint ----------------------------------------------------------------------------

namespace {
// Allocated by the first checkpoint and kept for later ones. There is a single copy, so
// checkpoints do not nest: a second one replaces the first.
HudState* s_saved_hud = nullptr;
bool s_saved_valid = false, s_saved_engaged = false;
}  // namespace

bool ws_hud_checkpoint() {
    if (!s_saved_hud) s_saved_hud = new (std::nothrow) HudState();
    // On failure no new copy is made, so the caller must check the result before it counts on a
    // rollback.
    if (!s_saved_hud) return false;
    *s_saved_hud = *s_hud;
    // This flag lives in g_wscfg, outside HudState, so the copy above does not include it.
    s_saved_engaged = g_wscfg.backdrop_engaged;
    s_saved_valid = true;
    return true;
}

// Restores the whole state, so switches and counters changed since the checkpoint go back along
// with the tags.
void ws_hud_rollback() {
    if (!s_saved_valid) return;
    *s_hud = *s_saved_hud;
    g_wscfg.backdrop_engaged = s_saved_engaged;
    // Each checkpoint serves one rollback; another call before the next checkpoint does nothing.
    s_saved_valid = false;
}
