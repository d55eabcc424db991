// Stand-in for the texture-pack session, its hooks and text translation until they exist (the
// pack scan, decoding and dump code they will drive are built): no session is open unless a
// test opens one, and every hook call is recorded (the latest 256 kept).
#include "assets/assets.h"

#include <cstdio>
#include <string>

#include "platform/env.h"

namespace {
constexpr int k_max_calls = 256;
bool g_hooks_active = false;
bool g_dump_active = false;
AssetsInertCall g_calls[k_max_calls];
int g_call_count = 0;
AssetsInertObserver g_observer = nullptr;

void record_window(const char* fn, uint32_t window, int32_t a0 = 0, int32_t a1 = 0, int32_t a2 = 0,
                   int32_t a3 = 0, int32_t a4 = 0, int32_t a5 = 0, int32_t a6 = 0, int32_t a7 = 0) {
    AssetsInertCall& c = g_calls[g_call_count % k_max_calls];
    c.fn = fn;
    c.a[0] = a0; c.a[1] = a1; c.a[2] = a2; c.a[3] = a3;
    c.a[4] = a4; c.a[5] = a5; c.a[6] = a6; c.a[7] = a7;
    c.window = window;
    g_call_count++;
    if (g_observer) g_observer(c);
}

void record(const char* fn, int32_t a0 = 0, int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0,
            int32_t a4 = 0, int32_t a5 = 0, int32_t a6 = 0, int32_t a7 = 0) {
    record_window(fn, 0, a0, a1, a2, a3, a4, a5, a6, a7);
}
}  // namespace

bool hd_hooks_active() { return g_hooks_active; }
bool hd_dump_active() { return g_dump_active; }
void hd_on_renderer_init(VramImage*) { record("hd_on_renderer_init"); }
void hd_on_textured_draw(int32_t texpage, int32_t clut_x, int32_t clut_y, HdTexelRect r,
                         uint32_t window, int32_t semi) {
    record_window("hd_on_textured_draw", window, texpage, clut_x, clut_y, r.u_min, r.v_min, r.u_max,
                  r.v_max, semi);
}
void hd_on_vram_copy_begin(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    record("hd_on_vram_copy_begin", sx, sy, dx, dy, w, h);
}
void hd_on_vram_copy_end() { record("hd_on_vram_copy_end"); }
void hd_on_vram_fill(int32_t x, int32_t y, int32_t w, int32_t h) { record("hd_on_vram_fill", x, y, w, h); }
void hd_on_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t*) {
    record("hd_on_vram_upload", x, y, w, h);
}
void hd_on_vram_write(int32_t x, int32_t y, int32_t w, int32_t h) { record("hd_on_vram_write", x, y, w, h); }
void xlate_patch_vram(int32_t x, int32_t y, int32_t w, int32_t h) { record("xlate_patch_vram", x, y, w, h); }

void assets_inert_set_session(bool hooks_active, bool dump_active) {
    g_hooks_active = hooks_active;
    g_dump_active = dump_active;
}
int assets_inert_call_count() { return g_call_count < k_max_calls ? g_call_count : k_max_calls; }
const AssetsInertCall* assets_inert_call(int index) {
    int n = assets_inert_call_count();
    if (index < 0 || index >= n) return nullptr;
    int first = g_call_count - n;
    return &g_calls[(first + index) % k_max_calls];
}
void assets_inert_clear_calls() { g_call_count = 0; }
void assets_inert_set_observer(AssetsInertObserver observer) { g_observer = observer; }

void xlate_hook(CpuContext*, uint32_t pc) { record("xlate_hook", int32_t(pc)); }

// Translation: no tables are read yet; the language in effect is kept, as the real loader
// settles it.
namespace {
std::string g_xlate_language;
void xlate_take_language(const char* language)
{
    const char* env = platform_env_get("PSX_LANG");
    g_xlate_language = env && *env ? env : language ? language : "";
}
}  // namespace
void xlate_init(const char*, const char* language) { xlate_take_language(language); }
void xlate_reload(const char* language) { xlate_take_language(language); }
const char* xlate_language() { return g_xlate_language.c_str(); }
// No table, capture, glyph label, VRAM patch or in-place message exists yet: the reports are
// those of empty tables.
int xlate_command(const char* sub, char* buffer, int size)
{
    if (!buffer || size < 1) return 0;
    const std::string which = sub ? sub : "stats";
    int n = 0;
    if (which == "stats") {
        char lang[128];
        size_t k = 0;
        for (const char* c = g_xlate_language.c_str(); *c && k + 7 < sizeof lang; ++c) {
            if (*c == '"' || *c == '\\') lang[k++] = '\\';
            if (static_cast<unsigned char>(*c) < 0x20) continue;
            lang[k++] = *c;
        }
        lang[k] = '\0';
        n = std::snprintf(buffer, size_t(size),
                          "{\"lang\":\"%s\",\"apply\":false,\"capture\":false,\"table_entries\":0,\"distinct_captured\":0,"
                          "\"calls\":0,\"hits\":0,\"glyph_labels\":0,\"glyph_patched\":0,\"glyph_pending\":0,"
                          "\"vram_patches\":0,\"vram_applied\":0,\"msg_inplace\":0,\"msg_inplace_patched\":0,"
                          "\"msg_inplace_pending\":0}",
                          lang);
    } else if (which == "reload") {
        n = std::snprintf(buffer, size_t(size), "{\"reloaded\":true,\"entries\":0}");
    } else if (which == "vpatch") {
        n = std::snprintf(buffer, size_t(size), "{\"applied_now\":0,\"patches\":[]}");
    } else {
        n = std::snprintf(buffer, size_t(size), "[]");
    }
    return n < 0 ? 0 : n < size ? n : size - 1;
}

// Texture packs cannot be read yet: opening one is refused with the reason, and no session is
// ever active.
bool hd_open_pack(const char* root, bool, bool, char* error, size_t size)
{
    if (error && size > 0)
        std::snprintf(error, size, "%s: HD texture packs are not supported by this build", root ? root : "");
    return false;
}

void hd_diag(HdDiag* out)
{
    if (out) *out = HdDiag{0, 0, 0, 0};
}

// No pack session is ever open here: there is no residency to keep or to restore.
int texture_pack_residency_save(uint8_t** out, size_t* size)
{
    if (out) *out = nullptr;
    if (size) *size = 0;
    return 0;
}
int texture_pack_residency_load(const uint8_t*, size_t) { return 0; }
