// The OpenGL side of the present thread: its set-up and teardown in render-thread mode, the slot
// framebuffers the render thread draws the window into, the framebuffer-binding hook that sends
// "the window" to the current slot, the callbacks that run on the present thread, and the swap
// interval with its change counter.
#include <atomic>
#include <cstdio>

#include "platform/gl_context.h"
#include "platform/host_video.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_present_internal.h"
#include "render_gl/gl_present_thread.h"
#include "render_gl/render_gl.h"

namespace {

// The size is that of the drawable when the slot was built; zero means not built. The render
// thread builds and deletes slots, and the present thread reads the texture and size while
// presenting.
struct Slot {
    GLuint fbo, texture, depth_stencil;
    int32_t width, height;
    uint32_t created;
};

// Render-thread side.
Slot g_slots[4];
// Chosen in setup from the window's alpha, so slot and window agree on whether there is an alpha
// channel.
GLenum g_slot_format = GL_RGBA8;
PlatformGlContext* g_shared_context = nullptr;
// Set after the present thread has started and cleared after it has stopped. It switches the
// redirection of framebuffer 0 on and off.
std::atomic<bool> g_active{false};
bool g_wanted = false;
int32_t g_slots_configured = 3;
PFNGLBINDFRAMEBUFFERPROC g_real_bind = nullptr;

// Present-context side: each slot's framebuffer there and the texture attached to it.
GLuint g_read_fbo[4];
GLuint g_read_texture[4];
// Minus one cannot equal a widened 32-bit counter, so the first present after the context is made
// current applies the interval.
int64_t g_applied_changes = -1;

// Swap interval.
std::atomic<int32_t> g_interval{1};
std::atomic<uint32_t> g_interval_changes{0};

// While the present thread runs, "the window" is the current slot, made (or made again at
// the drawable's size) when it is first bound: the picture of the first frame lands there too.
void APIENTRY bind_hook(GLenum target, GLuint framebuffer)
{
    // Only name 0 is replaced; other framebuffers pass through unchanged. If no slot is available,
    // the bind reaches the real window.
    if (framebuffer == 0 && g_active.load(std::memory_order_relaxed)) {
        const GLuint slot = present_thread_slot_fbo();
        if (slot) framebuffer = slot;
    }
    g_real_bind(target, framebuffer);
}

// Code that means the actual window, or that builds a slot, binds through this, since the hook
// would turn 0 into a slot.
PFNGLBINDFRAMEBUFFERPROC real_bind() { return g_real_bind ? g_real_bind : glBindFramebuffer; }

// Needs the render thread's context current, because framebuffer names are not shared between
// contexts. The zeroed size makes the next use build the slot again; the created count is kept.
void delete_slot(Slot* s)
{
    if (s->fbo) glDeleteFramebuffers(1, &s->fbo);
    if (s->texture) glDeleteTextures(1, &s->texture);
    if (s->depth_stencil) glDeleteRenderbuffers(1, &s->depth_stencil);
    s->fbo = s->texture = s->depth_stencil = 0;
    s->width = s->height = 0;
}

void apply_interval()
{
    const int32_t v = g_interval.load();
    // A negative interval asks for adaptive sync, which a driver may refuse; plain vsync is then
    // used instead.
    if (!platform_gl_set_swap_interval(v) && v < 0) platform_gl_set_swap_interval(1);
}

} // namespace

// ---- swap interval and settings ----

void set_swap_interval(int32_t interval)
{
    glrt_acquire_direct("set_swap_interval");
    g_interval.store(interval);
    // Raised after the value is stored, so a present thread that sees the new count also reads the
    // new interval.
    g_interval_changes.fetch_add(1);
    g_gl.swap_interval = interval;
    if (g_gl.context && gl_hold_context() && !platform_gl_set_swap_interval(interval) && interval < 0) {
        platform_gl_set_swap_interval(1);
        g_interval.store(1);
        g_gl.swap_interval = 1;
    }
}

// Answers -2 when there is no context, it cannot be held or the query fails; -1 is not used for
// that because it is a real interval. While the present thread runs, the stored request is given
// instead of a driver query.
int32_t get_swap_interval()
{
    glrt_acquire_direct("get_swap_interval");
    if (!g_gl.context) return -2;
    if (present_thread_active()) return g_interval.load();
    if (!gl_hold_context()) return -2;
    int v = 0;
    return platform_gl_get_swap_interval(&v) ? v : -2;
}

uint32_t gl_swap_interval_changes() { return g_interval_changes.load(); }
int32_t gl_stored_swap_interval() { return g_interval.load(); }

void present_thread_configure(int32_t wanted, int32_t slots)
{
    g_wanted = wanted != 0;
    // Clamped to 2..4 to fit the four-entry slot array: 0 becomes 2 and 9 becomes 4. Setup reads
    // these settings, so a later call does not alter a running thread.
    g_slots_configured = slots < 3 ? 2 : slots > 4 ? 4 : slots;
}

