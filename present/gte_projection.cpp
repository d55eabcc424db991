// GTE projection records and camera interpolation. A recorder keeps two frames of records
// (current and previous, swapped at every frame start); the GTE hook appends a record at every
// RTPS/RTPT while recording and, while a pass replays, replaces the rotation and translation
// of a matching call by the interpolation between the paired cameras.
#include "present/gte_projection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/cpu_context.h"
#include "core/timing.h"
#include "geometry/gte.h"

namespace {

// Records the camera of each perspective transform, pairs it with the closest camera of the same
// call in the previous frame, and substitutes a blend of the two during a replay. A frame runs
// record_begin, hook calls, record_end, and then any number of replay_begin and replay_end pairs
// inside render passes. record_end must come before a replay, because it decides which records can
// be interpolated and leaves the index pointing at the current frame. The hook finds its recorder
// through g_active, so one recorder at a time receives calls, while g_list links them all for a
// global clear.
constexpr uint64_t k_seed = 0x14650FB0739D0383ull;
constexpr uint64_t k_prime = 0x100000001B3ull;
constexpr uint32_t k_capacity_max = 0x40000;
// In radians, about 69 degrees; a larger turn between paired cameras is treated as a cut and not
// interpolated.
constexpr double k_max_angle = 1.2;

}  // namespace

struct ProjectionRecorder {
    uint32_t capacity;
    std::vector<ProjectionRecord> current, previous;
    // Maps a key to record positions in ascending order. It covers the previous frame while
    // record_end pairs and the current frame afterwards, so positions must not be kept across a
    // rebuild.
    std::unordered_map<uint64_t, std::vector<uint32_t>> index;
    // One flag per current record, set once a replay has consumed it.
    std::vector<uint8_t> used;
    ProjectionStats stats;
    // previous_valid describes the frame most recently ended, which becomes the previous one at
    // the next record_begin.
    int recording, replay_armed, previous_valid;
    double alpha;
    ProjectionRecorder* next;
};

