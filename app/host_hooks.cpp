// Host hooks (see host_hooks.h).
#include "app/host_hooks.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "gpu/renderer.h"
#include "platform/host_video.h"
#include "present/present.h"

namespace {

StackSample g_stack_ring[k_stack_ring_size];
uint32_t g_stack_total = 0;
StackSample g_stack_latest = {0, 0};
uint32_t g_stack_max_kib = 0;

// A text built into a fixed buffer: every append is checked, and one that does not fit marks
// the whole text failed (the writer then returns 0 rather than a cut text).
struct FixedText {
    char* buf;
    size_t length;
    size_t pos;
    bool ok;
};

__attribute__((format(printf, 2, 3))) void append(FixedText* t, const char* format, ...)
{
    if (!t->ok) return;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(t->buf + t->pos, t->length - t->pos, format, ap);
    va_end(ap);
    if (n < 0 || size_t(n) >= t->length - t->pos) {
        t->ok = false;
        return;
    }
    t->pos += size_t(n);
}

int finish(FixedText* t)
{
    if (t->ok) return int(t->pos);
    if (t->length > 0) t->buf[0] = 0;
    return 0;
}

} // namespace

void host_stack_sample(uint32_t frame, uint32_t kib)
{
    g_stack_ring[g_stack_total % k_stack_ring_size] = {frame, kib};
    ++g_stack_total;
    g_stack_latest = {frame, kib};
    if (kib > g_stack_max_kib) g_stack_max_kib = kib;
}

uint32_t host_stack_samples_total() { return g_stack_total; }

void host_stack_reset()
{
    g_stack_total = 0;
    g_stack_latest = {0, 0};
    g_stack_max_kib = 0;
}

int host_stack_profile_json(char* buf, size_t length)
{
    if (!buf || length == 0) return 0;
    FixedText t{buf, length, 0, true};
    const uint32_t n = g_stack_total < k_stack_ring_size ? g_stack_total : k_stack_ring_size;
    append(&t, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
           g_stack_latest.frame, g_stack_latest.kib, g_stack_max_kib, k_stack_sample_stride, n);
    for (uint32_t i = 0; i < n && t.ok; ++i) {
        if (t.length - t.pos < 48) break;
        const StackSample& s = g_stack_ring[(g_stack_total - n + i) % k_stack_ring_size];
        append(&t, "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame, s.kib);
    }
    append(&t, "]}");
    return finish(&t);
}

int host_ram_usage_json(char* buf, int size) { return size > 0 ? host_stack_profile_json(buf, size_t(size)) : 0; }

int host_window_resize(int width, int height)
{
    if (!g_present_host.window || width < 64 || width > 16384 || height < 64 || height > 16384) return 0;
    platform_window_set_size(g_present_host.window, width, height);
    return 1;
}

void host_video_info_get(int* requested_lines, int* native_lines, int* requested_scale, int* match_display,
                         int* window_w, int* window_h, int* drawable_w, int* drawable_h)
{
    const int scale = renderer_get_scale();
    if (requested_lines) *requested_lines = scale <= 1 ? 1 : 240 * scale;
    if (native_lines) *native_lines = 240;
    if (requested_scale) *requested_scale = g_present_settings.internal_scale;
    if (match_display) *match_display = 0;
    int ww = 0, wh = 0, dw = 0, dh = 0;
    if (g_present_host.window) {
        platform_window_size(g_present_host.window, &ww, &wh);
        platform_window_size_in_pixels(g_present_host.window, &dw, &dh);
    }
    if (window_w) *window_w = ww;
    if (window_h) *window_h = wh;
    if (drawable_w) *drawable_w = dw;
    if (drawable_h) *drawable_h = dh;
}

int host_debug_key_status(uint32_t, char* buf, size_t length)
{
    if (buf && length > 0) std::snprintf(buf, length, "%s", "unavailable (debug tools not built)");
    return 0;
}

void host_dynres_info_get(int* on, int* level, int* lowest, int* highest)
{
    const int scale = renderer_get_scale();
    if (on) *on = 0;
    if (level) *level = scale;
    if (lowest) *lowest = 0;
    if (highest) *highest = scale;
}

int host_dynres_force(int) { return -1; }

int host_dynres_json(char* buf, size_t length)
{
    if (!buf || length == 0) return 0;
    FixedText t{buf, length, 0, true};
    const int scale = renderer_get_scale();
    append(&t,
           "\"enabled\":0,\"requested\":0,\"ceiling\":%d,\"floor\":0,\"level\":%d,\"internal_lines\":%d,\"forced\":0,"
           "\"hold_s\":0,\"down_blocked_s\":0,\"last_reason\":\"\",\"up_blocked\":{}",
           scale, scale, scale * 240);
    return finish(&t);
}
