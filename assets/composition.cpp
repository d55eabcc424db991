// Composed replacement images: one RGBA8 image of a draw's whole texel rectangle at the largest
// scale among its candidates, made from the VRAM texels and overpainted with every candidate
// image that is decoded; cached in the session while the sampled VRAM is unchanged.
#include <algorithm>
#include <cmath>

#include "assets/pack_session.h"

namespace {
// One counter for the whole process, not one per session, so a composition built after a pack is
// reopened never gets the id of an earlier one.
uint64_t g_composition_counter = 0;

void texel_rgba(uint16_t t, uint8_t* p)
{
    // Adding 15 before dividing by 31 rounds to the nearest 8-bit value: 31 becomes 255, and 16
    // becomes 4095 / 31 = 132.
    p[0] = uint8_t(((t & 31) * 255 + 15) / 31);
    p[1] = uint8_t((((t >> 5) & 31) * 255 + 15) / 31);
    p[2] = uint8_t((((t >> 10) & 31) * 255 + 15) / 31);
    // Only the all-zero word is transparent. Black with bit 15 set (0x8000) is a visible texel and
    // gets alpha 128.
    p[3] = t == 0 ? 0 : (t & 0x8000) ? 128 : 255;
}

// Class of an image pixel: 0 does not count, 1 opaque, 2 semi, 3 transparent black (ST only).
int pixel_class(const uint8_t* px, bool st)
{
    if (st) {
        if (px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 0) return 0;
        // With semi-transparency on, alpha 242 is still semi and 243 is opaque. Exact black at 243
        // or above counts as transparent, so a replacement needs a colour slightly off black to
        // show black here.
        if (px[3] < 243) return 2;
        return (px[0] == 0 && px[1] == 0 && px[2] == 0) ? 3 : 1;
    }
    return px[3] >= 128 ? 1 : 0;
}
}  // namespace

// Also fills palette, which hd_build_composition needs for the same draw, so this runs first.
// Candidate order is part of the key because later candidates paint over earlier ones. Which
// images are decoded is not: that is the separate mask.
void hd_build_composition_key(std::vector<uint64_t>* key, const DrawTextureArea* a,
                              const ReplacementCandidate* c, size_t n, uint16_t palette[256])
{
    key->clear();
    const uint32_t entries = a->depth == 0 ? 16 : a->depth == 1 ? 256 : 0;
    // Palette reads wrap inside their VRAM row: with clut_x 1020, entry 5 comes from column 1 of
    // the same row.
    for (uint32_t i = 0; i < entries; ++i) palette[i] = a->vram[(a->clut_y % 512) * 1024 + (a->clut_x + i) % 1024];
    HdRect r{};
    hd_draw_texel_rect(a, &r);
    key->push_back((uint64_t(a->depth) << 32) + a->page_x + uint64_t(a->page_y) * 65536);
    key->push_back(uint64_t(a->u_lo) + uint64_t(a->v_lo) * 256 + uint64_t(a->u_hi) * 65536 + uint64_t(a->v_hi) * 16777216);
    // Hashing the texels themselves means any write that changes them yields another key, so a
    // stale composition is simply not found and nothing has to invalidate it.
    key->push_back(hd_hash_vram_rect(a->vram, a->vram_words, uint16_t(r.x), uint16_t(r.y), uint16_t(r.w), uint16_t(r.h)));
    key->push_back(entries ? hd_hash_texels(palette, entries) : 0);
    TexturePackSession* s = hd_session();
    key->push_back(s && hd_pack_linear_filter(s->pack_root.get()) ? 1 : 0);
    for (size_t i = 0; i < n; ++i) {
        const ReplacementCandidate& k = c[i];
        // Each value is cut to its 32-bit pattern, so a negative origin such as -8 is stored as
        // 4294967288 and still compares equal to itself.
        for (int64_t v : {int64_t(k.entry), int64_t(k.origin_u), int64_t(k.origin_v), int64_t(k.tex_width),
                          int64_t(k.tex_height), int64_t(k.clip_u), int64_t(k.clip_v), int64_t(k.clip_width),
                          int64_t(k.clip_height), int64_t(k.key.semi_transparent)})
            key->push_back(uint64_t(uint32_t(v)));
    }
}

