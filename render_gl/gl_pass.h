// Render passes, drawing side: whether the OpenGL renderer can take a pass, the begin that
// backs up the pass rectangle of every VRAM copy and prepares the generation that receives
// the pass image, the journal of writes outside the rectangle, and the end that keeps the
// image (in-between passes), keeps the drawing (local views) or drops it, and then restores
// everything. Also the three generation slots of the temporal-blending history and the
// bridge that presents their images. Emulation thread, holding the GL context; no GL header.
#pragma once

#include <cstdint>

struct PassBeginDiag;
struct PresentSchedule;
struct GteVertexIdentity;

// ---- availability ----
// 0 ready, 1 unavailable, 2 refused, 6 no history frame.
int pass_unavailable();
int stereo_unavailable();
int local_view_unavailable();
int pass_ready();
// Overrides PSX_RENDER_PASS_REFUSE; returns the new value.
int pass_force_refuse(int on);

// ---- begin and end ----
int pass_begin(int x, int y, int w, int h, int open_gen, int frames, int reuse);
int stereo_begin(int x, int y, int w, int h, int reuse);
int local_view_begin(int x, int y, int w, int h);
void pass_end(uint32_t alpha_q16, int keep);
int local_view_end(int keep);
int stereo_end(int eye, int keep);
void pass_begin_diag(PassBeginDiag* out);
// 1 while a pass is open.
int pass_open();

// ---- counters and switches ----
uint32_t pass_leaks();
int pass_verify_vram();
uint64_t pass_journaled();
uint64_t pass_backups_reused();
uint32_t pass_image_textures(uint64_t* bytes_out);
int pass_set_flip_shown(int on);
// A directory of up to 400 characters and a count of generation image dumps; empty, null or a
// count of 0 or less disarms and returns 0.
int pass_dump_arm(const char* dir, int count);
// The armed dump directory and count (count 0 when disarmed).
int pass_dump_armed(const char** dir);
// The dump count goes down by one (the temporal blender wrote one generation).
void pass_dump_consume();

// ---- the journal of writes outside the pass rectangle ----
struct PassJournalEntry {
    int32_t x, y, w, h;
    uint16_t* rows;         // CPU copy of the region
    uint32_t capacity;      // pixels the rows buffer holds
    uint32_t hr_texture, hr_depth, hr_fbo;  // hr surface copy (colour and stencil)
    int32_t hr_w, hr_h;
    uint32_t raw_texture, raw_fbo;          // raw 1x copy
    int32_t raw_w, raw_h;
};
constexpr int k_pass_journal_entries = 64;
struct PassJournal {
    int count;
    PassJournalEntry entries[k_pass_journal_entries];
};
// 0 nothing to save, 1 journal it (rect may have been widened), 2 refuse. rect (x, y, w, h) is
// clipped to the VRAM and written back.
int pass_journal_classify(const PassJournal* journal, const int32_t pass_rect[4], int32_t vram_w, int32_t vram_h,
                          int allowed, int32_t rect[4]);
// Copies the CPU rows of (x, y, w, h) into a new entry; its index or -1.
int pass_journal_append(PassJournal* journal, const uint16_t* vram, int32_t stride, int32_t x, int32_t y, int32_t w,
                        int32_t h);
// Copies every entry's rows back (newest first) and empties the journal.
void pass_journal_restore(PassJournal* journal, uint16_t* vram, int32_t stride);
// Frees the CPU buffers (the GL copies go with the context).
void pass_journal_free(PassJournal* journal);
// The renderer's journal while a pass is open: 0 when the write may go ahead (inside, or
// saved first), 1 when it must be refused.
int gl_pass_journal_write(int32_t x, int32_t y, int32_t w, int32_t h);

