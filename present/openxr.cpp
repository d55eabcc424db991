// The OpenXR interface as this build has it: the checks and state records of every entry point,
// with the runtime operations behind them answering as an absent runtime does, and the pose
// conversions that turn a runtime eye pose into a GTE camera.
#include "present/openxr.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "present/render_pass.h"

namespace {

// Keeps all interface state in one static record, which the entry points test, clear and copy out.
// Most calls that could change it first refuse while a pass or a frame is open. The pose
// conversions never touch that record: they turn quaternions into matrices, express one pose in
// the axes of another, and flip the result into GTE axes. Each conversion writes its outputs after
// its last check, so a 0 answer leaves the caller's buffers as they were.
struct Xr {
    OpenXrState state;
    OpenXrInputSnapshot input;
    OpenXrHandSnapshot hands;
    uint64_t sequence;
    OpenXrNativeSurface native;
    uint64_t begin_pair;
};
Xr g_xr = {};

// The counter lives outside the snapshot because the memset wipes the copy inside it; every clear
// therefore yields a new, higher sequence.
void clear_hands()
{
    std::memset(&g_xr.hands, 0, sizeof g_xr.hands);
    g_xr.hands.size = sizeof(OpenXrHandSnapshot);
    g_xr.hands.sequence = ++g_xr.sequence;
    g_xr.hands.age_ms = 0xFFFFFFFFu;
}

void clear_input()
{
    // Saved across the memset so that the count continues instead of restarting at 1.
    const uint32_t seq = g_xr.input.sequence;
    std::memset(&g_xr.input, 0, sizeof g_xr.input);
    g_xr.input.size = sizeof(OpenXrInputSnapshot);
    g_xr.input.sequence = seq + 1;
}

bool pass_open() { return render_pass_running() != 0; }

// Row-major 3x3 products.
void mul(const double a[9], const double b[9], double out[9])
{
    // The output must not overlap either input, since entries are written while the inputs are
    // still being read.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}
void transpose(const double a[9], double out[9])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[c * 3 + r] = a[r * 3 + c];
}
void apply(const double m[9], const double v[3], double out[3])
{
    for (int r = 0; r < 3; ++r) out[r] = m[r * 3] * v[0] + m[r * 3 + 1] * v[1] + m[r * 3 + 2] * v[2];
}
// S M S with S = diag(1, -1, -1): the GTE's y and z axes point the other way.
void flip_axes(double m[9])
{
    const double s[3] = {1, -1, -1};
    // Only the entries that mix x with y or z change sign (indices 1, 2, 3 and 6); the diagonal
    // and the y-z pair keep theirs.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r * 3 + c] *= s[r] * s[c];
}
bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// transpose(R_base) x (p - p_base) x units, with S applied; false when not finite or too large.
bool relative_translation(const double base_r[9], const double p[3], const double base_p[3], double units,
                          double out[3])
{
    double rt[9];
    // The transpose of a rotation is its inverse, so this expresses the offset in the base pose's
    // own axes.
    transpose(base_r, rt);
    const double d[3] = {p[0] - base_p[0], p[1] - base_p[1], p[2] - base_p[2]};
    apply(rt, d, out);
    // For example, 0.1 m up from an unrotated base at 1000 units per metre gives y = -100.
    out[1] = -out[1];
    out[2] = -out[2];
    for (int i = 0; i < 3; ++i) {
        out[i] *= units;
        // Tested after scaling, so the limit is in GTE units. A failure leaves out partly written,
        // which is why callers pass a local array.
        if (!std::isfinite(out[i]) || std::fabs(out[i]) > 65536) return false;
    }
    return true;
}

}  // namespace

