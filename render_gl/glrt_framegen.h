// Frame generation on the render thread, the display-list side (render_gl/ and its tests):
// the executor's recording step, the closing of a list slot with the GL back end's values, the
// replay of a list into the generation target, and the frame-slot utilities the generation
// cycle uses (targets, blits, showing a pending generated frame). No GL header here: GL names
// are plain 32-bit values.
#pragma once

#include <cstdint>

#include "present/framegen_place.h"
#include "render_gl/glrt_framegen_list.h"

struct RingRecordHeader;

// What the render thread's frame generation takes from modules outside render_gl/: the
// switch, the method and the generation-time estimator of the pacing and settings module, and
// the moved-unkeyed mask of the reprojection passes. They install the table before the render
// thread starts (it reads the table without a lock). No table, or a null `enabled`, means frame
// generation is off; every other null slot means the service is absent. The camera solve and
// vertex placement are called directly (glrt_framegen_solution.h, present/framegen_place.h).
//
// The pacing module's entries: enabled = framegen_enabled, method = framegen_method,
// estimator_skip = framegen_pace_skip.
struct FramegenNeighbours {
    // Frame generation is on (its switch).
    bool (*enabled)();
    // 1 reprojection, 0 redraw. Null: redraw.
    int32_t (*method)();
    // The estimator ignores its next k samples (after the targets were cleared).
    void (*estimator_skip)(int32_t k);
    // The reprojection passes' moved-unkeyed mask: 1 a small 2D element that moved, 0 not, -1
    // when the mask does not cover the list.
    int32_t (*moved_2d)(const DisplayList* list, int32_t prim);
};
void framegen_set_neighbours(const FramegenNeighbours* table);
// The table in use (never null).
const FramegenNeighbours* framegen_neighbours();

// Frame generation is on for the render thread's recording.
bool glrt_framegen_on();
// The recording back to its start (glrt_enable and the frame-generation switches): every list
// invalid, the open list restarted with the drawing state of this moment.
void glrt_framegen_reset();
// Executor step: records one ring record (a no-op while frame generation is off).
void glrt_framegen_record(const RingRecordHeader* header, const uint8_t* payload);
// Executor step of a present record (opcode 31: x, y, w, h, linear, port aspect, ...):
// remembers the displayed rectangle and closes the list drawing into it.
void glrt_framegen_present(const int32_t* args, int32_t count);
// A present record (opcode 31, or 32 for a wide present) with frame generation on (render
// thread): the planning of a generation cycle between the last two lists, keeping this picture
// back while the cycle runs, else the picture presented now. Counts into the frame-generation
// counters.
void glrt_framegen_present_record(int32_t opcode, const uint8_t* payload, uint32_t bytes);
// The render thread's tick: shows the cycle's generated pictures at their times and the kept
// picture after the last one (or as soon as the emulation thread has a frame queued). Returns
// the next deadline in ns, 0 when nothing more is scheduled.
uint64_t glrt_present_tick(void* user, uint64_t now_ns);
// A running cycle ends now: the kept picture is shown (the render thread lets the context go).
void glrt_framegen_end_cycle();
// The cycle's memory of earlier presents back to its start (before the render thread starts).
void glrt_framegen_cycle_reset();
// GPU side (emulation thread): sends the 3D sample of the triangle about to be drawn to the
// render thread: keys, camera-space x, y, z per vertex, projection distances, and the screen
// positions as the GPU received them. Nothing unless frame generation is on and the renderer
// records for the render thread; a failed reservation drops the sample.
void framegen_emit_sample(const uint32_t keys[3], const int32_t camera[9], const int32_t h[3], const int32_t xs[3],
                          const int32_t ys[3]);
// Closes the current list slot with the GL back end's values and opens the next one; the
// native-wide flag the render thread keeps.
int32_t glrt_close_frame_slot();
// The drawing-state snapshot of the GL back end, in the list header's order.
void glrt_framegen_capture_state(int32_t out[k_fg_state_words]);

// ---- replay ----

// A generated-frame replay is drawing (the software rasteriser and the bloom marks stay out).
bool framegen_replaying();
// Redraws a closed list into the bound generation target with its vertices moved to the phase
// (other may be null). wide_target is the wide framebuffer the list's wide surface maps to
// (0 none).
void framegen_replay_list(const DisplayList* list, const DisplayList* other, float phase, uint32_t wide_target,
                          int32_t wide);
// Writes a saved drawing state back into the live state (the selected wide surface becomes the
// given wide target) and clears the sub-pixel, w and depth modes.
void framegen_restore_state(const int32_t state[k_fg_state_words], uint32_t wide_target);
// The view margins the last replay's placement reported.
const FramegenViewMargins* framegen_view_margins();

// ---- frame slots and present utilities ----

// The generation targets: the 4:3 one (1024 x 512 times the surface scale) and the wide one.
struct FramegenTargets {
    uint32_t fbo, texture, depth_stencil;
    int32_t scale;
    uint32_t wide_fbo, wide_texture, wide_depth_stencil;
    int32_t wide_scale, wide_width;
};
// The generated frame waiting for the window, and the present timing.
struct FramegenShowState {
    int32_t pending;              // a generated frame is pending
    int32_t ready;                // the pending frame is complete
    uint32_t frame_fbo;           // its framebuffer
    int32_t frame_w, frame_h;
    uint64_t next_present_ns, interval_ns;
    uint64_t presents;
};
extern FramegenTargets g_fg_targets;
extern FramegenShowState g_fg_show;

// Makes the targets exist at the current scale (and the wide one at the wide width when asked);
// 1 ready, 0 when one could not be made.
int32_t glrt_ensure_frame_targets(int32_t wide);
// Clears a framebuffer's colour to 0, stencil to 0 and depth to 1.
void gl_clear_target(uint32_t framebuffer);
// Nearest-filtered colour blit of (sx, sy, w, h) in the source to (dx, dy) in the destination.
void gl_blit_color_rect(uint32_t source, uint32_t destination, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                        int32_t w, int32_t h);
// Shows the pending generated frame on the window 1:1 at the origin and swaps.
void glrt_show_generated_frame();
// The next present deadline: previous + interval when now lies in [previous, previous +
// interval / 2), else now + interval.
uint64_t glrt_next_present_ns(uint64_t previous, uint64_t now, uint64_t interval);
// Deletes the targets (frame generation off, shutdown).
void glrt_release_frame_targets();
