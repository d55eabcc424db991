// The renderer interface: the table of operations every renderer backend implements
// (`RendererBackend`), the VRAM image handed to it, backend selection, and the dispatch
// layer (`renderer_` functions) through which the GPU core reaches the current backend.
// All functions here run on the emulation thread.
#pragma once

#include <cstdint>

constexpr int k_vram_width = 1024;
constexpr int k_vram_height = 512;
constexpr uint32_t k_vram_bytes = k_vram_width * k_vram_height * 2;

// The emulated GPU's video memory: 1024 x 512 pixels of 16 bits, row-major. Pixel bits 0-4
// red, 5-9 green, 10-14 blue, 15 the mask bit. Consumers wrap x at 1024 and y at 512.
struct VramImage {
    uint16_t px[k_vram_height][k_vram_width];
};

enum RendererKind : int32_t {
    k_renderer_software = 0,
    k_renderer_opengl = 1,
    k_renderer_vulkan = 2,
};

// One backend: a name and 43 operations in fixed slot order. Coordinates handed to the drawing
// slots are final VRAM coordinates (drawing offset already added). Colours marked c15 are VRAM
// pixel values without bit 15; c24 are GP0 colour words 0xBBGGRR. `texpage` of the triangle slots
// is the 9-bit texture-page attribute of the command (page x 0-3, page y 4, semi-transparency
// 5-6, depth 7-8); `texpage_bits` of the sprite slots is the draw mode packed the same way, plus
// the sprite flips of E1h: bit 12 mirrors u (it counts down from the given u), bit 13 mirrors v.
// Slots marked optional may be null: the dispatch layer then does nothing (result 0 or null).
// Every other slot is filled in every table.
// Sprite flip bits of `texpage_bits`.
constexpr int32_t k_sprite_flip_x = 1 << 12;
constexpr int32_t k_sprite_flip_y = 1 << 13;
constexpr int32_t k_sprite_flip_bits = k_sprite_flip_x | k_sprite_flip_y;

