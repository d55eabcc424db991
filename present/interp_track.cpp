// The guest value tracker. Two frames of records alternate; each frame is sorted by address,
// type and recording order (the last record of an address and type wins) before pairing, and
// a pair needs equal address, type and tag and a plausible change between the frames.
#include "present/interp_track.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/bus.h"
#include "core/mod_links.h"
#include "present/gte_projection.h"

// Samples typed values from guest memory, pairs them across two frames and produces interpolated
// versions, either written back to memory or returned to the caller. frame_begin flips the frame
// in use, record adds samples, pair_frames sorts both frames and fills pairs, and then apply or
// lookup reads them. Pairs are positions in the sorted frames, so they are meaningful only between
// pair_frames and the next change to those frames. The camera functions at the end reuse the same
// memory readers and writers without a tracker.
struct GuestValueTracker {
    uint32_t capacity;
    std::vector<TrackedValue> frames[2];
    uint32_t frame_number[2];
    // open marks a frame that has been begun since the last reset; sorted is cleared whenever a
    // record is appended.
    int open[2], sorted[2];
    int current;
    int previous_available;
    // Position in the previous frame first, then position in the current one.
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    uint32_t frames_apart;
};

namespace {

// Guest memory through the bus's own copy: RAM (mirrored), the extra window and the
// scratchpad. Writes are dropped while the current mod's writes are blocked.
bool read32(uint32_t address, uint32_t* out)
{
    *out = 0;
    return bus_peek32(address & ~3u, out);
}

// Reads the containing word and picks a half: address 0x1002 reads the word at 0x1000 and shifts
// it right by 16.
bool read16(uint32_t address, int16_t* out)
{
    uint32_t w = 0;
    if (!read32(address, &w)) return false;
    *out = int16_t(w >> (8 * (address & 2)));
    return true;
}

// Returns null where writing isn't supported, and write_le then drops the write. A scratchpad
// write must fit completely: four bytes at 0x1F8003FE are refused.
uint8_t* writable(uint32_t address, uint32_t width)
{
    const uint32_t p = address & 0x1FFFFFFF;
    if (p >= 0x1F800000 && p + width <= 0x1F800400) return bus_scratchpad_base() + (p - 0x1F800000);
    if (p >= 0x800000) return nullptr;
    const uint32_t off = bus_ram_word_offset(address);
    return bus_ram_base() + off + (address & 3);
}

void write_le(uint32_t address, uint32_t value, uint32_t width)
{
    if (core_mod_links.writes_blocked()) return;
    uint8_t* p = writable(address, width);
    if (!p) return;
    // Stores bytes in the guest's little-endian order regardless of host order or alignment:
    // 0x1234 with width 2 becomes 34 12.
    for (uint32_t i = 0; i < width; ++i) p[i] = uint8_t(value >> (8 * i));
}

// Fills only the fields its type uses and may leave v partly filled on failure, so callers pass a
// zeroed value and discard it when this returns false.
bool read_value(uint32_t type, uint32_t address, TrackedValue* v)
{
    int16_t s = 0;
    uint32_t w = 0;
    switch (type) {
    case k_track_camera:
    case k_track_camera_position:
    case k_track_matrix:
        for (int i = 0; i < 9; ++i) {
            if (!read16(address + 2 * i, &s)) return false;
            v->v[i] = s;
        }
        // The translation starts at byte 20, since nine 16-bit elements take 18 bytes and two
        // bytes of padding follow. A plain matrix has none.
        if (type != k_track_matrix)
            for (int i = 0; i < 3; ++i) {
                if (!read32(address + 20 + 4 * i, &w)) return false;
                v->t[i] = int32_t(w);
            }
        return true;
    case k_track_vec32:
        for (int i = 0; i < 3; ++i) {
            if (!read32(address + 4 * i, &w)) return false;
            v->v[i] = int32_t(w);
        }
        return true;
    case k_track_vec16:
    case k_track_angles:
        for (int i = 0; i < 3; ++i) {
            if (!read16(address + 2 * i, &s)) return false;
            v->v[i] = s;
        }
        return true;
    case k_track_value:
        if (!read32(address, &w)) return false;
        v->v[0] = int32_t(w);
        return true;
    default:
        return false;
    }
}

void write_value(const TrackedValue& v)
{
    const uint32_t a = v.address;
    switch (v.type) {
    case k_track_camera:
    case k_track_matrix:
        for (int i = 0; i < 9; ++i) write_le(a + 2 * i, uint32_t(v.v[i]) & 0xFFFF, 2);
        if (v.type == k_track_camera)
            for (int i = 0; i < 3; ++i) write_le(a + 20 + 4 * i, uint32_t(v.t[i]), 4);
        break;
    // Reading this type also samples the rotation, but only the translation is written, so the
    // guest's rotation stays as it is.
    case k_track_camera_position:
        for (int i = 0; i < 3; ++i) write_le(a + 20 + 4 * i, uint32_t(v.t[i]), 4);
        break;
    case k_track_vec32:
        for (int i = 0; i < 3; ++i) write_le(a + 4 * i, uint32_t(v.v[i]), 4);
        break;
    case k_track_vec16:
        for (int i = 0; i < 3; ++i) write_le(a + 2 * i, uint32_t(v.v[i]) & 0xFFFF, 2);
        break;
    case k_track_angles:
        // Angles wrap at 4096 units per turn; the mask folds an interpolated 4098 back to 2.
        for (int i = 0; i < 3; ++i) write_le(a + 2 * i, uint32_t(v.v[i]) & 0xFFF, 2);
        break;
    case k_track_value:
        write_le(a, uint32_t(v.v[0]), 4);
        break;
    default:
        break;
    }
}

// Leaves one record per address and type, in ascending order, which the merge in
// interp_track_pair_frames relies on.
void sort_frame(GuestValueTracker* t, int f)
{
    if (t->sorted[f]) return;
    std::vector<TrackedValue>& v = t->frames[f];
    std::sort(v.begin(), v.end(), [](const TrackedValue& a, const TrackedValue& b) {
        if (a.address != b.address) return a.address < b.address;
        if (a.type != b.type) return a.type < b.type;
        return a.sequence < b.sequence;
    });
    // Keep the last record of each address and type.
    std::vector<TrackedValue> kept;
    kept.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        const bool last = i + 1 == v.size() || v[i + 1].address != v[i].address || v[i + 1].type != v[i].type;
        if (last) kept.push_back(v[i]);
    }
    v.swap(kept);
    t->sorted[f] = 1;
}

