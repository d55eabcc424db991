// Host bring-up: SDL with its hints, the audio stream, the window with its icon and display
// mode, the renderer objects and the presentation buffers, in one pass on the main thread after
// the emulated devices are powered on. Also the host refresh check, the display-mode switch and
// the window icon. OpenGL and Vulkan are not part of this runtime: a request for either reaches
// the software presentation through SDL's 2D renderer.
#pragma once

#include <string>

struct PlatformWindow;

// What bring-up takes from the settings.
struct HostBringupConfig {
    const char* program_path = nullptr;  // the first command-line word
    int32_t renderer = 0;                // the selected backend kind (0 software, 1 OpenGL, 2 Vulkan)
    bool renderer_given = false;         // chosen by the user: a software OpenGL keeps drawing
    int fullscreen = 0;                  // 0 windowed, 1 borderless, 2 exclusive
    int window_width = 0;                // requested width, 0 automatic
    int aspect_num = 4, aspect_den = 3;
    bool antialiasing = false;           // SDL_RENDER_SCALE_QUALITY and texture smoothing
    int internal_scale = 1;              // the effective internal scale
    int vsync = 1;                       // PSX_VSYNC
    int audio_rate = 44100;
    double audio_buffer_ms = 180;        // the audio resampler's target fill
    int rgb24_trim = 8;                  // the presenter's 24-bit right-edge trim (pixels)
    bool netplay = false;
};

// Brings the host up. 0 on success; 1 after the failure's message (start-up then ends with
// status 1). Headless runs print their line and bring up nothing but the hidden OpenGL
// validation window when asked for (which this runtime refuses).
int app_host_bringup(const HostBringupConfig& config);
// Destroys the renderer objects and the window (shutdown).
void app_host_shutdown();

// Display modes: 0 windowed, 1 borderless full screen, 2 exclusive full screen. 0 on success,
// -1 on failure (the window keeps what SDL changed).
int host_set_display_mode(PlatformWindow* window, int mode);
int host_display_mode();
// Re-reads the host refresh and re-chooses the pacing period (force: report even when
// unchanged; skip_throttle: also within a second of the last check).
void host_check_refresh(bool force, bool skip_throttle);
double host_refresh_hz();
// The rate the display shows frames at: the host refresh, or with vsync setting 2 the highest
// refresh of the display mode when one is known.
double host_display_rate_hz();
double host_pacing_period_ms();
bool host_vsync_eligible();
int host_swap_interval_value();
void host_apply_swap_interval();
// A netplay session paces its own frames: vsync stays off for the session.
void host_set_netplay_vsync_suppressed(bool on);
bool host_netplay_vsync_suppressed();
void host_report_present_cadence();

// The window icon: the first of assets/korvinale.png, korvinale.png and ../assets/korvinale.png
// beside the executable (computed once; empty when none exists).
const std::string& app_icon_path(const char* argv0);
void app_set_window_icon(PlatformWindow* window, const char* argv0);
// The icon file's folder search, with the executable's folder given (for tests).
std::string app_icon_path_in(const std::string& folder);
