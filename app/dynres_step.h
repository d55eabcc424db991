// The host's dynamic-resolution step: once per guest frame, after the frame pump, it measures
// the frame, decides whether the frame may be judged (boot, game entry, fast-forward, movies,
// overlay compiles, window resizes, state loads and render-thread changes hold the governor),
// feeds the governor in charge (present/dynres_governor.h: the load governor, or the cost
// governor while the OpenGL render thread runs), writes the optional CSV trace and applies the
// level it returns. It runs only when dynamic resolution was set up and the OpenGL backend
// draws. Emulation thread.
#pragma once

#include <cstdint>

struct DynresCostGovernor;
struct DynresLoadGovernor;
struct DynresStatus;
struct RenderThreadStats;

// What the step reads of the rest of the system; tests install fakes (headless, no OpenGL).
struct DynresStepLinks {
    bool (*opengl_active)();                    // the OpenGL backend draws
    int (*max_level)();                         // the highest allocated level (0: fixed scale)
    uint64_t (*counter)();                      // performance counter
    uint64_t (*frequency)();                    // its ticks per second
    void (*frame_counters)(uint64_t out[6]);    // present path: pacer, pass, present, swap, presents, swaps
    void (*timing)(uint64_t out[6]);            // render thread: frames, cost, cpu, gpu ns, gpu frames, dropped
    void (*gpu_counters)(uint64_t* ns, uint64_t* frames, uint64_t* dropped);
    void (*render_thread_stats)(RenderThreadStats* out);
    bool (*render_thread_on)();
    void (*set_render_thread_mode)(int on);
    void (*status)(DynresStatus* out);
    bool (*set_level)(int level);               // false when nothing changed
    void (*post_notice)(int kind, double seconds);
    bool (*boot_reached)();                     // the guest reached the game's entry
    bool (*accelerating)();                     // fast-forward or load acceleration this frame
    bool (*no_display)();                       // 24-bit or blanked display, or the MDEC just decoded
    bool (*overlay_compiling)();
    bool (*resimulating)();                     // a netplay re-simulation
    void (*window_pixels)(int* width, int* height);  // 0 x 0 without a window
    uint64_t (*pacer_wait_total)();             // the pump's pacing waits so far, in counter ticks
    double (*guest_period_ms)();
};
// Installs links (null: the system's own).
void host_dynres_set_links(const DynresStepLinks* links);
const DynresStepLinks* host_dynres_links();

// What the set-up reads; host_dynres_setup gathers it from the settings and the environment.
struct DynresSetupInputs {
    bool requested;          // the user's (or the configuration's) dynamic-resolution setting
    int target_lines;        // the picture's minimum lines (-1 or 0: the display height)
    int guest_lines;         // the game's native lines (240 when 0 or less)
    int display_height;      // the primary display's height in physical pixels
    int force_level;         // PSX_DYNRES_FORCE (0: none)
    const char* trace_path;  // PSX_DYNRES_TRACE (null or empty: no trace)
};
// The lowest level whose picture has at least target lines: 1 for targets below 2 or not
// above the guest lines, else ceil(target / guest lines) capped at max_level.
int host_dynres_floor(int target_lines, int guest_lines, int max_level);
// Start-up, after the renderer exists: closes an open trace, resets the governors and the
// step's memory, and with the OpenGL backend and a scalable renderer initialises both
// governors (floor..ceiling, starting at the ceiling), applies PSX_DYNRES_FORCE, opens the
// trace with its CSV header and prints the range. Returns whether dynamic resolution is on.
bool host_dynres_setup_with(const DynresSetupInputs& in);
void host_dynres_setup();
// Step 5 of the VBlank callback (nothing unless on and the OpenGL backend draws).
void host_dynres_step();
// Applies a level when it differs from the current one, timing the change; a change that took
// effect feeds the load governor's step-cost estimate and is traced at the next step.
void host_dynres_apply_level(int level);
// A state load asks for a hold of the governor (the next step picks it up).
void host_dynres_request_hold(double seconds);
// The decision text for the debug tools: the reason that holds the governor now, "" when none.
const char* host_dynres_decision();
bool host_dynres_enabled();
// The floor of the governor in charge (0 when off).
int host_dynres_floor_level();
// The governors (the debug tools' figures): the cost governor is in charge while the render
// thread runs.
const DynresLoadGovernor* host_dynres_load_governor();
const DynresCostGovernor* host_dynres_cost_governor();
bool host_dynres_cost_in_charge();
// The host's own figures beside the governors'.
struct DynresHostFigures {
    bool enabled;
    int requested;            // the dynamic-resolution setting (0/1)
    bool cost_in_charge;
    double now;               // seconds on the step's clock
    double last_interval_ms;  // the frame interval around the last level change
    double cpu_ms, gpu_ms;    // the render thread's averages over the last cost window
};
DynresHostFigures host_dynres_figures();
// Back to the start state, closing the trace (tests, a fresh run).
void host_dynres_reset();
