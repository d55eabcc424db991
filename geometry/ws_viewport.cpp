// Netplay local viewport: one player's half of a vertically split screen laid out in the
// wide surface (native-wide renderer), or its half-screen width widened at configured load
// sites (projection renderer).
#include <cstring>

#include "geometry/display_area.h"
#include "geometry/widescreen.h"
#include "geometry/ws_internal.h"

namespace {
constexpr int k_max = 16;
struct Viewport {
    bool on;
    int32_t player;  // 1 = right half
    bool native;
    uint32_t width_sites[k_max];
    int width_count;
    uint32_t state_addr;
    uint32_t state_values[k_max];
    int state_count;
};
Viewport s_vp;
}  // namespace

void ws_reset_viewport() { s_vp = Viewport{}; }

static int clamp16(int n) { return n < 0 ? 0 : n > k_max ? k_max : n; }

void ws_set_local_viewport(bool on, int local_player) {
    s_vp.on = on;
    s_vp.player = local_player == 1 ? 1 : 0;
    ws_publish_geometry();
}
void ws_set_local_viewport_native(bool on) { s_vp.native = on; }
bool ws_local_viewport_on() { return s_vp.on; }
bool ws_local_viewport_native() { return s_vp.native; }

void ws_set_local_viewport_width_sites(const uint32_t* sites, int n) {
    s_vp.width_count = sites ? clamp16(n) : 0;
    for (int i = 0; i < s_vp.width_count; i++) s_vp.width_sites[i] = ws_phys(sites[i]);
    ws_sites_changed();
}

void ws_set_local_viewport_state(int addr, const int32_t* values, int n) {
    int count = values ? clamp16(n) : 0;
    s_vp.state_addr = count > 0 ? uint32_t(addr) : 0;
    s_vp.state_count = count;
    for (int i = 0; i < count; i++) s_vp.state_values[i] = uint32_t(values[i]);
}

bool ws_local_viewport_state(uint32_t* address, const uint32_t** values, int* count) {
    if (s_vp.state_addr == 0 || s_vp.state_count == 0) return false;
    if (address) *address = s_vp.state_addr;
    if (values) *values = s_vp.state_values;
    if (count) *count = s_vp.state_count;
    return true;
}

int ws_viewport_width_list(const uint32_t** sites) {
    *sites = s_vp.width_sites;
    return s_vp.width_count;
}

bool ws_is_local_viewport_width_site(uint32_t addr) {
    uint32_t p = ws_phys(addr);
    for (int i = 0; i < s_vp.width_count; i++)
        if (s_vp.width_sites[i] == p) return true;
    return false;
}

bool ws_local_viewport_state_matches() {
    uint8_t left = 255, right = 255;
    ws_signals()->split_ages(&left, &right);
    if (left > 8 || right > 8) return false;
    if (s_vp.state_addr == 0 || s_vp.state_count == 0) return true;
    uint32_t word = ws_signals()->read32(s_vp.state_addr);
    for (int i = 0; i < s_vp.state_count; i++)
        if (s_vp.state_values[i] == word) return true;
    return false;
}

bool ws_native_layout(int32_t* x_origin, int32_t* half_width, int32_t* wide_width, int32_t* margin) {
    if (!s_vp.on || g_wscfg.mode != k_ws_native_wide || !ws_wider_than_43()) return false;
    if (!ws_local_viewport_state_matches()) return false;
    DisplayArea a{};
    ws_signals()->display(&a);
    if (a.depth24 || a.disabled || a.height <= 0 || a.width < 2 || (a.width & 1)) return false;
    int64_t w = a.width;
    int32_t half = int32_t(w / 2);
    int32_t wide = int32_t((w * 3 * g_wscfg.w + 2 * int64_t(g_wscfg.h)) / (4 * int64_t(g_wscfg.h)));
    int32_t e = (wide > half ? wide : half) - half;
    if (x_origin) *x_origin = a.display_x + (s_vp.player == 1 ? half : 0);
    if (half_width) *half_width = half;
    if (wide_width) *wide_width = half + 2 * (e / 2);
    if (margin) *margin = e / 2;
    return e >= 2;
}

int32_t ws_local_viewport_width_value(int32_t v) {
    if (!s_vp.on || g_wscfg.mode != k_ws_projection || !ws_local_viewport_state_matches()) return v;
    DisplayArea a{};
    ws_signals()->display(&a);
    if (v <= 0 || int64_t(v) * 2 != a.width) return v;
    int64_t n = g_wscfg.num, d = g_wscfg.den;
    return int32_t((int64_t(v) * n + d - 1) / d);
}