namespace {

ProjectionRecorder* g_list = nullptr;
ProjectionRecorder* g_active = nullptr;

void install(ProjectionRecorder* r)
{
    g_active = r;
    gte_set_projection_hook(gte_projection_hook);
}

// Does nothing unless r is the active recorder, so ending or clearing one recorder leaves
// another's hook in place.
void deactivate(ProjectionRecorder* r)
{
    if (g_active == r) {
        g_active = nullptr;
        gte_set_projection_hook(nullptr);
    }
}

uint64_t fold(uint64_t h, uint32_t w) { return (h ^ w) * k_prime; }

bool is_rtpt(uint32_t command) { return (command & 0x3F) == 0x30; }

// The Z words are cut to 16 bits and the slots RTPS doesn't use are zeroed, so that equal calls
// compare equal byte for byte in same_call.
void take_vertices(const CpuContext* ctx, uint32_t command, uint32_t out[6])
{
    out[0] = ctx->gte_data[0];
    out[1] = ctx->gte_data[1] & 0xFFFF;
    if (is_rtpt(command)) {
        out[2] = ctx->gte_data[2];
        out[3] = ctx->gte_data[3] & 0xFFFF;
        out[4] = ctx->gte_data[4];
        out[5] = ctx->gte_data[5] & 0xFFFF;
    } else {
        out[2] = out[3] = out[4] = out[5] = 0;
    }
}

uint64_t make_key(uint32_t site, uint32_t command, const uint32_t v[6])
{
    uint64_t h = k_seed;
    h = fold(h, site);
    h = fold(h, command);
    h = fold(h, v[0]);
    h = fold(h, v[1]);
    if (is_rtpt(command))
        for (int i = 2; i < 6; ++i) h = fold(h, v[i]);
    return h;
}

void read_camera(const CpuContext* ctx, GteTransform* t)
{
    std::memset(t, 0, sizeof *t);
    const uint32_t* c = ctx->gte_ctrl;
    const uint32_t words[5] = {c[0], c[1], c[2], c[3], c[4]};
    // Two elements share a word, the even one in the low half: element 3 is the high half of word
    // 1, and element 8 the low half of word 4.
    for (int i = 0; i < 9; ++i) t->rotation[i] = int16_t(words[i / 2] >> (16 * (i & 1)));
    t->translation[0] = int32_t(c[5]);
    t->translation[1] = int32_t(c[6]);
    t->translation[2] = int32_t(c[7]);
}

void write_camera(CpuContext* ctx, const GteTransform* t)
{
    uint32_t* c = ctx->gte_ctrl;
    for (int w = 0; w < 4; ++w)
        c[w] = uint16_t(t->rotation[2 * w]) | (uint32_t(uint16_t(t->rotation[2 * w + 1])) << 16);
    c[4] = uint32_t(int32_t(t->rotation[8]));  // RT33 reads back sign-extended
    c[5] = uint32_t(t->translation[0]);
    c[6] = uint32_t(t->translation[1]);
    c[7] = uint32_t(t->translation[2]);
}

// Keys are hashes and can collide, so a key match counts only after this full comparison.
bool same_call(const ProjectionRecord& r, uint32_t site, uint32_t command, const uint32_t v[6])
{
    return r.call_site == site && r.command == command && std::memcmp(r.vertices, v, sizeof r.vertices) == 0;
}

void build_index(ProjectionRecorder* r, const std::vector<ProjectionRecord>& frame)
{
    r->index.clear();
    r->index.max_load_factor(1.0f);
    for (uint32_t i = 0; i < frame.size(); ++i) r->index[frame[i].key].push_back(i);
}

// A squared distance used only to rank candidates. Dividing rotation differences by 16 makes a
// change of 1.0 (4096) weigh as much as 256 units of translation.
double camera_distance(const GteTransform& a, const GteTransform& b)
{
    double d = 0;
    for (int i = 0; i < 9; ++i) {
        const double e = (double(a.rotation[i]) - double(b.rotation[i])) / 16.0;
        d += e * e;
    }
    for (int i = 0; i < 3; ++i) {
        const double e = double(a.translation[i]) - double(b.translation[i]);
        d += e * e;
    }
    return d;
}

// Unit quaternion {w, x, y, z} of a 4.12 rotation (standard trace method).
void to_quaternion(const int16_t m16[9], double q[4])
{
    double m[9];
    for (int i = 0; i < 9; ++i) m[i] = m16[i] / 4096.0;
    const double trace = m[0] + m[4] + m[8];
    double w, x, y, z;
    // trace + 1 equals 4w², so this branch divides by w and needs it above zero. A half turn about
    // x has the diagonal 1, -1, -1 and a trace of -1; it takes the next branch, where s is 4, x is
    // 1 and w is 0.
    if (trace + 1 > 0) {
        const double s = 0.5 / std::sqrt(trace + 1);
        w = 0.25 / s;
        x = (m[7] - m[5]) * s;
        y = (m[2] - m[6]) * s;
        z = (m[3] - m[1]) * s;
    } else if (m[0] >= m[4] && m[0] >= m[8]) {
        const double s = 2 * std::sqrt(std::max(1e-12, 1 + m[0] - m[4] - m[8]));
        w = (m[7] - m[5]) / s;
        x = 0.25 * s;
        y = (m[1] + m[3]) / s;
        z = (m[2] + m[6]) / s;
    } else if (m[4] >= m[8]) {
        const double s = 2 * std::sqrt(std::max(1e-12, 1 + m[4] - m[0] - m[8]));
        w = (m[2] - m[6]) / s;
        x = (m[1] + m[3]) / s;
        y = 0.25 * s;
        z = (m[5] + m[7]) / s;
    } else {
        const double s = 2 * std::sqrt(std::max(1e-12, 1 + m[8] - m[0] - m[4]));
        w = (m[3] - m[1]) / s;
        x = (m[2] + m[6]) / s;
        y = (m[5] + m[7]) / s;
        z = 0.25 * s;
    }
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    q[0] = w / n;
    q[1] = x / n;
    q[2] = y / n;
    q[3] = z / n;
}

// Only the sign is used, to detect mirrored matrices. 64-bit arithmetic is needed because a
// product of three elements can reach 2^45.
int64_t determinant(const int16_t m[9])
{
    const int64_t a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

int16_t clamp_round(double v)
{
    return int16_t(std::clamp<long>(std::lround(v), -32768, 32767));
}

}  // namespace

// Accepts rows whose length is within 4% of 4096 and whose mutual dot products stay within 4% of
// 4096². Mirrored matrices pass too, so callers check the determinant separately.
int rotation_matrix_valid(const int16_t m[9])
{
    for (int r = 0; r < 3; ++r) {
        const double len = std::sqrt(double(m[r * 3]) * m[r * 3] + double(m[r * 3 + 1]) * m[r * 3 + 1] +
                                     double(m[r * 3 + 2]) * m[r * 3 + 2]);
        if (std::fabs(len - 4096.0) > 163.84) return 0;
    }
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) {
            const double dot = double(m[a * 3]) * m[b * 3] + double(m[a * 3 + 1]) * m[b * 3 + 1] +
                               double(m[a * 3 + 2]) * m[b * 3 + 2];
            if (std::fabs(dot) > 671088.64) return 0;
        }
    return 1;
}

