// Frame generation's display lists: the store, the recording rules of the record executor and
// the closing of a list into primitive records. Render thread only; no GL.
#include "render_gl/glrt_framegen_list.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "render_gl/glrt_ring.h"

// Every index field that uses -1 for "none" is set here, because a zeroed recorder would claim
// list 0 as both newer and older and display 0 as the target. The callbacks other than grow stay
// null, and their call sites test for that.
FramegenRecorder g_fg = [] {
    FramegenRecorder r{};
    r.target = -1;
    r.newer = r.older = -1;
    r.pending_lists[0] = r.pending_lists[1] = -1;
    r.grow = std::realloc;
    return r;
}();

namespace {

constexpr uint32_t k_fnv_prime = 16777619u;
constexpr float k_sample_tolerance = 1.5f;

// Grows a buffer to hold `need` items of `size` bytes, doubling from `first`. False (buffer
// unchanged) when the memory cannot be had.
template <typename T, typename N> bool grow_to(T** buffer, N* capacity, uint64_t need, uint64_t first)
{
    if (need <= uint64_t(*capacity)) return true;
    uint64_t cap = *capacity > 0 ? uint64_t(*capacity) : first;
    while (cap < need) cap *= 2;
    // Refuses a capacity that N cannot hold or a buffer above 2^40 bytes, so neither the
    // multiplication nor the narrowing cast below can wrap. With an int32_t capacity, doubling
    // 2^30 gives 2^31 and is refused.
    if (cap > uint64_t(std::numeric_limits<N>::max()) || cap > (uint64_t(1) << 40) / sizeof(T)) return false;
    // The result goes into a separate pointer because realloc leaves the old block alive when it
    // fails; the caller's buffer and capacity then still belong together.
    void* p = g_fg.grow(*buffer, size_t(cap * sizeof(T)));
    if (!p) return false;
    *buffer = static_cast<T*>(p);
    *capacity = N(cap);
    return true;
}

bool is_triangle(uint16_t op)
{
    return (op >= k_op_draw_flat_triangle && op <= k_op_draw_shaded_textured_triangle) ||
           op == k_op_projected_oversize;
}

void capture(int32_t out[k_fg_state_words])
{
    if (g_fg.capture) {
        g_fg.capture(out);
        return;
    }
    std::memset(out, 0, sizeof(int32_t) * k_fg_state_words);
}

void draw_area(int32_t out[4])
{
    // The capture callback only fills the whole snapshot, so all words are read to keep four. The
    // copy relies on left, top, right and bottom being neighbours in FramegenStateWord.
    int32_t s[k_fg_state_words];
    capture(s);
    std::memcpy(out, s + k_fgs_area_left, 4 * sizeof(int32_t));
}

// The sub-pixel override and the sample apply to one triangle only. Leaving either set would
// attach it to a later, unrelated triangle.
void drop_one_shot()
{
    g_fg.subpixel_on = 0;
    g_fg.sample_valid = 0;
}

// Empties the list but keeps its buffers for reuse. The triangle array is shared by all lists and
// is emptied here too, so a closing list must have built its primitives before the next one is
// opened.
void open_afresh(int32_t index)
{
    DisplayList& l = g_fg.lists[index];
    l.used = 0;
    l.count = 0;
    prim_list_clear(&l.prims);
    l.valid = 0;
    capture(l.header);
    g_fg.triangle_count = 0;
    drop_one_shot();
    g_fg.discard = 0;
}

// The first recent display rectangle holding (px, py), -1 when none does.
int32_t display_at(int32_t px, int32_t py)
{
    for (int32_t j = 0; j < g_fg.display_count; ++j) {
        // The right and bottom edges are exclusive: a rectangle at x 0 with width 320 holds 319
        // but not 320.
        const int32_t* r = g_fg.displays[j];
        if (px >= r[0] && px < r[0] + r[2] && py >= r[1] && py < r[1] + r[3]) return j;
    }
    return -1;
}

// Step 1 of recording: a drawing record or a fill that lands in another known display.
void follow_display(uint16_t op, const uint8_t* payload, uint32_t bytes)
{
    // A fill is located by its own destination, a drawing record by the top left corner of the
    // current draw area. This runs before the entry is appended, so the record that moves to
    // another display becomes the first entry of the new list.
    int32_t px, py;
    if (op == k_op_fill) {
        if (bytes < 8) return;
        px = fg_word(payload, 0), py = fg_word(payload, 1);
    } else if ((op >= k_op_draw_flat_triangle && op <= k_op_draw_shaded_line) || op == k_op_projected_oversize) {
        int32_t area[4];
        draw_area(area);
        px = area[0], py = area[1];
    } else {
        return;
    }
    const int32_t j = display_at(px, py);
    // Drawing outside every known display, or in the present target, leaves the current list as it
    // is.
    if (j < 0 || j == g_fg.target) return;
    // Without a target, the entries so far belong to no known display, so they are dropped and the
    // list is reused instead of being closed.
    if (g_fg.target < 0) open_afresh(g_fg.current);
    else framegen_close_list();
    // Set only after the close, which still needs the old target to copy the finished list's
    // rectangle.
    g_fg.target = j;
}

// Step 2: the entry appended to the current list; its index, or -1 when it could not be.
int32_t append_entry(const RingRecordHeader* h, const uint8_t* payload)
{
    DisplayList& l = g_fg.lists[g_fg.current];
    // Rounded up to a multiple of 4 in 64 bits, so a size near 2^32 cannot wrap. A 5-byte payload
    // is padded to 8 and takes 16 bytes with its header.
    const uint64_t padded = (uint64_t(h->payload_bytes) + 3) & ~uint64_t(3);
    // Both buffers are grown before anything is written, so a failure leaves used and count
    // describing the same complete entries as before.
    if (!grow_to(&l.record_bytes, &l.capacity, l.used + 8 + padded, k_fg_first_record_bytes)) return -1;
    if (!grow_to(&l.record_offsets, &l.offsets_capacity, uint64_t(l.count) + 1, k_fg_first_offsets)) return -1;
    uint8_t* at = l.record_bytes + l.used;
    std::memcpy(at, &h->opcode, 2);
    std::memcpy(at + 2, &h->flags, 2);
    std::memcpy(at + 4, &h->payload_bytes, 4);
    if (h->payload_bytes) std::memcpy(at + 8, payload, h->payload_bytes);
    if (padded > h->payload_bytes) std::memset(at + 8 + h->payload_bytes, 0, size_t(padded - h->payload_bytes));
    l.record_offsets[l.count] = uint32_t(l.used);
    l.used += 8 + padded;
    return l.count++;
}

// Identity words and screen positions of a triangle record's payload; false when the payload
// is too short for its opcode.
bool triangle_words(uint16_t op, const uint8_t* p, uint32_t bytes, uint32_t ids[8], int32_t* id_count, float xs[3],
                    float ys[3])
{
    static const int32_t k_stride[4] = {2, 3, 4, 5};  // position stride of opcodes 9..12
    // Least payload size in words: three vertices of the stride above plus the trailing words.
    // Opcode 11, for example, needs 3 * 4 + 3 = 15.
    static const int32_t k_words[4] = {7, 9, 15, 19};
    if (op == k_op_projected_oversize) {
        if (bytes < 192 + 16) return false;
        // Copied out because the payload need not be aligned for doubles: 24 of them, 8 per
        // vertex, followed by four 32-bit words.
        double d[24];
        std::memcpy(d, p, sizeof d);
        for (int k = 0; k < 3; ++k) {
            // Texture coordinates are cut to sixteenths before they enter the identity, so 2.53
            // becomes floor(40.48) = 40 and tiny differences within a step do not change the hash.
            const uint32_t u = uint32_t(int32_t(std::floor(16.0 * d[k * 8 + 3])));
            const uint32_t v = uint32_t(int32_t(std::floor(16.0 * d[k * 8 + 4])));
            ids[k] = (u & 0xFFFF) | v << 16;
            // The record is homogeneous (X, Y, W, ...): the screen position is X / W.
            const double w = d[k * 8 + 2] > 0.0 ? d[k * 8 + 2] : 1.0;
            // A W of zero or less was replaced by 1, which avoids a division by zero and leaves X
            // and Y undivided.
            xs[k] = float(d[k * 8 + 0] / w);
            ys[k] = float(d[k * 8 + 1] / w);
        }
        ids[3] = k_op_projected_oversize;
        for (int i = 0; i < 4; ++i) ids[4 + i] = uint32_t(fg_word(p + 192, i));
        *id_count = 8;
        return true;
    }
    // Callers pass only opcodes accepted by is_triangle, and the oversize one has returned above,
    // so t is 0 to 3 and indexes both tables.
    const int32_t t = op - k_op_draw_flat_triangle;
    if (bytes < uint32_t(k_words[t]) * 4) return false;
    int32_t n = 0;
    if (op >= k_op_draw_textured_triangle) {
        const int32_t stride = k_stride[t];
        for (int k = 0; k < 3; ++k)
            ids[n++] = uint32_t(fg_word(p, k * stride + 2)) | uint32_t(fg_word(p, k * stride + 3)) << 16;
    }
    // The opcode is part of the identity, which separates triangles of different kinds whose other
    // words agree. Positions are left out, so a triangle that moves keeps its hash.
    ids[n++] = op;
    if (op == k_op_draw_flat_triangle) ids[n++] = uint32_t(fg_word(p, 6));
    if (op == k_op_draw_textured_triangle)
        for (int i = 12; i < 15; ++i) ids[n++] = uint32_t(fg_word(p, i));
    if (op == k_op_draw_shaded_textured_triangle)
        for (int i = 15; i < 19; ++i) ids[n++] = uint32_t(fg_word(p, i));
    *id_count = n;
    for (int k = 0; k < 3; ++k) {
        xs[k] = float(fg_word(p, k * k_stride[t]));
        ys[k] = float(fg_word(p, k * k_stride[t] + 1));
    }
    return true;
}

bool sample_matches(const float xs[3], const float ys[3])
{
    if (!g_fg.sample_valid) return false;
    for (int k = 0; k < 3; ++k) {
        // Written as a negated <= so that a NaN position fails the match. A difference of exactly
        // 1.5 still matches, and each coordinate of each vertex must pass.
        if (!(std::fabs(xs[k] - float(g_fg.sample.screen[2 * k])) <= k_sample_tolerance)) return false;
        if (!(std::fabs(ys[k] - float(g_fg.sample.screen[2 * k + 1])) <= k_sample_tolerance)) return false;
    }
    return true;
}

// Step 4: the triangle record of a triangle entry.
void add_triangle(uint16_t op, const uint8_t* payload, uint32_t bytes, int32_t entry)
{
    FramegenTriangle t{};
    // Eight words is the exact maximum: the oversize record fills all of them, and so does opcode
    // 12 with 3 texture words, the opcode and 4 trailing words.
    uint32_t ids[8];
    int32_t id_count = 0;
    if (!triangle_words(op, payload, bytes, ids, &id_count, t.x, t.y)) return;
    t.record = entry;
    t.hash = fnv1a_words(k_fnv1a_basis, ids, id_count);
    // The override replaces the positions before the sample is compared, so matching uses the
    // sub-pixel values. They are 16.16 fixed point: 6586368 / 65536 = 100.5.
    if (g_fg.subpixel_on)
        for (int k = 0; k < 3; ++k) {
            t.x[k] = float(g_fg.subpixel[2 * k]) / 65536.0f;
            t.y[k] = float(g_fg.subpixel[2 * k + 1]) / 65536.0f;
        }
    // Without a match the keys, camera points and distances keep the zeros from the initializer.
    if (sample_matches(t.x, t.y)) {
        std::memcpy(t.keys, g_fg.sample.keys, sizeof t.keys);
        for (int i = 0; i < 9; ++i) t.camera[i] = float(g_fg.sample.camera[i]);
        for (int i = 0; i < 3; ++i) t.h[i] = float(g_fg.sample.h[i]);
    }
    draw_area(t.area);
    // If this fails, the entry stays in the list without a triangle record, and closing maps it to
    // -1.
    if (!grow_to(&g_fg.triangles, &g_fg.triangle_capacity, uint64_t(g_fg.triangle_count) + 1, k_fg_first_triangles))
        return;
    g_fg.triangles[g_fg.triangle_count++] = t;
}

bool overlaps(const int32_t area[4], const int32_t display[4])
{
    // The draw area's right and bottom are inclusive, while the display's x + width is not. An
    // area ending at 319 misses a display starting at 320; one ending at 320 touches it.
    return area[2] >= display[0] && area[0] < display[0] + display[2] && area[3] >= display[1] &&
           area[1] < display[1] + display[3];
}

FramegenPrim prim_of(const FramegenTriangle& t, const int32_t display[4])
{
    FramegenPrim p{};
    // Taken relative to the display so that the same drawing hashes alike in either buffer: an
    // area top of 256 in a display at y 256 and a top of 0 in one at y 0 both give 0.
    const uint32_t rel[4] = {uint32_t(t.area[0] - display[0]), uint32_t(t.area[1] - display[1]),
                             uint32_t(t.area[2] - display[0]), uint32_t(t.area[3] - display[1])};
    p.record = t.record;
    p.content_hash = fnv1a_words(t.hash, rel, 4);
    p.view_id = fnv1a_words(k_fnv1a_basis, rel, 4);
    // The cast back to int32_t restores negative offsets; -8 would otherwise turn into a float
    // near 4.29 billion.
    for (int i = 0; i < 4; ++i) p.view_rect[i] = float(int32_t(rel[i]));
    std::memcpy(p.keys, t.keys, sizeof p.keys);
    for (int k = 0; k < 3; ++k) {
        p.screen_x[k] = t.x[k] - float(display[0]);
        p.screen_y[k] = t.y[k] - float(display[1]);
    }
    std::memcpy(p.camera, t.camera, sizeof p.camera);
    std::memcpy(p.h, t.h, sizeof p.h);
    return p;
}

// Steps 2 and 3 of closing: the entry-to-primitive map and the primitives; false on a failed
// allocation.
bool build_prims(DisplayList& l)
{
    if (!grow_to(&l.record_to_prim, &l.map_capacity, uint64_t(l.count), uint64_t(l.count > 0 ? l.count : 1)))
        return false;
    // Entries that are not triangles, or whose triangle misses the display, keep this -1.
    for (int32_t i = 0; i < l.count; ++i) l.record_to_prim[i] = -1;
    prim_list_clear(&l.prims);
    for (int32_t i = 0; i < g_fg.triangle_count; ++i) {
        const FramegenTriangle& t = g_fg.triangles[i];
        if (!overlaps(t.area, l.display)) continue;
        const FramegenPrim p = prim_of(t, l.display);
        if (!prim_list_push(&l.prims, &p)) return false;
        if (t.record >= 0 && t.record < l.count) l.record_to_prim[t.record] = int32_t(l.prims.count - 1);
    }
    return true;
}

bool used_by(int32_t i, bool avoid_pending)
{
    if (i == g_fg.newer || i == g_fg.older) return true;
    return avoid_pending && (i == g_fg.pending_lists[0] || i == g_fg.pending_lists[1]);
}

// Newer, older and the two pending lists can occupy all four slots, and then the result is -1.
// With avoid_pending false at most two are excluded, so a free list is found.
int32_t lowest_free(bool avoid_pending)
{
    for (int32_t i = 0; i < k_fg_lists; ++i)
        if (!used_by(i, avoid_pending)) return i;
    return -1;
}

} // namespace

