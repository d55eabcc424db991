// Pictures of every primitive kind drawn by the GL draw core against the software rasteriser:
// both start from the same random VRAM; the GL back table draws (the GL copy is the authority)
// and the software table draws the reference. Where both follow the same rules the 1x read-back
// equals the reference byte for byte; where GL interpolates at higher precision (Gouraud
// colours, modulation, affine texture coordinates, lines) the difference stays within the bound
// each case states. At scales 2 and 4 the 1x read-back equals the one at scale 1.
#include "gl_fixture.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "render_gl/gl_draw.h"

namespace {

using Table = const RendererBackend*;

// The state every case starts from.
void neutral(Table t)
{
    t->set_semi_transparency(0, 0);
    t->set_mask_bits(0, 0);
    t->set_texture_window(0);
    t->set_modulation_color(128, 128, 128, 0);
    t->set_draw_area(0, 0, 1023, 511);
}

// Texture page words of the sprite and triangle slots: page (x in 64-word units, y row 0/256)
// and depth 0 4-bit, 1 8-bit, 2 15-bit.
constexpr int32_t page(int32_t x, int32_t y, int32_t depth) { return (x & 15) | (y ? 16 : 0) | depth << 7; }

// Textures written before a case draws: random VRAM only, coordinate textures (each texel
// tells its own u and v, so a texel taken from a neighbour shows as a distance of one), or one
// flat colour.
enum class Texture { random, coordinates, uniform };

struct DrawCase {
    const char* name;
    std::function<void(Table)> draw;
    // Bound: pixels whose 5-bit channels differ by more than `tolerance` (distances taken modulo
    // `modulus` when it is set: the coordinate textures wrap) or whose mask bit differs count as
    // far; at most `far_share` of the drawn pixels may be far (0 = byte for byte).
    int tolerance;
    double far_share;
    Texture texture = Texture::random;
    int modulus = 0;
};

struct Difference {
    long far = 0;       // pixels beyond the tolerance
    long near = 0;      // pixels that differ within it
    long area = 0;      // pixels either picture changed (what was drawn)
    int channel = 0;    // largest channel distance among the near ones
    std::string first;  // the first far pixel
};

int channel_distance(uint16_t a, uint16_t b, int modulus)
{
    int m = 0;
    for (int shift = 0; shift < 15; shift += 5) {
        int d = std::abs(int((a >> shift) & 31) - int((b >> shift) & 31));
        if (modulus > 0) d = std::min(d % modulus, modulus - d % modulus);
        m = std::max(m, d);
    }
    return m;
}

// The coordinate textures: a 15-bit page at column 512 (u in red and the low blue bits, v in
// green and the high blue bits), an 8-bit page at column 576, row 256 with its CLUT at
// (256, 480) (u and v modulo 16), and a 4-bit page at column 640 with its CLUT at (512, 490)
// (modulo 4). Every texel has bit 15 set, so none is transparent.
void upload_textures(Table t, Texture kind)
{
    if (kind == Texture::random) return;
    std::vector<uint16_t> page15(256 * 256), page8(128 * 256), page4(64 * 256), clut8(256), clut4(16);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u)
            page15[size_t(v) * 256 + u] = kind == Texture::uniform
                                              ? 0x9A6B
                                              : uint16_t(0x8000 | (u & 31) | (v & 31) << 5 |
                                                         ((u >> 5) | (v >> 5 & 3) << 3) << 10);
    for (int v = 0; v < 256; ++v)
        for (int w = 0; w < 128; ++w) {
            const int u0 = 2 * w, u1 = 2 * w + 1;
            page8[size_t(v) * 128 + w] = uint16_t(((u0 & 15) | (v & 15) << 4) | ((u1 & 15) | (v & 15) << 4) << 8);
        }
    for (int v = 0; v < 256; ++v)
        for (int w = 0; w < 64; ++w) {
            uint16_t word = 0;
            for (int k = 0; k < 4; ++k) word |= uint16_t(((4 * w + k) & 3) | (v & 3) << 2) << (4 * k);
            page4[size_t(v) * 64 + w] = word;
        }
    for (int i = 0; i < 256; ++i)
        clut8[i] = kind == Texture::uniform ? 0x9A6B : uint16_t(0x8000 | (i & 15) | (i >> 4) << 5);
    for (int i = 0; i < 16; ++i) clut4[i] = kind == Texture::uniform ? 0x9A6B : uint16_t(0x8000 | (i & 3) | (i >> 2) << 5);
    t->upload(512, 0, 256, 256, page15.data());
    t->upload(576, 256, 128, 256, page8.data());
    t->upload(640, 0, 64, 256, page4.data());
    t->upload(256, 480, 256, 1, clut8.data());
    t->upload(512, 490, 16, 1, clut4.data());
}

