// In-between pass planning: the phases of the presents that fall inside a guest frame window,
// thinned to what the spare time pays for at the estimated cost of one pass; the estimate
// itself (median of three warm-up samples, then a quarter-weight average, re-measured after
// a run of plans without a sample); and the presentation of stored pass images.
#include "present/pass_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "diag/diag_rings.h"
#include "platform/env.h"
#include "present/frame_pacing.h"

namespace {

// Meters the time spent idling, presenting and running passes, and turns it into a short rising
// list of 16.16 phases for the next guest window. Callers add ticks between plans; pass_plan
// drains those meters, prices a pass with the estimator and thins the wanted phases to the budget.
// pass_note_cost feeds measured passes back into the estimator, which prices later plans. When a
// present falls due, its time is mapped to one stored image or a blend of two. Outside facts
// arrive through the optional callbacks of the installed source, and all state sits in one static
// record.
struct Estimator {
    PassCostEstimate e;
    double warm[3];
};

// The tick meters and the present count cover the time since the last pass_plan, which zeroes
// them; present_estimate carries over from plan to plan.
struct Plan {
    const PassPlanSource* src;
    uint64_t idle, present, pass_time;
    uint32_t presents;
    double present_estimate;
    Estimator est;
    uint64_t textures_at_begin;
    PassDiag diag;
    PassAdmission admission;
    int budget_percent;  // -1 unread
};

// The initialiser is positional: a field added to Plan needs its place here, or the -1 lands on
// the wrong member.
Plan g_plan = {nullptr, 0, 0, 0, 0, 0, {}, 0, {}, {}, -1};

// Without a source, ticks count as nanoseconds.
double frequency() { return g_plan.src && g_plan.src->frequency ? g_plan.src->frequency() : 1e9; }
double to_ms(double ticks) { return ticks * 1000.0 / frequency(); }

void capture(int32_t* w, int32_t* h)
{
    *w = *h = 0;
    if (g_plan.src && g_plan.src->capture_size) g_plan.src->capture_size(w, h);
}

// Also proves that a source is set; pass_plan and pass_service_presents rely on this when they use
// the pointer.
bool ready() { return g_plan.src && g_plan.src->ready && g_plan.src->ready(); }

void estimator_reset(int32_t w, int32_t h)
{
    g_plan.est = Estimator{};
    g_plan.est.e.w = w;
    g_plan.est.e.h = h;
}

// True when the estimate is due for a fresh measurement; restarts it.
bool rewarm_due()
{
    PassCostEstimate& e = g_plan.est.e;
    // During warm-up there is nothing to renew. Afterwards each call counts one plan, and
    // pass_note_cost sets the count back whenever it accepts a sample.
    if (e.samples < 3) return false;
    ++e.plans_since_sample;
    const uint32_t interval = e.rewarm_interval ? e.rewarm_interval : 30;
    if (e.plans_since_sample < interval) return false;
    // The old estimate is kept to judge whether measuring again paid off. Zeroing samples is what
    // stops pass_plan from using it as a price.
    e.before_rewarm = e.estimate;
    e.samples = 0;
    e.skips = 0;
    e.plans_since_sample = 0;
    return true;
}

}  // namespace

void pass_plan_set_source(const PassPlanSource* source) { g_plan.src = source; }
const PassPlanSource* pass_plan_source() { return g_plan.src; }
void pass_plan_add_idle(uint64_t ticks) { g_plan.idle += ticks; }
void pass_plan_add_present(uint64_t ticks)
{
    g_plan.present += ticks;
    ++g_plan.presents;
    g_plan.present_estimate = ema_quarter(g_plan.present_estimate, double(ticks));
}

double ema_quarter(double old, double sample)
{
    // A bad sample leaves the average alone, and the first good one replaces a zero average
    // outright. For example, 100 followed by 200 gives 125.
    if (std::isnan(sample) || sample < 0) return old;
    return old > 0 ? 0.75 * old + 0.25 * sample : sample;
}