uint32_t fnv1a_words(uint32_t basis, const uint32_t* words, int32_t count)
{
    uint32_t h = basis;
    // Bytes are taken by shifting, so the hash does not depend on the machine's byte order.
    // Passing an earlier hash as the basis continues it, as prim_of does.
    for (int32_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * k_fnv_prime;
    return h;
}

void prim_list_clear(PrimList* list) { list->count = 0; }

int prim_list_push(PrimList* list, const FramegenPrim* record)
{
    if (list->count == list->capacity) {
        const uint32_t cap = list->capacity == 0 ? k_fg_first_prims : list->capacity * 2;
        // Catches the 32-bit wrap: doubling 0x80000000 gives 0.
        if (cap < list->capacity) return 0;
        void* p = g_fg.grow(list->records, size_t(cap) * sizeof(FramegenPrim));
        if (!p) return 0;
        list->records = static_cast<FramegenPrim*>(p);
        list->capacity = cap;
    }
    list->records[list->count++] = *record;
    return 1;
}

void prim_list_free(PrimList* list)
{
    // Memory obtained through g_fg.grow is released with std::free, so a replacement grow must
    // return blocks that std::free accepts.
    std::free(list->records);
    list->records = nullptr;
    list->count = list->capacity = 0;
}

bool framegen_opcode_recorded(uint16_t op)
{
    return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) ||
           op == 33 || op == 39 || op == 41;
}

