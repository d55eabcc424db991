// Frame presentation on the software route: the guest's visible picture is converted to 32-bit
// pixels, uploaded to a streaming texture and drawn by SDL's 2D renderer (aspect fit,
// filtering, screenshots), with the present ring, the 60 FPS smoothing, the frame blend and the
// FMV start blackout. Emulation thread, except the screenshot mailbox (any thread, locked).
#pragma once

#include <cstddef>
#include <cstdint>

struct DisplayArea;
struct PlatformWindow;
struct PlatformRenderer;
struct PlatformTexture;

// Host objects of the presentation (created by host bring-up; null in headless runs).
struct PresentHost {
    PlatformWindow* window = nullptr;
    PlatformRenderer* renderer = nullptr;
    PlatformTexture* texture = nullptr;
    int texture_w = 0, texture_h = 0;
    bool texture_linear = false;
};
extern PresentHost g_present_host;

// Settings the presentation reads (start-up fills them).
struct PresentSettings {
    bool smooth = false;           // linear texture filtering
    int internal_scale = 1;        // the configured internal scale
    int smooth_60fps = 0;          // PSX_SMOOTH_60FPS
    bool frame_blend = false;      // PSX_FRAME_BLEND
    int rgb24_trim = 0;            // 24-bit right-edge trim in pixels
    bool fill_screen = false;      // PS1_LUMIVAR_FILL_SCREEN
    int output_aspect_w = 0, output_aspect_h = 0;  // PS1_LUMIVAR_OUTPUT_ASPECT, 0 none
};
extern PresentSettings g_present_settings;
// Reads the presentation's environment switches into g_present_settings.
void present_settings_from_env();

// The display aspect (the mod policy's, through present_mod_links.h) and the renderer's
// logical width.
void present_aspect(int* num, int* den);
int present_logical_width_now();
// The window's 2D renderer takes the logical presentation of the aspect (480 lines times the
// internal scale, letterboxed); nothing without a window.
void present_window_aspect(int num, int den);

// ---- present ring ----
#pragma pack(push, 4)
struct PresentRecord {
    uint32_t frame;
    uint16_t display_w, display_h, output_w, native_margin;
    uint8_t mode;      // 0 blank, 1 plain (widescreen suppressed), 2 native wide, 3 normal
    uint8_t fallback;
    uint8_t ws_status[2];
    int32_t frame_distance;
    uint16_t ws_counters[2];
    uint8_t flag;
    uint8_t pad[3];
};
#pragma pack(pop)
static_assert(sizeof(PresentRecord) == 28, "present records are 28 bytes");
constexpr uint32_t k_present_ring_size = 4096;
PresentRecord host_present_record(int mode, int display_w, int display_h, int output_w);
uint64_t host_present_ring_total();
// Copies record `seq` while it is still in the ring: 1, else 0.
int host_present_ring_get(uint64_t seq, PresentRecord* out);

// ---- the native-wide picture ----
// Width of the wide surface shown for this display in 1x pixels, 0 when the frame is not drawn
// native wide (widescreen off or suppressed, no wide surfaces, a 24-bit or blank display).
int host_wide_picture_width(const DisplayArea* a);
// Converts the display's rows of its wide surface into px (scale x width by scale x height
// host pixels): false when there is none.
bool host_wide_picture(const DisplayArea* a, uint32_t* px, int* w, int* h);

// ---- buffers and conversions ----
// Grows the present buffer to at least `pixels`; false (with a message) when it cannot.
bool host_ensure_present_buffer(size_t pixels);
uint32_t* host_present_buffer();
// Grows the present texture to at least w x h: 0, or -1 (the old one stays).
int host_ensure_present_texture(int width, int height);
void host_convert_display24(const DisplayArea* area, uint32_t* pixels, int width);
void host_fmv_blackout_update(bool is_24bit);
void host_smooth_60fps(uint32_t* pixels, int width, int height, bool enable);
// The frame blend: false when the frame was stored unblended.
bool host_frame_blend(uint32_t* pixels, size_t count);

// ---- presenting ----
// Presents the guest's visible picture (pump step 21). Nothing without a renderer.
void host_present_frame();
// Drops the smoothing's stored frame, clears the blank flag and arms the restore flag (after a
// state load).
void host_present_reset_after_load();
// Back to a run's start: no blank frame shown or to restore, the FMV blackout cleared, the
// smoothing's stored frame dropped.
void host_present_reset_run_state();
// The lighter reset after a rollback restore: the FMV blackout countdown is cleared; when the
// restore lands in a movie (24-bit display, recent MDEC decoding or streaming CD-ROM) the
// blackout is disarmed, its movie flag set to movie_was_active and the blank frame re-armed.
void host_present_reset_after_rollback(bool movie_context, bool movie_was_active);
// What the resets above touch (tests and diagnostics).
struct PresentResyncState {
    bool blank_shown, blank_restore, fmv_armed, fmv_was_active;
    int fmv_black_frames;
    size_t smooth_pixels;  // pixels of the smoothing's stored frame
};
PresentResyncState host_present_resync_state();
// The last present's source and destination rectangles; false before the first present.
bool host_present_geometry(int src[4], int dst[4]);

// ---- screenshot mailbox ----
// Stages a screenshot of the next presented frame: 0 for an empty path or a headless run.
int host_present_shot_request(const char* path);
// Takes a staged path (cut to length - 1 bytes): 1 when one was pending.
int host_present_shot_take(char* buffer, size_t length);
void host_present_shot_done(int ok);
uint32_t host_present_shot_seq();
int host_present_shot_result();

// Slow presents: the count so far, and whether vsync was switched off after three.
int host_slow_present_count();
bool host_vsync_disabled_after_slow();
