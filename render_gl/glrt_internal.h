// The render thread's pieces inside the OpenGL renderer (render_gl/ and its tests): the front
// table that records, the executor that replays, and the frame timer the executor drives.
#pragma once

#include <cstdint>

struct RendererBackend;
struct RingRecordHeader;
struct VramImage;

// The table in effect while render-thread mode is on.
const RendererBackend* gl_front_table();
// Replays one ring record on the render thread (the ring's execute callback).
void glrt_execute_record(void* user, const RingRecordHeader* header, const uint8_t* payload);
// The recording gate of every recorded front operation: 1 when the caller records (the mode
// is on, the caller is the emulation thread and the render thread owns the context), 0 when the
// caller runs the back function itself. A 24-bit display takes the context here ("depth24");
// with wide surfaces configured, a change of the widescreen engine's display state is
// recorded first (sync_display_state).
int gl_should_record();
// The recording producers of the GPU-core and presenter entry points outside the table: true
// when the call went into the ring.
bool glrt_record_count_wide_triangle(int32_t flag);
bool glrt_record_projected(const double record[3][8], const int32_t args[6]);
bool glrt_record_present_hold(int32_t flag);
// The front's mirror of the back end, seeded from it while the render thread does not run
// (the mode starts, the context is handed back): scale, wide surfaces, draw area; the display
// state last sent is forgotten. The wide part alone after a wide slot ran here.
void glrt_mirror_seed();
void glrt_mirror_seed_wide();
// Front slots 1 and 43 (the context is here for init): the image becomes the GPU's own, a
// request for HD texture mode made during an image transfer is applied; the transfer bracket
// is kept, and in HD texture mode a transfer takes the context ("hd_upload").
void glrt_front_init(VramImage* image);
void glrt_front_hd_upload(int32_t active);
// The first state the render thread cannot serve, as a text; null when it can. starting: the
// mode is about to start (the VRAM image is needed too).
const char* glrt_ineligible(bool starting);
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

// A present record (opcode 31 or 32, its payload as gl_record_present wrote it) with frame
// generation off: presented, or dropped when the render thread is two frames behind (never
// two in a row).
void glrt_present_record_plain(int32_t opcode, const uint8_t* payload, uint32_t bytes);
// Present records dropped as stale so far.
uint64_t glrt_presents_stale();
// Deletes the reprojection method's passes and the cycle's capture slots (frame generation
// off, or the method left reprojection).
void glrt_framegen_release_reprojection();

// The kept picture of the reprojection method written last: its list slot (-1 none), texture
// and size in pixels.
void glrt_framegen_kept(int32_t* list, uint32_t* texture, int32_t* w, int32_t* h);

// Present records written so far.
uint64_t glrt_presents_recorded();
