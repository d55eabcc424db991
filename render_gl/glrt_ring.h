// The render thread's command ring and context hand-over (render_gl/ and its tests). One
// producer (the emulation thread) appends records; one consumer (the render thread) replays
// them in order with the GL context current. Depends on platform/ only, so the threading can
// be checked on its own under ThreadSanitizer.
#pragma once

#include <cstdint>

#include "render_gl/render_gl.h"

// The first 16 bytes of every record.
struct RingRecordHeader {
    uint32_t record_bytes;  // the whole record: header plus payload rounded up to 16
    uint16_t opcode;        // a RenderOp; 0 for padding and the end-of-frame marker
    uint16_t flags;         // bit 15 with opcode 0: end-of-frame marker; drawing ops: hints
    uint32_t payload_bytes; // as asked for, not rounded
    uint32_t sequence;      // running record number (padding 0)
};
static_assert(sizeof(RingRecordHeader) == 16, "ring header is 16 bytes");

enum RenderOp : uint16_t {
    k_op_set_semi_transparency = 1, k_op_set_mask_bits = 2, k_op_set_texture_window = 3,
    k_op_set_modulation_color = 4, k_op_set_vertex_subpixel = 5, k_op_set_vertex_w = 6, k_op_fill = 7,
    k_op_copy = 8, k_op_draw_flat_triangle = 9, k_op_draw_shaded_triangle = 10,
    k_op_draw_textured_triangle = 11, k_op_draw_shaded_textured_triangle = 12, k_op_draw_rect = 13,
    k_op_draw_textured_rect = 14, k_op_draw_textured_rect_scaled = 15, k_op_draw_line = 16,
    k_op_draw_shaded_line = 17, k_op_poke = 18, k_op_upload = 19, k_op_set_draw_area = 20,
    k_op_set_draw_offset = 21, k_op_wide_configure = 22, k_op_wide_set_params = 23, k_op_wide_select = 24,
    k_op_wide_release = 25, k_op_wide_clear = 26, k_op_wide_fill_sides = 27, k_op_projected_oversize = 28,
    k_op_count_wide_triangle = 29, k_op_set_present_hold = 30, k_op_present_oversize = 31,
    k_op_present_oversize_wide = 32, k_op_sync_display_state = 33, k_op_fbo_peek = 34,
    k_op_dynres_set_level = 36, k_op_frame_timer_mark = 37, k_op_framegen_sample = 38,
    k_op_set_vertex_depth = 39, k_op_texture_dump_event = 40, k_op_set_dither = 41,
    k_op_frame_flush = 42,
};

// Hint bits of a drawing record's flags: a HUD classification is present (bit 0), the
// tagged-HUD answer (bit 1), the HUD class (bits 2 and 3).
constexpr uint16_t k_hint_present = 1;
constexpr uint16_t k_hint_tagged_hud = 2;

constexpr uint64_t k_ring_min_bytes = 0x100000;
constexpr uint64_t k_ring_mode_bytes = 0x2000000;
constexpr uint16_t k_ring_marker_flag = 0x8000;

typedef void (*RingExecuteFn)(void* user, const RingRecordHeader* header, const uint8_t* payload);
typedef int (*RingContextFn)(void* user, int make_current);
typedef uint64_t (*RingTickFn)(void* user, uint64_t now_ns);

struct RenderThreadConfig {
    uint64_t ring_bytes;
    int32_t max_frames;
    RingExecuteFn execute;
    RingContextFn context;
    void* user;
    RingTickFn tick;  // may be null
};

struct GlrtAcquireEntry {
    uint64_t frame;
    uint64_t wait_ns;
    const char* reason;
};

// Monotonic nanoseconds (the platform clock).
uint64_t monotonic_ns();

// ---- producer (emulation thread) ----
// Reserves a record and writes its header: the payload address, or null (not running, opcode
// 0, a record still open, or larger than half the ring: counted as oversize).
uint8_t* glrt_ring_reserve(uint16_t opcode, uint16_t flags, uint32_t payload_bytes);
// Publishes the open record; nothing when none is open.
void glrt_ring_commit();
// Appends the end-of-frame marker and waits while more than max_frames frames are queued.
void glrt_end_frame();
// Blocks until the render thread has consumed everything published so far.
void glrt_wait_drained();
// Complete frames queued behind the one the render thread is working on.
int64_t glrt_frames_in_flight();
int glrt_running();
int glrt_context_held();
uint64_t glrt_idle_ns();
// Guest frames the render thread has finished replaying (end-of-frame markers consumed).
uint64_t glrt_frames_consumed();
uint64_t glrt_producer_waits();

// ---- thread and hand-over ----
int glrt_on_render_thread();
// 1 when the thread started; 0 for a bad configuration or when it could not start.
int glrt_start(const RenderThreadConfig* config);
// Executes what is queued, ends the thread; the context is then current on the caller.
void glrt_stop();
// Takes the GL context for the calling (emulation) thread: drains the ring and parks the
// render thread. Nothing when not running or already held.
void glrt_acquire_context(const char* reason);
// Gives the context back to the render thread.
void glrt_release_context();
// On the render thread: an earlier non-zero deadline for the tick callback.
void glrt_set_tick_deadline(uint64_t ns);
// Sleep time-out in milliseconds for a deadline ahead of now (at least 1).
int glrt_sleep_timeout_ms(uint64_t deadline_ns, uint64_t now_ns);

// ---- statistics ----
void glrt_stats_snapshot(RenderThreadStats* out);
// Up to max entries of the acquire history, most recent first; the count.
int glrt_recent_acquires(GlrtAcquireEntry* out, int max);
