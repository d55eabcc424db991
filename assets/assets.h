// HD texture packs and text translation: the hooks the GPU side calls when VRAM changes or a
// textured primitive is drawn.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuContext;

struct VramImage;

// Texel rectangle a textured primitive samples (inclusive, 0..255).
struct HdTexelRect {
    int32_t u_min, v_min, u_max, v_max;
};

bool hd_hooks_active();
bool hd_dump_active();
void hd_on_renderer_init(VramImage* vram);
void hd_on_textured_draw(int32_t texpage, int32_t clut_x, int32_t clut_y, HdTexelRect rect,
                         uint32_t texture_window, int32_t semi_enabled);
void hd_on_vram_copy_begin(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w,
                           int32_t h);
void hd_on_vram_copy_end();
void hd_on_vram_fill(int32_t x, int32_t y, int32_t w, int32_t h);
void hd_on_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
void hd_on_vram_write(int32_t x, int32_t y, int32_t w, int32_t h);

void xlate_patch_vram(int32_t x, int32_t y, int32_t w, int32_t h);

// Until the texture-pack session exists, the hooks above only record what they were told; tests
// switch the two session answers and read the record.
struct AssetsInertCall {
    const char* fn;   // hook name, e.g. "hd_on_vram_write"
    int32_t a[8];     // its integer arguments in order (texel rectangle expanded)
    uint32_t window;  // hd_on_textured_draw: the texture-window word; else 0
};
void assets_inert_set_session(bool hooks_active, bool dump_active);
// A test may also watch each call as it is made (null stops watching).
using AssetsInertObserver = void (*)(const AssetsInertCall& call);
void assets_inert_set_observer(AssetsInertObserver observer);
int assets_inert_call_count();
const AssetsInertCall* assets_inert_call(int index);
void assets_inert_clear_calls();

// Text translation hook, run at every function entry of the BIOS dispatch loop.
void xlate_hook(CpuContext* ctx, uint32_t pc);

// Loads the translation tables of the game configuration's folder for a language; PSX_LANG
// (non-empty) replaces the language.
void xlate_init(const char* config_folder, const char* language);
// Reloads the translation for a language (PSX_LANG, non-empty, replaces it).
void xlate_reload(const char* language);
// The language the translation uses now ("" before xlate_init).
const char* xlate_language();
// The translation's debug report for a subcommand ("stats" for null; "reload", "vpatch",
// "glyph", "todo", anything else the capture dump) as JSON into buffer; returns the length
// written, 0 for a null buffer or a size below 1.
int xlate_command(const char* sub, char* buffer, int size);

// Opens the HD texture pack folder at root with replacement and dumping as asked; false with
// the reason in error (cut to size) when it cannot be opened.
bool hd_open_pack(const char* root, bool replacements, bool dump, char* error, size_t size);
// The HD texture session as the start-up marker line reports it.
struct HdDiag {
    int32_t active;
    int32_t replacements;
    int32_t dump;
    size_t replacement_count;
};
void hd_diag(HdDiag* out);

// The texture-pack residency a save state keeps beside its slot: save gives a malloc'd blob
// (the caller frees it) or 0 when no pack session is open; load applies one and answers 1 only
// when it matches the open pack and GPU memory (0: nothing applied).
int texture_pack_residency_save(uint8_t** out, size_t* size);
int texture_pack_residency_load(const uint8_t* blob, size_t size);
