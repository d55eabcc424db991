// Cull-site lists and value rewrites: the plain site lists (physical addresses, sorted, searched
// in O(log n)), the screen-size immediates with the code scanners of automatic screen-x
// detection, the value or outcome computed at each kind of site, and the backdrop event ring.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "geometry/widescreen.h"
#include "geometry/ws_internal.h"

namespace {
constexpr int k_cap = k_ws_site_cap;

struct SiteList {
    uint32_t sites[k_cap];
    int count;
};

enum ListId {
    k_bias, k_bias_lower, k_slti, k_slti_lower, k_range, k_negsub, k_vxrange, k_depth, k_plane_nx, k_xclip_load,
    k_bltz, k_bgez, k_branch_keep, k_clip_edge_x_load, k_list_count
};

struct SignedXBound {
    uint32_t address, expected;
};

struct Sites {
    SiteList lists[k_list_count];
    SignedXBound signed_x[64];
    int signed_x_count;
    uint32_t backdrop_x[16];
    int backdrop_x_count;
    uint32_t screen_w[8];
    int screen_w_count;
    uint32_t screen_h[8];
    int screen_h_count;
    int32_t clip_edge_width;
    bool auto_screen_x, auto_backdrop;
    int32_t auto_backdrop_mode;  // 0 record only, -2 widen by the margin
    bool caller_records;
    uint32_t backdrop_low, backdrop_high;  // guest bounds [low, high) of the backdrop data last found
    WsBackdropEvent ring[k_ws_backdrop_ring];
    uint32_t ring_sequence;
};
Sites s_sites;

void reset_sites() {
    s_sites = Sites{};
    s_sites.screen_w[0] = 320;
    s_sites.screen_w[1] = 321;
    s_sites.screen_w_count = 2;
    s_sites.screen_h[0] = 224;
    s_sites.screen_h[1] = 241;
    s_sites.screen_h_count = 2;
    s_sites.clip_edge_width = 320;
}
struct SitesInit {
    SitesInit() { reset_sites(); }
} s_sites_init;

bool search(const SiteList& l, uint32_t addr) {
    uint32_t a = ws_phys(addr);
    int lo = 0, hi = l.count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (l.sites[mid] < a)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < l.count && l.sites[lo] == a;
}

void load(ListId id, const uint32_t* values, int count, const char* name) {
    SiteList& l = s_sites.lists[id];
    l.count = ws_load_site_list(l.sites, reinterpret_cast<const int32_t*>(values), count, name);
    ws_sites_changed();
}

int32_t margin() { return ws_cull_margin(); }

// Rounds num / den half away from zero (den > 0).
int64_t div_round(int64_t num, int64_t den) {
    int64_t half = den / 2;
    return num >= 0 ? (num + half) / den : -((-num + half) / den);
}

uint32_t op_of(uint32_t w) { return w >> 26; }
bool is_slti_or_sltiu(uint32_t w) { return op_of(w) == 0x0A || op_of(w) == 0x0B; }
}  // namespace

void ws_reset_sites() {
    reset_sites();
    ws_sites_changed();
}

// ---- Loaders -------------------------------------------------------------------------------------

int ws_load_site_list(uint32_t* table, const int32_t* values, int count, const char* name) {
    int n = values && count > 0 ? count : 0;
    if (n > k_cap) {
        std::fprintf(stderr,
                     "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                     "interpreted code\n",
                     name, n, k_cap);
        n = k_cap;
    }
    for (int i = 0; i < n; i++) table[i] = ws_phys(uint32_t(values[i]));
    std::sort(table, table + n);
    return int(std::unique(table, table + n) - table);
}