double pass_budget_fraction()
{
    if (g_plan.budget_percent < 0) {
        // The default is stored first, so a missing, malformed or out-of-range setting leaves 80.
        // The end check rejects trailing text such as "50%". The result is cached until a reset.
        g_plan.budget_percent = 80;
        const char* v = platform_env_get("PSX_RENDER_PASS_BUDGET");
        if (v && *v) {
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (end && *end == 0 && n >= 5 && n <= 100) g_plan.budget_percent = int(n);
        }
    }
    return g_plan.budget_percent / 100.0;
}

void pass_budget_env_reset() { g_plan.budget_percent = -1; }

double pass_budget(double spare, double prior, double length, double fraction)
{
    if (!(length > 0) || !(fraction > 0)) return 0;
    // Time spent on earlier passes is added back because it came out of the same slack. With spare
    // 4, prior 2 and fraction 0.8 the budget is 4.8, never more than the window length.
    return std::min(length, (std::max(spare, 0.0) + std::max(prior, 0.0)) * std::min(1.0, fraction));
}

uint32_t pass_image_cap(int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0) return 0;
    // Widened to 64 bits so the product cannot overflow for large sizes. For example, 2560x1440
    // gives 6, and 640x480 gives 72, which is cut to 17.
    const uint64_t q = (uint64_t(1) << 28) / (uint64_t(w) * uint64_t(h) * 12);
    return q > 16 ? 17 : uint32_t(q);
}

uint32_t pass_plan_phases(const PassPlanInput* in, uint32_t* out, uint32_t* wanted)
{
    if (wanted) *wanted = 0;
    if (!in || !out || in->max == 0 || !std::isfinite(in->length) || !(in->length > 0) ||
        !std::isfinite(in->period) || !(in->period > 0) || !std::isfinite(in->next) || !std::isfinite(in->start))
        return 0;
    const double end = in->start + in->length;
    double next = in->next;
    // Steps by whole periods to the first present strictly after the start: next 10, period 4 and
    // start 20 give 22.
    if (next <= in->start) next += (std::floor((in->start - next) / in->period) + 1) * in->period;
    if (next >= end) return 0;
    double phases[64];
    uint32_t n = 0;
    for (double p = next; p < end && n < 64; p += in->period) {
        const double phase = (p - in->start) / in->length;
        if (phase >= 1) break;
        // A present this close to the window start gets no pass and is not counted as wanted.
        if (phase < 1.0 / 64) continue;
        phases[n++] = phase;
    }
    if (wanted) *wanted = n;
    if (n == 0) return 0;
    uint32_t k = std::min<uint32_t>(std::min<uint32_t>(n, in->max), 16);
    // A negative budget means no cost limit.
    if (in->budget >= 0) {
        if (in->cost > 0) {
            const double afford = std::floor(in->budget / in->cost);
            // Compared as doubles before the conversion, so a tiny cost cannot overflow the
            // integer.
            if (afford < k) k = afford > 0 ? uint32_t(afford) : 0;
        } else {
            // With no known cost, one pass is let through if there is any budget, which gives the
            // estimator something to measure.
            k = std::min<uint32_t>(k, in->budget > 0 ? 1 : 0);
        }
    }
    if (k == 0) return 0;
    auto q16 = [](double phase) {
        const long v = std::lround(phase * 65536.0);
        // The clamp keeps a rounded phase strictly inside the window, never exactly 0 or 1.
        return uint32_t(std::clamp<long>(v, 1, 65535));
    };
    uint32_t written = 0;
    if (k == n) {
        for (uint32_t i = 0; i < n; ++i) out[written++] = q16(phases[i]);
        return written;
    }
    int64_t prev = -1;
    for (uint32_t i = 0; i < k; ++i) {
        // Takes the middle of each of k equal slices, which spreads the kept phases evenly. With n
        // = 5 and k = 2 the indices are 1 and 3.
        int64_t idx = int64_t(std::floor((i + 0.5) * n / k));
        if (idx > int64_t(n) - 1) idx = n - 1;
        if (idx == prev) continue;
        prev = idx;
        out[written++] = q16(phases[idx]);
    }
    return written;
}