// An answer of 0 means either a refusal or a request to switch on; switching off answers 1. The
// failure text goes in after the memset, which would otherwise erase it. The native surface
// settings are not touched.
int openxr_enable(int on)
{
    if (pass_open() || g_xr.state.frame_open) return 0;
    clear_input();
    clear_hands();
    std::memset(&g_xr.state, 0, sizeof g_xr.state);
    std::snprintf(g_xr.state.last_failure, sizeof g_xr.state.last_failure, "%s", "not_compiled");
    return on ? 0 : 1;
}

uint64_t openxr_recenter()
{
    clear_hands();
    return g_xr.hands.sequence;
}

int openxr_quad() { return 0; }

int openxr_native_surface(double distance_m, double width_m, double units_per_meter)
{
    if (pass_open() || g_xr.state.frame_open || !g_xr.state.compiled) return 0;
    if (!std::isfinite(distance_m) || !std::isfinite(width_m) || !std::isfinite(units_per_meter)) return 0;
    // Distance 0 means off and skips these ranges, but all three values must still be finite.
    if (distance_m != 0 && (units_per_meter < 1 || units_per_meter > 65536 || !(width_m > 0) || width_m > 10 ||
                            distance_m < 0.25 || distance_m > 20))
        return 0;
    g_xr.native.on = distance_m != 0;
    g_xr.native.pending = 0;
    g_xr.native.distance_m = distance_m;
    g_xr.native.width_m = width_m;
    g_xr.native.units_per_meter = units_per_meter;
    return 1;
}

int openxr_begin(uint32_t width, uint32_t height, double)
{
    if (g_xr.native.on || pass_open() || width < 1 || width > 1024 || height < 1 || height > 512) return 0;
    if (render_pass_availability(1) == 1) return 0;  // the drawing side cannot stage pairs
    return 0;                                          // no runtime to begin a frame
}

int openxr_view() { return 0; }

int openxr_input(OpenXrInputSnapshot* out)
{
    if (!out || out->size != sizeof(OpenXrInputSnapshot)) return 0;
    // Reading input clears the hand snapshot too, so each successful poll advances both sequences.
    // openxr_hands clears nothing and repeats the current sequence.
    clear_input();
    clear_hands();
    *out = g_xr.input;
    return 1;
}

int openxr_hands(OpenXrHandSnapshot* out)
{
    if (!out || out->size != sizeof(OpenXrHandSnapshot)) return 0;
    *out = g_xr.hands;
    // Set again because the record starts as all zeros, and an age of 0 would not say that there
    // is no sample.
    out->size = sizeof(OpenXrHandSnapshot);
    out->age_ms = 0xFFFFFFFFu;
    return 1;
}

int openxr_end(int) { return 0; }  // nothing is submitted without a runtime

int openxr_active()
{
    const OpenXrState& s = g_xr.state;
    return s.compiled || s.enabled || s.initialized || s.running ? 1 : 0;
}

void openxr_state_copy(OpenXrState* out)
{
    if (out) *out = g_xr.state;
}

void openxr_input_copy(OpenXrInputSnapshot* out)
{
    if (out) *out = g_xr.input;
}

void openxr_reset()
{
    clear_input();
    clear_hands();
}

void openxr_native_surface_copy(OpenXrNativeSurface* out)
{
    if (out) *out = g_xr.native;
}

int quaternion_to_matrix(const double q[4], double out[9])
{
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(q[i])) return 0;
    const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // Tolerates a drifted norm but rejects a zero quaternion before the division. For example, {0,
    // 0, 0, 1.1} has a squared norm of 1.21, is normalised to w = 1 and gives the identity.
    if (n2 < 0.5 || n2 > 1.5) return 0;
    const double n = std::sqrt(n2);
    const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
    out[0] = 1 - 2 * (y * y + z * z);
    out[1] = 2 * (x * y - z * w);
    out[2] = 2 * (x * z + y * w);
    out[3] = 2 * (x * y + z * w);
    out[4] = 1 - 2 * (x * x + z * z);
    out[5] = 2 * (y * z - x * w);
    out[6] = 2 * (x * z - y * w);
    out[7] = 2 * (y * z + x * w);
    out[8] = 1 - 2 * (x * x + y * y);
    return 1;
}