struct RendererBackend {
    const char* name;
    // 1: adopt the image and reset drawing state (draw area full VRAM, modes off, neutral window
    //    and modulation).
    void (*init)(VramImage* vram);
    // 2-3: internal resolution factor; the backend clamps it.
    void (*set_scale)(int32_t factor);
    int32_t (*get_scale)();
    // 4-5: texture filtering mode 0..3 (other values mean 0); returns 1 when filtering is on.
    int32_t (*texture_filter)(int32_t mode);
    int32_t (*get_texture_filter)();
    // 6: semi-transparency of following primitives (mode 0..3).
    void (*set_semi_transparency)(int32_t enabled, int32_t mode);
    // 7: GP0 E6h mask bits.
    void (*set_mask_bits)(int32_t set_mask, int32_t check_mask);
    // 8: GP0 E2h texture window value (bits 0-19).
    void (*set_texture_window)(uint32_t value);
    // 9: modulation of following textured primitives (128 = unchanged); raw: texels unmodulated.
    void (*set_modulation_color)(int32_t r, int32_t g, int32_t b, int32_t raw);
    // 10 (optional): 16.16 sub-pixel positions for the next triangle only.
    void (*set_vertex_subpixel)(int32_t enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                int32_t x2, int32_t y2);
    // 11 (optional): perspective weights for the next triangle (used when all three > 0).
    void (*set_vertex_w)(int32_t enabled, float w0, float w1, float w2);
    // 12 (optional): dithering of shaded primitives.
    void (*set_dither)(int32_t enabled);
    // 13: rectangle fill (GP0 02h), colour c15.
    void (*fill)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour);
    // 14: VRAM-to-VRAM copy.
    void (*copy)(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
    // 15: monochrome triangle, colour c15.
    void (*draw_flat_triangle)(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                               int32_t y2, int32_t colour);
    // 16: Gouraud triangle, colours c15.
    void (*draw_shaded_triangle)(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1,
                                 int32_t c1, int32_t x2, int32_t y2, int32_t c2);
    // 17: textured triangle modulated by slot 9's colour.
    void (*draw_textured_triangle)(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                                   int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                                   int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                                   int32_t texpage);
    // 18: textured triangle modulated per vertex (colours c24).
    void (*draw_shaded_textured_triangle)(int32_t x0, int32_t y0, int32_t u0, int32_t v0,
                                          int32_t c0, int32_t x1, int32_t y1, int32_t u1,
                                          int32_t v1, int32_t c1, int32_t x2, int32_t y2,
                                          int32_t u2, int32_t v2, int32_t c2, int32_t clut_x,
                                          int32_t clut_y, int32_t texpage, int32_t raw);
    // 19: monochrome rectangle, colour c15.
    void (*draw_rect)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour);
    // 20: sprite whose texture rectangle has its screen size.
    void (*draw_textured_rect)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                               int32_t clut_x, int32_t clut_y, int32_t texpage_bits);
    // 21: sprite resampling texels (u0, v0) to (u1, v1), end exclusive, to w x h.
    void (*draw_textured_rect_scaled)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                      int32_t v0, int32_t u1, int32_t v1, int32_t clut_x,
                                      int32_t clut_y, int32_t texpage_bits);
    // 22-23: lines, colours c15.
    void (*draw_line)(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour);
    void (*draw_shaded_line)(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1,
                             int32_t c1);
    // 24-25: convert a VRAM rectangle to 0xAARRGGBB at 1x / at the internal resolution;
    //        returns the pixels written.
    int32_t (*render_display)(uint32_t* out, int32_t pitch_bytes, int32_t x, int32_t y,
                              int32_t width, int32_t height);
    int32_t (*render_display_hires)(uint32_t* out, int32_t pitch_bytes, int32_t x, int32_t y,
                                    int32_t width, int32_t height);
    // 26: write one pixel of the CPU-to-VRAM stream (mask test already done).
    void (*poke)(int32_t x, int32_t y, uint16_t value);
    // 27: read one VRAM pixel, bringing the VramImage up to date first if needed.
    uint16_t (*vram_read)(int32_t x, int32_t y);
    // 28: write a CPU-to-VRAM rectangle (w x h pixels, row-major).
    void (*upload)(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
    // 29: copy a VRAM rectangle out.
    void (*vram_transfer_out)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);
    // 30-31: drawing clip rectangle (inclusive), clamped by the backend to VRAM.
    void (*set_draw_area)(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void (*get_draw_area)(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
    // 32: GP0 E5h for information; drawing slots already receive offset coordinates.
    void (*set_draw_offset)(int32_t x, int32_t y);
    // 33-40 (optional): native-widescreen surfaces.
    void (*wide_configure)(int32_t width, int32_t margin);
    void (*wide_set_params)(int32_t enabled, int32_t shift, int32_t clip_left, int32_t clip_right);
    void* (*wide_select)(int32_t id);
    void (*wide_release)();
    void* (*wide_clear)(int32_t id, int32_t first_row, int32_t rows, int32_t colour);
    void (*wide_fill_sides)(int32_t id, int32_t first_row, int32_t rows, int32_t colour,
                            int32_t sides);
    int32_t (*render_wide_display)(uint32_t* out, int32_t pitch_bytes, int32_t id,
                                   int32_t first_row, int32_t rows);
    int32_t (*wide_dump_full)(uint32_t* out, int32_t capacity, uint32_t* width,
                              uint32_t* height, int32_t id);
    // 41 (optional): per-vertex depth of the next primitive.
    void (*set_vertex_depth)(int32_t enabled, float z0, float z1, float z2);
    // 42 (optional): carries a texture-pack hook event to where the backend draws.
    void (*texture_dump_event)(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d,
                               int32_t e, int32_t f);
    // 43 (optional): CPU-to-VRAM image transfer bracket: 1 at GP0 A0h, 0 at its end or abort.
    void (*hd_upload)(int32_t active);
};

// Texture-dump event kinds (slot 42).
enum : int32_t {
    k_dump_event_region = 0,
    k_dump_event_upload_done = 1,
    k_dump_event_upload_begin = 2,
    k_dump_event_copy_begin = 3,
    k_dump_event_copy_end = 4,
};

// The software backend's table (the reference rasteriser).
const RendererBackend* sw_backend_table();

// Selection. renderer_select: 1 OpenGL, 2 Vulkan (a missing backend falls back to software with a
// log line on standard output), anything else software without a line.
void renderer_select(int32_t kind);
RendererKind renderer_kind();
void renderer_reselect();
bool renderer_gl_active();
const RendererBackend* renderer_current();
// Makes a given table current with a kind, without any log line. Used by backends that switch
// their own tables and by tests that install a recording backend; null restores software.
void renderer_use_table(const RendererBackend* table, RendererKind kind);

// Dispatch functions, one per slot.
void renderer_init(VramImage* vram);
void renderer_set_scale(int32_t factor);
int32_t renderer_get_scale();
int32_t renderer_texture_filter(int32_t mode);
int32_t renderer_get_texture_filter();
void renderer_set_semi_transparency(int32_t enabled, int32_t mode);
void renderer_set_mask_bits(int32_t set_mask, int32_t check_mask);
void renderer_set_texture_window(uint32_t value);
void renderer_set_modulation_color(int32_t r, int32_t g, int32_t b, int32_t raw);
void renderer_set_vertex_subpixel(int32_t enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                  int32_t x2, int32_t y2);
void renderer_set_vertex_w(int32_t enabled, float w0, float w1, float w2);
void renderer_set_dither(int32_t enabled);
void renderer_fill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour);
void renderer_copy(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
void renderer_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2, int32_t colour);
void renderer_draw_shaded_triangle(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1,
                                   int32_t c1, int32_t x2, int32_t y2, int32_t c2);
