// Windows, displays and the 2D renderer on SDL2 (see host_video.h).
#include "platform/host_video.h"

#include <SDL.h>

#include <cstring>

#include "platform/sdl_window.h"

// Heap wrapper that owns one SDL renderer, from platform_renderer_create to
// platform_renderer_destroy.
struct PlatformRenderer {
    SDL_Renderer* r;
};
// Owns one SDL texture. SDL frees a renderer's textures together with it, so destroy the textures
// before their renderer; otherwise platform_texture_destroy would pass on a dead pointer.
struct PlatformTexture {
    SDL_Texture* t;
};

const char* platform_video_error() { return SDL_GetError(); }

// At normal priority an environment variable of the same name wins over the value given here; with
// override_priority the program's value wins.
void platform_set_hint(const char* name, const char* value, bool override_priority)
{
    SDL_SetHintWithPriority(name, value, override_priority ? SDL_HINT_OVERRIDE : SDL_HINT_NORMAL);
}

// Returns early when both subsystems run already, without adding to SDL's start count.
// platform_video_init_only adds to it on every call that succeeds.
bool platform_video_init()
{
    const Uint32 want = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
    if (SDL_WasInit(want) == want) return true;
    return SDL_InitSubSystem(want) == 0;
}

bool platform_video_init_only() { return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0; }

// Shuts down all of SDL whatever the start counts say, including what platform_input_init started.
// Destroy windows, renderers and open gamepads before this.
void platform_video_quit() { SDL_Quit(); }

// Translates the platform flags bit by bit; bits without a line here are dropped. For an OpenGL
// window the attributes of platform_gl_set_attribute must be set beforehand, since SDL applies
// them when it creates the window.
PlatformWindow* platform_window_create(const char* title, int width, int height, uint32_t flags)
{
    Uint32 f = 0;
    if (flags & k_platform_window_resizable) f |= SDL_WINDOW_RESIZABLE;
    if (flags & k_platform_window_hidden) f |= SDL_WINDOW_HIDDEN;
    if (flags & k_platform_window_opengl) f |= SDL_WINDOW_OPENGL;
    if (flags & k_platform_window_high_density) f |= SDL_WINDOW_ALLOW_HIGHDPI;
    if (flags & k_platform_window_vulkan) f |= SDL_WINDOW_VULKAN;
    SDL_Window* w = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, f);
    // No wrapper is allocated on failure, so a non-null PlatformWindow from here holds a real SDL
    // window.
    if (!w) return nullptr;
    return new PlatformWindow{w};
}

void platform_window_destroy(PlatformWindow* window)
{
    if (!window) return;
    SDL_DestroyWindow(window->w);
    delete window;
}

// Both pointers are written unconditionally and must not be null. The size is in window
// coordinates, which on a high-density display can be smaller than the pixel count.
void platform_window_size(PlatformWindow* window, int* width, int* height)
{
    *width = *height = 0;
    if (window) SDL_GetWindowSize(window->w, width, height);
}

// The drawable size: a window of 800x600 at a density of 2 gives 1600x1200 here and 800x600 from
// platform_window_size.
void platform_window_size_in_pixels(PlatformWindow* window, int* width, int* height)
{
    *width = *height = 0;
    if (window) SDL_GetWindowSizeInPixels(window->w, width, height);
}

void platform_window_set_size(PlatformWindow* window, int width, int height)
{
    if (window) SDL_SetWindowSize(window->w, width, height);
}

// Takes exactly one platform flag. A combination of flags matches no case and gives false.
bool platform_window_has_flag(PlatformWindow* window, uint32_t flag)
{
    if (!window) return false;
    const Uint32 f = SDL_GetWindowFlags(window->w);
    switch (flag) {
    case k_platform_window_resizable: return f & SDL_WINDOW_RESIZABLE;
    case k_platform_window_hidden: return f & SDL_WINDOW_HIDDEN;
    case k_platform_window_opengl: return f & SDL_WINDOW_OPENGL;
    case k_platform_window_high_density: return f & SDL_WINDOW_ALLOW_HIGHDPI;
    case k_platform_window_vulkan: return f & SDL_WINDOW_VULKAN;
    default: return false;
    }
}

