// OpenGL contexts on SDL windows: creation with the attributes set before the window was made
// (platform_gl_set_attribute), making current, the swap interval, buffer swaps and entry-point
// lookup. The OpenGL renderer reaches SDL only through these. A context is current on one
// thread at a time; every call here acts on the calling thread.
#pragma once

struct PlatformWindow;
struct PlatformGlContext;

// A context on an OpenGL window, made current on the calling thread. Null with SDL's message
// (platform_video_error).
PlatformGlContext* platform_gl_context_create(PlatformWindow* window);
// Releases it (nothing for null); it stops being current.
void platform_gl_context_destroy(PlatformGlContext* context);
// Makes the context current with the window on the calling thread; true when it already was.
// False with SDL's message.
bool platform_gl_make_current(PlatformWindow* window, PlatformGlContext* context);
// The context current on the calling thread (null for none). SDL's 2D renderer makes its own
// current when it draws, so a caller that shares the thread with it asks before drawing.
PlatformGlContext* platform_gl_current_context();
// Swap interval of the current context: 0 immediate, 1 vertical sync, -1 adaptive. False when
// refused.
bool platform_gl_set_swap_interval(int interval);
// The current context's swap interval; false when the driver cannot say.
bool platform_gl_get_swap_interval(int* interval);
// Creates a second context on the window that shares objects with the current one, and makes
// it current (null with SDL's message).
PlatformGlContext* platform_gl_context_create_shared(PlatformWindow* window);
// The window's default framebuffer has alpha bits (true when the query fails).
bool platform_gl_window_has_alpha();
// Address of an OpenGL entry point of the current context's driver; null when it has none.
void* platform_gl_proc_address(const char* name);
// Shows the back buffer of the window's default framebuffer.
void platform_gl_swap(PlatformWindow* window);