double rotation_angle(const int16_t a[9], const int16_t b[9])
{
    if (!rotation_matrix_valid(a) || !rotation_matrix_valid(b)) return -1;
    const bool neg_a = determinant(a) < 0, neg_b = determinant(b) < 0;
    if (neg_a != neg_b) return 2 * M_PI;
    int16_t x[9], y[9];
    std::memcpy(x, a, sizeof x);
    std::memcpy(y, b, sizeof y);
    // Negating the third row turns a mirrored matrix into a proper rotation, which is what
    // to_quaternion expects.
    for (int i = 6; i < 9; ++i) {
        if (neg_a) x[i] = int16_t(-x[i]);
        if (neg_b) y[i] = int16_t(-y[i]);
    }
    double qa[4], qb[4];
    to_quaternion(x, qa);
    to_quaternion(y, qb);
    const double d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    // q and -q are the same rotation, hence the absolute value; the minimum keeps rounding from
    // pushing acos outside its domain.
    return 2 * std::acos(std::min(1.0, std::fabs(d)));
}

// Returns 1 when out holds a blend and 0 when it holds a copy of to. The result code does not
// depend on alpha, which lets callers test a pair once and blend it at other positions later.
int rotation_slerp(const int16_t from[9], const int16_t to[9], double alpha, double max_angle, int16_t out[9])
{
    if (rotation_matrix_valid(from) && rotation_matrix_valid(to)) {
        int16_t a[9], b[9];
        std::memcpy(a, from, sizeof a);
        std::memcpy(b, to, sizeof b);
        const bool neg_a = determinant(a) < 0, neg_b = determinant(b) < 0;
        // No continuous rotation leads from a mirrored matrix to an unmirrored one, so the target
        // is taken as it is.
        if (neg_a != neg_b) {
            std::memcpy(out, to, sizeof a);
            return 0;
        }
        for (int i = 6; i < 9; ++i) {
            if (neg_a) a[i] = int16_t(-a[i]);
            if (neg_b) b[i] = int16_t(-b[i]);
        }
        double qa[4], qb[4];
        to_quaternion(a, qa);
        to_quaternion(b, qb);
        double d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
        const double angle = std::acos(std::min(1.0, std::fabs(d)));
        const double limit = max_angle > 0 ? max_angle : M_PI;
        // angle is measured between quaternions and is half the rotation angle. A quarter turn
        // gives 0.785, doubled to 1.571, which exceeds a limit of 1.2 and yields the target
        // unchanged.
        if (2 * angle > limit) {
            std::memcpy(out, to, sizeof a);
            return 0;
        }
        // Flipping one quaternion's sign keeps its rotation but makes the blend take the shorter
        // way round.
        if (d < 0)
            for (double& c : qb) c = -c;
        double wa, wb;
        // Near zero the sine weights would become 0/0, and linear weights are practically
        // identical there.
        if (angle <= 1e-6) {
            wa = 1 - alpha;
            wb = alpha;
        } else {
            wa = std::sin((1 - alpha) * angle) / std::sin(angle);
            wb = std::sin(alpha * angle) / std::sin(angle);
        }
        double q[4];
        for (int i = 0; i < 4; ++i) q[i] = wa * qa[i] + wb * qb[i];
        const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
        const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                             2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                             2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
        for (int i = 0; i < 9; ++i) out[i] = clamp_round(m[i] * 4096.0);
        // Undoes the third row's negation from above. The clamp matters for -32768, whose negation
        // does not fit in 16 bits.
        if (neg_a && neg_b)
            for (int i = 6; i < 9; ++i) out[i] = int16_t(std::clamp(-int32_t(out[i]), -32768, 32767));
        return 1;
    }
    // Matrices that aren't rotations, such as scaled ones, are blended element by element if no
    // element differs by more than 4096 (1.0); otherwise the target is copied.
    bool close = true;
    for (int i = 0; i < 9; ++i)
        if (std::abs(int32_t(from[i]) - int32_t(to[i])) > 4096) close = false;
    if (close) {
        for (int i = 0; i < 9; ++i) out[i] = clamp_round(from[i] + (double(to[i]) - from[i]) * alpha);
        return 1;
    }
    std::memmove(out, to, 9 * sizeof(int16_t));
    return 0;
}

