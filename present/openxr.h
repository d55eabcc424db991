// The virtual-reality runtime interface (OpenXR) and the conversion of an eye pose into the GTE
// camera record an eye pass installs. No runtime is part of this build: enabling answers 0 with
// the failure text "not_compiled", the runtime state stays zero and begin, quad, view and end
// answer 0. The pose conversions are complete.
#pragma once

#include <cstdint>

// The camera an eye pass installs (76 bytes, little-endian).
struct GteEyeView {
    uint32_t size;            // 76
    int32_t rotation[9];      // 4.12, row-major
    int32_t translation[3];   // GTE units
    uint32_t projection;      // 1: the projection below replaces the GTE's
    uint32_t reserved;        // 0
    int32_t scale_x, scale_y, offset_x, offset_y;  // 16.16
};
static_assert(sizeof(GteEyeView) == 76, "GteEyeView is 76 bytes");

struct OpenXrState {
    uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
    int32_t result;
    char stage[64], runtime[128], last_failure[128];
    int32_t last_failure_result;
    uint64_t view_flags, waits, submitted, empty, failures, predicted_time;
    double ipd_m, units_per_meter;
    uint64_t gl_version, min_gl_version, max_gl_version;
    int64_t swapchain_format;
    uint32_t submitted_layer, submitted_source;
    uint64_t quad_submitted, native_submitted, submitted_native_frame;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint64_t losses;
};

struct OpenXrInputSnapshot {
    uint32_t size;  // 96
    uint32_t sequence, synthetic, focused;
    uint32_t active[2];
    float stick[2][2];
    float trigger[2], squeeze[2];
    uint32_t trigger_active[2], squeeze_active[2];
    uint32_t buttons[2], buttons_active[2];
    uint32_t p1_source;
    uint32_t reserved;
};
static_assert(sizeof(OpenXrInputSnapshot) == 96, "OpenXrInputSnapshot is 96 bytes");

struct OpenXrHand {
    uint32_t active, flags;
    double position[3];
    double orientation[4];
};
struct OpenXrHandSnapshot {
    uint32_t size;  // 240
    uint32_t focused, synthetic, origin_valid;
    uint64_t sequence, predicted_time;
    uint32_t age_ms;  // 0xFFFFFFFF: no sample
    uint32_t pad;
    double origin_position[3];
    double origin_orientation[4];
    OpenXrHand hands[2];
    uint8_t reserved[240 - 96 - 2 * sizeof(OpenXrHand)];
};
static_assert(sizeof(OpenXrHandSnapshot) == 240, "OpenXrHandSnapshot is 240 bytes");

int openxr_enable(int on);
uint64_t openxr_recenter();
int openxr_quad();
int openxr_native_surface(double distance_m, double width_m, double units_per_meter);
int openxr_begin(uint32_t width, uint32_t height, double predicted);
int openxr_view();
int openxr_input(OpenXrInputSnapshot* out);
int openxr_hands(OpenXrHandSnapshot* out);
int openxr_end(int submit);
int openxr_active();
void openxr_state_copy(OpenXrState* out);
void openxr_input_copy(OpenXrInputSnapshot* out);
// GL shutdown: clears both snapshots and advances the sequence.
void openxr_reset();
// Native-surface settings.
struct OpenXrNativeSurface {
    int on, pending;
    double distance_m, width_m, units_per_meter;
};
void openxr_native_surface_copy(OpenXrNativeSurface* out);

// Orientations {x, y, z, w}; positions in metres; fov {left, right, up, down} half-angles.
int quaternion_to_matrix(const double q[4], double out[9]);
int openxr_eye_to_gte_view(const double origin_q[4], const double origin_p[3], const double eye_q[4],
                           const double eye_p[3], const double fov[4], double units_per_meter, uint32_t width,
                           uint32_t height, GteEyeView* out);
int openxr_pose_relative(const double a_q[4], const double a_p[3], const double b_q[4], const double b_p[3],
                         double units_per_meter, double out_rotation[9], double out_translation[3]);