void ws_set_bias_sites(const uint32_t* bias, int nb, const uint32_t* slti, int ns, const uint32_t* range, int nr) {
    load(k_bias, bias, nb, "bias_sites");
    load(k_slti, slti, ns, "slti_sites");
    load(k_range, range, nr, "range_sites");
}
void ws_set_branch_sites(const uint32_t* bltz, int nl, const uint32_t* bgez, int ng, const uint32_t* keep, int nk) {
    load(k_bltz, bltz, nl, "bltz_sites");
    load(k_bgez, bgez, ng, "bgez_sites");
    load(k_branch_keep, keep, nk, "branch_keep_sites");
}
void ws_set_slti_lower_sites(const uint32_t* s, int n) { load(k_slti_lower, s, n, "slti_lower_sites"); }
void ws_set_bias_lower_sites(const uint32_t* s, int n) { load(k_bias_lower, s, n, "bias_lower_sites"); }
void ws_set_negsub_sites(const uint32_t* s, int n) { load(k_negsub, s, n, "negsub_sites"); }
void ws_set_vxrange_sites(const uint32_t* s, int n) { load(k_vxrange, s, n, "vxrange_sites"); }
void ws_set_depth_sites(const uint32_t* s, int n) { load(k_depth, s, n, "depth_sites"); }
void ws_set_plane_nx_sites(const uint32_t* s, int n) { load(k_plane_nx, s, n, "plane_nx_sites"); }
void ws_set_xclip_load_sites(const uint32_t* s, int n) { load(k_xclip_load, s, n, "xclip_load_sites"); }
void ws_set_clip_edge_sites(const uint32_t* s, int n, int width) {
    load(k_clip_edge_x_load, s, n, "clip_edge_x_load_sites");
    s_sites.clip_edge_width = width != 0 ? width : 320;
}
int32_t ws_clip_edge_width() { return s_sites.clip_edge_width; }

void ws_set_signed_x_bounds(const uint32_t* addresses, const uint32_t* expected, int n) {
    int count = addresses && expected && n > 0 ? std::min(n, 64) : 0;
    for (int i = 0; i < count; i++) s_sites.signed_x[i] = SignedXBound{ws_phys(addresses[i]), expected[i]};
    s_sites.signed_x_count = count;
    ws_sites_changed();
}
void ws_set_backdrop_x_sites(const uint32_t* sites, int n) {
    int count = sites && n > 0 ? std::min(n, 16) : 0;
    for (int i = 0; i < count; i++) s_sites.backdrop_x[i] = ws_phys(sites[i]);
    s_sites.backdrop_x_count = count;
    ws_sites_changed();
}
void ws_set_screen_imms(const uint32_t* w, int nw, const uint32_t* h, int nh) {
    if (w && nw > 0) {
        s_sites.screen_w_count = std::min(nw, 8);
        std::copy(w, w + s_sites.screen_w_count, s_sites.screen_w);
    }
    if (h && nh > 0) {
        s_sites.screen_h_count = std::min(nh, 8);
        std::copy(h, h + s_sites.screen_h_count, s_sites.screen_h);
    }
}
void ws_set_auto_screen(bool auto_screen_x, bool auto_backdrop) {
    s_sites.auto_screen_x = auto_screen_x;
    s_sites.auto_backdrop = auto_backdrop;
}
bool ws_auto_screen_x_enabled() { return s_sites.auto_screen_x; }
bool ws_auto_backdrop_enabled() { return s_sites.auto_backdrop; }
void ws_set_auto_backdrop_mode(bool widen) { s_sites.auto_backdrop_mode = widen ? -2 : 0; }

// ---- Membership --------------------------------------------------------------------------------------