// Expects tightly packed rows of width * 4 bytes. The surface only borrows the caller's pixels, so
// freeing it leaves them alone, and SDL keeps its own copy for the icon.
bool platform_window_set_icon_rgba(PlatformWindow* window, const uint8_t* rgba, int width, int height)
{
    if (!window || !rgba || width <= 0 || height <= 0) return false;
    // ABGR8888 is byte order R, G, B, A on little-endian machines; RGBA32 names that order on
    // either.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), width, height, 32, width * 4,
                                                        SDL_PIXELFORMAT_RGBA32);
    if (!s) return false;
    SDL_SetWindowIcon(window->w, s);
    SDL_FreeSurface(s);
    return true;
}

// Display 0 is SDL's primary display, and the usable area leaves out space the desktop reserves,
// such as a taskbar. On failure the outputs are not touched.
bool platform_primary_usable_bounds(int* width, int* height)
{
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
    *width = r.w;
    *height = r.h;
    return true;
}

bool platform_primary_usable_rect(int* x, int* y, int* width, int* height)
{
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
    *x = r.x;
    *y = r.y;
    *width = r.w;
    *height = r.h;
    return true;
}

// SDL takes the borders in the order top, left, bottom, right, unlike this function's own
// parameters. Where the platform cannot tell, all four are 0.
void platform_window_frame(PlatformWindow* window, int* left, int* top, int* right, int* bottom)
{
    *left = *top = *right = *bottom = 0;
    if (!window || SDL_GetWindowBordersSize(window->w, top, left, bottom, right) != 0)
        *left = *top = *right = *bottom = 0;
}

void platform_window_set_position(PlatformWindow* window, int x, int y)
{
    if (window) SDL_SetWindowPosition(window->w, x, y);
}

int platform_window_display(PlatformWindow* window)
{
    return window ? SDL_GetWindowDisplayIndex(window->w) : -1;
}

namespace {
PlatformDisplayMode from_sdl(const SDL_DisplayMode& m) { return {m.w, m.h, m.refresh_rate}; }
} // namespace

bool platform_display_current_mode(int display, PlatformDisplayMode* mode)
{
    SDL_DisplayMode m;
    if (SDL_GetCurrentDisplayMode(display, &m) != 0) return false;
    *mode = from_sdl(m);
    return true;
}

// Checks only that the display exists: 1 for a valid index, 0 for any other.
float platform_display_pixel_density(int display)
{
    return display >= 0 && display < SDL_GetNumVideoDisplays() ? 1.0f : 0.0f;
}

bool platform_gl_set_attribute(PlatformGlAttribute attribute, int value)
{
    SDL_GLattr a = SDL_GL_CONTEXT_PROFILE_MASK;
    switch (attribute) {
    case k_platform_gl_profile_mask:
        a = SDL_GL_CONTEXT_PROFILE_MASK;
        value = value == 1 ? SDL_GL_CONTEXT_PROFILE_CORE : value;
        break;
    case k_platform_gl_major_version: a = SDL_GL_CONTEXT_MAJOR_VERSION; break;
    case k_platform_gl_minor_version: a = SDL_GL_CONTEXT_MINOR_VERSION; break;
    case k_platform_gl_doublebuffer: a = SDL_GL_DOUBLEBUFFER; break;
    case k_platform_gl_stencil_size: a = SDL_GL_STENCIL_SIZE; break;
    }
    return SDL_GL_SetAttribute(a, value) == 0;
}

bool platform_display_desktop_mode(int display, PlatformDisplayMode* mode)
{
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(display, &m) != 0) return false;
    *mode = from_sdl(m);
    return true;
}

// SDL answers a negative count on error, so the loop does not run and the list stays empty. A mode
// that cannot be read is left out.
void platform_display_modes(int display, std::vector<PlatformDisplayMode>* modes)
{
    modes->clear();
    const int n = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(display, i, &m) == 0) modes->push_back(from_sdl(m));
    }
}