bool present_thread_wanted() { return g_wanted; }
int32_t present_thread_slots_configured() { return g_slots_configured; }
bool present_thread_active() { return g_active.load(); }

int present_thread_stats_json(char* buffer, int size)
{
    PresentThreadStats s{};
    present_thread_stats(&s);
    using ull = unsigned long long;
    // Writes a JSON member without outer braces. A null buffer gets size 0, so the call just
    // measures the length. Times are kept in nanoseconds: 2500000 prints as 2.500 ms.
    return std::snprintf(buffer, buffer ? size_t(size) : 0,
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,\"waits\":%llu,"
                         "\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d}",
                         present_thread_active() ? 1 : 0, s.slots, ull(s.submits), ull(s.presents), ull(s.waits),
                         double(s.wait_ns) / 1e6,
                         s.presents ? double(s.swap_ns_total) / double(s.presents) / 1e6 : 0.0,
                         double(s.swap_ns_max) / 1e6, s.queued_high);
}

// ---- render-thread side ----

void gl_install_bind_hook()
{
    // The second test makes repeated calls harmless: saving the hook as its own real function
    // would recurse without end.
    if (!glBindFramebuffer || glBindFramebuffer == bind_hook) return;
    g_real_bind = glBindFramebuffer;
    glBindFramebuffer = bind_hook;
}

uint32_t present_thread_slot_fbo()
{
    const int32_t i = present_thread_current_slot();
    if (i < 0) return 0;
    Slot& s = g_slots[i];
    int32_t W = 0, H = 0;
    gl_present_drawable(&W, &H);
    // A drawable may report zero size, for instance when minimised, and a framebuffer needs at
    // least 1 x 1.
    if (W < 1) W = 1;
    if (H < 1) H = 1;
    if (s.fbo && s.width == W && s.height == H) return s.fbo;
    // This can run inside any bind of framebuffer 0, so the caller's texture and renderbuffer
    // bindings are put back after the build.
    GLint texture = 0, renderbuffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
    delete_slot(&s);
    s.texture = gl_make_texture(g_slot_format, W, H, g_slot_format == GL_RGBA8 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, &s.depth_stencil);
    glBindRenderbuffer(GL_RENDERBUFFER, s.depth_stencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    glGenFramebuffers(1, &s.fbo);
    real_bind()(GL_FRAMEBUFFER, s.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.texture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s.depth_stencil);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("korvinale: present thread: slot FBO incomplete\n");
        std::fflush(stdout);
    }
    // The slot's size is not stored yet, so a hooked bind of 0 here would enter this function
    // again and rebuild endlessly.
    real_bind()(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(renderbuffer));
    s.width = W;
    s.height = H;
    ++s.created;
    return s.fbo;
}

uint32_t present_window_read_fbo(uint32_t* read_buffer)
{
    const GLuint slot = g_active.load() ? present_thread_slot_fbo() : 0;
    *read_buffer = slot ? GL_COLOR_ATTACHMENT0 : GL_BACK;
    return slot;
}

void gl_present_thread_hand_over()
{
    // Makes sure the slot exists at the current size even if nothing bound the window during this
    // frame.
    present_thread_slot_fbo();
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Without a flush the fence might never reach the GPU, and the present context would wait on
    // it for good.
    glFlush();
    uint64_t earlier = 0, waited = 0;
    present_thread_submit(uint64_t(reinterpret_cast<uintptr_t>(fence)), &earlier, &waited);
    if (earlier) {
        GLsync e = reinterpret_cast<GLsync>(uintptr_t(earlier));
        // Makes the GPU, not this thread, hold back later commands until the earlier fence
        // signals. The fence is then deleted here, as it is owned by this side.
        glWaitSync(e, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(e);
    }
    // No slot framebuffer stays bound for drawing or reading.
    GLint draw = 0, read = 0;
    // The query yields the slot's own name, since the hook swapped it in. Leaving it bound would
    // let later drawing land in a slot already handed over; the next hooked bind of 0 picks the
    // current slot.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    for (const Slot& s : g_slots) {
        if (!s.fbo) continue;
        if (GLuint(draw) == s.fbo) real_bind()(GL_DRAW_FRAMEBUFFER, 0);
        if (GLuint(read) == s.fbo) real_bind()(GL_READ_FRAMEBUFFER, 0);
    }
}

