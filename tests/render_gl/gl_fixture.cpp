// The fixture's passes over whole VRAM images (tests/render_gl/gl_fixture.h): a random picture
// and the comparisons with the reference, half a million pixels each, compiled at the
// runtime's level (tests/CMakeLists.txt).
#include "gl_fixture.h"

#include <cstdio>

// Gives the GL side's CPU image and the reference the same pseudo-random words, so a later
// difference comes from what was drawn. The same seed repeats the same picture, which lets a test
// draw a scene twice from one start.
void GlFixture::seed(uint32_t seed)
{
    std::mt19937 rng(seed);
    uint16_t* vram = &vram_->px[0][0];
    uint16_t* ref = &ref_->px[0][0];
    for (size_t i = 0; i < size_t(k_vram_width) * k_vram_height; ++i) vram[i] = ref[i] = uint16_t(rng());
    // The words were stored straight into the image, not uploaded through the backend, so this has
    // to follow the last write.
    restage_vram_after_savestate();
}

std::vector<uint8_t> GlFixture::stencil_bits()
{
    const int32_t s = g_gl.surface_scale;
    std::vector<uint8_t> full(size_t(k_vram_width) * s * k_vram_height * s);
    gl_hold_context();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g_gl.hr_fbo);
    // Rows of single bytes must be packed without padding, as the indexing below assumes; 4 is
    // GL's default, put back afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, k_vram_width * s, k_vram_height * s, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, full.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::vector<uint8_t> out(size_t(k_vram_width) * k_vram_height);
    // Takes one sample per 1x pixel, the first of its s by s block: with s = 3, pixel (2, 1) reads
    // column 6 of row 3.
    for (int y = 0; y < k_vram_height; ++y)
        for (int x = 0; x < k_vram_width; ++x)
            out[size_t(y) * k_vram_width + x] = full[size_t(y) * s * k_vram_width * s + size_t(x) * s] & 1;
    return out;
}

::testing::AssertionResult GlFixture::equals_reference(const std::vector<uint16_t>& picture)
{
    const VramImage& ref = *ref_;
    long differing = 0;
    int fx = -1, fy = -1;
    for (int y = 0; y < k_vram_height; ++y)
        for (int x = 0; x < k_vram_width; ++x)
            if (picture[size_t(y) * k_vram_width + x] != ref.px[y][x]) {
                if (differing++ == 0) fx = x, fy = y;
            }
    // Must return before the message is built: without a mismatch fx and fy are still -1 and would
    // index outside the picture.
    if (differing == 0) return ::testing::AssertionSuccess();
    char text[160];
    std::snprintf(text, sizeof text, "%ld pixels differ; first (%d, %d): GL %04X, software %04X", differing, fx, fy,
                  picture[size_t(fy) * k_vram_width + fx], ref.px[fy][fx]);
    return ::testing::AssertionFailure() << text;
}

::testing::AssertionResult GlFixture::stencil_matches_reference()
{
    const std::vector<uint8_t> bits = stencil_bits();
    const VramImage& ref = *ref_;
    long differing = 0;
    // The shift leaves 0 or 1, as in bits: 0x8000 gives 1, 0x7FFF gives 0.
    for (int y = 0; y < k_vram_height; ++y)
        for (int x = 0; x < k_vram_width; ++x) differing += bits[size_t(y) * k_vram_width + x] != (ref.px[y][x] >> 15);
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " stencil bits differ from the mask bits";
}