void renderer_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                                     int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                                     int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                                     int32_t texpage);
void renderer_draw_shaded_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0,
                                            int32_t c0, int32_t x1, int32_t y1, int32_t u1,
                                            int32_t v1, int32_t c1, int32_t x2, int32_t y2,
                                            int32_t u2, int32_t v2, int32_t c2, int32_t clut_x,
                                            int32_t clut_y, int32_t texpage, int32_t raw);
void renderer_draw_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t colour);
void renderer_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                                 int32_t clut_x, int32_t clut_y, int32_t texpage_bits);
void renderer_draw_textured_rect_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0,
                                        int32_t v0, int32_t u1, int32_t v1, int32_t clut_x,
                                        int32_t clut_y, int32_t texpage_bits);
void renderer_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour);
void renderer_draw_shaded_line(int32_t x0, int32_t y0, int32_t c0, int32_t x1, int32_t y1,
                               int32_t c1);
int32_t renderer_render_display(uint32_t* out, int32_t pitch_bytes, int32_t x, int32_t y,
                                int32_t width, int32_t height);
int32_t renderer_render_display_hires(uint32_t* out, int32_t pitch_bytes, int32_t x, int32_t y,
                                      int32_t width, int32_t height);
void renderer_poke(int32_t x, int32_t y, uint16_t value);
uint16_t renderer_vram_read(int32_t x, int32_t y);
void renderer_upload_begin(int32_t x, int32_t y, int32_t w, int32_t h);
void renderer_upload_finish(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
void renderer_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels);
void renderer_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);
void renderer_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom);
void renderer_get_draw_area(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void renderer_set_draw_offset(int32_t x, int32_t y);
void renderer_wide_configure(int32_t width, int32_t margin);
void renderer_wide_set_params(int32_t enabled, int32_t shift, int32_t clip_left, int32_t clip_right);
void* renderer_wide_select(int32_t id);
void renderer_wide_release();
void* renderer_wide_clear(int32_t id, int32_t first_row, int32_t rows, int32_t colour);
void renderer_wide_fill_sides(int32_t id, int32_t first_row, int32_t rows, int32_t colour,
                              int32_t sides);
int32_t renderer_render_wide_display(uint32_t* out, int32_t pitch_bytes, int32_t id,
                                     int32_t first_row, int32_t rows);
int32_t renderer_wide_dump_full(uint32_t* out, int32_t capacity, uint32_t* width,
                                uint32_t* height, int32_t id);
bool renderer_has_wide_display();
void renderer_set_vertex_depth(int32_t enabled, float z0, float z1, float z2);
void renderer_hd_upload(int32_t active);

// Texture-dump bookkeeping around textured draws and written regions.
void renderer_note_redraw_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void renderer_note_triangle_texels(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                                   int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2,
                                   int32_t u2, int32_t v2, int32_t clut_x, int32_t clut_y,
                                   int32_t texpage);
void renderer_note_sprite_texels(int32_t u_start, int32_t v_start, int32_t u_end, int32_t v_end,
                                 int32_t clut_x, int32_t clut_y, int32_t texpage_bits);

// The Vulkan backend is not part of this build; its entry points answer "unavailable".
struct SDL_Window;
const RendererBackend* vk_backend_table();
int32_t vk_init(SDL_Window* window);
void vk_shutdown();
void vk_set_swap_interval(int32_t interval);
void vk_set_display_aspect(int32_t w, int32_t h);
int32_t vk_present(int32_t x, int32_t y, int32_t width, int32_t height);
int32_t vk_present_wide(int32_t x, int32_t y, int32_t rows, int32_t flags);
void vk_present_argb(const uint32_t* pixels, int32_t width, int32_t height, int32_t flags);
void vk_present_blank();
void vk_sync_cpu();
void vk_restage_vram();
int32_t vk_perf_json(char* buffer, int32_t size, int32_t count);