class GlDraw : public GlScaled {
protected:
    // Runs a case on GL and on the reference from the same seed.
    Difference run(const DrawCase& c, uint32_t seed_value)
    {
        seed(seed_value);
        Table gl = gl_backend_table();
        upload_textures(gl, c.texture);
        on_reference([&] { upload_textures(sw_backend_table(), c.texture); });
        // The whole image at once: its rows are one array of arrays, not one long row.
        std::vector<uint16_t> before(size_t(k_vram_width) * k_vram_height);
        std::memcpy(before.data(), ref_->px, sizeof ref_->px);
        neutral(gl);
        c.draw(gl);
        const std::vector<uint16_t> picture = gl_picture();
        on_reference([&] {
            Table sw = sw_backend_table();
            neutral(sw);
            c.draw(sw);
        });
        neutral(gl);
        Difference d;
        for (int y = 0; y < k_vram_height; ++y)
            for (int x = 0; x < k_vram_width; ++x) {
                const size_t i = size_t(y) * k_vram_width + x;
                const uint16_t g = picture[i], r = ref_->px[y][x];
                d.area += r != before[i] || g != before[i];
                if (g == r) continue;
                const int distance = channel_distance(g, r, c.modulus);
                if (distance <= c.tolerance && (g & 0x8000) == (r & 0x8000)) {
                    ++d.near;
                    d.channel = std::max(d.channel, distance);
                    continue;
                }
                if (d.far++ == 0) {
                    char text[96];
                    std::snprintf(text, sizeof text, "(%d, %d): GL %04X, software %04X", x, y, g, r);
                    d.first = text;
                }
            }
        return d;
    }
    void check(const DrawCase& c, uint32_t seed_value)
    {
        const Difference d = run(c, seed_value);
        SCOPED_TRACE(testing::Message() << c.name << ": " << d.far << " far and " << d.near << " near of " << d.area
                                        << " pixels, first far " << d.first << ", largest near distance " << d.channel);
        EXPECT_GT(d.area, 0) << "the case drew nothing";
        EXPECT_LE(double(d.far), c.far_share * double(d.area));
        if (c.tolerance == 0) {
            EXPECT_EQ(d.near, 0);
        }
    }
};

// Coverage: GL samples a pixel 1/64 right of and below its integer point, the software
// rasteriser at the point itself, so a pixel whose point lies on an edge (a vertex, most often)
// may go either way: at most half a percent of the pixels.
constexpr double k_edges = 0.005;