uint32_t pass_plan(uint32_t span_frames, uint32_t offset_frames, uint32_t* alphas_out, uint32_t capacity,
                   uint32_t* wanted_out)
{
    if (wanted_out) *wanted_out = 0;
    // The meters are read and zeroed before any early return, so a skipped plan does not pass its
    // time on to the next one.
    const uint64_t idle = g_plan.idle, present = g_plan.present, prior = g_plan.pass_time;
    const uint32_t presents = g_plan.presents;
    g_plan.idle = g_plan.present = g_plan.pass_time = 0;
    g_plan.presents = 0;
    if (capacity == 0 || !alphas_out || !ready() || presents == 0 || !g_plan.src->schedule || !g_plan.src->origin)
        return 0;
    const PresentSchedule* s = g_plan.src->schedule();
    const double origin = g_plan.src->origin();
    if (!s || !(s->present_period > 0) || !(origin > 0)) return 0;
    const double rate = g_plan.src->guest_rate ? g_plan.src->guest_rate() : 0;
    if (!(rate > 0)) return 0;
    const double ticks_per_frame = frequency() / rate;
    int32_t w, h;
    capture(&w, &h);
    const uint32_t cap = pass_image_cap(w, h);
    if (cap <= 1) return 0;
    PassCostEstimate& e = g_plan.est.e;
    // A cost measured at another capture size is not used; the zero cost then limits the plan to
    // one pass.
    const bool same_size = e.w == w && e.h == h;
    PassPlanInput in;
    in.next = s->next_present;
    in.period = s->present_period;
    in.start = origin + offset_frames * ticks_per_frame;
    in.length = span_frames * ticks_per_frame;
    in.cost = same_size && e.samples >= 3 ? e.estimate : 0;
    // Holds back the estimated time of two presents before counting slack. With 12 ms idle, 2 ms
    // presenting and a 1 ms estimate, 12 ms are spare.
    const double spare = std::max(0.0, double(present) + double(idle) - 2 * g_plan.present_estimate);
    in.budget = pass_budget(spare, double(prior), in.length, pass_budget_fraction());
    in.max = std::min(capacity, cap - 1);
    uint32_t wanted = 0;
    uint32_t n = pass_plan_phases(&in, alphas_out, &wanted);
    // The order of tests matters: rewarm_due counts a plan each time it runs, so plans that want
    // nothing or have a different size must not reach it. After a restart the plan is redone at
    // unknown cost.
    if (wanted > 0 && same_size && rewarm_due()) {
        ++g_plan.diag.cost_rewarms;
        in.cost = 0;
        n = pass_plan_phases(&in, alphas_out, &wanted);
    }
    // Reached only by plans that pass the early checks; otherwise the previous record stays.
    PassAdmission& a = g_plan.admission;
    ++a.plans;
    a.frame = g_plan.src->host_frame ? g_plan.src->host_frame() : 0;
    a.idle_ms = to_ms(double(idle));
    a.present_ms = to_ms(double(present));
    a.prior_pass_ms = to_ms(double(prior));
    a.present_reserve_ms = to_ms(2 * g_plan.present_estimate);
    a.spare_ms = to_ms(spare);
    a.frame_ms = to_ms(in.length);
    a.cost_ms = to_ms(in.cost);
    a.budget_ms = to_ms(in.budget);
    a.wanted = wanted;
    a.planned = n;
    // Counts plans refused for lack of any budget, not those where a positive budget was smaller
    // than one pass.
    if (wanted > 0 && n == 0 && !(in.budget > 0)) ++a.zero_credit_refusals;
    if (wanted_out) *wanted_out = wanted;
    return n;
}

// Call before the pass whose time goes to pass_note_cost, which compares the texture count against
// this mark.
void pass_cost_mark_begin()
{
    g_plan.textures_at_begin = g_plan.src && g_plan.src->textures_created ? g_plan.src->textures_created() : 0;
}