double distance3(const int32_t* a, const int32_t* b)
{
    double d = 0;
    for (int i = 0; i < 3; ++i) {
        const double e = double(a[i]) - double(b[i]);
        d += e * e;
    }
    return std::sqrt(d);
}

void to16(const int32_t* v, int16_t* out)
{
    for (int i = 0; i < 9; ++i) out[i] = int16_t(std::clamp(v[i], -32768, 32767));
}

// The rotation angle between two matrices (2 pi for mixed handedness), or -1 when either is
// not a rotation.
double rotation_angle32(const int32_t* a32, const int32_t* b32)
{
    int16_t a[9], b[9];
    to16(a32, a);
    to16(b32, b);
    return rotation_angle(a, b);
}

// Decides whether a change looks like motion and not a jump. limits[0] is the movement allowed per
// frame and limits[1] the angle in radians; a null array or a value not above zero switches that
// limit off.
bool plausible(const TrackedValue& prev, const TrackedValue& cur, uint32_t apart, const double* limits)
{
    const double move = limits && limits[0] > 0 ? limits[0] * apart : -1;
    const double max_angle = limits && limits[1] > 0 ? limits[1] : -1;
    switch (cur.type) {
    case k_track_camera:
        if (move >= 0 && distance3(prev.t, cur.t) > move) return false;
        [[fallthrough]];
    case k_track_matrix: {
        const double angle = rotation_angle32(prev.v, cur.v);
        // Matrices that aren't rotations have no angle, so they use the same per-element bound of
        // 4096 as rotation_slerp's linear fallback.
        if (angle < 0) {
            for (int i = 0; i < 9; ++i)
                if (std::abs(int64_t(prev.v[i]) - int64_t(cur.v[i])) > 4096) return false;
            return true;
        }
        // Without a limit, pi still admits every proper turn but rejects the 2 pi reported for
        // mixed handedness.
        return angle <= (max_angle >= 0 ? max_angle : M_PI);
    }
    case k_track_camera_position:
        // The camera's movement is its translation, as for type 1 (the stored rotation plays
        // no part in what this type writes back).
        return move < 0 || distance3(prev.t, cur.t) <= move;
    case k_track_vec32:
    case k_track_vec16:
        return move < 0 || distance3(prev.v, cur.v) <= move;
    case k_track_angles: {
        // Converts radians to 4096 units per turn: pi/2 becomes 1024. The default, 2048, is half a
        // turn, the largest difference possible after wrapping.
        const double limit = max_angle >= 0 ? max_angle * 4096 / (2 * M_PI) : 2048;
        for (int i = 0; i < 3; ++i) {
            // Takes the shorter way round. From 4000 to 100 the masked difference is 196, not
            // -3900; from 100 to 4000 it is 3900, which becomes -196.
            int32_t d = (cur.v[i] - prev.v[i]) & 0xFFF;
            if (d > 2048) d -= 4096;
            if (std::abs(d) > limit) return false;
        }
        return true;
    }
    case k_track_value:
        return move < 0 || std::fabs(double(cur.v[0]) - double(prev.v[0])) <= move;
    default:
        return false;
    }
}

