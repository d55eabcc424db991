// Settings that change how the perspective transform projects: the view override and
// view offset of extra views, the field-of-view ratio of H, the widescreen squash and
// dome ratios, the unsquash list; plus the depth statistics and probe they feed, and the
// GTE diagnostics that report nothing in this system.
#include <cstdio>

#include "core/cpu_context.h"
#include "geometry/geometry_links.h"
#include "geometry/gte.h"
#include "geometry/gte_work.h"
#include "geometry/widescreen.h"

namespace {

constexpr uint32_t k_unsquash_capacity = 32;
constexpr uint32_t k_probe_slots = 48;

struct ProbeSlot {
    uint32_t key, count, max_depth;
};

GteProjectionState g_ps = {1, 1, 1, 1, 1, 1, false, false, 900, false, false, 4000};
ViewOverride g_override = {};
// Holds the same three numbers as ox, oy and oz of g_override; both setters write both places so
// that either getter returns the current offset.
ViewOffset g_offset = {};
bool g_netplay_fov_noticed = false;  // the fov-ignored-in-netplay notice is written once

// Depth statistics (min starts high so the first vertex sets it).
uint32_t g_depth_min = 0x7FFFFFFF, g_depth_max = 0, g_depth_count = 0, g_depth_far = 0;

uint32_t g_unsquash[k_unsquash_capacity];
uint32_t g_unsquash_count = 0;
// A slot with count 0 is free, whatever its key, so key 0 can be recorded too.
ProbeSlot g_probe[k_probe_slots];

// Hint slots: general, CODE, GLOW, BOX_, and the second general slot.
uint32_t g_hint = 0, g_hint_code = 0, g_hint_glow = 0, g_hint_box = 0, g_hint2 = 0;

// Packs four characters with the first in the lowest byte, as a little-endian load of the text
// would: "CODE" gives 0x45444F43.
constexpr uint32_t tag(const char (&t)[5]) {
    return static_cast<uint32_t>(t[0]) | (static_cast<uint32_t>(t[1]) << 8) | (static_cast<uint32_t>(t[2]) << 16) |
           (static_cast<uint32_t>(t[3]) << 24);
}

// Looks at the matrix only, with 4096 as one; the offset in the same record is not considered.
bool is_identity(const ViewOverride* v) {
    return v->m11 == 4096 && v->m12 == 0 && v->m13 == 0 && v->m21 == 0 && v->m22 == 4096 && v->m23 == 0 &&
           v->m31 == 0 && v->m32 == 0 && v->m33 == 4096;
}

// Euclid's algorithm. A zero b returns a, and the caller passes two positive values, so the result
// is a usable divisor.
uint32_t gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Accepts word-aligned addresses from 0x800F0000 to 0x800F7FFC. 0x800F0002 fails on its low bits
// and 0x800F8000 on bit 15.
bool hint_address_ok(uint32_t address) { return (address & ~0x7FFCu) == 0x800F0000u; }

// Recomputes gte_projection_plain after any projection setting changed.
void refresh_plain() {
    // Ratios count as plain when both sides are equal, whatever their size. An offset counts even
    // when the override is not enabled, and an enabled projection override counts even when its
    // matrix is the identity.
    gte_projection_plain = g_ps.fov_num == g_ps.fov_den && g_ps.squash_num == g_ps.squash_den &&
                           !(g_ps.dome_on && g_ps.dome_num != g_ps.dome_den) && !g_ps.probe_on &&
                           !g_ps.override_active && !(g_override.enabled && g_override.projection_override) &&
                           g_offset.x == 0 && g_offset.y == 0 && g_offset.z == 0;
    // Called last, once the new value of gte_projection_plain is in place.
    gte_refresh_projection_route();
}

}  // namespace

bool gte_projection_plain = true;

const GteProjectionState* gte_projection_state() { return &g_ps; }
const ViewOverride* gte_view_override_record() { return &g_override; }
const ViewOffset* gte_view_offset_record() { return &g_offset; }

// ---- View override and offset ----------------------------------------------------------

void gte_set_view_override(const ViewOverride* view) {
    g_override = *view;
    // An enabled identity matrix is treated as no override, but its offset still takes effect
    // through g_offset.
    g_ps.override_active = view->enabled != 0 && !is_identity(view);
    g_offset = {view->ox, view->oy, view->oz};
    refresh_plain();
}

void gte_get_view_override(ViewOverride* out) { *out = g_override; }

bool gte_view_override_active() { return g_ps.override_active; }

void gte_set_view_offset(const ViewOffset* offset) {
    g_offset = *offset;
    g_override.ox = offset->x;
    g_override.oy = offset->y;
    g_override.oz = offset->z;
    refresh_plain();
}