// The full area in desktop coordinates, so the origin need not be 0: a second display to the right
// of one 1920 wide usually starts at x = 1920.
bool platform_display_bounds(int display, int* x, int* y, int* width, int* height)
{
    SDL_Rect r;
    if (SDL_GetDisplayBounds(display, &r) != 0) return false;
    *x = r.x;
    *y = r.y;
    *width = r.w;
    *height = r.h;
    return true;
}

// Records what platform_window_restore_state needs to bring a window back after fullscreen. It
// also changes the window, because a maximised one is restored to its normal size on the way.
void platform_window_get_state(PlatformWindow* window, PlatformWindowState* s)
{
    std::memset(s, 0, sizeof *s);
    if (!window) return;
    const Uint32 f = SDL_GetWindowFlags(window->w);
    s->maximised = f & SDL_WINDOW_MAXIMIZED;
    s->bordered = !(f & SDL_WINDOW_BORDERLESS);
    s->resizable = f & SDL_WINDOW_RESIZABLE;
    // Has to precede the two queries: they would otherwise record the maximised rectangle, and the
    // normal size would be lost.
    if (s->maximised) SDL_RestoreWindow(window->w);
    SDL_GetWindowPosition(window->w, &s->x, &s->y);
    SDL_GetWindowSize(window->w, &s->width, &s->height);
}

