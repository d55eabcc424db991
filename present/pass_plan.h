// Planning of in-between render passes: how many passes a guest frame gets and at which
// phases, from the present schedule and a budget of spare time; the cost estimate of one pass;
// the presentation of stored pass images; and the slot helpers of the temporal blender.
#pragma once

#include <cstdint>

struct PresentSchedule;

// What the planner needs of the temporal blender; installed by the blender
// (pass_plan_set_source), absent while no blender runs. Times in performance ticks.
struct PassPlanSource {
    int (*ready)();                            // the drawing side takes in-between passes
    int (*pass_open)();                        // a pass is open
    PresentSchedule* (*schedule)();            // the pacer's present schedule
    double (*origin)();                        // origin of the current guest frame
    double (*frequency)();                     // performance ticks per second
    double (*guest_rate)();                    // guest frames per second for blending
    void (*capture_size)(int32_t* w, int32_t* h);
    uint64_t (*host_frame)();
    uint64_t (*textures_created)();            // GL texture creation counter
    // The presented generation for pass_present_image: alphas, image count, start, duration,
    // wide flag, requested size; 0 when no valid promoted slot exists.
    int (*presented)(const uint32_t** alphas, uint32_t* count, double* start, double* duration, int* matches);
    void (*invalidate_presented)();
    int (*blend)(uint32_t lo, uint32_t hi, double t, int crossfade);  // present two images
    int (*blend_mode)();                       // 2 = motion-adaptive (hold)
};
void pass_plan_set_source(const PassPlanSource* source);
// The source in use (null: none installed).
const PassPlanSource* pass_plan_source();

// Accumulators the temporal blender adds to between plans (ticks).
void pass_plan_add_idle(uint64_t ticks);
void pass_plan_add_present(uint64_t ticks);
// The present-time smoother: 0.75 old + 0.25 sample (the sample alone when old <= 0);
// negative and NaN samples leave old.
double ema_quarter(double old, double sample);

// Planner input (ticks).
struct PassPlanInput {
    double next;     // next present
    double period;   // present period
    double start;    // window start
    double length;   // window length
    double cost;     // estimated cost of one pass (0 unknown)
    double budget;   // time the passes may take; negative = no limit
    uint32_t max;    // passes at most
};
// Phases of the presents inside the window, thinned to the budget; writes 16.16 phases.
uint32_t pass_plan_phases(const PassPlanInput* input, uint32_t* out, uint32_t* wanted);
double pass_budget(double spare, double prior, double length, double fraction);
// PSX_RENDER_PASS_BUDGET as a fraction (5..100 %, else 80 %).
double pass_budget_fraction();
// Forgets the cached PSX_RENDER_PASS_BUDGET.
void pass_budget_env_reset();
// The image cap of a generation for a capture size (17 when the budget allows more than 16).
uint32_t pass_image_cap(int32_t w, int32_t h);

uint32_t pass_plan(uint32_t span_frames, uint32_t offset_frames, uint32_t* alphas_out, uint32_t capacity,
                   uint32_t* wanted_out);

// Cost model. pass_cost_mark_begin notes the texture counter at a pass's start.
void pass_cost_mark_begin();
void pass_note_cost(uint64_t ticks);
struct PassCostEstimate {
    double estimate;
    uint32_t samples, skips, plans_since_sample, rewarm_interval;
    double before_rewarm;
    int32_t w, h;
};
void pass_cost_copy(PassCostEstimate* out);
void pass_cost_reset();

void pass_service_presents();
int pass_present_image(uint64_t now);
int pass_image_bracket(const uint32_t* alphas, uint32_t count, double phase, int hold, uint32_t* lo, uint32_t* hi,
                       double* t);

int generation_oldest(uint32_t mask, const uint64_t* sequences, uint32_t count);
int generation_choose(int current, uint32_t valid_mask, const uint64_t* sequences, uint32_t count);
int generation_matches(int flip_shown, int sx, int sy, int swide, int sw, int sh, int x, int y, int wide, int w,
                       int h);

struct PassDiag {
    uint64_t promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents, cost_us,
        frame_images, late_presents, cost_rewarms;
};
static_assert(sizeof(PassDiag) == 80, "PassDiag is 80 bytes");
struct PassAdmission {
    uint64_t plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    uint32_t wanted, planned;
};
static_assert(sizeof(PassAdmission) == 96, "PassAdmission is 96 bytes");
void pass_diag(PassDiag* out);
void pass_admission_copy(PassAdmission* out);
// The temporal blender's counts.
void pass_note_promotion();
void pass_note_unmatched_flip();
