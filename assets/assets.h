// HD texture packs and text translation: the hooks the GPU side calls when VRAM changes or a
// textured primitive is drawn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/hd_texel_rect.h"

struct CpuContext;

struct VramImage;

bool hd_hooks_active();
bool hd_dump_active();
void hd_on_renderer_init(VramImage* vram);
// The VRAM image (1024 x 512 words) the hooks read: the one the renderer draws into.
void hd_set_vram(const uint16_t* vram);
void hd_on_textured_draw(int32_t texpage, int32_t clut_x, int32_t clut_y, HdTexelRect rect,
                         uint32_t texture_window, int32_t semi_enabled);
void hd_on_vram_copy_begin(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w,
                           int32_t h);
void hd_on_vram_copy_end();
// A CPU-to-VRAM upload begins (its destination is about to be written).
void hd_on_upload_begin(int32_t x, int32_t y, int32_t w, int32_t h);
void hd_on_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
void hd_on_vram_write(int32_t x, int32_t y, int32_t w, int32_t h);

void xlate_patch_vram(int32_t x, int32_t y, int32_t w, int32_t h);

// Tests may watch every hook call the GPU side makes (name and integer arguments in order, the
// texel rectangle expanded; the texture-window word apart), before the hook acts. Null stops.
struct HdHookCall {
    const char* fn;
    int32_t a[8];
    uint32_t window;
};
using HdHookObserver = void (*)(const HdHookCall& call);
void hd_set_hook_observer(HdHookObserver observer);

// Text translation hook, run at every function entry of the BIOS dispatch loop.
void xlate_hook(CpuContext* ctx, uint32_t pc);
// Whether xlate_hook has anything to do (translation or capture is on): a quick gate for callers
// that must first work out whether an entry is one.
bool xlate_hook_wanted();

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

// Opens the HD texture pack folder at root with replacement and dumping as asked (an empty root
// with both off closes the session); false with the reason in error (cut to size) when it cannot
// be opened, the session in effect before staying as it was.
bool hd_open_pack(const char* root, bool replacements, bool dump, char* error, size_t size);
// The texture-pack session as start-up and the debug command report it.
struct HdDiag {
    const char* root;         // "" without a session
    int32_t active;           // replacements on, else the dump switch
    int32_t replacements;
    int32_t dump;             // on and not failed
    int32_t format;           // 1 HD asset root, 2 texture-pack root, 0 without a session
    uint64_t draw_queries, matched_draws, ready_draws, applied_draws;
    uint64_t dumped_textures;
    uint64_t replacement_count;
    const char* diagnostic;   // the pack's notes and the latest dump error; "" without a session
    uint64_t pending_dump_sources;
    uint64_t composition_hits, composition_builds, composition_pixels;
    uint64_t gl_uploads, gl_evictions;
    uint64_t decoded_images, decode_evictions, decoded_bytes;
};
void hd_diag(HdDiag* out);
// Closes the session (the mod runtime before starting its plugins; the exit handler).
void hd_close_pack();
// The OpenGL renderer's counts: a draw made with a replacement texture, and a replacement
// texture created (evicted non-zero: one dropped).
void hd_count_applied_draw();
void hd_count_gl_texture(int evicted);
// Set by the OpenGL renderer while it replays a recorded frame's draws for a generated frame:
// the draws it looks up then author no dumps.
void hd_set_replay_active(int flag);

// After a save-state load restored VRAM: tracking starts again from the remembered uploads.
void hd_restage_after_state_load();

// The texture-pack residency a save state keeps beside its slot: save gives a malloc'd blob
// (the caller frees it) and 1, 0 when no pack session with an HD asset root is open, or -1 when
// one is open but its tracking could not be written; load applies one and answers 1 only
// when it matches the open pack and GPU memory (0: nothing applied).
int texture_pack_residency_save(uint8_t** out, size_t* size);
int texture_pack_residency_load(const uint8_t* blob, size_t size);
