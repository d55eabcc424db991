// Stereo pairs, drawing side: each eye's pass leaves its picture in the stage being filled;
// a pair whose two eyes are staged at one size is published (the stages alternate), and with
// a dump armed written as PNG files (left, right and side by side). The published pair and the
// presentation mode are handed to the hr-surface present path, which shows the pair (path 5).
#include <cstdio>
#include <cstring>
#include <vector>

#include "present/png_writer.h"
#include "render_gl/gl_draw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_pass_internal.h"
#include "render_gl/gl_present_hr.h"
#include "render_gl/render_gl.h"

namespace {

// Collects a left and a right picture in one of two stages while the other stays on show. The pass
// rectangle is set first, each eye is then captured into the stage being filled, and
// stereo_publish swaps the stages once both are in. The present path receives a GlStereoPair
// naming the published textures, which remain owned here. All state is in g_st, and an armed dump
// writes the pair out during the publish.
struct Stage {
    GLuint texture[2], fbo[2];
    int32_t w[2], h[2];
    int32_t rect[4];
    // Bit 0 stands for eye 0 and bit 1 for eye 1; 3 means both are staged.
    uint32_t staged_mask;
    uint64_t pair_id, guest_cycle;
    int32_t eye_view[2][3];
};

struct Stereo {
    Stage stage[2];
    // Index of the stage on show; it means something just while published is set, but it also
    // decides which stage is filled.
    int published_stage;
    int published;
    uint32_t mode;
    uint64_t presents;
    char dump_dir[401];
    int dump_count;
    // Has as many places as stereo_dump_arm allows dumps.
    StereoCaptureRecord records[100];
    uint32_t record_count;
};
Stereo g_st = {};

// The stage that is not published, so a capture does not touch the textures on show.
Stage& filling() { return g_st.stage[1 - g_st.published_stage]; }

std::vector<uint8_t> read_rgb(GLuint fbo, int32_t w, int32_t h)
{
    std::vector<uint8_t> out(size_t(w) * h * 3);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // Rows are read without padding: with the usual alignment of 4, a row of 5 pixels would take
    // 16 bytes instead of 15 and overrun the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
}

// Uses the size of eye 0 for both, which stereo_publish has checked to be equal.
void dump_pair(const Stage& s)
{
    const int32_t w = s.w[0], h = s.h[0];
    const std::vector<uint8_t> left = read_rgb(s.fbo[0], w, h), right = read_rgb(s.fbo[1], w, h);
    char path[512];
    const unsigned long long id = s.pair_id;
    std::snprintf(path, sizeof path, "%s/p%06llu_left.png", g_st.dump_dir, id);
    host_publish_png(path, left.data(), uint32_t(w), uint32_t(h));
    std::snprintf(path, sizeof path, "%s/p%06llu_right.png", g_st.dump_dir, id);
    host_publish_png(path, right.data(), uint32_t(w), uint32_t(h));
    std::vector<uint8_t> sbs(size_t(w) * 2 * h * 3);
    for (int32_t y = 0; y < h; ++y) {
        // A joined row is w * 6 bytes. At w = 320, row 1 starts at byte 1920 and its right half at
        // 2880.
        std::memcpy(&sbs[size_t(y) * w * 6], &left[size_t(y) * w * 3], size_t(w) * 3);
        std::memcpy(&sbs[size_t(y) * w * 6 + size_t(w) * 3], &right[size_t(y) * w * 3], size_t(w) * 3);
    }
    std::snprintf(path, sizeof path, "%s/p%06llu_sbs.png", g_st.dump_dir, id);
    host_publish_png(path, sbs.data(), uint32_t(w) * 2, uint32_t(h));
}

// Hands the published stage to the present path (null: nothing published).
void hand_to_present()
{
    // Null makes the present path let go of the earlier pair.
    if (!g_st.published) {
        present_stereo_publish_pair(nullptr);
        return;
    }
    const Stage& s = g_st.stage[g_st.published_stage];
    GlStereoPair pair = {};
    for (int e = 0; e < 2; ++e) {
        pair.texture[e] = s.texture[e];
        pair.width[e] = s.w[e];
        pair.height[e] = s.h[e];
    }
    pair.vram_x = s.rect[0];
    pair.vram_y = s.rect[1];
    pair.display_w = s.rect[2];
    pair.display_h = s.rect[3];
    pair.cycle = s.guest_cycle;
    present_stereo_publish_pair(&pair);
}

} // namespace

// In VRAM pixels; it must be set before the eyes are captured, because their size and place come
// from it.
void gl_stereo_stage_rect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    Stage& s = filling();
    s.rect[0] = x;
    s.rect[1] = y;
    s.rect[2] = w;
    s.rect[3] = h;
}

