// Window and display rules (see host_display.h).
#include "app/host_display.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

// Turns plain numbers about windows, display modes and frame timing into decisions, keeping no
// state between calls. Window sizes and scales are worked out in 64-bit integers, so the products
// taken before each division do not overflow an int. The refresh test is the shared piece:
// host_refresh_matches_guest drives both the pacing period and the vsync decision, so changing its
// tolerance moves both.
void host_initial_window_size_for(int* width, int* height, int a, int b, int usable_w, int usable_h)
{
    if (a <= 0 || b <= 0) {
        a = 4;
        b = 3;
    }
    int64_t e;
    if (*width > 0) {
        e = *width < 640 ? 640 : *width;
    } else if (usable_h > 0) {
        // One step per whole 360 usable lines, at least two: 1080 lines at 4:3 give k = 3, so 960
        // x 720.
        int64_t k = usable_h / 360;
        if (k < 2) k = 2;
        e = int64_t(a) * k * 240 / b;
        if (e < 640) e = 640;
    } else {
        e = int64_t(a) * 480 / b;
        if (e < 640) e = 640;
    }
    if (usable_w > 0 && usable_h > 0) {
        // Width is limited first, because the height test uses the limited width. 1920 at 16:9 in
        // 1920 x 1040 would need 1080 lines, so the width becomes 1848 and the height 1039.
        if (e > usable_w) e = usable_w;
        if (e * b / a > usable_h) e = int64_t(usable_h) * a / b;
    }
    *width = int(e);
    *height = int(int64_t(b) * e / a);
}

void host_fit_window_to_usable(int* width, int* height, int usable_w, int usable_h, int frame_w, int frame_h)
{
    const int64_t room_w = int64_t(usable_w) - (frame_w > 0 ? frame_w : 0);
    const int64_t room_h = int64_t(usable_h) - (frame_h > 0 ? frame_h : 0);
    const int64_t w = *width, h = *height;
    // Runs before the divisions below; unknown bounds or a frame that uses up all the room leave
    // the size untouched.
    if (usable_w <= 0 || usable_h <= 0 || room_w <= 0 || room_h <= 0 || w <= 0 || h <= 0) return;
    if (w <= room_w && h <= room_h) return;
    // The larger of the two overshoots decides: w * room_h > h * room_w means the width does.
    int64_t fw, fh;
    // 1920 x 1080 in 1280 x 1000 compares 1920000 with 1382400, so the width decides and the
    // result is 1280 x 720.
    if (w * room_h > h * room_w) {
        fw = room_w;
        fh = h * room_w / w;
    } else {
        fh = room_h;
        fw = w * room_h / h;
    }
    *width = int(fw < 320 ? 320 : fw);
    *height = int(fh < 240 ? 240 : fh);
}

double host_refresh_from_mode(int refresh_integer, double refresh_rate_exact)
{
    if (refresh_rate_exact > 0) return refresh_rate_exact;
    return refresh_integer > 0 ? double(refresh_integer) : 0.0;
}

int host_choose_refresh_mode(const HostDisplayMode* modes, int count, int width, int height, double request_hz)
{
    int best = -1;
    double best_diff = 0;
    for (int i = 0; i < count; ++i) {
        if (modes[i].width != width || modes[i].height != height || modes[i].refresh_hz <= 0) continue;
        const double d = std::fabs(modes[i].refresh_hz - request_hz);
        // The strict comparison keeps the earliest of equally close modes.
        if (best < 0 || d < best_diff) {
            best = i;
            best_diff = d;
        }
    }
    return best >= 0 && best_diff <= 0.6 ? best : -1;
}

double host_max_refresh(const HostDisplayMode* modes, int count, int width, int height, double current)
{
    double m = current;
    for (int i = 0; i < count; ++i)
        if (modes[i].width == width && modes[i].height == height && modes[i].refresh_hz > m) m = modes[i].refresh_hz;
    return m;
}

bool host_refresh_matches_guest(double refresh_hz, double guest_period_ms)
{
    if (refresh_hz <= 0 || guest_period_ms <= 0) return false;
    const double guest_rate = 1000.0 / guest_period_ms;
    // The tolerance scales with the guest: a 20 ms period accepts 49 to 51 Hz.
    return std::fabs(refresh_hz - guest_rate) <= 0.02 * guest_rate;
}

double host_pacing_period_for(double refresh_hz, double guest_period_ms)
{
    // On a match the panel's own period is used, so a 60 Hz panel paces a 59.94 Hz guest at 16.667
    // ms.
    return host_refresh_matches_guest(refresh_hz, guest_period_ms) ? 1000.0 / refresh_hz : guest_period_ms;
}

bool host_vsync_eligible_for(const HostVsyncInputs& in)
{
    return in.vsync_setting != 0 && in.vsync_setting != 2 && !in.disabled_after_slow && in.pacing_period_ms > 0 &&
           in.frame_interpolation == 0 && !in.netplay_suppressed && !in.netplay_active &&
           host_refresh_matches_guest(in.host_refresh_hz, in.guest_period_ms);
}

int host_swap_interval_for(const HostVsyncInputs& in) { return host_vsync_eligible_for(in) ? in.vsync_setting : 0; }

int host_choose_internal_scale(int t, int lines, int display_height, int max_scale, int ss)
{
    if (lines <= 0) lines = 240;
    if (ss < 1000) ss = 1000;
    if (ss > 4000) ss = 4000;
    const bool automatic = t == -1;
    if (!automatic && t < 2) return 1;
    int64_t target = automatic ? display_height : t;
    // A factor of 1000 leaves the target alone. Larger ones round up: 1080 lines at 1500 become
    // 1620, which over 240 guest lines gives scale 7.
    if (ss > 1000) {
        if (!automatic && target * ss > 34560000)
            target = 34560;
        else
            target = (target * ss + 999) / 1000;
    }
    if (target <= lines) return 1;
    int64_t s = (target + lines - 1) / lines;
    if (s > max_scale) s = max_scale;
    // A max_scale below 1 still yields 1.
    return s < 1 ? 1 : int(s);
}

namespace {
bool decimal_in(const char* text, long lo, long hi, int* out)
{
    if (!text || !*text) return false;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Checking after each digit stops long digit strings before v can overflow; leading zeros
        // are accepted.
        if (v > hi) return false;
    }
    if (v < lo) return false;
    *out = int(v);
    return true;
}
} // namespace

bool host_window_size_override(const char* wt, const char* ht, int* width, int* height)
{
    int w = 0, h = 0;
    // Both texts must pass before either output is written.
    if (!decimal_in(wt, 640, 7680, &w) || !decimal_in(ht, 480, 4320, &h)) return false;
    *width = w;
    *height = h;
    return true;
}