// The close counter is left alone, so serials keep rising across a reset. The list is opened last,
// once the other fields have their fresh values.
void framegen_lists_reset()
{
    for (DisplayList& l : g_fg.lists) l.valid = 0;
    g_fg.target = -1;
    g_fg.newer = g_fg.older = -1;
    g_fg.pending_generation = 0;
    g_fg.pending_lists[0] = g_fg.pending_lists[1] = -1;
    g_fg.display_count = 0;
    if (g_fg.current < 0 || g_fg.current >= k_fg_lists) g_fg.current = 0;
    open_afresh(g_fg.current);
}

void framegen_lists_free()
{
    for (DisplayList& l : g_fg.lists) {
        std::free(l.record_bytes);
        std::free(l.record_offsets);
        std::free(l.record_to_prim);
        prim_list_free(&l.prims);
        l = DisplayList{};
    }
    std::free(g_fg.triangles);
    g_fg.triangles = nullptr;
    g_fg.triangle_count = g_fg.triangle_capacity = 0;
}

void framegen_record(const RingRecordHeader* h, const uint8_t* payload)
{
    const uint16_t op = h->opcode;
    if (op == k_op_framegen_sample) {
        FramegenSample s{};
        // A short payload leaves the remaining fields zero and a long one is cut to the structure.
        // The sample gets no list entry; it waits for the next triangle, and a newer sample
        // replaces it.
        std::memcpy(&s, payload, h->payload_bytes < sizeof s ? h->payload_bytes : sizeof s);
        g_fg.sample = s;
        g_fg.sample_valid = 1;
        ++g_fg.src_triangles;
        return;
    }
    if (!framegen_opcode_recorded(op)) return;
    follow_display(op, payload, h->payload_bytes);
    const int32_t entry = append_entry(h, payload);
    if (op == k_op_set_vertex_subpixel) {
        // The first word switches the override on or off; the 28 bytes tested next are that word
        // plus six coordinates.
        g_fg.subpixel_on = h->payload_bytes >= 4 && fg_word(payload, 0) != 0;
        if (g_fg.subpixel_on && h->payload_bytes >= 28)
            for (int i = 0; i < 6; ++i) g_fg.subpixel[i] = fg_word(payload, 1 + i);
        return;
    }
    if (!is_triangle(op)) return;
    if (entry >= 0) add_triangle(op, payload, h->payload_bytes, entry);
    // Done even when the entry or triangle record could not be stored, since the triangle has used
    // up its override and sample either way.
    drop_one_shot();
}