int transform_interpolate(const GteTransform* from, const GteTransform* to, double alpha, double max_angle,
                          GteTransform* out)
{
    // Starting from a copy of to means that a refused rotation also leaves the target translation,
    // so out never mixes a cut rotation with a blended position.
    GteTransform r = *to;
    const int ok = rotation_slerp(from->rotation, to->rotation, alpha, max_angle, r.rotation);
    if (ok)
        for (int i = 0; i < 3; ++i)
            r.translation[i] = int32_t(std::llround(from->translation[i] +
                                                    (double(to->translation[i]) - from->translation[i]) * alpha));
    r.pad = 0;
    *out = r;
    return ok;
}

int transform_equal(const GteTransform* a, const GteTransform* b)
{
    return std::memcmp(a->rotation, b->rotation, sizeof a->rotation) == 0 &&
           std::memcmp(a->translation, b->translation, sizeof a->translation) == 0;
}

// Returns null for a capacity of zero or above the maximum, and when memory runs out. The recorder
// joins g_list only after both reservations succeed.
ProjectionRecorder* gte_projection_recorder_create(uint32_t capacity)
{
    if (capacity == 0 || capacity > k_capacity_max) return nullptr;
    ProjectionRecorder* r = new (std::nothrow) ProjectionRecorder();
    if (!r) return nullptr;
    r->capacity = capacity;
    try {
        // Both buffers are reserved in full, and the hook stops at capacity, so recording does not
        // reallocate in the middle of a frame.
        r->current.reserve(capacity);
        r->previous.reserve(capacity);
    } catch (...) {
        delete r;
        return nullptr;
    }
    r->alpha = 1.0;
    r->next = g_list;
    g_list = r;
    return r;
}

void gte_projection_recorder_clear(ProjectionRecorder* r)
{
    if (!r) return;
    deactivate(r);
    r->current.clear();
    r->previous.clear();
    r->index.clear();
    r->used.clear();
    r->stats = ProjectionStats{};
    r->recording = r->replay_armed = r->previous_valid = 0;
}

void gte_projection_recorder_destroy(ProjectionRecorder* r)
{
    if (!r) return;
    // Clearing first detaches the hook, so g_active cannot be left pointing at freed memory.
    gte_projection_recorder_clear(r);
    for (ProjectionRecorder** p = &g_list; *p; p = &(*p)->next)
        if (*p == r) {
            *p = r->next;
            break;
        }
    delete r;
}

void gte_projection_records_clear()
{
    for (ProjectionRecorder* r = g_list; r; r = r->next) gte_projection_recorder_clear(r);
    gte_set_projection_hook(nullptr);
}

// Refused while a render pass is active, in which case both frames stay untouched.
int gte_projection_record_begin(ProjectionRecorder* r)
{
    if (!r || render_pass_active()) return 0;
    // Last frame's records become the previous ones without copying, and the buffer about to be
    // refilled keeps its capacity.
    std::swap(r->current, r->previous);
    r->current.clear();
    r->stats = ProjectionStats{};
    r->recording = 1;
    r->replay_armed = 0;
    install(r);
    return 1;
}

// Pairs each current record with at most one previous record, then marks those that can be
// interpolated. max_move is the allowed translation per axis and per frame.
void gte_projection_record_end(ProjectionRecorder* r, uint32_t frames_apart, double max_move)
{
    if (!r) return;
    r->recording = 0;
    deactivate(r);
    ProjectionStats& s = r->stats;
    s.records = uint32_t(r->current.size());
    build_index(r, r->previous);
    std::vector<uint8_t> prev_used(r->previous.size(), 0);
    // An overflowed frame is incomplete, so it pairs with nothing, and previous_valid keeps the
    // following frame from pairing with it either.
    const bool pair = frames_apart >= 1 && frames_apart <= 8 && r->previous_valid && s.overflow == 0;
    for (ProjectionRecord& rec : r->current) {
        rec.interpolable = 0;
        if (!pair) {
            ++s.unmatched;
            continue;
        }
        auto it = r->index.find(rec.key);
        int best = -1;
        double best_d = 0;
        if (it != r->index.end())
            for (uint32_t pos : it->second) {
                const ProjectionRecord& p = r->previous[pos];
                if (prev_used[pos] || !same_call(p, rec.call_site, rec.command, rec.vertices)) continue;
                const double d = camera_distance(p.current, rec.current);
                // The same call can occur several times with different cameras, so the nearest
                // unused one wins; on a tie the earlier record is kept.
                if (best < 0 || d < best_d) {
                    best = int(pos);
                    best_d = d;
                }
            }
        if (best < 0) {
            ++s.unmatched;
            continue;
        }
        prev_used[best] = 1;
        rec.previous = r->previous[best].current;
        ++s.matched;
        bool ok = true;
        // With max_move 100 and frames 2 apart an axis may move 200; at 201 the record still
        // counts as matched but not as paired.
        for (int i = 0; i < 3; ++i)
            if (std::fabs(double(rec.current.translation[i]) - rec.previous.translation[i]) > max_move * frames_apart)
                ok = false;
        GteTransform mid;
        // The midpoint is computed only to learn whether the pair can be blended; the matrix
        // itself is discarded.
        if (ok && transform_interpolate(&rec.previous, &rec.current, 0.5, k_max_angle, &mid)) {
            rec.interpolable = 1;
            ++s.paired;
            if (std::memcmp(&rec.previous, &rec.current, sizeof(GteTransform)) != 0) ++s.changed;
        }
    }
    r->previous_valid = s.overflow == 0 && !r->current.empty();
    // Replays look up calls of the current frame, so the index has to be rebuilt before the first
    // one.
    build_index(r, r->current);
}

