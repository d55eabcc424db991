// NCLIP: the integer winding of SXY0..SXY2, optionally replaced by the precise winding of
// the screen-vertex shadows (precision culling), and the precise sign of the last two
// NCLIPs that widened culling asks for, with their statistics.
#include "core/cpu_context.h"
#include "core/frame_count.h"
#include "geometry/geometry_links.h"
#include "geometry/gte.h"
#include "geometry/gte_work.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"

namespace {

constexpr uint32_t k_stat_slots = 256;

struct NclipRecord {
    bool valid;
    bool trusted;
    int32_t result;      // the MAC0 written
    int32_t sign;        // precise sign: -1, 0, 1
    uint32_t generation; // precise-vertex cache generation at computation
};

struct StatTable {
    GteNclipStat slots[k_stat_slots];
    uint32_t overflow;
};

NclipRecord g_last = {};
NclipRecord g_prev = {};
uint64_t g_hits = 0, g_fallbacks = 0, g_disagreements = 0;
uint64_t g_cull_mismatches = 0, g_cull_corrections = 0;
StatTable g_functions = {};
StatTable g_sites = {};
bool g_exact = true;

template <typename T>
int32_t sign_of(T v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

inline int32_t lo(uint32_t v) { return static_cast<int16_t>(v); }
inline int32_t hi(uint32_t v) { return static_cast<int16_t>(v >> 16); }

uint32_t frame_now() { return static_cast<uint32_t>(host_frame_count); }

// Slot of key (empty slots have count 0), or null when the table is full.
GteNclipStat* stat_slot(StatTable* t, uint32_t key) {
    uint32_t start = (key * 0x9E3779B1u) >> 24;
    for (uint32_t k = 0; k < k_stat_slots; ++k) {
        GteNclipStat* s = &t->slots[(start + k) & (k_stat_slots - 1)];
        if (s->count == 0 || s->key == key) {
            s->key = key;
            return s;
        }
    }
    ++t->overflow;
    return nullptr;
}

uint32_t copy_stats(const StatTable* t, GteNclipStat* out, uint32_t capacity) {
    uint32_t n = 0;
    for (const GteNclipStat& s : t->slots) {
        if (s.count == 0) continue;
        if (n >= capacity) break;
        out[n++] = s;
    }
    return n;
}

bool precise_state_usable() { return !pgxp_native_suspended() && pgxp_vertex_batch_depth() == 0; }

bool record_sign(const NclipRecord& r, int32_t value, int32_t* sign) {
    if (!r.valid || !r.trusted || r.result != value || r.generation != pgxp_cache_generation() ||
        !precise_state_usable())
        return false;
    *sign = r.sign;
    return true;
}

// Precise sign of the triangle for widened culling, from the screen-vertex shadows.
void precise_sign(const GteWorkRegs* w, int32_t result) {
    int32_t px[3], py[3];
    for (uint32_t i = 0; i < 3; ++i) {
        if (!pgxp_screen_vertex_shadow_bound(i, w->sxy[i], true, &px[i], &py[i])) {
            ++g_fallbacks;
            return;
        }
    }
    ++g_hits;
    const int64_t X0 = px[0], X1 = px[1], X2 = px[2], Y0 = py[0], Y1 = py[1], Y2 = py[2];
    const int64_t wn = (Y1 - Y0) * (X0 - X2) + (Y2 - Y0) * (X1 - X0);
    g_last.sign = sign_of(wn);
    g_last.valid = true;
    g_last.generation = pgxp_cache_generation();

    // Trusted only when every vertex is plainly in front of the camera and agrees with its
    // integer position, and at least one is clamped beyond a screen edge.
    const uint32_t h_half = gte_effective_h(w->h) / 2;
    bool all_pass = true, any_clamped = false;
    bool saturated = false;
    for (int i = 0; i < 3; ++i) {
        const int32_t x = lo(w->sxy[i]), y = hi(w->sxy[i]);
        const uint32_t z = w->sz[i + 1];
        const bool clamped = (x == 1023 && px[i] >= 0x4000000) || (x == -1024 && px[i] < -0x4000000);
        const int32_t xi = px[i] >> 16;
        bool pass = z != 0 && z >= h_half && (py[i] >> 16) == y && xi >= -4095 && xi <= 4095 &&
                    (clamped || xi == x);
        all_pass = all_pass && pass;
        any_clamped = any_clamped || clamped;
        saturated = saturated || x == -1024 || x == 1023 || y == -1024 || y == 1023;
    }
    g_last.trusted = all_pass && any_clamped;

    const bool disagree = (result >= 0 && wn < 0) || (result <= 0 && wn > 0);
    if (disagree) ++g_disagreements;

    uint32_t fn = cpu_current_function;
    if (GteNclipStat* s = stat_slot(&g_functions, fn ? fn : 1)) {
        ++s->count;
        if (disagree) ++s->second;
        if (saturated) ++s->third;
        s->last_frame = frame_now();
    }
}

}  // namespace

void gte_nclip(GteWorkRegs* w) {
    w->flag = 0;
    const int64_t x0 = lo(w->sxy[0]), y0 = hi(w->sxy[0]);
    const int64_t x1 = lo(w->sxy[1]), y1 = hi(w->sxy[1]);
    const int64_t x2 = lo(w->sxy[2]), y2 = hi(w->sxy[2]);
    const int64_t v = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
    if (v > 0x7FFFFFFFLL) w->flag |= k_flag_mac0_pos;
    else if (v < -0x80000000LL) w->flag |= k_flag_mac0_neg;
    int32_t result = static_cast<int32_t>(v);
    const bool usable = precise_state_usable();

    // Precision culling: the precise winding decides when its sign differs.
    if (pgxp_geometry_correction_enabled() && usable && !geometry_links.overlay_in_shadow()) {
        int64_t pw = 0;
        if (pgxp_precise_winding(w->sxy[0], w->sxy[1], w->sxy[2], &pw) && pw != 0 &&
            sign_of(pw) != sign_of(result)) {
            ++g_cull_mismatches;
            pgxp_count(k_pgxpc_cull_mismatches);
            if (pgxp_culling()) {
                uint64_t mag = pw < 0 ? 0 - static_cast<uint64_t>(pw) : static_cast<uint64_t>(pw);
                uint64_t t = (mag + 0x80000000ull) >> 32;
                if (t < 1) t = 1;
                if (t > 0x7FFFFFFF) t = 0x7FFFFFFF;
                result = sign_of(pw) * static_cast<int32_t>(t);
                ++g_cull_corrections;
                pgxp_count(k_pgxpc_cull_corrections);
            }
        }
    }

    g_prev = g_last;
    g_prev.valid = g_last.valid && usable;
    g_last = {false, false, result, 0, 0};

    if (ws_cull_margin_active() && usable) precise_sign(w, result);

    w->mac[0] = result;
    gte_flag_summary(w);
}

// NCLIP on the context's registers: the integer winding into MAC0 with its FLAG, and the
// records moved on as gte_nclip moves them while the last record is not valid (the previous
// one then becomes not valid whatever the precise state). Precision culling, widened culling
// and a valid last record take gte_nclip on a working copy.
namespace {
// The working copy's NCLIP (a function of its own: the fast form then needs no stack frame).
__attribute__((noinline)) void nclip_on_working_copy(CpuContext* ctx) {
    GteWorkRegs w;
    gte_work_load(&w, ctx);
    gte_nclip(&w);
    gte_work_store(&w, ctx);
}
}  // namespace

void gte_fast_nclip(CpuContext* ctx) {
    if (__builtin_expect(g_last.valid || pgxp_geometry_correction_enabled() || ws_cull_margin_active(), 0)) {
        nclip_on_working_copy(ctx);
        return;
    }
    const uint32_t* d = ctx->gte_data;
    const int64_t x0 = lo(d[12]), y0 = hi(d[12]);
    const int64_t x1 = lo(d[13]), y1 = hi(d[13]);
    const int64_t x2 = lo(d[14]), y2 = hi(d[14]);
    const int64_t v = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
    uint32_t flag = 0;
    if (__builtin_expect(static_cast<uint64_t>(v + 0x80000000LL) >> 32 != 0, 0))
        flag = v > 0 ? k_flag_mac0_pos : k_flag_mac0_neg;
    const int32_t result = static_cast<int32_t>(v);
    g_prev = g_last;
    g_last = {false, false, result, 0, 0};
    ctx->gte_data[24] = static_cast<uint32_t>(result);
    ctx->gte_ctrl[31] = flag | (flag ? 0x80000000u : 0);
}

bool gte_last_nclip_sign(int32_t value, int32_t* sign) { return record_sign(g_last, value, sign); }
bool gte_prev_nclip_sign(int32_t value, int32_t* sign) { return record_sign(g_prev, value, sign); }

int32_t gte_nclip_precise_sign(int32_t value, uint32_t site) {
    int32_t sign = sign_of(value);
    bool precise = false;
    if (g_exact && g_last.valid && g_last.result == value) {
        precise = true;
        sign = g_last.sign;
    }
    if (precise_state_usable()) {
        if (GteNclipStat* s = stat_slot(&g_sites, site)) {
            ++s->count;
            if (precise && sign != sign_of(value)) ++s->second;
            if (!precise) ++s->third;
            s->last_frame = frame_now();
        }
    }
    return sign;
}

void gte_nclip_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
    *hits = g_hits;
    *fallbacks = g_fallbacks;
    *disagreements = g_disagreements;
}

void gte_nclip_cull_stats(uint64_t* mismatches, uint64_t* corrections) {
    *mismatches = g_cull_mismatches;
    *corrections = g_cull_corrections;
}

uint32_t gte_nclip_function_stats(GteNclipStat* out, uint32_t capacity) { return copy_stats(&g_functions, out, capacity); }
uint32_t gte_nclip_site_stats(GteNclipStat* out, uint32_t capacity) { return copy_stats(&g_sites, out, capacity); }

void gte_nclip_stats_reset() {
    g_functions = {};
    g_sites = {};
}

void gte_set_nclip_exact(bool on) { g_exact = on; }
bool gte_nclip_exact() { return g_exact; }

void gte_nclip_records_invalidate() {
    g_last.valid = false;
    g_prev.valid = false;
}