const DrawCase k_flat_cases[] = {
    {"flat triangle", [](Table t) { t->draw_flat_triangle(10, 10, 200, 30, 50, 180, 0x1234); }, 0, k_edges},
    {"flat triangle, wide and thin", [](Table t) { t->draw_flat_triangle(3, 300, 900, 290, 400, 310, 0x7C1F); }, 0, 0.01},
    {"flat average", [](Table t) { t->set_semi_transparency(1, 0); t->draw_flat_triangle(10, 10, 200, 30, 50, 180, 0x4210); }, 0, k_edges},
    {"flat add", [](Table t) { t->set_semi_transparency(1, 1); t->draw_flat_triangle(10, 10, 200, 30, 50, 180, 0x4210); }, 0, k_edges},
    {"flat subtract", [](Table t) { t->set_semi_transparency(1, 2); t->draw_flat_triangle(10, 10, 200, 30, 50, 180, 0x4210); }, 0, k_edges},
    {"flat add a quarter", [](Table t) { t->set_semi_transparency(1, 3); t->draw_flat_triangle(10, 10, 200, 30, 50, 180, 0x7FFF); }, 0, k_edges},
    {"flat set mask", [](Table t) { t->set_mask_bits(1, 0); t->draw_flat_triangle(10, 10, 200, 30, 50, 180, 0x0123); }, 0, k_edges},
    {"flat check mask", [](Table t) { t->set_mask_bits(0, 1); t->draw_flat_triangle(10, 10, 200, 30, 50, 180, 0x0123); }, 0, k_edges},
    {"flat check and set, blended",
     [](Table t) {
         t->set_mask_bits(1, 1);
         t->set_semi_transparency(1, 0);
         t->draw_flat_triangle(10, 10, 200, 30, 50, 180, 0x0123);
     },
     0, k_edges},
    {"two flat triangles in one batch",
     [](Table t) {
         t->draw_flat_triangle(0, 0, 100, 0, 0, 100, 0x0011);
         t->draw_flat_triangle(100, 0, 0, 100, 100, 100, 0x2200);
     },
     0, 0},
    {"rectangle", [](Table t) { t->draw_rect(33, 44, 100, 50, 0x3C0F); }, 0, 0},
    {"rectangle added", [](Table t) { t->set_semi_transparency(1, 1); t->draw_rect(33, 44, 100, 50, 0x3C0F); }, 0, 0},
    {"rectangle in a draw area",
     [](Table t) {
         t->set_draw_area(40, 50, 90, 70);
         t->draw_rect(33, 44, 100, 50, 0x3C0F);
     },
     0, 0},
    {"triangle in a draw area",
     [](Table t) {
         t->set_draw_area(40, 50, 90, 70);
         t->draw_flat_triangle(10, 10, 200, 30, 50, 180, 0x1234);
     },
     0, k_edges},
    // Gouraud colours: GL interpolates in floating point and rounds, the software rasteriser
    // interpolates 5-bit values along the edges and then the spans, truncating twice: at most
    // two steps apart.
    {"shaded triangle", [](Table t) { t->draw_shaded_triangle(10, 10, 0x001F, 300, 40, 0x03E0, 60, 250, 0x7C00); }, 2, k_edges},
    {"shaded triangle, blended",
     [](Table t) {
         t->set_semi_transparency(1, 0);
         t->draw_shaded_triangle(10, 10, 0x001F, 300, 40, 0x03E0, 60, 250, 0x7C00);
     },
     2, k_edges},
};

const DrawCase k_sprite_cases[] = {
    {"sprite 15-bit", [](Table t) { t->draw_textured_rect(20, 30, 64, 48, 5, 7, 0, 0, page(8, 0, 2)); }, 0, 0},
    {"sprite 8-bit", [](Table t) { t->draw_textured_rect(20, 30, 64, 48, 5, 7, 256, 480, page(9, 1, 1)); }, 0, 0},
    {"sprite 4-bit", [](Table t) { t->draw_textured_rect(20, 30, 64, 48, 5, 7, 512, 490, page(10, 0, 0)); }, 0, 0},
    {"sprite raw", [](Table t) { t->set_modulation_color(10, 200, 90, 1); t->draw_textured_rect(20, 30, 64, 48, 5, 7, 0, 0, page(8, 0, 2)); }, 0, 0},
    {"sprite average",
     [](Table t) {
         t->set_semi_transparency(1, 0);
         t->draw_textured_rect(20, 30, 64, 48, 5, 7, 0, 0, page(8, 0, 2));
     },
     0, 0},
    {"sprite subtract, 8-bit",
     [](Table t) {
         t->set_semi_transparency(1, 2);
         t->draw_textured_rect(20, 30, 64, 48, 5, 7, 256, 480, page(9, 1, 1));
     },
     0, 0},
    {"sprite add, check mask",
     [](Table t) {
         t->set_semi_transparency(1, 1);
         t->set_mask_bits(0, 1);
         t->draw_textured_rect(20, 30, 64, 48, 5, 7, 0, 0, page(8, 0, 2));
     },
     0, 0},
    {"sprite add a quarter, set mask",
     [](Table t) {
         t->set_semi_transparency(1, 3);
         t->set_mask_bits(1, 0);
         t->draw_textured_rect(20, 30, 64, 48, 5, 7, 0, 0, page(8, 0, 2));
     },
     0, 0},
    {"sprite mirrored in u", [](Table t) { t->draw_textured_rect(20, 30, 64, 48, 100, 7, 0, 0, page(8, 0, 2) | k_sprite_flip_x); }, 0, 0},
    {"sprite mirrored in v", [](Table t) { t->draw_textured_rect(20, 30, 64, 48, 5, 100, 0, 0, page(8, 0, 2) | k_sprite_flip_y); }, 0, 0},
    {"sprite through a texture window",
     [](Table t) {
         t->set_texture_window(0x3 | 0x3 << 5 | 0x1 << 10 | 0x2 << 15);
         t->draw_textured_rect(20, 30, 64, 48, 5, 7, 0, 0, page(8, 0, 2));
     },
     0, 0},
    // Drawn texels and palettes are sampled as drawn: the batches are flushed and the raw copy
    // of VRAM brought up to date before the sprite reads them.
    {"sprite sampling a rectangle just drawn",
     [](Table t) {
         t->draw_rect(520, 4, 40, 30, 0x7C1F);
         t->draw_flat_triangle(530, 10, 600, 40, 520, 60, 0x03E0);
         t->draw_textured_rect(20, 30, 64, 48, 5, 7, 0, 0, page(8, 0, 2));
     },
     0, k_edges},
    {"sprite with a palette just drawn",
     [](Table t) {
         t->draw_rect(256, 480, 256, 1, 0x2D6B);
         t->draw_textured_rect(20, 30, 64, 48, 5, 7, 256, 480, page(9, 1, 1));
     },
     0, 0},
    {"sprite scaled", [](Table t) { t->draw_textured_rect_scaled(20, 30, 128, 96, 5, 7, 69, 55, 0, 0, page(8, 0, 2)); }, 0, 0},
    // Modulation: GL multiplies by the whole 8-bit colour, the software rasteriser by its top 5
    // bits, and GL rounds where the software rasteriser truncates.
    {"sprite modulated", [](Table t) { t->set_modulation_color(200, 64, 30, 0); t->draw_textured_rect(20, 30, 64, 48, 5, 7, 0, 0, page(8, 0, 2)); }, 2, 0},
};

