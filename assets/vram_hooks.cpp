// The VRAM hooks: every change of VRAM the GPU side reports keeps the session's two trackers in
// step (the asset root's upload tracker, the pack root's dump tracking); the textured-draw hook
// authors dumps when the OpenGL renderer is not drawing; the remembered uploads rebuild the
// upload tracker after a save-state load.
#include <algorithm>
#include <new>
#include <vector>

#include "assets/pack_session.h"

namespace {
HdHookObserver g_observer = nullptr;

void observe(const char* fn, uint32_t window, int32_t a0 = 0, int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0,
             int32_t a4 = 0, int32_t a5 = 0, int32_t a6 = 0, int32_t a7 = 0)
{
    if (!g_observer) return;
    const HdHookCall c{fn, {a0, a1, a2, a3, a4, a5, a6, a7}, window};
    g_observer(c);
}

// Masking also wraps negative coordinates: -1 becomes 1023 here and 511 in wrap_y.
uint32_t wrap_x(int32_t x) { return uint32_t(x) & 1023; }
uint32_t wrap_y(int32_t y) { return uint32_t(y) & 511; }

// Reads a w x h rectangle of VRAM (wrapping at its edges).
bool read_rect(const uint16_t* vram, uint32_t x, uint32_t y, uint32_t w, uint32_t h, std::vector<uint16_t>* out)
{
    // A failed allocation becomes a false return, so the hooks can give up on the rectangle
    // instead of letting the exception escape.
    try {
        out->resize(size_t(w) * h);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t i = 0; i < h; ++i)
        for (uint32_t j = 0; j < w; ++j) (*out)[size_t(i) * w + j] = vram[((y + i) % 512) * 1024 + (x + j) % 1024];
    return true;
}

// Keeps a list of distinct rectangles, oldest first; one that is already there keeps its old
// place.
void remember(TexturePackSession* s, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    const HdUploadRect r{uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h)};
    for (const HdUploadRect& e : s->remembered)
        if (e.x == r.x && e.y == r.y && e.w == r.w && e.h == r.h) return;
    s->remembered.push_back(r);
    auto words = [&]() {
        uint64_t sum = 0;
        for (const HdUploadRect& e : s->remembered) sum += uint64_t(e.w) * e.h;
        return sum;
    };
    // Trims from the front on either limit, count or total words. The newest rectangle stays even
    // if it exceeds the word limit alone.
    while (s->remembered.size() >= 2 && (s->remembered.size() > k_hd_max_remembered || words() > k_hd_max_remembered_words))
        s->remembered.erase(s->remembered.begin());
}
}  // namespace

void hd_set_hook_observer(HdHookObserver observer) { g_observer = observer; }

void hd_on_vram_write(int32_t x, int32_t y, int32_t w, int32_t h)
{
    observe("hd_on_vram_write", 0, x, y, w, h);
    TexturePackSession* s = hd_session();
    if (w <= 0 || h <= 0 || !s) return;
    // A size larger than VRAM cannot be clipped as a rectangle, so all tracking is dropped
    // instead.
    if (w > 1024 || h > 512) {
        hd_reset_tracking();
        return;
    }
    if (s->asset_root) hd_tracker_clip(s->asset_root.get(), wrap_x(x), wrap_y(y), uint32_t(w), uint32_t(h));
    hd_dump_forget_rect(s->pack_root.get(), wrap_x(x), wrap_y(y), uint32_t(w), uint32_t(h));
}

void hd_on_upload_begin(int32_t x, int32_t y, int32_t w, int32_t h)
{
    observe("hd_on_upload_begin", 0, x, y, w, h);
    const HdHookObserver saved = g_observer;
    // The observer is silenced for the inner call, so that one upload is not reported as a
    // separate VRAM write too.
    g_observer = nullptr;
    hd_on_vram_write(x, y, w, h);
    g_observer = saved;
}

