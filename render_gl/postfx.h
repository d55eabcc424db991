// Post-processing: the preset language, the built-in presets and shaders, the four preset
// slots with the user's preset, and the pass runner that applies them to the presented picture.
//
// A preset is a line-oriented text: a first line "pfx 1", then "pass <name>" blocks whose
// directives (shader, input, scale, format, filter, blend, generated, uniform) describe one
// full-screen shader pass each. Parsing turns it into a fixed-size PostfxPreset; the only heap
// memory is each pass's shader text. Parsing never crashes on bad text: it fails with exactly
// one message and leaves an empty preset.
#pragma once

#include <cstdint>

constexpr int32_t k_postfx_max_passes = 16;
constexpr int32_t k_postfx_max_inputs = 4;
constexpr int32_t k_postfx_max_uniforms = 8;
constexpr int32_t k_postfx_max_file_bytes = 1048576;

// Input sources besides an earlier pass's index (0..15).
constexpr int32_t k_postfx_source = -1;       // the full-size picture
constexpr int32_t k_postfx_mask = -2;         // the mask of 3D and additive primitives
constexpr int32_t k_postfx_source_down = -3;  // the picture scaled to the pass's size

struct PostfxInput {
    char sampler[32];
    int32_t source;
};

struct PostfxUniform {
    char name[32];
    int32_t count;     // 1..4
    float values[4];   // those beyond count are 0
};

struct PostfxPass {
    char name[32];
    char* shader;      // fragment shader body (heap, owned; may be null)
    float scale;       // (0, 4], relative to the picture
    int32_t format;    // 0 rgba8, 1 rgba16f
    int32_t filter;    // 0 linear, 1 nearest
    int32_t generated; // 1 reuse the real frame's output on generated frames, 0 run
    int32_t blend;     // 0 replace, 1 screen (last pass only)
    int32_t input_count;
    int32_t uniform_count;
    PostfxInput inputs[k_postfx_max_inputs];
    PostfxUniform uniforms[k_postfx_max_uniforms];
};

struct PostfxPreset {
    char name[32];
    int32_t pass_count;
    int32_t uses_mask;
    PostfxPass passes[k_postfx_max_passes];
};

// Returns a heap copy (std::malloc) of a shader text for an argument, or null after writing a
// message into the error buffer.
using PostfxShaderLoader = char* (*)(const char* argument, const char* context, char* error, int32_t capacity);

// ---- the preset language ----

// Parses a zero-terminated text into `preset` (cleared first, `name` copied into it): 1, or 0
// with one message in the error buffer and an empty preset. A null loader means the built-in
// shader loader.
int32_t postfx_parse(const char* text, const char* name, PostfxShaderLoader loader, const char* loader_context,
                     PostfxPreset* preset, char* error, int32_t capacity);
// Frees the shader texts and empties the preset; null is ignored.
void postfx_free(PostfxPreset* preset);
// Reads and parses a preset file; its shader files are found beside it.
int32_t postfx_load_file(const char* path, PostfxPreset* preset, char* error, int32_t capacity);
// A whole file (at most 1 MiB) as a zero-terminated heap text, or null with a message.
char* postfx_read_file(const char* path, char* error, int32_t capacity);
// "builtin:<name>" only.
char* postfx_builtin_shader_loader(const char* argument, const char* context, char* error, int32_t capacity);
// "builtin:<name>", or a file (relative to the preset's folder, the context, unless absolute).
char* postfx_file_shader_loader(const char* argument, const char* folder, char* error, int32_t capacity);
// Sets every uniform called `name` in every pass; returns how many matched.
uint32_t postfx_set_uniform(PostfxPreset* preset, const char* name, int32_t count, const float* values);

// ---- built-in presets and shaders ----

// The text of the built-in shader "fxaa", "bloom_bright", "blur" or "bloom_composite"; null
// for any other name.
const char* postfx_builtin_shader_text(const char* name);
// The text of the built-in preset "bloom", "fxaa" or "fxaa_hq"; null for any other name.
const char* postfx_builtin_preset_text(const char* name);
// Parses a built-in preset; "unknown preset '%s'" for any other name.
int32_t postfx_parse_builtin_preset(const char* name, PostfxPreset* preset, char* error, int32_t capacity);

// ---- preset slots ----