void gte_get_view_offset(ViewOffset* out) { *out = g_offset; }

// ---- Field of view ---------------------------------------------------------------------

void gte_set_fov_ratio(int32_t num, int32_t den) {
    // One bad value discards both, so a divisor of zero never reaches gte_effective_h.
    if (num <= 0 || den <= 0) {
        g_ps.fov_num = g_ps.fov_den = 1;
    } else {
        g_ps.fov_num = static_cast<uint32_t>(num);
        g_ps.fov_den = static_cast<uint32_t>(den);
    }
    refresh_plain();
}

void gte_fov_ratio(uint32_t* num, uint32_t* den) {
    *num = g_ps.fov_num;
    *den = g_ps.fov_den;
}

// Scales H by the field-of-view ratio, rounding down: 320 at 3/4 gives 240. precise_sign takes
// half of this value as its nearest accepted depth.
uint32_t gte_effective_h(uint32_t h) {
    // Zero is returned early because the check for results below one would otherwise turn it into
    // 1.
    if (g_ps.fov_num == g_ps.fov_den || h == 0) return h;
    // The link may be null, which counts as no netplay. While netplay runs, H stays unscaled
    // whatever ratio is set.
    if (geometry_links.netplay_active && geometry_links.netplay_active()) {
        if (!g_netplay_fov_noticed) {
            g_netplay_fov_noticed = true;
            std::fputs("korvinale: fov_scale ignored while netplay is active\n", stderr);
        }
        return h;
    }
    // 64 bits are needed because the numerator can be nearly 2^31. A nonzero H never scales to 0:
    // H 1 at 1/2 gives 1.
    uint64_t p = static_cast<uint64_t>(h) * g_ps.fov_num;
    if (p < g_ps.fov_den) return 1;
    uint64_t e = p / g_ps.fov_den;
    return e > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(e);
}

// ---- Widescreen ratios -------------------------------------------------------------------

int32_t ws_set_aspect_squash(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) {
        g_ps.squash_num = g_ps.squash_den = 1;
        refresh_plain();
        // Tells the bad cases apart: 0 for a width that isn't positive, 1 when only the height is
        // bad.
        return w > 0 ? 1 : 0;
    }
    // The squash is (4/3) / (w/h), in lowest terms. For 16 by 9, a = 36, b = 48 and g = 12, giving
    // 3/4 and a return value of 4; 4 by 3 gives 1/1, which is plain.
    uint32_t a = 4u * static_cast<uint32_t>(h), b = 3u * static_cast<uint32_t>(w);
    uint32_t g = gcd(a, b);
    g_ps.squash_num = a / g;
    g_ps.squash_den = b / g;
    refresh_plain();
    return static_cast<int32_t>(g_ps.squash_den);
}

void ws_set_dome_ratio(bool on, int32_t w, int32_t h) {
    g_ps.dome_on = on;
    // Only shapes wider than 4:3 get a ratio, the inverse of the squash and left unreduced: 16 by
    // 9 gives 48/36. The comparison is done in 64 bits so that large sizes can't overflow it.
    if (w > 0 && h > 0 && 4LL * h < 3LL * w) {
        g_ps.dome_num = 3u * static_cast<uint32_t>(w);
        g_ps.dome_den = 4u * static_cast<uint32_t>(h);
    } else {
        g_ps.dome_num = g_ps.dome_den = 1;
    }
    refresh_plain();
}

// Needs no refresh_plain, since the threshold plays no part in gte_projection_plain; it only
// decides what gte_note_depth counts as far.
void ws_set_far_threshold(uint32_t sz) { g_ps.far_threshold = sz; }
uint32_t ws_far_threshold() { return g_ps.far_threshold; }
void ws_set_far_exemption(bool on) { g_ps.far_exemption = on; }

void ws_take_depth_stats(uint32_t* min_sz, uint32_t* max_sz, uint32_t* count, uint32_t* far_count) {
    *min_sz = g_depth_count ? g_depth_min : 0;
    *max_sz = g_depth_max;
    *count = g_depth_count;
    *far_count = g_depth_far;
    // Reading also starts a new interval. The minimum returns to its high start value, which the
    // caller never sees because an empty interval reports 0.
    g_depth_min = 0x7FFFFFFF;
    g_depth_max = g_depth_count = g_depth_far = 0;
}

void gte_note_depth(uint32_t sz3) {
    if (sz3 < g_depth_min) g_depth_min = sz3;
    if (sz3 > g_depth_max) g_depth_max = sz3;
    ++g_depth_count;
    if (sz3 >= g_ps.far_threshold) ++g_depth_far;
}