// ---- generation slots (the temporal-blending history) ----
struct GenerationSlot {
    uint32_t valid, promoted;
    uint64_t sequence, guest_cycle;
    int32_t capture_x, capture_y, capture_w, capture_h;
    int32_t pass_x, pass_y, pass_w, pass_h;
    int32_t requested_w, requested_h;
    int32_t wide;
    uint32_t image_count;
    uint32_t alphas[17];
    int32_t frames;
    int32_t flip_shown;
    double start, duration;
};
static_assert(sizeof(GenerationSlot) == 168, "GenerationSlot is 168 bytes");
constexpr int k_generation_slots = 3;
constexpr uint32_t k_generation_images = 17;
GenerationSlot* generation_slot(int index);
// The texture of image `image` of a slot (0 when none).
uint32_t generation_texture(int slot, uint32_t image);
// The slot the last opening begin chose (-1 none).
int generation_open_slot();
// Makes a slot hold at least count textures of w x h; 1 when it does.
int generation_reserve_images(int slot, uint32_t count, int32_t w, int32_t h);
// Copies the record's capture rectangle from the hr surface into a texture; a wide record copies
// the capture rows of the native-wide surface of its capture column over the whole wide width.
int pass_copy_image(uint32_t texture, const GenerationSlot* record);
// (Re)creates a texture-backed framebuffer; 1 on success.
int pass_backup_target(uint32_t* texture, uint32_t* depth_stencil, uint32_t* fbo, int32_t* cur_w, int32_t* cur_h,
                       int32_t w, int32_t h, uint32_t internal_format, uint32_t format, uint32_t type);
// The image cap of a slot for a requested size.
uint32_t generation_image_cap(int32_t w, int32_t h);
// Textures this side created (the planner's cost model skips samples taken while it grows).
uint64_t pass_textures_created();

// ---- what the drawing side needs of the temporal blender ----
// Installed by the blender; absent, temporal blending counts as off (passes unavailable).
struct PassBlendLink {
    int (*blend_on)();                           // temporal frame blending is active
    int (*present_hold)();                       // a present hold is active
    int (*flip_aware)();                         // the blending source is guest frame flips
    double (*guest_rate)();                      // guest frames per second for blending
    int (*frames_captured)();                    // frames in the blending history
    void (*capture_size)(int32_t* w, int32_t* h);  // the blending capture size
    int (*source_path)();                        // the present path of the captured source, -1 none
    int (*presented_slot)();                     // the generation the blender presents, -1 none
    PresentSchedule* (*schedule)();
    double (*origin)();                          // origin of the current guest frame (ticks)
    double (*frequency)();                       // performance ticks per second
    uint64_t (*host_frame)();
    int (*blend_mode)();                         // 2 = hold with in-between frames
    // present_interp_blend: presents a mix of two textures; 1 when it presented.
    int (*interp_blend)(uint32_t previous, uint32_t current, double alpha, int change_adaptive);
};
void pass_set_blend_link(const PassBlendLink* link);

// ---- stereo pairs (the eye images of two passes) ----
struct StereoCaptureRecord {
    uint64_t pair_id, guest_cycle;
    uint32_t width, height;
    int32_t eye_view[2][3];
};
static_assert(sizeof(StereoCaptureRecord) == 48, "StereoCaptureRecord is 48 bytes");
struct StereoDiag {
    uint64_t pair_id, guest_cycle, presents;
    uint32_t published, staged_mask, mode;
    int32_t width, height;
};
// Clears the staged eyes of the stage being filled.
void stereo_stage_reset();
// Clears the published pair, both stages, the mode, the dump and the capture records.
void stereo_reset();
// 0 or 1 (the present path may show the published pair); other values change nothing.
int stereo_set_presentation(uint32_t mode);
// Publishes the filling stage when both eyes are staged at one size; 1 when published.
int stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t eye_views[6]);
void stereo_diag(StereoDiag* out);
// A directory and a count (at most 100) of pairs to write as PNG; empty or 0 disarms.
int stereo_dump_arm(const char* dir, int count);
uint32_t stereo_capture_records(StereoCaptureRecord* out, uint32_t max);

// ---- renderer life ----
// Installs the render-pass backend and the planner's source (gl_init).
void gl_pass_install();
// Deletes the GL objects and forgets every slot (gl_shutdown, context current).
void gl_pass_release();

// Forgets the cached PSX_RENDER_PASS_REFUSE so that the next use reads it again.
void gl_pass_env_reset();

// ---- views of the GPU side ----
// The render-pass view being drawn: 0 normal picture, 1 in-between pass, 2 stereo eye, 3 local view.
int pass_current_view();
// Queues a triangle's three vertex identities and screen positions for the pass's re-projection
// while a pass view is drawn; nothing otherwise.
void pass_submit_triangle_records(const GteVertexIdentity* records, const int32_t* x, const int32_t* y);
struct PassTriangleRecord {
    uint32_t hash[3], site[3];
    int32_t cx[3], cy[3], cz[3];
    int32_t x[3], y[3];
};
// Records queued during the open (or last) pass; dropped counts records past the capacity.
uint32_t pass_triangle_records(const PassTriangleRecord** records, uint64_t* dropped);