// Ignores the texel pointer and reads the rectangle back from VRAM, so the upload must already
// have landed there when this is called.
void hd_on_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t*)
{
    observe("hd_on_vram_upload", 0, x, y, w, h);
    TexturePackSession* s = hd_session();
    const uint16_t* vram = hd_vram();
    if (w < 1 || w > 1024 || h < 1 || h > 512 || !s || !vram) return;
    // A full-size upload replaces all of VRAM; tracking starts over and the upload itself is not
    // tracked.
    if (w == 1024 && h == 512) {
        hd_reset_tracking();
        return;
    }
    // Only the upload tracker needs the texels apart from VRAM: a pack without an asset root
    // copies nothing.
    uint32_t crc = 0;
    if (s->asset_root) {
        std::vector<uint16_t> texels;
        if (!read_rect(vram, wrap_x(x), wrap_y(y), uint32_t(w), uint32_t(h), &texels)) {
            hd_reset_tracking();
            return;
        }
        hd_tracker_add_upload(s->asset_root.get(), wrap_x(x), wrap_y(y), uint32_t(w), uint32_t(h), texels.data(),
                              texels.size(), &crc);
    }
    hd_dump_on_upload(s->pack_root.get(), wrap_x(x), wrap_y(y), uint32_t(w), uint32_t(h), vram, k_hd_vram_words);
    // Only rectangles whose texels the asset root knows are remembered, as
    // hd_restage_after_state_load adds no others. Without an asset root nothing is remembered.
    if (s->asset_root && hd_asset_knows_upload(s->asset_root.get(), crc))
        remember(s, wrap_x(x), wrap_y(y), uint32_t(w), uint32_t(h));
}

void hd_on_vram_copy_begin(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h)
{
    observe("hd_on_vram_copy_begin", 0, sx, sy, dx, dy, w, h);
    TexturePackSession* s = hd_session();
    const uint16_t* vram = hd_vram();
    if (!s || !vram) return;
    // Discards a mark left by an earlier copy whose end was not reported, before any early return
    // below.
    s->copy_pending = false;
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        hd_reset_tracking();
        return;
    }
    // Only the destination is cut; uploads under the source stay tracked, and the copied texels
    // are not added as a new upload.
    if (s->asset_root) hd_tracker_clip(s->asset_root.get(), wrap_x(dx), wrap_y(dy), uint32_t(w), uint32_t(h));
    const int r = hd_dump_on_copy_begin(s->pack_root.get(), wrap_x(sx), wrap_y(sy), wrap_x(dx), wrap_y(dy), uint32_t(w),
                                        uint32_t(h), vram, k_hd_vram_words);
    s->copy_pending = r > 0;
    // With no copy to finish later, the dump tracking of the overwritten destination is dropped
    // right away.
    if (r <= 0) hd_dump_forget_rect(s->pack_root.get(), wrap_x(dx), wrap_y(dy), uint32_t(w), uint32_t(h));
}

void hd_on_vram_copy_end()
{
    observe("hd_on_vram_copy_end", 0);
    TexturePackSession* s = hd_session();
    if (!s || !s->copy_pending) return;
    // Cleared before the work, so a second end call without a new begin does nothing.
    s->copy_pending = false;
    if (hd_vram()) hd_dump_on_copy_end(s->pack_root.get(), hd_vram(), k_hd_vram_words);
}

void hd_on_textured_draw(int32_t texpage, int32_t clut_x, int32_t clut_y, HdTexelRect r, uint32_t window,
                         int32_t semi)
{
    observe("hd_on_textured_draw", window, texpage, clut_x, clut_y, r.u_min, r.v_min, r.u_max, r.v_max, semi);
    TexturePackSession* s = hd_session();
    if (!s || !s->dump || s->dump_failed || !hd_vram()) return;
    DrawTextureArea area;
    if (!hd_draw_area_build(uint32_t(texpage), clut_x, clut_y, r.u_min, r.v_min, r.u_max, r.v_max, window, hd_vram(),
                            k_hd_vram_words, &area))
        return;
    ++s->draw_queries;
    // Placed after the count, so a replay still counts its queries but writes no dumps.
    if (hd_replay_active()) return;
    char error[256] = "";
    if (hd_dump_on_textured_draw(s->pack_root.get(), &area, semi, error, sizeof error) < 0) {
        // One failure stops dumping for later draws through the check at the top, and the message
        // is kept in the session.
        s->dump_failed = true;
        s->diagnostic = error;
    }
}

void hd_restage_after_state_load()
{
    TexturePackSession* s = hd_session();
    if (!s) return;
    hd_reset_tracking();
    const uint16_t* vram = hd_vram();
    if (!s->asset_root || !vram) return;
    std::vector<uint16_t> texels;
    // Oldest first matters where rectangles overlap: each add clips the earlier ones, as the
    // original uploads did.
    for (const HdUploadRect& r : s->remembered) {
        if (!read_rect(vram, r.x, r.y, r.w, r.h, &texels)) return;
        // The loaded VRAM may hold other texels at a remembered place, so the rectangle is tracked
        // again only if its present CRC is known.
        if (hd_asset_knows_upload(s->asset_root.get(), hd_crc32_texels(texels.data(), texels.size())))
            hd_tracker_add_upload(s->asset_root.get(), r.x, r.y, r.w, r.h, texels.data(), texels.size(), nullptr);
    }
}