bool ws_is_bias_site(uint32_t a) { return search(s_sites.lists[k_bias], a); }
bool ws_is_bias_lower_site(uint32_t a) { return search(s_sites.lists[k_bias_lower], a); }
bool ws_is_slti_site(uint32_t a) { return search(s_sites.lists[k_slti], a); }
bool ws_is_slti_lower_site(uint32_t a) { return search(s_sites.lists[k_slti_lower], a); }
bool ws_is_range_site(uint32_t a) { return search(s_sites.lists[k_range], a); }
bool ws_is_negsub_site(uint32_t a) { return search(s_sites.lists[k_negsub], a); }
bool ws_is_vxrange_site(uint32_t a) { return search(s_sites.lists[k_vxrange], a); }
bool ws_is_depth_site(uint32_t a) { return search(s_sites.lists[k_depth], a); }
bool ws_is_plane_nx_site(uint32_t a) { return search(s_sites.lists[k_plane_nx], a); }
bool ws_is_xclip_load_site(uint32_t a) { return search(s_sites.lists[k_xclip_load], a); }
bool ws_is_bltz_site(uint32_t a) { return search(s_sites.lists[k_bltz], a); }
bool ws_is_bgez_site(uint32_t a) { return search(s_sites.lists[k_bgez], a); }
bool ws_is_branch_keep_site(uint32_t a) { return search(s_sites.lists[k_branch_keep], a); }
bool ws_is_clip_edge_x_load_site(uint32_t a) { return search(s_sites.lists[k_clip_edge_x_load], a); }
bool ws_is_backdrop_x_site(uint32_t addr) {
    uint32_t a = ws_phys(addr);
    for (int i = 0; i < s_sites.backdrop_x_count; i++)
        if (s_sites.backdrop_x[i] == a) return true;
    return false;
}
bool ws_is_signed_x_bound_site(uint32_t addr, uint32_t word) {
    uint32_t a = ws_phys(addr);
    for (int i = 0; i < s_sites.signed_x_count; i++)
        if (s_sites.signed_x[i].address == a && s_sites.signed_x[i].expected == word) return true;
    return false;
}
// Any listed signed-x bound address, whatever its word (for the site index).
bool ws_signed_x_address_listed(uint32_t addr) {
    uint32_t a = ws_phys(addr);
    for (int i = 0; i < s_sites.signed_x_count; i++)
        if (s_sites.signed_x[i].address == a) return true;
    return false;
}
static bool in_imms(const uint32_t* list, int n, uint32_t imm) {
    for (int i = 0; i < n; i++)
        if (list[i] == imm) return true;
    return false;
}
bool ws_is_screen_w_imm_site(int imm) { return in_imms(s_sites.screen_w, s_sites.screen_w_count, uint32_t(imm)); }

// Every plain list with its site addresses, for the site index.
int ws_plain_list(int id, const uint32_t** sites) {
    if (id < 0 || id >= k_list_count) return -1;
    *sites = s_sites.lists[id].sites;
    return s_sites.lists[id].count;
}
int ws_backdrop_x_list(const uint32_t** sites) {
    *sites = s_sites.backdrop_x;
    return s_sites.backdrop_x_count;
}
int ws_signed_x_list(uint32_t* addresses, int cap) {
    int n = std::min(cap, s_sites.signed_x_count);
    for (int i = 0; i < n; i++) addresses[i] = s_sites.signed_x[i].address;
    return n;
}

// ---- Code scanners -------------------------------------------------------------------------------------

static bool slti_against(uint32_t w, const uint32_t* list, int n) {
    return is_slti_or_sltiu(w) && in_imms(list, n, w & 0xFFFF);
}

bool ws_code_has_screen_clip_pair(const uint32_t* words, int n) {
    bool width = false, height = false;
    for (int i = 0; i < n && !(width && height); i++) {
        uint32_t w = words[i];
        if (slti_against(w, s_sites.screen_w, s_sites.screen_w_count)) width = true;
        if (slti_against(w, s_sites.screen_h, s_sites.screen_h_count)) height = true;
    }
    return width && height;
}