int openxr_eye_to_gte_view(const double origin_q[4], const double origin_p[3], const double eye_q[4],
                           const double eye_p[3], const double fov[4], double units_per_meter, uint32_t width,
                           uint32_t height, GteEyeView* out)
{
    double ro[9], re[9];
    if (!out || !quaternion_to_matrix(origin_q, ro) || !quaternion_to_matrix(eye_q, re)) return 0;
    if (width < 1 || width > 1024 || height < 1 || height > 512) return 0;
    if (!std::isfinite(units_per_meter) || units_per_meter < 1 || units_per_meter > 65536) return 0;
    if (!finite3(origin_p) || !finite3(eye_p)) return 0;
    // Half-angles stay just short of a quarter turn (about 1.571), where the tangent grows without
    // bound.
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(fov[i]) || std::fabs(fov[i]) >= 1.56) return 0;
    const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
    if (!(tr - tl > 0.05) || !(tu - td > 0.05)) return 0;
    double rot[9], tmp[9];
    // Inverse origin rotation times eye rotation: the eye's orientation as seen from the origin
    // pose.
    transpose(ro, tmp);
    mul(tmp, re, rot);
    flip_axes(rot);
    double t[3];
    if (!relative_translation(ro, eye_p, origin_p, units_per_meter, t)) return 0;
    // The scale is pixels per unit of tangent; the offset is how far the optical axis lies from
    // the image centre. With width 640, tl = -1 and tr = 0.6, sx is 400 and ox is 400 - 320 = 80.
    // The vertical offset starts from the upper tangent because rows count downwards.
    const double sx = width / (tr - tl), sy = height / (tu - td);
    const double ox = -tl * sx - width / 2.0, oy = tu * sy - height / 2.0;
    const double proj[4] = {sx, sy, ox, oy};
    // Keeps the 16.16 values inside int32_t: 32767 * 65536 still fits.
    for (double v : proj)
        if (!std::isfinite(v) || std::fabs(v) > 32767) return 0;
    GteEyeView v = {};
    v.size = sizeof(GteEyeView);
    for (int i = 0; i < 9; ++i) v.rotation[i] = int32_t(std::lround(rot[i] * 4096.0));
    for (int i = 0; i < 3; ++i) v.translation[i] = int32_t(std::lround(t[i]));
    v.projection = 1;
    v.reserved = 0;
    v.scale_x = int32_t(std::lround(sx * 65536.0));
    v.scale_y = int32_t(std::lround(sy * 65536.0));
    v.offset_x = int32_t(std::lround(ox * 65536.0));
    v.offset_y = int32_t(std::lround(oy * 65536.0));
    *out = v;
    return 1;
}

// Gives pose a in the frame of pose b, in GTE axes, with the rotation left as doubles rather than
// 4.12. Working in locals until the final copies lets the outputs overlap the inputs.
int openxr_pose_relative(const double a_q[4], const double a_p[3], const double b_q[4], const double b_p[3],
                         double units_per_meter, double out_rotation[9], double out_translation[3])
{
    double ra[9], rb[9];
    if (!out_rotation || !out_translation || !quaternion_to_matrix(a_q, ra) || !quaternion_to_matrix(b_q, rb)) return 0;
    if (!std::isfinite(units_per_meter) || units_per_meter < 1 || units_per_meter > 65536) return 0;
    if (!finite3(a_p) || !finite3(b_p)) return 0;
    double t[3];
    if (!relative_translation(rb, a_p, b_p, units_per_meter, t)) return 0;
    double rbt[9], rot[9];
    transpose(rb, rbt);
    mul(rbt, ra, rot);
    flip_axes(rot);
    std::memcpy(out_rotation, rot, sizeof rot);
    std::memcpy(out_translation, t, sizeof t);
    return 1;
}
