// Windows, displays and SDL's 2D renderer, shaped like the SDL3 calls the host front uses and
// built on SDL2. Windows, renderers and textures are opaque handles. Main thread.
#pragma once

#include <cstdint>
#include <vector>

struct PlatformWindow;
struct PlatformRenderer;
struct PlatformTexture;

// SDL's message for the last failed call.
const char* platform_video_error();
// Sets an SDL hint; `override_priority` raises it over the environment's.
void platform_set_hint(const char* name, const char* value, bool override_priority = false);
// Starts SDL with video and gamepads (nothing when both already run). False with SDL's message.
bool platform_video_init();
// Starts only SDL's video (the hidden OpenGL validation window). False with SDL's message.
bool platform_video_init_only();
// Stops every SDL subsystem.
void platform_video_quit();

enum PlatformWindowFlags : uint32_t {
    k_platform_window_resizable = 1,
    k_platform_window_hidden = 2,
    k_platform_window_opengl = 4,
    k_platform_window_high_density = 8,
    k_platform_window_vulkan = 16,
};
PlatformWindow* platform_window_create(const char* title, int width, int height, uint32_t flags);
void platform_window_destroy(PlatformWindow* window);
void platform_window_size(PlatformWindow* window, int* width, int* height);
void platform_window_size_in_pixels(PlatformWindow* window, int* width, int* height);
void platform_window_set_size(PlatformWindow* window, int width, int height);
bool platform_window_has_flag(PlatformWindow* window, uint32_t flag);
// Sets the window icon from tightly packed RGBA bytes (R first). False when SDL refuses.
bool platform_window_set_icon_rgba(PlatformWindow* window, const uint8_t* rgba, int width, int height);

// One display mode: SDL2 reports integer refresh rates (0 unknown).
struct PlatformDisplayMode {
    int width;
    int height;
    int refresh_hz;
};
// Usable bounds of the primary display; false when unknown.
bool platform_primary_usable_bounds(int* width, int* height);
// Its place on the desktop too (the area outside panels and docks).
bool platform_primary_usable_rect(int* x, int* y, int* width, int* height);
// The frame the window manager adds around the window (0 each when unknown or none).
void platform_window_frame(PlatformWindow* window, int* left, int* top, int* right, int* bottom);
// Moves the window's client area to (x, y) on the desktop.
void platform_window_set_position(PlatformWindow* window, int x, int y);
// Index of the display the window is on (0 the primary), -1 when unknown.
int platform_window_display(PlatformWindow* window);
bool platform_display_current_mode(int display, PlatformDisplayMode* mode);
bool platform_display_desktop_mode(int display, PlatformDisplayMode* mode);
void platform_display_modes(int display, std::vector<PlatformDisplayMode>* modes);
bool platform_display_bounds(int display, int* x, int* y, int* width, int* height);

// Pixels per screen unit of a display's modes; SDL2 on this platform reports display modes in
// pixels already, so it is 1 when the display exists and 0 when it does not.
float platform_display_pixel_density(int display);

// The OpenGL context attributes asked for before an OpenGL window is made.
enum PlatformGlAttribute {
    k_platform_gl_profile_mask,  // 1 core profile
    k_platform_gl_major_version,
    k_platform_gl_minor_version,
    k_platform_gl_doublebuffer,
    k_platform_gl_stencil_size,
};
// Sets one attribute for the OpenGL windows made after it. False with SDL's message.
bool platform_gl_set_attribute(PlatformGlAttribute attribute, int value);

// Window state for display-mode switches.
struct PlatformWindowState {
    int x, y, width, height;
    bool maximised, bordered, resizable;
};
void platform_window_get_state(PlatformWindow* window, PlatformWindowState* state);
// Windowed again with the saved state (maximised again when it was).
bool platform_window_restore_state(PlatformWindow* window, const PlatformWindowState* state);
// Borderless full screen over the display bounds.
bool platform_window_borderless_fullscreen(PlatformWindow* window, int display);
// Exclusive full screen in the given mode.
bool platform_window_exclusive_fullscreen(PlatformWindow* window, const PlatformDisplayMode* mode);
// Waits (pumping the window system's events, at most timeout_ms) until SDL's idea of the
// window's size is width x height (0 x 0: the size of the display it is on), the way SDL3's
// SDL_SyncWindow waits for pending window changes. False when the time ran out.
bool platform_window_sync(PlatformWindow* window, int width, int height, int timeout_ms);
void platform_cursor_show(bool visible);
bool platform_cursor_visible();

// ---- SDL's 2D renderer ----
// A renderer of the default driver; vsync on when asked. Null with SDL's message.
PlatformRenderer* platform_renderer_create(PlatformWindow* window, bool vsync);
void platform_renderer_destroy(PlatformRenderer* renderer);
bool platform_renderer_set_vsync(PlatformRenderer* renderer, bool on);
// Logical presentation of width x height, letterboxed; 0 x 0 switches it off.
bool platform_renderer_set_logical(PlatformRenderer* renderer, int width, int height);
bool platform_renderer_output_size(PlatformRenderer* renderer, int* width, int* height);
// The logical presentation size in effect (0 x 0 when none); false without a renderer.
bool platform_renderer_logical_size(PlatformRenderer* renderer, int* width, int* height);
// A streaming ARGB8888 texture.
PlatformTexture* platform_texture_create(PlatformRenderer* renderer, int width, int height, bool linear);
void platform_texture_destroy(PlatformTexture* texture);
bool platform_texture_set_linear(PlatformTexture* texture, bool linear);
// Alpha blending when the texture is drawn (overlays); off by default.
bool platform_texture_set_blend(PlatformTexture* texture, bool blend);
bool platform_texture_update(PlatformTexture* texture, int width, int height, const uint32_t* pixels, int pitch_bytes);
// Draws the texture's source rectangle into the destination (null: all).
bool platform_render_texture(PlatformRenderer* renderer, PlatformTexture* texture, const int* src_xywh,
                             const int* dst_xywh);
// Clears the target to black.
bool platform_render_clear(PlatformRenderer* renderer);
// The whole render target as tightly packed RGB bytes. False when reading or converting fails.
bool platform_render_read_rgb(PlatformRenderer* renderer, std::vector<uint8_t>* rgb, int* width, int* height);
void platform_render_present(PlatformRenderer* renderer);
// Pumps the window system's events into the event queue (kept for platform_poll_event).
void platform_pump_events();
// Drops the quit events waiting in the queue (a close request made while nothing reads it).
void platform_discard_quit_events();

// The window's title ("" for none), and a new one.
const char* platform_window_title(PlatformWindow* window);
void platform_window_set_title(PlatformWindow* window, const char* title);
// The id that events of this window carry (0 for none).
uint32_t platform_window_id(PlatformWindow* window);
// The window has keyboard focus and is neither hidden nor minimised.
bool platform_window_input_active(PlatformWindow* window);
// Relative mouse mode for the window (the pointer is hidden and held); false when refused.
// Without a window, turning it off succeeds and turning it on fails.
bool platform_mouse_relative(PlatformWindow* window, bool enable);