bool ws_code_has_screen_x_test(const uint32_t* words, int n, int i) {
    if (!words || i < 0 || i >= n) return false;
    uint32_t b = words[i];
    if ((b & 0xFC1F0000u) != 0x04000000u) return false;
    auto width_test = [&](int k) { return k >= 0 && k < n && slti_against(words[k], s_sites.screen_w, s_sites.screen_w_count); };
    if (width_test(i + 1)) return true;
    if (i < 1) return false;
    uint32_t add = words[i - 1];
    bool addu = op_of(add) == 0 && (add & 0x3F) == 0x21;
    if (!addu || ((add >> 11) & 31) != ((b >> 21) & 31)) return false;
    for (int k = i + 1; k <= i + 4 && k < n; k++) {
        uint32_t w = words[k];
        bool subu = op_of(w) == 0 && (w & 0x3F) == 0x23 && (w >> 16) == (add >> 16);
        if (subu && (width_test(k + 1) || width_test(k + 2))) return true;
    }
    return false;
}

// ---- Values and outcomes -------------------------------------------------------------------------------------

int32_t ws_bias_amount() {
    int32_t m = margin();
    return m <= 0 ? 0 : m + g_wscfg.bias_guard;
}
int32_t ws_slti_site_value(int32_t rs, int32_t imm) { return int64_t(rs) < int64_t(imm) + margin() ? 1 : 0; }
int32_t ws_slti_lower_site_value(int32_t rs, int32_t imm) { return int64_t(rs) < int64_t(imm) - margin() ? 1 : 0; }
int32_t ws_vxrange_site_value(uint32_t rs, int32_t imm) {
    int32_t m = margin();
    return ((rs + uint32_t(m)) & 0xFFFFu) < uint32_t(imm) + 2u * uint32_t(m) ? 1 : 0;
}
int32_t ws_depth_threshold(int32_t imm) {
    if (margin() <= 0) return imm;
    return int32_t(div_round(int64_t(imm) * 3 * g_wscfg.w, 4LL * g_wscfg.h));
}
int32_t ws_depth_site_value(uint32_t rs, int32_t imm, bool is_unsigned) {
    int32_t d = ws_depth_threshold(imm);
    return is_unsigned ? (rs < uint32_t(d) ? 1 : 0) : (int32_t(rs) < d ? 1 : 0);
}
bool ws_bltz_outcome(int32_t rs) { return int64_t(rs) < -int64_t(margin()); }
bool ws_bgez_outcome(int32_t rs) {
    int32_t m = margin();
    return int64_t(rs) >= -int64_t(m > 0 ? m : 0);
}
uint32_t ws_xclip_load_value(uint32_t v) { return margin() > 0 ? 0x7FFFFFFFu : v; }
int32_t ws_plane_nx_value(int32_t v) {
    if (margin() <= 0) return v;
    int32_t x0 = 0, half = 0, wide = 0;
    if (ws_native_layout(&x0, &half, &wide, nullptr) && wide > 0) return int32_t(div_round(int64_t(v) * half, wide));
    return int32_t(div_round(int64_t(v) * 4 * g_wscfg.h, 3LL * g_wscfg.w));
}
int32_t ws_clip_edge_x_value(int32_t v) {
    int32_t m = margin();
    if (m <= 0) return v;
    if (v == 0) return -m;
    if (v == s_sites.clip_edge_width) return s_sites.clip_edge_width + m;
    return v;
}
int32_t ws_widen_signed_edge(int32_t imm) {
    int32_t m = margin();
    if (m <= 0 || imm == 0) return imm;
    return imm < 0 ? imm - m : imm + m;
}
int32_t ws_scale_x_extent(int32_t v) {
    int32_t m = margin();
    if (m <= 0) return v;
    int64_t r = (2LL * m + 320) * v / 320;
    return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, r)));
}
int32_t ws_screen_x_imm_value(uint32_t rs, int32_t imm) {
    int32_t m = margin();
    uint32_t left = uint32_t(int32_t(int16_t(rs & 0xFFFF)) + m);
    return left < uint32_t(imm) + 2u * uint32_t(m) ? 1 : 0;
}