void framegen_note_display_state(const int32_t values[3])
{
    std::memcpy(g_fg.display_state, values, sizeof g_fg.display_state);
}

int32_t framegen_close_list()
{
    DisplayList& l = g_fg.lists[g_fg.current];
    // Set first and withdrawn below if the primitives cannot be built or the list was marked for
    // discard.
    l.valid = 1;
    l.serial = ++g_fg.closes;
    // Must come before build_prims, which filters and offsets the triangles by this rectangle.
    if (g_fg.target >= 0 && g_fg.target < g_fg.display_count)
        std::memcpy(l.display, g_fg.displays[g_fg.target], sizeof l.display);
    FramegenCloseValues v{};
    if (g_fg.close_values) g_fg.close_values(&v);
    l.wide_width = v.wide_width;
    l.wide_margin = v.wide_margin;
    l.scale = v.scale;
    if (!build_prims(l)) l.valid = 0;
    if (g_fg.discard) {
        l.valid = 0;
        g_fg.discard = 0;
    }
    // The order matters: newer moves to older before the current list takes its place, which frees
    // the former older list unless a pending frame uses it.
    g_fg.older = g_fg.newer;
    g_fg.newer = g_fg.current;
    int32_t next = lowest_free(g_fg.pending_generation != 0);
    // Reached when the pending frame holds the remaining lists. With 0 and 1 pending and 2 newer,
    // closing 3 makes 2 older and 3 newer, so nothing is free; the frame is shown first, and then
    // list 0 can be overwritten.
    if (next < 0) {
        if (g_fg.show_pending) g_fg.show_pending();
        g_fg.pending_generation = 0;
        g_fg.pending_lists[0] = g_fg.pending_lists[1] = -1;
        next = lowest_free(false);
    }
    g_fg.current = next;
    open_afresh(next);
    return g_fg.display_state[2];
}