// Both mask and key must match. A composition made while some images were still undecoded is
// therefore passed over once another one is ready, and a fuller one is built.
HdCompositionPtr hd_find_composition(const std::vector<uint64_t>& key, uint64_t mask)
{
    TexturePackSession* s = hd_session();
    if (!s) return nullptr;
    for (const HdCompositionPtr& c : s->compositions)
        if (c->ready_mask == mask && c->key == key) {
            ++s->composition_hits;
            c->last_use = ++s->composition_clock;
            return c;
        }
    return nullptr;
}

// Returns a cached or new composition, or null without a session or area, when the area leaves
// VRAM, or when the result would be too large. The views run parallel to cands; a view without
// pixels is a candidate not decoded yet.
HdCompositionPtr hd_build_composition(const DrawTextureArea* a, const ReplacementCandidate* cands,
                                      const ImageView* views, size_t n, std::vector<uint64_t> key,
                                      const uint16_t palette[256])
{
    TexturePackSession* s = hd_session();
    if (!s || !a) return nullptr;
    const uint32_t sh = hd_format_shift(a->depth);
    // Checks the last word and row read. A 4-bit page at 960 with u_hi 255 ends at word 960 + 63 =
    // 1023 and passes; an 8-bit one ends at 1087 and is refused.
    if (a->page_x + (uint32_t(a->u_hi) >> sh) > 1023 || a->page_y + uint32_t(a->v_hi) > 511) return nullptr;
    const bool filter = hd_pack_linear_filter(s->pack_root.get());
    uint64_t mask = 0;
    // Starting at 1 keeps the result at least as large as the drawn texel area. The axes scale
    // independently: a 256-pixel image over 64 texels gives 4.
    double sx = 1.0, sy = 1.0;
    for (size_t i = 0; i < n; ++i) {
        if (!views[i].pixels) continue;
        // Bit i stands for candidate i, so n may be at most 64.
        mask |= 1ull << i;
        sx = std::max(sx, double(views[i].width) / cands[i].tex_width);
        sy = std::max(sy, double(views[i].height) / cands[i].tex_height);
    }
    if (HdCompositionPtr hit = hd_find_composition(key, mask)) return hit;
    const uint32_t U = uint32_t(a->u_hi) - a->u_lo + 1, V = uint32_t(a->v_hi) - a->v_lo + 1;
    const double wd = std::ceil(sx * U), hd = std::ceil(sy * V);
    // The sizes are compared as doubles, before the conversion to 32 bits could lose an oversized
    // value.
    if (wd > k_hd_max_composition_side || hd > k_hd_max_composition_side) return nullptr;
    const uint32_t width = uint32_t(wd), height = uint32_t(hd);
    const uint64_t bytes = uint64_t(width) * height * 4;
    if (bytes > k_hd_max_composition_bytes) return nullptr;
    // Evicts the least recently used until one slot and enough bytes are free. The loop ends
    // because a composition above the whole byte budget was refused just before. Callers still
    // holding an evicted one keep it alive through their shared pointer.
    while (!s->compositions.empty() &&
           (s->compositions.size() > k_hd_max_compositions - 1 || s->composition_bytes + bytes > k_hd_max_composition_bytes)) {
        auto oldest = s->compositions.begin();
        for (auto it = s->compositions.begin(); it != s->compositions.end(); ++it)
            if ((*it)->last_use < (*oldest)->last_use) oldest = it;
        s->composition_bytes -= uint64_t((*oldest)->width) * (*oldest)->height * 4;
        s->compositions.erase(oldest);
    }
    auto comp = std::make_shared<Composition>();
    comp->id = ++g_composition_counter | (1ull << 63);
    comp->key = std::move(key);
    comp->pixels.assign(bytes, 0);
    comp->ready_mask = mask;
    comp->width = width;
    comp->height = height;
    ++s->composition_builds;
    s->composition_pixels += uint64_t(width) * height;
    // Base: the VRAM texels.
    for (uint32_t y = 0; y < height; ++y) {
        // Samples at pixel centres in integers. With V = 2 and height = 8, row 3 gives 14 / 16 = 0
        // and row 4 gives 18 / 16 = 1.
        const uint32_t v = a->v_lo + uint32_t((uint64_t(2 * y + 1) * V) / (2ull * height));
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t u = a->u_lo + uint32_t((uint64_t(2 * x + 1) * U) / (2ull * width));
            const uint16_t word = a->vram[size_t(a->page_y + v) * 1024 + a->page_x + (u >> sh)];
            uint16_t texel = word;
            // The lowest bits hold the leftmost texel: at u = 6 in 4-bit mode the index is bits 8
            // to 11 of the second word.
            if (a->depth == 0) texel = palette[(word >> ((u % 4) * 4)) & 15];
            else if (a->depth == 1) texel = palette[(word >> ((u % 2) * 8)) & 255];
            texel_rgba(texel, &comp->pixels[(size_t(y) * width + x) * 4]);
        }
    }
    // Overlay: each ready candidate, later ones over earlier ones.
    for (size_t i = 0; i < n; ++i) {
        const ImageView& img = views[i];
        if (!img.pixels) continue;
        const ReplacementCandidate& c = cands[i];
        const bool st = c.key.semi_transparent != 0;
        const int64_t W = img.width, H = img.height;
        // These bounds are rounded outwards and only limit the loop; the test on each pixel's
        // centre decides what is painted.
        const int64_t x0 = std::max<int64_t>(0, int64_t(std::floor(double(c.clip_u - a->u_lo) * width / U)));
        const int64_t x1 = std::min<int64_t>(width, int64_t(std::ceil(double(c.clip_u + c.clip_width - a->u_lo) * width / U)));
        const int64_t y0 = std::max<int64_t>(0, int64_t(std::floor(double(c.clip_v - a->v_lo) * height / V)));
        const int64_t y1 = std::min<int64_t>(height, int64_t(std::ceil(double(c.clip_v + c.clip_height - a->v_lo) * height / V)));
        auto at = [&](int64_t col, int64_t row) {
            col = std::clamp<int64_t>(col, 0, W - 1);
            row = std::clamp<int64_t>(row, 0, H - 1);
            return img.pixels + size_t(row) * img.stride + size_t(col) * 4;
        };
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = x0; x < x1; ++x) {
                const double tu = (x + 0.5) * U / width + a->u_lo, tv = a->v_lo + (y + 0.5) * V / height;
                // The clip is half-open, so two candidates that share an edge do not both paint
                // the pixels along it.
                if (!(c.clip_u <= tu && tu < c.clip_u + c.clip_width && c.clip_v <= tv && tv < c.clip_v + c.clip_height))
                    continue;
                const double ix = W * (tu - c.origin_u) / c.tex_width, iy = H * (tv - c.origin_v) / c.tex_height;
                const uint8_t* sample = at(int64_t(std::floor(ix)), int64_t(std::floor(iy)));
                uint8_t* out = &comp->pixels[(size_t(y) * width + size_t(x)) * 4];
                const int cls = pixel_class(sample, st);
                // A hole in the replacement clears the pixel instead of leaving the VRAM texel
                // visible beneath it.
                if (cls == 0 || cls == 3) {
                    out[0] = out[1] = out[2] = out[3] = 0;
                    continue;
                }
                out[3] = cls == 2 ? 128 : 255;
                if (!filter) {
                    out[0] = sample[0], out[1] = sample[1], out[2] = sample[2];
                    continue;
                }
                // Pixel centres lie at half positions, so subtracting 0.5 finds the four
                // neighbours and their weights.
                const double fxp = ix - 0.5, fyp = iy - 0.5;
                const int64_t cx = int64_t(std::floor(fxp)), cy = int64_t(std::floor(fyp));
                const double fx = fxp - std::floor(fxp), fy = fyp - std::floor(fyp);
                const uint8_t* nb[4] = {at(cx, cy), at(cx + 1, cy), at(cx, cy + 1), at(cx + 1, cy + 1)};
                const double wt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                double sum[3] = {0, 0, 0}, total = 0;
                for (int k = 0; k < 4; ++k) {
                    // Neighbours of another class are left out and the rest reweighted by total,
                    // so hidden colours do not bleed into edges. The nearest pixel is among the
                    // four, so total is at least 0.25.
                    if (pixel_class(nb[k], st) != cls) continue;
                    total += wt[k];
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += wt[k] * nb[k][ch];
                }
                for (int ch = 0; ch < 3; ++ch)
                    out[ch] = total > 0 ? uint8_t(std::clamp<int64_t>(int64_t(sum[ch] / total + 0.5), 0, 255)) : sample[ch];
            }
    }
    comp->last_use = ++s->composition_clock;
    s->compositions.push_back(comp);
    // Must add the same width * height * 4 that eviction subtracts, or the budget drifts.
    s->composition_bytes += bytes;
    return comp;
}
