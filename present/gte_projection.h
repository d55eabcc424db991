// GTE projection records: the camera (rotation and translation) in use at each perspective
// transform of a frame, keyed by call site and vertices and paired with the previous frame's,
// so that an in-between pass can project the same vertices from an interpolated camera. Also
// the transform interpolation (quaternion slerp of 4.12 rotations, linear translation).
#pragma once

#include <cstdint>

struct CpuContext;

// The console's matrix layout: 4.12 rotation, row-major, then the translation.
struct GteTransform {
    int16_t rotation[9];
    uint16_t pad;
    int32_t translation[3];
};
static_assert(sizeof(GteTransform) == 32, "GteTransform is 32 bytes");

struct ProjectionRecord {
    uint64_t key;
    uint32_t vertices[6];  // VXY0, VZ0, VXY1, VZ1, VXY2, VZ2 (the last four 0 for RTPS)
    uint32_t call_site;    // return address masked to 29 bits
    uint32_t command;
    GteTransform current;
    GteTransform previous;
    uint8_t interpolable;
    uint8_t pad[7];
};
static_assert(sizeof(ProjectionRecord) == 112, "ProjectionRecord is 112 bytes");

struct ProjectionStats {
    uint32_t records, paired, changed, unmatched, matched, overflow, replays;
};

struct ProjectionRecorder;

ProjectionRecorder* gte_projection_recorder_create(uint32_t capacity);
void gte_projection_recorder_destroy(ProjectionRecorder* r);
void gte_projection_recorder_clear(ProjectionRecorder* r);
void gte_projection_records_clear();
int gte_projection_record_begin(ProjectionRecorder* r);
void gte_projection_record_end(ProjectionRecorder* r, uint32_t frames_apart, double max_move_per_frame);
int gte_projection_replay_begin(ProjectionRecorder* r, uint32_t alpha_q16);
void gte_projection_replay_end(ProjectionRecorder* r);
void gte_projection_stats(const ProjectionRecorder* r, ProjectionStats* out);
// The current frame's records (tests and diagnostics).
const ProjectionRecord* gte_projection_records(const ProjectionRecorder* r, uint32_t* count);
int gte_projection_hook(CpuContext* ctx, uint32_t command, uint32_t flags);

int transform_interpolate(const GteTransform* from, const GteTransform* to, double alpha, double max_angle,
                          GteTransform* out);
int rotation_slerp(const int16_t from[9], const int16_t to[9], double alpha, double max_angle, int16_t out[9]);
int rotation_matrix_valid(const int16_t m[9]);
// The angle of the rotation between two rotation matrices (2 acos |q_a . q_b|), 2 pi for a
// mirrored and an unmirrored one, -1 when either is not a rotation.
double rotation_angle(const int16_t a[9], const int16_t b[9]);
int transform_equal(const GteTransform* a, const GteTransform* b);