int32_t ws_backdrop_x_value(int32_t value) {
    int32_t v = int16_t(value);
    int32_t x0 = 0, d = 0;
    if (!ws_native_layout(&x0, &d, nullptr, nullptr)) {
        x0 = 0;
        d = ws_display_width();
    }
    int64_t c = x0 + d / 2;
    int64_t r = v - c;
    bool suppressed = ws_frame_suppressed();
    if (g_wscfg.mode == k_ws_native_wide && !suppressed) {
        int64_t e = 2LL * ws_native_margin();
        int64_t half = d / 2;
        return int32_t(c + ((d + e) * r + (r < 0 ? -half : half)) / d);
    }
    int64_t n = g_wscfg.num, dd = g_wscfg.den;
    if (n != dd && !suppressed) return int32_t(c + (r * dd + (r < 0 ? -(n / 2) : n / 2)) / n);
    return v;
}

void ws_set_caller_records(bool on) { s_sites.caller_records = on; }

int32_t ws_auto_backdrop_value(int32_t v, bool positive, int32_t extent) {
    if (!s_sites.auto_backdrop || g_wscfg.mode != k_ws_native_wide || ws_frame_suppressed()) return v;
    int32_t result = v;
    if (s_sites.auto_backdrop_mode == -2) {
        int64_t h = 0;
        int32_t m = margin();
        int32_t g = ws_display_width();
        int32_t dummy = 0;
        if (ws_native_layout(nullptr, &dummy, nullptr, nullptr)) g = dummy;
        if (extent != 0 && m >= 1 && g >= 1) {
            int64_t mag = std::llabs(int64_t(extent));
            h = std::min<int64_t>((int64_t(m) * mag + g - 1) / g, 0x3FFF);
        }
        int64_t r = positive ? int64_t(v) + h : int64_t(v) - h;
        result = int32_t(std::max<int64_t>(0, std::min<int64_t>(0x7FFF, r)));
    }
    if (s_sites.caller_records) {
        s_sites.caller_records = false;
        return result;
    }
    ws_record_backdrop_event(0, positive ? 2 : 1, extent < 0 ? -extent : extent, v, result, 0, 0, 0, 0, 0);
    return result;
}

uint32_t ws_widen_packed_edge(uint32_t v) {
    int32_t edge = int16_t(v & 0xFFFF);
    int32_t m = margin();
    if (m > 0 && edge != 0) edge = edge < 0 ? edge - m : edge + m;
    return uint32_t(edge) << 16;
}
bool ws_packed_edge_below(int32_t v) {
    int32_t m = margin();
    return int64_t(v) < -int64_t(m > 0 ? m : 0) * 65536;
}

// ---- Backdrop event ring -------------------------------------------------------------------------------------

void ws_record_backdrop_event(uint32_t pc, int32_t kind, int32_t extent, int32_t before, int32_t after, int32_t ext,
                              int32_t cam, int32_t cnt, uint32_t base, uint32_t list) {
    WsBackdropEvent& e = s_sites.ring[s_sites.ring_sequence % k_ws_backdrop_ring];
    e.frame = uint32_t(ws_signals()->frame());
    e.site = pc;
    e.before = int16_t(before);
    e.after = int16_t(after);
    e.base = base;
    e.list = list;
    e.kind = kind;
    e.extent = extent;
    e.ext = ext;
    e.cam = cam;
    e.cnt = cnt;
    s_sites.ring_sequence++;
}
void ws_set_backdrop_bounds(uint32_t low, uint32_t high) {
    s_sites.backdrop_low = low;
    s_sites.backdrop_high = high;
}
void ws_backdrop_bounds(uint32_t* low, uint32_t* high) {
    *low = s_sites.backdrop_low;
    *high = s_sites.backdrop_high;
}
uint32_t ws_backdrop_event_count() { return s_sites.ring_sequence; }
bool ws_backdrop_event(uint32_t sequence, WsBackdropEvent* out) {
    if (sequence >= s_sites.ring_sequence || s_sites.ring_sequence - sequence > k_ws_backdrop_ring) return false;
    *out = s_sites.ring[sequence % k_ws_backdrop_ring];
    return true;
}