void gl_present_thread_setup()
{
    if (!g_wanted || g_active.load() || !g_gl.window || !g_gl.context) return;
    // Null entry points mean the driver has no fences, and without them the two contexts could not
    // order their work on a slot.
    if (!glFenceSync || !glWaitSync || !glDeleteSync) {
        std::printf("korvinale: present thread: no sync objects; swaps stay on the render thread\n");
        std::fflush(stdout);
        return;
    }
    g_slot_format = platform_gl_window_has_alpha() ? GL_RGBA8 : GL_RGB8;
    g_shared_context = platform_gl_context_create_shared(g_gl.window);
    if (!g_shared_context) {
        std::printf("korvinale: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    platform_video_error());
        std::fflush(stdout);
        platform_gl_make_current(g_gl.window, g_gl.context);
        return;
    }
    // Creating a context can leave it current on this thread. The main context is put back so that
    // the shared one is free, as a context can be current on just one thread at a time.
    platform_gl_make_current(g_gl.window, nullptr);
    platform_gl_make_current(g_gl.window, g_gl.context);
    for (Slot& s : g_slots) delete_slot(&s);
    const PresentThreadConfig config{g_slots_configured, present_thread_context_callback, present_thread_present_slot,
                                     present_thread_delete_fence, nullptr};
    if (present_thread_start(&config)) {
        // Set only after a successful start: from now on binds of framebuffer 0 go to a slot. On
        // failure it stays false and the window is drawn directly.
        g_active.store(true);
        std::printf("korvinale: present thread on (%d slots)\n", g_slots_configured);
    } else {
        std::printf("korvinale: present thread: start failed; swaps stay on the render thread\n");
        platform_gl_context_destroy(g_shared_context);
        g_shared_context = nullptr;
        platform_gl_make_current(g_gl.window, g_gl.context);
    }
    std::fflush(stdout);
}

void present_thread_teardown()
{
    if (!g_active.load()) return;
    glFlush();
    // The thread stops before anything is deleted, because it reads the slots and uses the shared
    // context.
    present_thread_stop();
    g_active.store(false);
    for (Slot& s : g_slots) delete_slot(&s);
    platform_gl_context_destroy(g_shared_context);
    g_shared_context = nullptr;
    platform_gl_make_current(g_gl.window, g_gl.context);
    // With the active flag already cleared, drawing continues in the real window.
    real_bind()(GL_FRAMEBUFFER, 0);
}

// ---- present-thread side ----

int present_thread_context_callback(void*, int make_current)
{
    // Nonzero takes the shared context on the calling thread, zero cleans up and releases it. The
    // read framebuffers belong to this context, so they must go while it is still current.
    if (make_current) {
        if (!platform_gl_make_current(g_gl.window, g_shared_context)) return 0;
        g_applied_changes = -1;
        return 1;
    }
    for (int32_t i = 0; i < 4; ++i) {
        if (g_read_fbo[i]) glDeleteFramebuffers(1, &g_read_fbo[i]);
        g_read_fbo[i] = 0;
        g_read_texture[i] = 0;
    }
    glFinish();
    platform_gl_make_current(g_gl.window, nullptr);
    return 1;
}

uint64_t present_thread_present_slot(void*, int32_t slot, uint64_t fence)
{
    const uint32_t changes = g_interval_changes.load();
    // The count is loaded before the interval, so a change landing in between is at worst applied
    // again at the next present.
    if (int64_t(changes) != g_applied_changes) {
        g_applied_changes = int64_t(changes);
        apply_interval();
    }
    if (fence) {
        GLsync f = reinterpret_cast<GLsync>(uintptr_t(fence));
        // Holds back the GPU until the render thread's drawing into the slot is complete; the
        // fence is used up here.
        glWaitSync(f, 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(f);
    }
    const Slot& s = g_slots[slot];
    // Textures are shared between the contexts but framebuffers are not, so the slot's texture
    // gets a second framebuffer on this side.
    if (!g_read_fbo[slot]) glGenFramebuffers(1, &g_read_fbo[slot]);
    real_bind()(GL_READ_FRAMEBUFFER, g_read_fbo[slot]);
    if (g_read_texture[slot] != s.texture) {
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.texture, 0);
        g_read_texture[slot] = s.texture;
    }
    int W = 0, H = 0;
    platform_window_size_in_pixels(g_gl.window, &W, &H);
    // The hook would redirect this to a slot while the thread is active; the unhooked call reaches
    // the window.
    real_bind()(GL_DRAW_FRAMEBUFFER, 0);
    // Scissoring clips blits and clears, so it would cut the picture.
    glDisable(GL_SCISSOR_TEST);
    // Sizes differ when the window was resized after the slot was drawn: a 1280 x 720 slot is then
    // stretched with linear filtering over a 1920 x 1080 window.
    if (s.width == W && s.height == H) {
        glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        glViewport(0, 0, W, H);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBlitFramebuffer(0, 0, s.width, s.height, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    real_bind()(GL_READ_FRAMEBUFFER, 0);
    // Placed after the blit, so once it signals the GPU has finished reading the slot. Whoever
    // receives it has to delete it.
    GLsync done = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    platform_gl_swap(g_gl.window);
    return uint64_t(reinterpret_cast<uintptr_t>(done));
}

void present_thread_delete_fence(void*, uint64_t fence)
{
    if (fence) glDeleteSync(reinterpret_cast<GLsync>(uintptr_t(fence)));
}