// Works only inside a render pass. Every replay starts with all records unused, so the same frame
// can be replayed at several positions.
int gte_projection_replay_begin(ProjectionRecorder* r, uint32_t alpha_q16)
{
    if (!r || !render_pass_active()) return 0;
    r->replay_armed = 1;
    r->recording = 0;
    r->used.assign(r->current.size(), 0);
    // 16.16 fixed point, limited to 1.0: 0x8000 gives 0.5.
    r->alpha = std::min<uint32_t>(alpha_q16, 0x10000) / 65536.0;
    r->stats.replays = 0;
    install(r);
    return 1;
}

void gte_projection_replay_end(ProjectionRecorder* r)
{
    if (!r) return;
    r->replay_armed = 0;
    deactivate(r);
}

void gte_projection_stats(const ProjectionRecorder* r, ProjectionStats* out)
{
    if (!out) return;
    *out = r ? r->stats : ProjectionStats{};
}

// count must not be null. The pointer refers to the recorder's own storage and holds only until
// recording, clearing or destruction changes it.
const ProjectionRecord* gte_projection_records(const ProjectionRecorder* r, uint32_t* count)
{
    *count = r ? uint32_t(r->current.size()) : 0;
    return r && !r->current.empty() ? r->current.data() : nullptr;
}

// Returns 1 only when it has overwritten the camera registers; recording and unmatched calls
// return 0 and leave them alone.
int gte_projection_hook(CpuContext* ctx, uint32_t command, uint32_t)
{
    ProjectionRecorder* r = g_active;
    const uint32_t op = command & 0x3F;
    if (!r || !ctx || (op != 0x01 && op != 0x30)) return 0;
    // Ends a replay whose render pass has finished, so calls outside the pass keep their real
    // camera.
    if (r->replay_armed && !render_pass_active()) {
        gte_projection_replay_end(r);
        return 0;
    }
    uint32_t v[6];
    take_vertices(ctx, command, v);
    // Register 31 is the MIPS return address. The mask drops the segment bits, so 0x80010000 and
    // 0xA0010000 count as one call site.
    const uint32_t site = ctx->gpr[31] & 0x1FFFFFFF;
    const uint64_t key = make_key(site, command, v);
    if (r->recording && !render_pass_active()) {
        if (r->current.size() >= r->capacity) {
            ++r->stats.overflow;
            return 0;
        }
        ProjectionRecord rec = {};
        rec.key = key;
        std::memcpy(rec.vertices, v, sizeof v);
        rec.call_site = site;
        rec.command = command;
        read_camera(ctx, &rec.current);
        r->current.push_back(rec);
        return 0;
    }
    if (!r->replay_armed) return 0;
    auto it = r->index.find(key);
    if (it == r->index.end()) return 0;
    GteTransform now;
    read_camera(ctx, &now);
    for (uint32_t pos : it->second) {
        ProjectionRecord& rec = r->current[pos];
        // The live camera must equal the recorded one as well; a call whose camera has changed
        // since recording is left alone.
        if (r->used[pos] || !same_call(rec, site, command, v) || !transform_equal(&rec.current, &now)) continue;
        // Consumed even when not interpolable, so repeated identical calls step through their
        // records in recording order.
        r->used[pos] = 1;
        if (rec.interpolable && !transform_equal(&rec.previous, &rec.current)) {
            GteTransform mid;
            transform_interpolate(&rec.previous, &rec.current, r->alpha, k_max_angle, &mid);
            write_camera(ctx, &mid);
            ++r->stats.replays;
            return 1;  // the GTE puts the real camera back after this command
        }
        break;
    }
    return 0;
}
