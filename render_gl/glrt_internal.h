// The render thread's pieces inside the OpenGL renderer (render_gl/ and its tests): the front
// table that records, the executor that replays, and the frame timer the executor drives.
#pragma once

#include <cstdint>

struct RendererBackend;
struct RingRecordHeader;

// The table in effect while render-thread mode is on.
const RendererBackend* gl_front_table();
// Replays one ring record on the render thread (the ring's execute callback).
void glrt_execute_record(void* user, const RingRecordHeader* header, const uint8_t* payload);
// The recording producers of the two GPU-core entry points: true when the call went into the
// ring (render-thread mode, off the render thread, context not held).
bool glrt_record_count_wide_triangle(int32_t flag);
bool glrt_record_projected(const double record[3][8], const int32_t args[6]);
// The ring's context callback: 1 makes the GL context current on the caller, 0 releases it.
int glrt_context_callback(void* user, int make_current);

// ---- frame timer (render thread) ----
// Whether frames are timed (the frame boundary then writes the closing mark).
bool glrt_timer_wanted();
// A record of a frame arrived: opens the frame when none is open.
void glrt_timer_open_frame();
// The closing mark: accounts the frame and reads finished GPU results without waiting.
void glrt_timer_close_frame();
// The render thread let the context go: the open frame's measurement cannot be trusted.
void glrt_timer_context_released();
// Back to the undetermined state (the mode starts).
void glrt_timer_reset();
// Frame generation's work inside an open frame is not the frame's: the frame's CPU and GPU
// measurement stops at pause and goes on at resume (GPU time in the next query segment).
void glrt_timer_pause();
void glrt_timer_resume();
// A generated picture's GPU time: begin starts one of four queries (false when queries are not
// in use or all four are outstanding), end closes it with the picture's CPU time, read gives
// the oldest finished result (false when none is finished yet).
bool glrt_gen_timer_begin();
void glrt_gen_timer_end(uint64_t cpu_ns);
bool glrt_gen_timer_read(uint64_t* gpu_ns, uint64_t* cpu_ns);
// Busy time of a frame: wall time minus idle, swap and paused time, 0 when that is negative.
uint64_t glrt_frame_busy_ns(uint64_t wall_ns, uint64_t idle_ns, uint64_t swap_ns, uint64_t excluded_ns);

// A present record (opcode 31 or 32) with frame generation off: presented, or dropped when
// the render thread is two frames behind (never two in a row).
void glrt_present_record_plain(int32_t opcode, const int32_t* args, int32_t count);
// Present records dropped as stale so far.
uint64_t glrt_presents_stale();
// Deletes the reprojection method's passes and the cycle's capture slots (frame generation
// off, or the method left reprojection).
void glrt_framegen_release_reprojection();

// The kept picture of the reprojection method written last: its list slot (-1 none), texture
// and size in pixels.
void glrt_framegen_kept(int32_t* list, uint32_t* texture, int32_t* w, int32_t* h);

// Present records written so far (no present goes through the ring in this build: 0).
uint64_t glrt_presents_recorded();