void ws_set_unsquash_list(const uint32_t* entries, int32_t count) {
    // Limits the count to 0..32, so a longer list keeps its first 32 entries. A null list empties
    // it.
    uint32_t n = count < 0 ? 0 : (count > static_cast<int32_t>(k_unsquash_capacity) ? k_unsquash_capacity : static_cast<uint32_t>(count));
    if (!entries) n = 0;
    // Drops the top three address bits so that entries compare equal to gte_unsquash_key:
    // 0x80012340 is kept as 0x00012340.
    for (uint32_t i = 0; i < n; ++i) g_unsquash[i] = entries[i] & 0x1FFFFFFFu;
    g_unsquash_count = n;
}

// The vertex's key is the call site of the function that issued the command: the guest
// address 8 bytes below the return address in r31 (the JAL and its delay slot).
uint32_t gte_unsquash_key(const CpuContext* ctx) { return (ctx->gpr[31] - 8u) & 0x1FFFFFFFu; }

bool gte_unsquash_exempt(uint32_t key) {
    for (uint32_t i = 0; i < g_unsquash_count; ++i)
        if (g_unsquash[i] == key) return true;
    return false;
}

// ---- Depth probe -------------------------------------------------------------------------

void ws_set_depth_probe(bool on, int32_t min_depth) {
    g_ps.probe_on = on;
    // A minimum that isn't positive leaves the previous one in force.
    if (min_depth > 0) g_ps.probe_min_depth = static_cast<uint32_t>(min_depth);
    // Switching on clears the old results; switching off keeps them, so they can still be read
    // afterwards.
    if (on)
        for (ProbeSlot& s : g_probe) s = {0, 0, 0};
    refresh_plain();
}

// Searches all slots for the key before taking a free one, so a key never occupies two. Once all
// 48 are used, new keys are dropped while known ones go on counting.
void gte_probe_depth(uint32_t key, uint32_t sz3) {
    ProbeSlot* slot = nullptr;
    for (ProbeSlot& s : g_probe)
        if (s.count != 0 && s.key == key) {
            slot = &s;
            break;
        }
    if (!slot)
        for (ProbeSlot& s : g_probe)
            if (s.count == 0) {
                slot = &s;
                break;
            }
    if (!slot) return;
    slot->key = key;
    ++slot->count;
    if (sz3 > slot->max_depth) slot->max_depth = sz3;
}

// Fills the three arrays in parallel, in slot order, and returns the number written; each needs
// room for capacity entries. The slots are not cleared.
uint32_t ws_depth_probe_slots(uint32_t* keys, uint32_t* counts, uint32_t* maxima, uint32_t capacity) {
    uint32_t n = 0;
    for (const ProbeSlot& s : g_probe) {
        if (s.count == 0) continue;
        if (n >= capacity) break;
        keys[n] = s.key;
        counts[n] = s.count;
        maxima[n] = s.max_depth;
        ++n;
    }
    return n;
}

// ---- Diagnostics and hint slots ------------------------------------------------------------

uint32_t gte_exec_count() { return 0; }

uint32_t gte_trace_stub(char* text, uint32_t text_size) {
    if (text && text_size) text[0] = '\0';
    return 0;
}

uint32_t gte_hint_set(uint32_t address) {
    if (hint_address_ok(address)) g_hint = address;
    // Returned for rejected addresses as well: the address without bits 2 to 14. An accepted one,
    // such as 0x800F0124, gives 0x800F0000.
    return address & ~0x7FFCu;
}

uint32_t gte_hint_set_tagged(uint32_t address, uint32_t t) {
    // The general slot is set whatever the tag, so an unknown tag acts like gte_hint_set.
    uint32_t r = gte_hint_set(address);
    if (hint_address_ok(address)) {
        if (t == tag("CODE")) g_hint_code = address;
        else if (t == tag("GLOW")) g_hint_glow = address;
        else if (t == tag("BOX_")) g_hint_box = address;
    }
    return r;
}

// A tagged slot, once set, wins over any later general hint, in the order CODE, GLOW, BOX_. Zero
// means not set, as no accepted address is zero.
uint32_t gte_hint_get() {
    if (g_hint_code) return g_hint_code;
    if (g_hint_glow) return g_hint_glow;
    if (g_hint_box) return g_hint_box;
    return g_hint;
}

uint32_t gte_hint2_set(uint32_t address) {
    if (hint_address_ok(address)) g_hint2 = address;
    return address & ~0x7FFCu;
}

uint32_t gte_hint2_get() { return g_hint2; }