// Affine texture coordinates: GL interpolates each pixel from the three vertices, the software
// rasteriser along the edges and then across spans from the edge's column, so a pixel may take
// the neighbouring texel. The coordinate textures show that as a distance of one.
const DrawCase k_textured_cases[] = {
    {"textured triangle 15-bit",
     [](Table t) { t->draw_textured_triangle(10, 10, 0, 0, 200, 20, 120, 10, 40, 150, 20, 130, 0, 0, page(8, 0, 2)); },
     1, k_edges, Texture::coordinates, 32},
    {"textured triangle 8-bit",
     [](Table t) { t->draw_textured_triangle(10, 10, 0, 0, 200, 20, 120, 10, 40, 150, 20, 130, 256, 480, page(9, 1, 1)); },
     1, k_edges, Texture::coordinates, 16},
    {"textured triangle 4-bit",
     [](Table t) { t->draw_textured_triangle(10, 10, 0, 0, 200, 20, 120, 10, 40, 150, 20, 130, 512, 490, page(10, 0, 0)); },
     1, k_edges, Texture::coordinates, 4},
    {"textured quad as two triangles",
     [](Table t) {
         t->draw_textured_triangle(100, 100, 0, 0, 164, 100, 64, 0, 100, 164, 0, 64, 0, 0, page(8, 0, 2));
         t->draw_textured_triangle(164, 100, 64, 0, 100, 164, 0, 64, 164, 164, 64, 64, 0, 0, page(8, 0, 2));
     },
     1, k_edges, Texture::coordinates, 32},
    {"textured quad on random texels",
     [](Table t) {
         t->draw_textured_triangle(100, 100, 0, 0, 164, 100, 64, 0, 100, 164, 0, 64, 0, 0, page(8, 0, 2));
         t->draw_textured_triangle(164, 100, 64, 0, 100, 164, 0, 64, 164, 164, 64, 64, 0, 0, page(8, 0, 2));
     },
     0, 0.02},
    {"textured triangle, average",
     [](Table t) {
         t->set_semi_transparency(1, 0);
         t->draw_textured_triangle(10, 10, 0, 0, 200, 20, 120, 10, 40, 150, 20, 130, 0, 0, page(8, 0, 2));
     },
     0, k_edges, Texture::uniform},
    {"shaded textured triangle",
     [](Table t) {
         t->draw_shaded_textured_triangle(10, 10, 0, 0, 0x808080, 200, 20, 120, 10, 0x4080FF, 40, 150, 20, 130, 0xFF8040,
                                          256, 480, page(9, 1, 1), 0);
     },
     2, k_edges, Texture::uniform},
};