// Works in double so that the difference of two distant 32-bit values cannot overflow.
int32_t lerp(int32_t a, int32_t b, double alpha) { return int32_t(std::llround(a + (double(b) - a) * alpha)); }

TrackedValue interpolate(const TrackedValue& prev, const TrackedValue& cur, double alpha)
{
    TrackedValue out = cur;
    switch (cur.type) {
    case k_track_camera:
    case k_track_matrix: {
        int16_t a[9], b[9], r[9];
        to16(prev.v, a);
        to16(cur.v, b);
        // A limit of 2 pi never refuses a turn, because plausible has already applied the caller's
        // limit when the pair was made.
        rotation_slerp(a, b, alpha, 2 * M_PI, r);
        for (int i = 0; i < 9; ++i) out.v[i] = r[i];
        break;
    }
    case k_track_angles:
        for (int i = 0; i < 3; ++i) {
            int32_t d = (cur.v[i] - prev.v[i]) & 0xFFF;
            if (d > 2048) d -= 4096;
            // The result may lie outside 0 to 4095: halfway from 4000 to 100 is 4098. It is
            // wrapped only when written to memory, so lookup callers can see such values.
            out.v[i] = int32_t(std::llround(prev.v[i] + d * alpha));
        }
        break;
    case k_track_camera_position:
        break;
    default:
        // Single values use only v[0]; the other two elements are zero in both records and stay
        // zero.
        for (int i = 0; i < 3; ++i) out.v[i] = lerp(prev.v[i], cur.v[i], alpha);
        break;
    }
    if (cur.type == k_track_camera || cur.type == k_track_camera_position)
        for (int i = 0; i < 3; ++i) out.t[i] = lerp(prev.t[i], cur.t[i], alpha);
    return out;
}

}  // namespace

GuestValueTracker* interp_track_create(uint32_t capacity)
{
    if (capacity == 0) return nullptr;
    GuestValueTracker* t = new (std::nothrow) GuestValueTracker();
    if (!t) return nullptr;
    try {
        t->frames[0].reserve(capacity);
        t->frames[1].reserve(capacity);
    } catch (...) {
        delete t;
        return nullptr;
    }
    t->capacity = capacity;
    return t;
}

void interp_track_free(GuestValueTracker* t) { delete t; }

// Empties both frames but keeps the tracker and its reserved capacity; recording needs a new
// frame_begin afterwards.
void interp_track_reset(GuestValueTracker* t)
{
    if (!t) return;
    for (int f = 0; f < 2; ++f) {
        t->frames[f].clear();
        t->open[f] = t->sorted[f] = 0;
        t->frame_number[f] = 0;
    }
    t->previous_available = 0;
    t->pairs.clear();
    t->frames_apart = 0;
}

void interp_track_frame_begin(GuestValueTracker* t, uint32_t frame_number)
{
    if (!t) return;
    // Must be read before the flip, while current still names the frame just finished. On the
    // first call no frame is open yet, so there is nothing to pair with.
    t->previous_available = t->open[t->current];
    t->current ^= 1;
    t->frames[t->current].clear();
    t->frame_number[t->current] = frame_number;
    t->open[t->current] = 1;
    t->sorted[t->current] = 0;
    t->pairs.clear();
}

// Reads the value from guest memory at the moment of the call. Returns 0 and stores nothing if no
// frame is open, the type is out of range, the frame is full or the memory can't be read.
int interp_track_record(GuestValueTracker* t, uint32_t type, uint32_t address, uint32_t tag)
{
    if (!t || type < 1 || type > 7 || !t->open[t->current]) return 0;
    std::vector<TrackedValue>& f = t->frames[t->current];
    if (f.size() >= t->capacity) return 0;
    TrackedValue v = {};
    v.address = address;
    v.tag = tag;
    v.sequence = uint32_t(f.size());
    v.type = uint8_t(type);
    if (!read_value(type, address, &v)) return 0;
    f.push_back(v);
    t->sorted[t->current] = 0;
    return 1;
}