void framegen_note_present(const int32_t key[4], int32_t wide, const int32_t present_values[2])
{
    bool known = false;
    for (int32_t j = 0; j < g_fg.display_count && !known; ++j) {
        int32_t* r = g_fg.displays[j];
        // Matched by position only, so a display that changes size updates its rectangle in place
        // and keeps its index, which target may hold.
        if (r[0] == key[0] && r[1] == key[1]) {
            std::memcpy(r, key, 4 * sizeof(int32_t));
            known = true;
        }
    }
    if (!known) {
        if (g_fg.display_count == k_fg_recent_displays) {
            // Dropping the oldest rectangle shifts every index down by one, so target would name
            // the wrong display and is cleared.
            std::memmove(g_fg.displays[0], g_fg.displays[1], sizeof(g_fg.displays[0]) * (k_fg_recent_displays - 1));
            --g_fg.display_count;
            g_fg.target = -1;
        }
        std::memcpy(g_fg.displays[g_fg.display_count++], key, 4 * sizeof(int32_t));
    }
    if (g_fg.target >= 0 && g_fg.displays[g_fg.target][0] == key[0] && g_fg.displays[g_fg.target][1] == key[1]) {
        framegen_close_list();
        // Cleared so that the next drawing into a known display opens the list afresh there.
        g_fg.target = -1;
    }
    if (g_fg.newer < 0) return;
    DisplayList& n = g_fg.lists[g_fg.newer];
    // The last closed list may have drawn another buffer, and the values of this present must not
    // be stored on it.
    if (n.valid && (n.display[0] != key[0] || n.display[1] != key[1])) return;
    n.wide = wide;
    n.present_values[0] = present_values[0];
    n.present_values[1] = present_values[1];
}

void framegen_lists_invalidate()
{
    // The current list is not valid yet, and closing would set the flag again, so the discard mark
    // carries the invalidation through to its close. The newer and older indices stay, so readers
    // must check valid.
    for (int32_t i = 0; i < k_fg_lists; ++i)
        if (i != g_fg.current) g_fg.lists[i].valid = 0;
    g_fg.discard = 1;
}

void framegen_set_pending(int32_t pending, int32_t older, int32_t newer)
{
    g_fg.pending_generation = pending;
    g_fg.pending_lists[0] = pending ? older : -1;
    g_fg.pending_lists[1] = pending ? newer : -1;
}

FramegenEntry framegen_list_entry(const DisplayList* list, int32_t i)
{
    // The index must lie within 0 to count - 1; it is not checked. The returned payload points
    // into the list's own buffer, so it must not be used after the list is reopened, grown or
    // freed.
    const uint8_t* at = list->record_bytes + list->record_offsets[i];
    FramegenEntry e;
    std::memcpy(&e.opcode, at, 2);
    std::memcpy(&e.flags, at + 2, 2);
    std::memcpy(&e.payload_bytes, at + 4, 4);
    e.payload = at + 8;
    return e;
}
