// The hr-surface present paths (the display area of VRAM, a native-wide surface, a stereo
// pair), temporal blending of guest frames at the host rate, and the last-frame store that
// re-presents the picture while the guest is held. Everything runs on the thread that owns the
// GL context. GL object names are passed as plain unsigned integers so that this header stays
// free of the GL header.
#pragma once

#include <cstdint>

// ---- present paths of the hr surface (gl_present_hr.cpp) ----

// Presents the VRAM area (x, y, w, h) (path 0); linear: bilinear sampling; use_default_aspect:
// the 4:3 base aspect instead of the display aspect.
void present_oversize(int32_t x, int32_t y, int32_t w, int32_t h, int32_t linear, int32_t use_default_aspect);
// Presents rows y .. y + h - 1 of the wide surface of display id `id` (path 1): false without a
// pipeline, a wide width or a surface of that id; true when it presented or skipped.
bool present_oversize_wide(int32_t id, int32_t y, int32_t h, int32_t linear);

// What the present paths keep: the last presented area ({id, y, wide width, rows} for path 1),
// the crop relative to the display area, the high-resolution window columns last asked for and
// the counters.
struct GlPresentHrState {
    int32_t last_rect[4];
    int32_t crop[4];
    int32_t window_columns[2];
    uint64_t skipped, stereo_pairs, presents;
};
const GlPresentHrState* gl_present_hr_state();
// Puts the four crop words back (a render pass restores the ones its begin saw).
void gl_present_hr_set_crop(const int32_t crop[4]);
// The render thread's replay of a recorded present_oversize: menu_wants_input as the
// emulation thread saw it when recording.
void present_oversize_replay(int32_t x, int32_t y, int32_t w, int32_t h, int32_t linear, int32_t use_default_aspect,
                             bool menu_wants_input);
// The render thread's replay of a recorded present_oversize_wide (id, y, h, linear, menu).
bool present_oversize_wide_replay(int32_t id, int32_t y, int32_t h, int32_t linear, bool menu_wants_input);
// The emulation side has seen the wide surface of that display id made (render-thread mode).
bool glrt_wide_id_known(int32_t id);
void gl_present_hr_reset();

// The unchanged-frame skip (pure): every condition under which a present may be skipped.
struct PresentSkipInputs {
    bool vr_native_surface;
    int32_t forced_presents;
    bool same_path;  // the last present was of this path
    bool same_rect;
    bool dirty;
    bool menu_wants_input;
    bool vsync_eligible;
    bool interp_wanted;
};
bool present_skip_decide(const PresentSkipInputs& in);

// A published stereo pair: per eye colour texture, width and height; the VRAM origin and the
// display size it was captured for, and the guest cycle of its capture.
struct GlStereoPair {
    uint32_t texture[2];
    int32_t width[2], height[2];
    int32_t vram_x, vram_y, display_w, display_h;
    uint64_t cycle;
};
// Whether the pair is shown (pure): stereo presentation selected, a pair published, at most 24
// frame lengths old and not from the future, no render pass open, captured for this size, the
// left eye w x scale wide, and stereo available.
struct StereoShowInputs {
    bool selected, published, pass_open, unavailable;
    uint64_t now_cycle, pair_cycle, frame_cycles;
    int32_t pair_w, pair_h, w, h, left_width, surface_scale;
};
bool present_stereo_decide(const StereoShowInputs& in);
// The eye rectangles inside the picture rectangle {x, y, w, h} for a mirror mode (1 left eye,
// 3 right eye, 2 both); the count of eyes drawn (1 or 2), eye[i] the eye index drawn into
// rect[i].
int32_t present_stereo_layout(int32_t mode, const int32_t picture[4], int32_t rects[2][4], int32_t eyes[2]);
// The stereo presentation switch and the newest pair (the stereo ring of the capture side
// publishes it; null: none).
void present_stereo_select(bool on);
void present_stereo_publish_pair(const GlStereoPair* pair);

// ---- temporal blending and present hold (gl_present_blend.cpp) ----

// The rate rule of set_interpolation (pure): presents = present_rate when positive else
// host_hz, at least guest_rate; blending is on for 1 <= guest_rate <= presents <= 1000.
bool present_interp_rates(int32_t enabled, double host_hz, double present_rate, double guest_rate,
                          double* presents);
int set_interpolation(int32_t enabled, double host_hz, double present_rate, double guest_rate, int32_t blend_mode);
bool set_interpolation_blend(int32_t mode);
// The blend in use: 0 linear, 1 change-adaptive, 2 render-pass in-betweens.
int32_t interpolation_blend_mode();
void set_interpolation_source(int32_t source);
void interpolation_source_diag(int32_t* flip_aware, double* host_frames_per_guest, uint64_t* captures,
                               uint64_t* repeated);
void interpolation_diag(int32_t* blend_on, int32_t* present_hold, int32_t* frames_captured, double* host_hz,
                        double* present_rate, uint64_t* blended);
void set_present_hold(int32_t flag);
bool present_interp_wanted();
// Temporal blending is switched on (set_interpolation), whatever it does this frame.
bool present_interp_enabled();
bool present_interp_capture(uint32_t framebuffer, int32_t src_x, int32_t src_y, int32_t w, int32_t h, int32_t linear,
                            int32_t use_default_aspect, int32_t wide, int32_t x, int32_t y, bool changed);
void present_keep_hr_frame(uint32_t framebuffer, int32_t src_x, int32_t src_y, int32_t w, int32_t h,
                           int32_t use_default_aspect, int32_t linear);
void present_keep_window_frame();
void present_interp_tick();
bool present_interp_blend(uint32_t previous, uint32_t current, float alpha, bool change_adaptive);
int present_hold_last();
// Drops the blending history (a present of another path, a settings change).
void present_interp_reset_history();
// The stored last frame is no longer valid (a gamma change).
void present_forget_last_frame();
// The last-frame store's kind: 0 none, 1 a window copy, 2 an hr-surface capture.
int32_t present_last_frame_kind();

// The present hold rectangle of a window copy W0 x H0 on a W x H drawable (pure): the copy's
// aspect kept, centred.
void present_hold_rect(int32_t w0, int32_t h0, int32_t w, int32_t h, int32_t out[4]);
// Forgets the settings, history and store (tests, shutdown).
void gl_present_blend_reset();
// Installs the blender's state as the render-pass side's PassBlendLink (gl_init), and removes
// it again (gl_shutdown; another installed link is left alone).
void gl_present_blend_install();
void gl_present_blend_uninstall();
// The render-pass generations of the blending history: the slot chosen for the next schedule
// and the one presented (-1 none), slots promoted and slots dropped; null pointers skipped.
void present_interp_generation_diag(int32_t* chosen, int32_t* presented, uint64_t* used, uint64_t* dropped);

// ---- screenshots of the GL window (gl_present_shot.cpp) ----

// The screenshot step of a GL window present: serves a staged request or a burst from the
// window framebuffer (glReadPixels, bottom row first); frame_number: the render thread's
// replayed guest frame, 0 outside render-thread mode.
void gl_present_shot(uint64_t frame_number);

// ---- the VR desktop mirror (gl_present_mirror.cpp) ----

// The copy callback of the VR interface: the window picture (the last picture rectangle)
// into the target texture of width x height; false when the target is not a complete colour
// attachment or GL reported an error. The VR interface never calls it without its runtime.
bool present_vr_mirror_copy(void* context, uint32_t target, int32_t width, int32_t height);
// Deletes the mirror's scratch objects (with the context).
void gl_present_mirror_release();
