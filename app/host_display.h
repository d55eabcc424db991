// Window and display decisions: the initial window size, the fullscreen-mode refresh choice,
// the host refresh and pacing rule, the vsync rule and the internal resolution scale. The
// functions here are pure (they take what SDL reported as values), so that the rules can be
// checked without a display; host_bringup.cpp feeds them from the platform layer.
#pragma once

#include <cstdint>

// The initial window size for a requested width (0 or less: automatic), the aspect a:b and the
// usable bounds of the primary display (0 when unknown).
void host_initial_window_size_for(int* width, int* height, int aspect_num, int aspect_den, int usable_w,
                                  int usable_h);

// Shrinks a window of width x height, keeping its proportions, so that it and its frame (the
// border sizes the window manager adds: left + right, top + bottom; 0 when unknown) fit in the
// usable bounds of the display (0 when unknown: nothing changes). A preset made for a larger
// screen so never puts the title bar out of reach. Never below 320 x 240.
void host_fit_window_to_usable(int* width, int* height, int usable_w, int usable_h, int frame_w, int frame_h);

// One fullscreen display mode as the host reports it. SDL2 gives integer refresh rates; the
// fractional rate is derived from the mode's pixel clock where the driver offers one, so a
// refresh of 0 means unknown.
struct HostDisplayMode {
    int width;
    int height;
    double refresh_hz;
};
// The refresh rate of a mode: the fractional rate derived from the mode's timings when the host
// offers them (exact > 0), else the integer rate SDL2 reports, else 0 (unknown).
double host_refresh_from_mode(int refresh_integer, double refresh_rate_exact);
// Index of the mode at the requested refresh for the desktop size: the mode of that size whose
// refresh is closest to the request, accepted only within 0.6 Hz; -1 when none is.
int host_choose_refresh_mode(const HostDisplayMode* modes, int count, int width, int height, double request_hz);
// The highest refresh among the modes of the given size, at least `current`.
double host_max_refresh(const HostDisplayMode* modes, int count, int width, int height, double current);

// The pacing period for a host refresh (0 unknown) and the guest period: 1000 / refresh when
// the panel runs within 2 % of the guest rate, else the guest period.
double host_pacing_period_for(double refresh_hz, double guest_period_ms);
// True when the host refresh is known and within 2 % of the guest rate.
bool host_refresh_matches_guest(double refresh_hz, double guest_period_ms);

// The inputs of the vsync rule.
struct HostVsyncInputs {
    int vsync_setting;            // PSX_VSYNC: 0 off, 2 never a swap interval, else the interval
    bool disabled_after_slow;     // three slow presents switched vsync off
    double pacing_period_ms;
    int frame_interpolation;      // non-zero: an interpolation mode is set
    bool netplay_suppressed;
    bool netplay_active;
    double host_refresh_hz;       // 0 unknown
    double guest_period_ms;
};
bool host_vsync_eligible_for(const HostVsyncInputs& in);
// The swap interval: the vsync setting when eligible, else 0.
int host_swap_interval_for(const HostVsyncInputs& in);

// The guest frame period in ms of the standard the guest runs (NTSC 1000/59.94, PAL 20).
double host_guest_period_ms();

// The internal scale for target lines (-1: the display height), the guest lines (240 when 0
// or less), the display height, the maximum scale and the supersampling factor in thousandths.
int host_choose_internal_scale(int target_lines, int guest_lines, int display_height, int max_scale, int supersample);

// The window-size override from PS1_LUMIVAR_WINDOW_WIDTH / _HEIGHT texts: true with the size
// when both are decimal numbers within 640..7680 and 480..4320.
bool host_window_size_override(const char* width_text, const char* height_text, int* width, int* height);
