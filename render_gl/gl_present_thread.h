// The present thread: in render-thread mode the render thread draws each finished window
// picture into one of 2 to 4 offscreen slots, puts a fence behind it and queues the slot; the
// present thread, on a second context that shares objects, shows the slots strictly in queue
// order and swaps. The slot protocol itself knows nothing of OpenGL (its callbacks do).
#pragma once

#include <cstdint>

struct PresentThreadConfig {
    int32_t slot_count;                                   // 2..4
    int (*open_close)(void* user, int open);              // 1 success, 0 failure
    uint64_t (*present)(void* user, int32_t slot, uint64_t fence);
    void (*release)(void* user, uint64_t result);         // may be null
    void* user;
};

struct PresentThreadStats {
    uint64_t submits, presents, waits, wait_ns, swap_ns_total, swap_ns_max;
    int32_t slots, queued_high;
};

// Starts the thread (its open callback runs on it first): 1, or 0 when refused or when the open
// callback failed (the thread has ended then).
int present_thread_start(const PresentThreadConfig* config);
// Asks the thread to end after presenting every queued slot, and joins it.
void present_thread_stop();
// Queues the current slot with its fence and returns the slot to draw into next (-1 when the
// thread does not run); waits while every other slot is queued or being presented. *result gets
// what the present callback returned for the new slot (0 none), *wait_ns the time waited.
int32_t present_thread_submit(uint64_t fence, uint64_t* result, uint64_t* wait_ns);
// The slot the render thread draws into; -1 when the thread does not run.
int32_t present_thread_current_slot();
int present_thread_running();
// Blocks until nothing is queued or being presented.
void present_thread_wait_idle();
void present_thread_stats(PresentThreadStats* out);

// ---- the OpenGL side (render_gl) ----

// The swap of a present while the present thread is active: the current slot's framebuffer at
// the drawable size, a fence behind the drawing, the hand-over, and the GPU wait on the fence the
// present thread left for the next slot.
void gl_present_thread_hand_over();
// Render-thread start-up's present-thread step: starts it when it was asked for and the driver
// has fences; every failure leaves the swaps on the render thread with its message.
void gl_present_thread_setup();
// Stops the thread and deletes the slots and the shared context (only while active).
void present_thread_teardown();
// The current slot's framebuffer at the drawable size (made or remade on demand); 0 without a
// current slot.
uint32_t present_thread_slot_fbo();
// The framebuffer the finished window picture is read from and its read buffer: the current
// slot's (colour attachment 0) while the present thread is active, else 0 and the back buffer.
uint32_t present_window_read_fbo(uint32_t* read_buffer);
// Installs the framebuffer-binding hook after the entry points are loaded (gl_init).
void gl_install_bind_hook();
// The change counter of the swap interval (the present thread re-applies it when it moves).
uint32_t gl_swap_interval_changes();
// The interval stored by set_swap_interval.
int32_t gl_stored_swap_interval();
// The present-thread callbacks (on the present thread, the shared context current).
int present_thread_context_callback(void* user, int make_current);
uint64_t present_thread_present_slot(void* user, int32_t slot, uint64_t fence);
void present_thread_delete_fence(void* user, uint64_t fence);
