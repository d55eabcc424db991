// OpenGL contexts on SDL2 windows (see gl_context.h).
#include "platform/gl_context.h"

#include "platform/sdl_window.h"

// The handle is SDL's context itself: SDL_GLContext is an opaque pointer. Without a window
// (its creation failed) SDL's message of that failure stays the one reported.
PlatformGlContext* platform_gl_context_create(PlatformWindow* window)
{
    if (!window || !window->w) return nullptr;
    SDL_GLContext c = SDL_GL_CreateContext(window->w);
    return static_cast<PlatformGlContext*>(c);
}

void platform_gl_context_destroy(PlatformGlContext* context)
{
    if (!context) return;
    if (SDL_GL_GetCurrentContext() == static_cast<SDL_GLContext>(context)) SDL_GL_MakeCurrent(nullptr, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

bool platform_gl_make_current(PlatformWindow* window, PlatformGlContext* context)
{
    SDL_Window* w = window ? window->w : nullptr;
    if (SDL_GL_GetCurrentContext() == static_cast<SDL_GLContext>(context) && SDL_GL_GetCurrentWindow() == w)
        return true;
    return SDL_GL_MakeCurrent(w, static_cast<SDL_GLContext>(context)) == 0;
}

PlatformGlContext* platform_gl_current_context()
{
    return static_cast<PlatformGlContext*>(SDL_GL_GetCurrentContext());
}

bool platform_gl_set_swap_interval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

bool platform_gl_get_swap_interval(int* interval)
{
    // SDL2 answers 0 when it cannot query the driver; an interval of 0 is then what it reports.
    SDL_ClearError();
    const int v = SDL_GL_GetSwapInterval();
    const char* e = SDL_GetError();
    if (e && *e) return false;
    if (interval) *interval = v;
    return true;
}

PlatformGlContext* platform_gl_context_create_shared(PlatformWindow* window)
{
    if (!window || !window->w) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext c = SDL_GL_CreateContext(window->w);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    return static_cast<PlatformGlContext*>(c);
}

bool platform_gl_window_has_alpha()
{
    int bits = 0;
    if (SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &bits) != 0) return true;
    return bits > 0;
}

void* platform_gl_proc_address(const char* name) { return SDL_GL_GetProcAddress(name); }

void platform_gl_swap(PlatformWindow* window)
{
    if (window && window->w) SDL_GL_SwapWindow(window->w);
}