// Returns the number of pairs. stats may be null; otherwise it is cleared first, so the early
// returns leave zeros in whatever was not yet counted.
uint32_t interp_track_pair_frames(GuestValueTracker* t, const double limits[2], TrackPairStats* stats)
{
    if (stats) *stats = TrackPairStats{};
    if (!t) return 0;
    const int cur = t->current, prev = cur ^ 1;
    // Sorting comes before the availability check, so count is the number of records left after
    // duplicates are removed, even when no previous frame exists.
    sort_frame(t, cur);
    t->pairs.clear();
    const std::vector<TrackedValue>& c = t->frames[cur];
    if (stats) stats->count = uint32_t(c.size());
    if (!t->previous_available || !t->open[prev]) return 0;
    // Unsigned subtraction survives a counter wrap, while a frame number that went backwards gives
    // a huge distance and is rejected below.
    const uint32_t apart = t->frame_number[cur] - t->frame_number[prev];
    t->frames_apart = apart;
    if (stats) stats->frames_apart = apart;
    if (apart == 0 || apart > 8) return 0;
    sort_frame(t, prev);
    const std::vector<TrackedValue>& p = t->frames[prev];
    size_t j = 0;
    uint32_t partnered = 0;
    for (uint32_t i = 0; i < c.size(); ++i) {
        // Both frames share one sort order, so j only moves forward and the whole pass is linear
        // in the two sizes.
        while (j < p.size() && (p[j].address < c[i].address || (p[j].address == c[i].address && p[j].type < c[i].type)))
            ++j;
        if (j < p.size() && p[j].address == c[i].address) ++partnered;
        if (j < p.size() && p[j].address == c[i].address && p[j].type == c[i].type && p[j].tag == c[i].tag &&
            plausible(p[j], c[i], apart, limits))
            t->pairs.emplace_back(uint32_t(j), i);
    }
    if (stats) {
        stats->pairs = uint32_t(t->pairs.size());
        stats->partnered = partnered;
        stats->lonely = uint32_t(c.size()) - partnered;
    }
    return uint32_t(t->pairs.size());
}

// Overwrites guest memory without keeping what was there, so a caller that needs the real values
// afterwards must save them itself. Unpaired values are not touched.
void interp_track_apply(GuestValueTracker* t, double alpha)
{
    if (!t) return;
    const std::vector<TrackedValue>& c = t->frames[t->current];
    const std::vector<TrackedValue>& p = t->frames[t->current ^ 1];
    for (const auto& pr : t->pairs) write_value(interpolate(p[pr.first], c[pr.second], alpha));
}

// Returns 1 with an interpolated value, 0 with the recorded value if it has no pair, and -1 with
// out untouched if the address and type weren't recorded. Guest memory is neither read nor
// written.
int interp_track_lookup(GuestValueTracker* t, uint32_t type, uint32_t address, double alpha, TrackedValue* out)
{
    if (!t || !out || !t->open[t->current]) return -1;
    sort_frame(t, t->current);
    const std::vector<TrackedValue>& c = t->frames[t->current];
    for (uint32_t i = 0; i < c.size(); ++i) {
        if (c[i].address != address || c[i].type != type) continue;
        for (const auto& pr : t->pairs)
            if (pr.second == i) {
                *out = interpolate(t->frames[t->current ^ 1][pr.first], c[i], alpha);
                return 1;
            }
        *out = c[i];
        return 0;
    }
    return -1;
}

// Returns 0 without touching out if any part of the camera can't be read.
int guest_camera_read(uint32_t address, GteTransform* out)
{
    if (!out) return 0;
    TrackedValue v = {};
    if (!read_value(k_track_camera, address, &v)) return 0;
    std::memset(out, 0, sizeof *out);
    for (int i = 0; i < 9; ++i) out->rotation[i] = int16_t(v.v[i]);
    for (int i = 0; i < 3; ++i) out->translation[i] = v.t[i];
    return 1;
}

// With write_rotation at 0 only the translation reaches memory. A result of 1 means that camera
// was given; writes dropped by write_le are not reported.
int guest_camera_write(uint32_t address, const GteTransform* camera, int write_rotation)
{
    if (!camera) return 0;
    TrackedValue v = {};
    v.address = address;
    v.type = uint8_t(write_rotation ? k_track_camera : k_track_camera_position);
    for (int i = 0; i < 9; ++i) v.v[i] = camera->rotation[i];
    for (int i = 0; i < 3; ++i) v.t[i] = camera->translation[i];
    write_value(v);
    return 1;
}