void pass_note_cost(uint64_t ticks)
{
    int32_t w, h;
    capture(&w, &h);
    PassCostEstimate& e = g_plan.est.e;
    // Costs depend on the capture size, so a change of size discards the samples and the
    // re-measuring interval.
    if (e.w != w || e.h != h) estimator_reset(w, h);
    // Added even when the sample is skipped below, because the time was spent either way.
    g_plan.pass_time += ticks;
    const double sample = double(ticks);
    if (std::isnan(sample) || sample < 0) return;
    const uint64_t textures = g_plan.src && g_plan.src->textures_created ? g_plan.src->textures_created() : 0;
    // A pass during which textures were created is not a typical cost. At most eight in a row are
    // skipped; the ninth is accepted, so constant creation cannot block the estimate.
    if (textures != g_plan.textures_at_begin && e.skips < 8) {
        ++e.skips;
        return;
    }
    e.skips = 0;
    e.plans_since_sample = 0;
    if (e.samples >= 3) {
        e.estimate = e.estimate > 0 ? 0.25 * sample + 0.75 * e.estimate : sample;
        return;
    }
    g_plan.est.warm[e.samples++] = sample;
    if (e.samples < 3) return;
    double m[3] = {g_plan.est.warm[0], g_plan.est.warm[1], g_plan.est.warm[2]};
    // The median drops a single outlier: samples 5, 20 and 6 give 6.
    std::sort(m, m + 3);
    const double median = m[1];
    if (e.before_rewarm > 0) {
        // If the new cost is at least a quarter lower, the interval returns to the default of 30
        // plans. Otherwise it backs off through 60, 120, 240 and 480 to at most 960, so fruitless
        // re-measuring becomes rare.
        if (median <= 0.75 * e.before_rewarm) e.rewarm_interval = 0;
        else if (e.rewarm_interval == 0) e.rewarm_interval = 60;
        else e.rewarm_interval = 2 * std::min<uint32_t>(e.rewarm_interval, 480);
        e.before_rewarm = 0;
    }
    e.estimate = median;
}

void pass_cost_copy(PassCostEstimate* out)
{
    if (out) *out = g_plan.est.e;
}

void pass_cost_reset()
{
    estimator_reset(0, 0);
    g_plan.idle = g_plan.present = g_plan.pass_time = 0;
    g_plan.presents = 0;
    g_plan.present_estimate = 0;
    g_plan.diag = PassDiag{};
    g_plan.admission = PassAdmission{};
    // Makes the next budget query read the environment again; the installed source is kept.
    g_plan.budget_percent = -1;
}

int pass_image_bracket(const uint32_t* alphas, uint32_t count, double phase, int hold, uint32_t* lo, uint32_t* hi,
                       double* t)
{
    // Written as a negated comparison so that NaN is refused too. On 0 the outputs are not
    // written.
    if (!(phase <= 4) || !alphas || count == 0) return 0;
    const double p = phase * 65536.0;
    uint32_t l = 0, u = 0;
    double f = 0;
    // The phases must be in rising order. At or before the first one, image 0 is used alone.
    if (p > alphas[0]) {
        uint32_t i = 1;
        while (i < count && !(p < alphas[i])) ++i;
        if (i == count) {
            l = u = count - 1;
        } else {
            const double span = double(alphas[i]) - double(alphas[i - 1]);
            // With images at 16384 and 49152, phase 0.5 gives p = 32768 and an even blend of the
            // two.
            f = span != 0 ? (p - alphas[i - 1]) / span : 0;
            l = i - 1;
            u = i;
            // Within 1/256 of either image the blend collapses to that image alone.
            if (f <= 1.0 / 256) {
                u = l;
                f = 0;
            } else if (f >= 255.0 / 256) {
                l = u;
                f = 0;
            }
        }
    }
    // Holding shows the earlier image unblended, or the later one if the snap above already moved
    // to it.
    if (hold) {
        u = l;
        f = 0;
    }
    *lo = l;
    *hi = u;
    *t = f;
    return 1;
}