// Lines: at scale 1 GL rasterises a thin line with the diamond rule, which leaves its last pixel
// out; the software rasteriser steps its own line walk.
const DrawCase k_line_cases[] = {
    {"line", [](Table t) { t->draw_line(10, 10, 300, 100, 0x7FFF); }, 0, 0.1},
    {"vertical line", [](Table t) { t->draw_line(50, 10, 50, 200, 0x7C00); }, 0, 0.1},
    {"shaded line", [](Table t) { t->draw_shaded_line(10, 200, 0x001F, 400, 20, 0x7C00); }, 1, 0.1},
};

// At scale 2 and up a line is drawn as the runs of that walk, each a native pixel wide: the 1x
// read-back equals the software picture byte for byte (shaded lines within a step: GL
// interpolates the colour along a run, the walk truncates it at each step).
const DrawCase k_scaled_line_cases[] = {
    {"line", [](Table t) { t->draw_line(10, 10, 300, 100, 0x7FFF); }, 0, 0},
    {"line backwards", [](Table t) { t->draw_line(300, 100, 10, 10, 0x7FFF); }, 0, 0},
    {"shallow line", [](Table t) { t->draw_line(0, 40, 1000, 43, 0x03E0); }, 0, 0},
    {"steep line", [](Table t) { t->draw_line(100, 300, 103, 100, 0x001F); }, 0, 0},
    {"diagonal", [](Table t) { t->draw_line(20, 20, 220, 220, 0x7C1F); }, 0, 0},
    {"horizontal line", [](Table t) { t->draw_line(5, 5, 400, 5, 0x7FFF); }, 0, 0},
    {"vertical line", [](Table t) { t->draw_line(50, 10, 50, 200, 0x7C00); }, 0, 0},
    {"point", [](Table t) { t->draw_line(70, 70, 70, 70, 0x7FFF); }, 0, 0},
    {"line blended", [](Table t) { t->set_semi_transparency(1, 0); t->draw_line(10, 200, 400, 20, 0x4210); }, 0, 0},
    {"line set mask", [](Table t) { t->set_mask_bits(1, 0); t->draw_line(10, 200, 400, 20, 0x1234); }, 0, 0},
    {"line in a draw area",
     [](Table t) {
         t->set_draw_area(40, 50, 90, 70);
         t->draw_line(20, 45, 120, 75, 0x7FFF);
     },
     0, 0},
    {"shaded line", [](Table t) { t->draw_shaded_line(10, 200, 0x001F, 400, 20, 0x7C00); }, 1, 0},
    {"shaded line backwards", [](Table t) { t->draw_shaded_line(400, 20, 0x7C00, 10, 200, 0x001F); }, 1, 0},
    {"shaded steep line", [](Table t) { t->draw_shaded_line(60, 10, 0x03FF, 80, 300, 0x7C1F); }, 1, 0},
};

// Semi-transparency of textured primitives, every blend mode with modulated and raw texels of
// each depth, as sprites and as polygons (an axis-aligned quad of two triangles, one texel a
// pixel) on random texels. The modulation colour is a multiple of 16 in each channel, where
// GL's 8-bit product and the software rasteriser's 5-bit one agree exactly; 240 saturates
// bright texels, so a modulated colour at its 5-bit limit is blended as 31 (248), not as 255.
// Sprites equal the reference byte for byte; in the polygons a pixel may take the neighbouring
// texel (affine coordinates, as in the random-texel quad above), about one percent of them.
struct BlendCase {
    std::string name;
    int32_t mode;
    bool raw;
    int32_t depth;  // 0 4-bit, 1 8-bit, 2 15-bit
    bool polygon;
};

std::vector<BlendCase> blend_cases()
{
    static const char* const modes[4] = {"average", "add", "subtract", "add a quarter"};
    static const char* const depths[3] = {"4-bit", "8-bit", "15-bit"};
    std::vector<BlendCase> cases;
    for (bool polygon : {false, true})
        for (int32_t mode = 0; mode < 4; ++mode)
            for (bool raw : {false, true})
                for (int32_t depth = 0; depth < 3; ++depth)
                    cases.push_back({std::string(polygon ? "polygon " : "sprite ") + modes[mode] + (raw ? ", raw " : ", modulated ") +
                                         depths[depth],
                                     mode, raw, depth, polygon});
    return cases;
}