// Slot 0 built-in bloom, 1 the user's preset file, 2 built-in fxaa, 3 built-in fxaa_hq.
constexpr int32_t k_postfx_slots = 4;
struct PostfxSlot {
    PostfxPreset preset;
    int32_t loaded;  // preset holds a parsed preset
    int32_t failed;  // loading failed; not tried again until reset
};
// Loads a slot on first use: 1 when it holds a loaded preset, 0 when it failed (now or before).
int32_t postfx_load_slot(int32_t slot);
// The slot record (null outside 0..3).
PostfxSlot* postfx_slot(int32_t slot);
// Selects the user's preset file (PSX_POST_SHADER, when present, wins for the whole run) and
// loads it at once; returns the mask rule's answer.
int32_t post_shader(const char* path);
// Slot 1 is loaded and has not failed.
int32_t post_shader_loaded();
// The user's preset path in effect ("" for none).
const char* postfx_user_path();
// The mask rule: whether draws must mark bloom sources (bloom on, or a running preset reads the
// mask); updates the renderer's marking switch when the answer changes.
int32_t postfx_mask_rule();
// Back to the state of a fresh run (tests): slots emptied, the path and its lock forgotten.
void postfx_slots_reset();

// ---- the pass runner ----

// Runs the enabled slots over the picture rectangle (x, y, width, height; GL's bottom-left
// origin, window pixels) of the window framebuffer: bloom while its strength is above 0, the
// user's preset while its path is set, then fxaa (post_aa 1) or fxaa_hq (post_aa 2) on real
// frames. real_frame is 0 for a generated frame; mask_allowed lets this frame's mask sources
// build the primitive mask. Runs on the thread that holds the GL context.
void postfx_run(int32_t mask_allowed, int32_t real_frame, int32_t x, int32_t y, int32_t width, int32_t height);
// As postfx_run over a framebuffer of the caller (target_fbo; 0 is the window) whose colour
// buffer is target_w x target_h pixels: the present thread's slots and the tests draw there.
void postfx_run_target(uint32_t target_fbo, int32_t target_w, int32_t target_h, int32_t mask_allowed,
                       int32_t real_frame, int32_t x, int32_t y, int32_t width, int32_t height);
// Whether post-processing has work: bloom above 0, a user's preset loaded, or post_aa 1 or 2.
int32_t postfx_has_work();
// Whether a slot that runs now reads the primitive mask (the present path records its mask
// sources only then).
int32_t postfx_uses_mask();
// The present path's mask sources for this frame: index 0 the presented surface, 1 the 4:3
// band of a wide present. renderbuffer is the surface's depth-stencil renderbuffer, width and
// height its colour size in pixels, rect the source rectangle (x0, y0, x1, y1) in those pixels;
// band_left and band_right (index 1) the band's edges as fractions of the picture width.
// postfx_run reads and clears them.
void postfx_note_mask_source(int32_t index, uint32_t renderbuffer, int32_t width, int32_t height,
                             const int32_t rect[4], float band_left, float band_right);
void postfx_clear_mask_source(int32_t index);
// A copy of mask source `index` as recorded (false when none is): renderbuffer, width, height
// and rect as postfx_note_mask_source got them; null pointers are skipped.
bool postfx_mask_source(int32_t index, uint32_t* renderbuffer, int32_t* width, int32_t* height, int32_t rect[4]);
// Runner counters: passes run, bloom runs, anti-aliasing runs, passes reused on generated
// frames, pass programs built.
struct PostfxCounters {
    uint64_t passes, bloom_runs, aa_runs, reused, programs_built;
};
void postfx_counters(PostfxCounters* out);
// The post-processing pass count (the "passes" of the post_aa debug command); takes the context.
uint64_t post_aa_stats();
// (Re)specifies a pass target: format -1 R8, 1 RGBA16F (float), otherwise RGBA8; clamp to edge;
// nearest or linear filtering. Creates the texture when *texture is 0.
void postfx_alloc_target(uint32_t* texture, int32_t width, int32_t height, int32_t format, int32_t nearest);
// Draws mask build target `index` over a depth-stencil renderbuffer of width x height: 1 where
// stencil bit 1 is set inside rect (x0, y0, x1, y1), 0 elsewhere in it.
void postfx_build_mask(int32_t index, uint32_t renderbuffer, int32_t width, int32_t height, const int32_t rect[4]);
// Deletes every GL object of the runner (gl_shutdown, with the context) or, without a context,
// forgets them.
void postfx_release(bool have_context);
// Deletes (or forgets) the runner's objects of one slot.
void postfx_release_slot(int32_t slot, bool have_context);
// The renderer's bloom-source marking switch (the options): stores it and returns the precision
// switch that follows from it.
int32_t gl_set_bloom_marking(int32_t on);