int gl_stereo_capture_eye(int eye)
{
    Stage& s = filling();
    const int32_t sc = g_gl.surface_scale;
    const int32_t w = s.rect[2] * sc, h = s.rect[3] * sc;
    // Allows up to 2^24 pixels an eye. 640 x 480 at scale 4 is 4915200 pixels and passes; at scale
    // 8 it is 19660800 and is refused.
    if (eye < 0 || eye > 1 || uint64_t(w) * uint64_t(h) * 16u > (uint64_t(1) << 28)) return 0;
    if (!pass_backup_target(&s.texture[eye], nullptr, &s.fbo[eye], &s.w[eye], &s.h[eye], w, h, GL_RGBA8, GL_RGBA,
                            GL_UNSIGNED_BYTE))
        return 0;
    // Emptying the error queue here lets the check after the copy speak for the copy alone.
    gl_drain_errors();
    // wide stays 0, so the picture comes from the normal surface at the scale used for w and h
    // above.
    GenerationSlot record = {};
    record.capture_x = s.rect[0];
    record.capture_y = s.rect[1];
    record.capture_w = s.rect[2];
    record.capture_h = s.rect[3];
    if (!pass_copy_image(s.texture[eye], &record) || gl_drain_errors()) return 0;
    s.staged_mask |= 1u << eye;
    return 1;
}

// Must come before the eyes of a new pair: after a swap, the stage to be filled still has the mask
// from its own last publish.
void stereo_stage_reset()
{
    glrt_acquire_direct("stereo_stage_reset");
    filling().staged_mask = 0;
}

// Goes back to nothing published and normal presentation, but keeps the textures for the next
// pair.
void stereo_reset()
{
    glrt_acquire_direct("stereo_reset");
    g_st.published = 0;
    g_st.stage[0].staged_mask = g_st.stage[1].staged_mask = 0;
    g_st.mode = 0;
    g_st.dump_count = 0;
    g_st.record_count = 0;
    g_st.presents = 0;
    present_stereo_select(false);
    hand_to_present();
}

int stereo_set_presentation(uint32_t mode)
{
    glrt_acquire_direct("stereo_set_presentation");
    // An unknown mode is refused and the current one stays.
    if (mode > 1) return 0;
    g_st.mode = mode;
    present_stereo_select(mode == 1);
    return 1;
}

// Returns 0 and leaves the pair on show unless both eyes are staged at one size.
int stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[6])
{
    glrt_acquire_direct("stereo_publish");
    Stage& s = filling();
    if (s.staged_mask != 3 || s.w[0] != s.w[1] || s.h[0] != s.h[1]) return 0;
    s.pair_id = pair_id;
    s.guest_cycle = guest_cycle;
    // Without views the stage keeps the values of an earlier pair.
    if (views) std::memcpy(s.eye_view, views, sizeof s.eye_view);
    g_st.published_stage = 1 - g_st.published_stage;
    g_st.published = 1;
    hand_to_present();
    // s still refers to the stage just published, although filling() now gives the other one.
    // Without the context the dump is put off and its count is not used up.
    if (g_st.dump_count > 0 && gl_hold_context()) {
        dump_pair(s);
        if (g_st.record_count < 100) {
            StereoCaptureRecord& r = g_st.records[g_st.record_count++];
            r.pair_id = pair_id;
            r.guest_cycle = guest_cycle;
            r.width = uint32_t(s.w[0]);
            r.height = uint32_t(s.h[0]);
            std::memcpy(r.eye_view, s.eye_view, sizeof r.eye_view);
        }
        --g_st.dump_count;
    }
    return 1;
}

// Size and id come from the stage last published, even after a reset; published tells whether it
// is on show.
void stereo_diag(StereoDiag* out)
{
    glrt_acquire_direct("stereo_diag");
    if (!out) return;
    const Stage& p = g_st.stage[g_st.published_stage];
    out->pair_id = p.pair_id;
    out->guest_cycle = p.guest_cycle;
    out->presents = g_st.presents;
    out->published = uint32_t(g_st.published);
    out->staged_mask = filling().staged_mask;
    out->mode = g_st.mode;
    out->width = p.w[0];
    out->height = p.h[0];
}

int stereo_dump_arm(const char* dir, int count)
{
    glrt_acquire_direct("stereo_dump_arm");
    // Bad arguments disarm the dump but leave the earlier records readable.
    if (!dir || !dir[0] || count <= 0) {
        g_st.dump_count = 0;
        return 0;
    }
    std::snprintf(g_st.dump_dir, sizeof g_st.dump_dir, "%s", dir);
    g_st.dump_count = count < 100 ? count : 100;
    g_st.record_count = 0;
    return 1;
}

// Copies the oldest records first and returns how many; a null out gives 0.
uint32_t stereo_capture_records(StereoCaptureRecord* out, uint32_t max)
{
    glrt_acquire_direct("stereo_capture_records");
    const uint32_t n = max < g_st.record_count ? max : g_st.record_count;
    if (out && n) std::memcpy(out, g_st.records, sizeof(StereoCaptureRecord) * n);
    return out ? n : 0;
}

GLuint gl_stereo_published_texture(int eye)
{
    if (!g_st.published || eye < 0 || eye > 1) return 0;
    return g_st.stage[g_st.published_stage].texture[eye];
}

void gl_stereo_release()
{
    for (Stage& s : g_st.stage)
        for (int e = 0; e < 2; ++e) {
            if (s.fbo[e]) glDeleteFramebuffers(1, &s.fbo[e]);
            if (s.texture[e]) glDeleteTextures(1, &s.texture[e]);
            s.fbo[e] = s.texture[e] = 0;
            s.w[e] = s.h[e] = 0;
        }
    g_st.published = 0;
    g_st.stage[0].staged_mask = g_st.stage[1].staged_mask = 0;
    // The present path was given the names of the textures deleted above, so it must be told that
    // no pair is left.
    hand_to_present();
}

void gl_stereo_note_presented() { ++g_st.presents; }