void draw_blend_case(Table t, const BlendCase& c)
{
    // The pages and palettes of the sprite cases: 4-bit at column 640, 8-bit at 576 (row 256),
    // 15-bit at 512.
    const int32_t pages[3] = {page(10, 0, 0), page(9, 1, 1), page(8, 0, 2)};
    const int32_t clut_x[3] = {512, 256, 0}, clut_y[3] = {490, 480, 0};
    t->set_semi_transparency(1, c.mode);
    t->set_modulation_color(240, 176, 48, c.raw ? 1 : 0);
    const int32_t tp = pages[c.depth], cx = clut_x[c.depth], cy = clut_y[c.depth];
    if (!c.polygon) {
        t->draw_textured_rect(20, 30, 64, 48, 5, 7, cx, cy, tp);
        return;
    }
    t->draw_textured_triangle(100, 100, 0, 0, 164, 100, 64, 0, 100, 164, 0, 64, cx, cy, tp);
    t->draw_textured_triangle(164, 100, 64, 0, 100, 164, 0, 64, 164, 164, 64, 64, cx, cy, tp);
}

TEST_P(GlDraw, TexturedBlendingEqualsTheSoftwareRasteriser)
{
    uint32_t n = 5000;
    for (const BlendCase& b : blend_cases()) {
        const DrawCase c = {b.name.c_str(), [&b](Table t) { draw_blend_case(t, b); }, 0, b.polygon ? 0.02 : 0.0};
        check(c, n++);
    }
}

TEST_P(GlDraw, FlatPrimitivesEqualTheSoftwareRasteriser)
{
    uint32_t n = 1000;
    for (const DrawCase& c : k_flat_cases) check(c, n++);
}

TEST_P(GlDraw, SpritesEqualTheSoftwareRasteriser)
{
    uint32_t n = 2000;
    for (const DrawCase& c : k_sprite_cases) check(c, n++);
}

TEST_P(GlDraw, TexturedTrianglesStayWithinTheirBound)
{
    uint32_t n = 3000;
    for (const DrawCase& c : k_textured_cases) check(c, n++);
}

TEST_P(GlDraw, LinesStayWithinTheirBound)
{
    uint32_t n = 4000;
    for (const DrawCase& c : k_line_cases) check(c, n++);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlDraw, ::testing::Values(1));

class GlScaledLines : public GlDraw {};

TEST_P(GlScaledLines, ReadBackEqualsTheSoftwareRasteriser)
{
    uint32_t n = 6000;
    for (const DrawCase& c : k_scaled_line_cases) check(c, n++);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlScaledLines, ::testing::Values(2, 4));

// Every case but the lines drawn one over the other on one random VRAM with the coordinate
// textures: at scales 2, 3 and 4 the 1x read-back (the top-left sample of each block, which GL
// takes at the same native point as at scale 1) equals the picture drawn at scale 1.
class GlScaleEquality : public GlFixture, public ::testing::WithParamInterface<int32_t> {
protected:
    std::vector<uint16_t> scene(int32_t scale)
    {
        start(scale);
        seed(4242);
        Table gl = gl_backend_table();
        upload_textures(gl, Texture::coordinates);
        const auto draw_all = [&](const auto& cases) {
            for (const DrawCase& c : cases) {
                neutral(gl);
                c.draw(gl);
            }
        };
        draw_all(k_flat_cases);
        draw_all(k_sprite_cases);
        draw_all(k_textured_cases);
        neutral(gl);
        std::vector<uint16_t> p = gl_picture();
        gl_shutdown();
        return p;
    }
};

TEST_P(GlScaleEquality, OneTimesReadBackEqualsScaleOne)
{
    const std::vector<uint16_t> one = scene(1), scaled = scene(GetParam());
    long differing = 0;
    int fx = -1, fy = -1;
    for (size_t i = 0; i < one.size(); ++i)
        if (one[i] != scaled[i] && differing++ == 0) fx = int(i % k_vram_width), fy = int(i / k_vram_width);
    EXPECT_EQ(differing, 0) << "first at (" << fx << ", " << fy << ")";
}

INSTANTIATE_TEST_SUITE_P(Scales, GlScaleEquality, ::testing::Values(2, 3, 4));

}  // namespace
