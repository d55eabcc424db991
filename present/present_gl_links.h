// What the presentation calls of the OpenGL renderer (render_gl/, above the presentation
// floor): the render thread's hand-over, the pipeline's state, what only the renderer can do
// of a dynamic-resolution level change, and its present paths. Bring-up fills the table
// (app/floor_tables_present_gl.cpp), before main in every program that links the runtime;
// no slot is null once it has run. present/ never names the renderer's functions.
#pragma once

#include <cstdint>

// What one level change did: the phase times t0..t6 (monotonic ns: start, drained, 1x copy and
// kept rectangles saved, re-seeded, rectangles back, wide surfaces, done), the rectangles kept
// and the surfaces re-allocated.
struct GlDynresChange {
    uint64_t t[7];
    int32_t rects;
    int32_t hr_realloc;
    int32_t wide_reallocs;
};

struct PresentGlLinks {
    // ---- The render thread and the pipeline (dynres.cpp, framegen.cpp, framegen_stats.cpp) ----
    // Render-thread mode is on; any thread.
    bool (*render_thread_enabled)();
    // The caller is the render thread; the emulation thread holds the GL context (any thread).
    int (*on_render_thread)();
    int (*context_held)();
    // Takes the GL context for the emulation thread (reason: the entry point's name) when the
    // render thread owns it; the dynamic-resolution and frame-generation switches.
    void (*acquire_context)(const char* reason);
    // The OpenGL pipeline is initialised and drawing on the GPU; any thread.
    bool (*pipeline_active)();

    // ---- Dynamic resolution (dynres.cpp, on the thread that holds the context) ----
    // The scale the whole-VRAM surface was allocated at when its level may change, else 0.
    int32_t (*dynres_scalable_scale)();
    // Builds the level-change programs and textures once: false when they cannot be made.
    bool (*dynres_build_step_resources)();
    // A level change can run now; the current level (0 without a pipeline); a render pass is
    // open (the change waits).
    bool (*dynres_ready)();
    int32_t (*dynres_level)();
    bool (*dynres_pass_open)();
    // The level change itself (render_gl.h: gl_dynres_change).
    int32_t (*dynres_change)(int32_t level, const int32_t* display, bool timing, GlDynresChange* out);
    // The render thread's frame timing (six values, dynres.h's order) and the GPU time of
    // measured frames (nanoseconds, frames, dropped); the debug server's readers.
    void (*dynres_frame_timing)(uint64_t out[6]);
    void (*dynres_gpu_counters)(uint64_t out[3]);
    // The emulation thread's hand-over of a level to the render thread: reserves the level
    // record of `payload_bytes` in the command ring (null: no room, or not running), publishes
    // it, and notes the scale the emulation thread reads from then on.
    uint8_t* (*dynres_reserve_level_record)(uint32_t payload_bytes);
    void (*commit_record)();
    void (*mirror_note_scale)(int32_t scale);

    // ---- Presenting (present.cpp, present_gl_route.cpp: the frame pump, emulation thread) ----
    // Makes the CPU image of VRAM current for the CPU presentation route.
    void (*sync_cpu)();
    // Before each present: snapshots and resets the per-frame draw counters.
    void (*reset_present_stats)();
    // The OpenGL route's present paths (render_gl/gl_present.h, gl_present_hr.h): the hold
    // flag, the hr-surface presents of the display rectangle (the wide one false when it could
    // not present), the FMV filter and 24-bit flag, a CPU-side picture, a black frame, and the
    // last picture again (0 when none is stored).
    void (*set_present_hold)(int32_t flag);
    bool (*present_oversize_wide)(int32_t id, int32_t y, int32_t h, int32_t linear);
    void (*present_oversize)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t linear, int32_t use_default_aspect);
    void (*set_fmv_filter)(uint32_t mode);
    int32_t (*present_d24)(int32_t on);
    void (*present)(const void* pixels, int32_t width, int32_t height, int32_t smooth, int32_t use_default_aspect,
                    int32_t visible_width);
    void (*present_blank)();
    int (*present_hold_last)();
};

// The live table (zero until bring-up fills it).
extern PresentGlLinks present_gl_links;
