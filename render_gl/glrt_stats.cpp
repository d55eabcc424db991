// The render thread's statistics as JSON members, for the performance line and the debug
// command "render_thread".
#include <cstdarg>
#include <cstdio>

#include "render_gl/glrt_internal.h"
#include "render_gl/glrt_ring.h"
#include "render_gl/gl_present.h"
#include "render_gl/render_gl.h"

namespace {

// Appends formatted text; once the buffer is full only the count grows. Declared as printf-like
// so that every format is checked against its arguments.
struct Out {
    char* buf;
    // n is the length the whole text needs and may exceed size. With size 10 and n 8, a text of 5
    // stores one character and the terminator, and n becomes 13.
    int size, n;
    // The format is argument 2 because the hidden object pointer counts as argument 1.
    __attribute__((format(printf, 2, 3))) void put(const char* fmt, ...)
    {
        const int room = n < size ? size - n : 0;
        va_list args;
        va_start(args, fmt);
        const int k = std::vsnprintf(room > 0 ? buf + n : nullptr, size_t(room), fmt, args);
        va_end(args);
        // A negative result reports a formatting error and must not move n back.
        if (k > 0) n += k;
    }
};

} // namespace

// Gives the members without outer braces and returns the full length without the terminator, so a
// result of size or more means the text was cut.
int render_thread_stats_json(char* buffer, int size)
{
    RenderThreadStats s;
    glrt_stats_snapshot(&s);
    GlrtAcquireEntry recent[16];
    const int count = glrt_recent_acquires(recent, 16);
    // A null buffer counts as size 0, which makes the call a pure measurement.
    Out o{buffer, buffer ? size : 0, 0};
    using ull = unsigned long long;
    o.put("\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
          "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
          "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
          "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
          "\"ring_high_water\":%llu,\"recent_acquires\":[",
          glrt_enabled() ? 1 : 0, s.held, s.max_frames, ull(s.records), ull(s.bytes), ull(s.frames_produced),
          ull(s.frames_consumed), ull(glrt_presents_recorded()), ull(glrt_presents_stale()), ull(s.acquires), ull(s.releases),
          ull(s.oversize), ull(s.backpressure_waits), double(s.backpressure_ns) / 1e6, ull(s.ring_full_waits),
          double(s.ring_full_ns) / 1e6, double(s.acquire_ns) / 1e6, double(s.render_busy_ns) / 1e6,
          double(s.render_idle_ns) / 1e6, ull(s.ring_high_water));
    for (int i = 0; i < count; ++i)
        o.put("%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "", ull(recent[i].frame),
              double(recent[i].wait_ns) / 1e3, recent[i].reason);
    // The comma is written unconditionally, so the present thread's text must supply at least one
    // member.
    o.put("],");
    char thread[320];
    present_thread_stats_json(thread, int(sizeof thread));
    o.put("%s", thread);
    return o.n;
}
