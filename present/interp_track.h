// Guest value tracker for in-between passes: typed guest variables (cameras, vectors, angles,
// single values) recorded at their addresses every frame, paired with the previous frame's,
// and written back interpolated at a pass phase before the guest render function runs (the
// pass's rollback restores the real values afterwards).
#pragma once

#include <cstdint>

// Value types.
enum : uint32_t {
    k_track_camera = 1,          // 3x3 s16 rotation at +0, 3 x i32 translation at +20
    k_track_camera_position = 2, // same layout; only the translation is interpolated
    k_track_vec32 = 3,           // 3 x i32
    k_track_vec16 = 4,           // 3 x s16
    k_track_angles = 5,          // 3 x s16 in 4096ths of a turn
    k_track_value = 6,           // 1 x i32
    k_track_matrix = 7,          // 3x3 s16 rotation
};

struct TrackedValue {
    uint32_t address;
    uint32_t tag;
    uint32_t sequence;
    uint8_t type;
    uint8_t pad[3];
    int32_t v[9];     // matrix entries or vector components
    int32_t t[3];     // camera translation
};
static_assert(sizeof(TrackedValue) == 64, "TrackedValue is 64 bytes");

struct TrackPairStats {
    uint32_t count, pairs, partnered, lonely, frames_apart;
};

struct GuestValueTracker;

GuestValueTracker* interp_track_create(uint32_t capacity);
void interp_track_free(GuestValueTracker* t);
void interp_track_reset(GuestValueTracker* t);
void interp_track_frame_begin(GuestValueTracker* t, uint32_t frame_number);
int interp_track_record(GuestValueTracker* t, uint32_t type, uint32_t address, uint32_t tag);
// limits: {max move per frame, max angle in radians}, either <= 0 for none; null for none.
uint32_t interp_track_pair_frames(GuestValueTracker* t, const double limits[2], TrackPairStats* stats);
void interp_track_apply(GuestValueTracker* t, double alpha);
// 1 interpolated, 0 the current value (no pair), -1 nothing recorded.
int interp_track_lookup(GuestValueTracker* t, uint32_t type, uint32_t address, double alpha, TrackedValue* out);

struct GteTransform;
int guest_camera_read(uint32_t address, GteTransform* out);
int guest_camera_write(uint32_t address, const GteTransform* camera, int write_rotation);