// The counterpart of platform_window_get_state. Leaving fullscreen comes first, and if that is
// refused nothing else is changed.
bool platform_window_restore_state(PlatformWindow* window, const PlatformWindowState* s)
{
    if (!window) return false;
    if (SDL_SetWindowFullscreen(window->w, 0) != 0) return false;
    SDL_SetWindowBordered(window->w, s->bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(window->w, s->resizable ? SDL_TRUE : SDL_FALSE);
    // A zeroed state, as recorded for a null window, has no size; the current one is then kept.
    if (s->width > 0 && s->height > 0) SDL_SetWindowSize(window->w, s->width, s->height);
    SDL_SetWindowPosition(window->w, s->x, s->y);
    // Comes last, so that the size and position set above remain the ones the window returns to
    // when it is un-maximised.
    if (s->maximised) SDL_MaximizeWindow(window->w);
    return true;
}

// Uses the desktop's mode on the display the window is on; the display argument has no effect, so
// move the window there first.
bool platform_window_borderless_fullscreen(PlatformWindow* window, int display)
{
    (void)display;
    return window && SDL_SetWindowFullscreen(window->w, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
}

// Asks SDL for the nearest mode the window's display offers and switches to that, so the result
// can be larger than requested. SDL finds none when the request exceeds every mode. The mode is
// set before going fullscreen because the switch uses it.
bool platform_window_exclusive_fullscreen(PlatformWindow* window, const PlatformDisplayMode* mode)
{
    if (!window) return false;
    SDL_DisplayMode want{};
    want.w = mode->width;
    want.h = mode->height;
    want.refresh_rate = mode->refresh_hz;
    SDL_DisplayMode closest;
    const int display = SDL_GetWindowDisplayIndex(window->w);
    if (display < 0 || !SDL_GetClosestDisplayMode(display, &want, &closest)) return false;
    if (SDL_SetWindowDisplayMode(window->w, &closest) != 0) return false;
    return SDL_SetWindowFullscreen(window->w, SDL_WINDOW_FULLSCREEN) == 0;
}

// Waits until the window has the given size, as a window system may apply a resize or fullscreen
// switch later than the call that asked for it. A width or height of 0 or less means the size of
// the display's current mode.
bool platform_window_sync(PlatformWindow* window, int width, int height, int timeout_ms)
{
    if (!window) return false;
    if (width <= 0 || height <= 0) {
        SDL_DisplayMode m;
        const int display = SDL_GetWindowDisplayIndex(window->w);
        if (display < 0 || SDL_GetCurrentDisplayMode(display, &m) != 0) return false;
        width = m.w;
        height = m.h;
    }
    // A timeout of 0 or less still checks the size once before giving up.
    const Uint64 end = SDL_GetTicks64() + Uint64(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        // Lets SDL take in the window system's messages; without it the reported size might not
        // change during the wait. The events stay queued for platform_poll_event.
        SDL_PumpEvents();
        int w = 0, h = 0;
        SDL_GetWindowSize(window->w, &w, &h);
        if (w == width && h == height) return true;
        if (SDL_GetTicks64() >= end) return false;
        SDL_Delay(5);
    }
}

void platform_cursor_show(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
// SDL_QUERY returns the state without changing it.
bool platform_cursor_visible() { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

// The index -1 lets SDL choose the first driver that supports the requested flags.
PlatformRenderer* platform_renderer_create(PlatformWindow* window, bool vsync)
{
    if (!window) return nullptr;
    SDL_Renderer* r = SDL_CreateRenderer(window->w, -1, vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    if (!r) return nullptr;
    return new PlatformRenderer{r};
}

void platform_renderer_destroy(PlatformRenderer* renderer)
{
    if (!renderer) return;
    SDL_DestroyRenderer(renderer->r);
    delete renderer;
}

bool platform_renderer_set_vsync(PlatformRenderer* renderer, bool on)
{
    return renderer && SDL_RenderSetVSync(renderer->r, on ? 1 : 0) == 0;
}

// A width or height of 0 or less turns logical scaling off.
bool platform_renderer_set_logical(PlatformRenderer* renderer, int width, int height)
{
    if (!renderer) return false;
    if (width > 0 && height > 0) return SDL_RenderSetLogicalSize(renderer->r, width, height) == 0;
    // SDL2 resets the viewport before the scale when a logical size is cleared, so the viewport
    // keeps the old logical scale; set it again once the scale is 1.
    if (SDL_RenderSetLogicalSize(renderer->r, 0, 0) != 0) return false;
    SDL_RenderSetScale(renderer->r, 1.0f, 1.0f);
    return SDL_RenderSetViewport(renderer->r, nullptr) == 0;
}

bool platform_renderer_output_size(PlatformRenderer* renderer, int* width, int* height)
{
    return renderer && SDL_GetRendererOutputSize(renderer->r, width, height) == 0;
}

// Gives 0 by 0 when no logical size is set. Either output pointer may be null.
bool platform_renderer_logical_size(PlatformRenderer* renderer, int* width, int* height)
{
    if (!renderer) return false;
    int w = 0, h = 0;
    SDL_RenderGetLogicalSize(renderer->r, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

// A streaming texture suits contents replaced often through platform_texture_update. Each pixel is
// one uint32_t of the form 0xAARRGGBB.
PlatformTexture* platform_texture_create(PlatformRenderer* renderer, int width, int height, bool linear)
{
    if (!renderer) return nullptr;
    SDL_Texture* t = SDL_CreateTexture(renderer->r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!t) return nullptr;
    SDL_SetTextureScaleMode(t, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    return new PlatformTexture{t};
}

void platform_texture_destroy(PlatformTexture* texture)
{
    if (!texture) return;
    SDL_DestroyTexture(texture->t);
    delete texture;
}

bool platform_texture_set_linear(PlatformTexture* texture, bool linear)
{
    return texture && SDL_SetTextureScaleMode(texture->t, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest) == 0;
}

// Replaces the top-left width by height pixels and leaves the rest of the texture as it was. The
// pitch is in bytes, not pixels: packed rows of 320 pixels need 1280.
bool platform_texture_update(PlatformTexture* texture, int width, int height, const uint32_t* pixels, int pitch_bytes)
{
    if (!texture) return false;
    const SDL_Rect r{0, 0, width, height};
    return SDL_UpdateTexture(texture->t, &r, pixels, pitch_bytes) == 0;
}

bool platform_texture_set_blend(PlatformTexture* texture, bool blend)
{
    return texture && SDL_SetTextureBlendMode(texture->t, blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE) == 0;
}

// Clears to opaque black, which also stays the renderer's draw colour afterwards.
bool platform_render_clear(PlatformRenderer* renderer)
{
    if (!renderer) return false;
    SDL_SetRenderDrawColor(renderer->r, 0, 0, 0, 255);
    return SDL_RenderClear(renderer->r) == 0;
}

// src and dst each point to four ints: x, y, width, height. A null src takes the whole texture and
// a null dst fills the whole target.
bool platform_render_texture(PlatformRenderer* renderer, PlatformTexture* texture, const int* src, const int* dst)
{
    if (!renderer || !texture) return false;
    const SDL_Rect s = src ? SDL_Rect{src[0], src[1], src[2], src[3]} : SDL_Rect{};
    const SDL_FRect d = dst ? SDL_FRect{float(dst[0]), float(dst[1]), float(dst[2]), float(dst[3])} : SDL_FRect{};
    return SDL_RenderCopyF(renderer->r, texture->t, src ? &s : nullptr, dst ? &d : nullptr) == 0;
}

// Returns packed rows of three bytes per pixel: 640x480 gives 921600 bytes. Call it before
// platform_render_present, since the back buffer's contents are undefined after that. If the read
// itself fails, rgb has already been resized but width and height are untouched.
bool platform_render_read_rgb(PlatformRenderer* renderer, std::vector<uint8_t>* rgb, int* width, int* height)
{
    if (!renderer) return false;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer->r, &w, &h) != 0 || w <= 0 || h <= 0) return false;
    // Read the whole target regardless of any logical presentation in effect.
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer->r, &lw, &lh);
    // Goes through the wrapper and not SDL directly, because that also resets the scale and the
    // viewport.
    if (lw || lh) platform_renderer_set_logical(renderer, 0, 0);
    try {
        // The product starts as size_t, so a large target does not overflow int. Running out of
        // memory is caught here so that the logical size can be put back and the caller simply
        // gets false.
        rgb->assign(size_t(w) * h * 3, 0);
    } catch (...) {
        if (lw || lh) SDL_RenderSetLogicalSize(renderer->r, lw, lh);
        return false;
    }
    const int ok = SDL_RenderReadPixels(renderer->r, nullptr, SDL_PIXELFORMAT_RGB24, rgb->data(), w * 3);
    // Restored before the result is tested, so a failed read leaves the renderer's logical size as
    // it was too.
    if (lw || lh) SDL_RenderSetLogicalSize(renderer->r, lw, lh);
    if (ok != 0) return false;
    *width = w;
    *height = h;
    return true;
}

void platform_render_present(PlatformRenderer* renderer)
{
    if (renderer) SDL_RenderPresent(renderer->r);
}

void platform_pump_events() { SDL_PumpEvents(); }
// Removes only quit events already in the queue; one the system has not yet delivered to SDL needs
// platform_pump_events first.
void platform_discard_quit_events() { SDL_FlushEvent(SDL_QUIT); }

const char* platform_window_title(PlatformWindow* window) { return window ? SDL_GetWindowTitle(window->w) : ""; }

void platform_window_set_title(PlatformWindow* window, const char* title)
{
    if (window) SDL_SetWindowTitle(window->w, title ? title : "");
}

// The number that appears as window_id in a PlatformEvent. SDL does not give 0 to a window, so 0
// can stand for none.
uint32_t platform_window_id(PlatformWindow* window) { return window ? SDL_GetWindowID(window->w) : 0; }

// Needs keyboard focus and a window that is neither hidden nor minimised.
bool platform_window_input_active(PlatformWindow* window)
{
    if (!window) return false;
    const Uint32 flags = SDL_GetWindowFlags(window->w);
    return (flags & SDL_WINDOW_INPUT_FOCUS) && !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
}

// In SDL2 relative mode belongs to the mouse as a whole, so the window serves only as a check.
// Without one, a request to enable fails and a request to disable returns true with no call to
// SDL.
bool platform_mouse_relative(PlatformWindow* window, bool enable)
{
    if (!window) return !enable;
    return SDL_SetRelativeMouseMode(enable ? SDL_TRUE : SDL_FALSE) == 0;
}