int pass_present_image(uint64_t now)
{
    const PassPlanSource* s = g_plan.src;
    if (!s || !s->presented || !s->blend) return 0;
    const uint32_t* alphas = nullptr;
    uint32_t count = 0;
    double start = 0, duration = 0;
    int matches = 0;
    if (!s->presented(&alphas, &count, &start, &duration, &matches) || !(duration > 0) || !matches) return 0;
    g_plan.diag.frame_images = count;
    const double phase = (double(now) - start) / duration;
    uint32_t lo = 0, hi = 0;
    double t = 0;
    const int hold = s->blend_mode && s->blend_mode() == 2;
    if (!pass_image_bracket(alphas, count, phase, hold, &lo, &hi, &t)) {
        // Too long after the window started, the stored images are dropped and the caller gets 0.
        if (s->invalidate_presented) s->invalidate_presented();
        ++g_plan.diag.expired;
        return 0;
    }
    if (!s->blend(lo, hi, t, hold ? 0 : 1)) return 0;
    ++g_plan.diag.pass_presents;
    if (lo != hi) ++g_plan.diag.blended_presents;
    if (phase > 65.0 / 64) ++g_plan.diag.late_presents;
    return 1;
}

void pass_service_presents()
{
    const PassPlanSource* s = g_plan.src;
    if (!ready() || (s->pass_open && s->pass_open()) || !s->schedule || !s->guest_rate) return;
    PresentSchedule* sched = s->schedule();
    const double rate = s->guest_rate();
    if (!sched || !(rate > 0)) return;
    // Early presents may run up to one guest frame past the recorded frame end.
    const double deadline = sched->frame_end + frequency() / rate;
    for (;;) {
        uint64_t due = 0;
        const double now = double(latency_counter_now());
        if (!pacer_schedule_due(sched, now, deadline, &due)) break;
        latency_stamp(2);
        // The image is chosen for the scheduled time, not the time just read. The schedule
        // advances only after a success, so a failed slot is not consumed.
        const int ok = pass_present_image(due);
        latency_stamp(3);
        if (!ok) break;
        pacer_schedule_advance(sched);
        ++g_plan.diag.early_presents;
    }
}

int generation_oldest(uint32_t mask, const uint64_t* sequences, uint32_t count)
{
    int best = -1;
    // Ties go to the lower index, and an empty mask gives -1.
    for (uint32_t i = 0; i < count && i < 32; ++i)
        if ((mask >> i) & 1u)
            if (best < 0 || sequences[i] < sequences[best]) best = int(i);
    return best;
}

int generation_choose(int current, uint32_t valid_mask, const uint64_t* sequences, uint32_t count)
{
    if (count == 0) return -1;
    // Prefers the first slot without valid contents, then the oldest, but never the current one.
    // With current 1, all valid and sequences 7, 9, 5, slot 2 is chosen.
    for (uint32_t i = 0; i < count && i < 32; ++i)
        if (int(i) != current && !((valid_mask >> i) & 1u)) return int(i);
    int best = -1;
    for (uint32_t i = 0; i < count && i < 32; ++i)
        if (int(i) != current && (best < 0 || sequences[i] < sequences[best])) best = int(i);
    return best;
}

int generation_matches(int flip_shown, int sx, int sy, int swide, int sw, int sh, int x, int y, int wide, int w, int h)
{
    if (swide != wide || sw != w || sh != h) return 0;
    const bool same_origin = sx == x && sy == y;
    if (flip_shown == 0) return same_origin ? 1 : 0;
    // After a flip the origin must differ, while size and width mode must still agree.
    if (flip_shown == 1) return same_origin ? 0 : 1;
    return 0;
}

void pass_diag(PassDiag* out)
{
    if (!out) return;
    *out = g_plan.diag;
    const double f = frequency();
    // While a re-measurement is under way this still reports the previous estimate.
    out->cost_us = f > 0 ? uint64_t(g_plan.est.e.estimate * 1000000.0 / f) : 0;
}

void pass_admission_copy(PassAdmission* out)
{
    if (out) *out = g_plan.admission;
}

void pass_note_promotion() { ++g_plan.diag.promotions; }
void pass_note_unmatched_flip() { ++g_plan.diag.unmatched_flips; }
