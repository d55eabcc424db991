// The replacement lookup the OpenGL renderer makes for each textured draw: an asset-root image
// of the one tracked upload the draw samples (kind 1), one pack image that covers the sampled
// texels (kinds 2 and 3, ST), or a composition of several (kind 4). Never waits: images not
// decoded yet are queued and the draw is made from VRAM.
#include <algorithm>
#include <cstring>
#include <new>

#include "assets/pack_session.h"
#include "render_gl/render_gl.h"

namespace {
// The draw's halfword rectangles: its u and v ranges (split where they wrap) at the VRAM edges.
std::vector<HdRect> draw_rects(const DrawTextureArea* a)
{
    const uint32_t s = hd_format_shift(a->depth);
    std::vector<std::pair<uint32_t, uint32_t>> us, vs;
    // An upper bound below the lower one means the range wraps at 256: 240 to 15 becomes 240..255
    // and 0..15.
    if (a->u_hi < a->u_lo) us = {{a->u_lo, 255}, {0, a->u_hi}};
    else us = {{a->u_lo, a->u_hi}};
    if (a->v_hi < a->v_lo) vs = {{a->v_lo, 255}, {0, a->v_hi}};
    else vs = {{a->v_lo, a->v_hi}};
    std::vector<HdRect> out;
    for (auto [ua, ub] : us)
        for (auto [va, vb] : vs) {
            UploadPiece parts[4];
            // Both ends are shifted before subtracting, so partly used halfwords count. With shift
            // 2, u 3..4 touches halfwords 0 and 1, giving width 2, where shifting the texel count
            // would give 0.
            const int n = hd_split_at_vram_edges(a->page_x + (ua >> s), a->page_y + va, (ub >> s) - (ua >> s) + 1,
                                                 vb - va + 1, parts);
            for (int i = 0; i < n; ++i) out.push_back(HdRect{parts[i].x, parts[i].y, parts[i].w, parts[i].h});
        }
    return out;
}

// Whether the upload's pieces cover the whole rectangle.
bool covers(const TrackedUpload& u, const HdRect& r)
{
    // Keeps the parts of r not yet covered and cuts each piece out of them in turn. The rectangle
    // is covered once nothing is left; an upload without pieces covers nothing.
    std::vector<HdRect> rest{r}, next;
    for (const UploadPiece& p : u.pieces) {
        next.clear();
        for (const HdRect& q : rest) {
            // Subtract p from q.
            const int64_t top = std::max<int64_t>(q.y, p.y), bottom = std::min<int64_t>(q.y + q.h, p.y + p.h);
            const int64_t lft = std::max<int64_t>(q.x, p.x), rgt = std::min<int64_t>(q.x + q.w, p.x + p.w);
            if (top >= bottom || lft >= rgt) {
                next.push_back(q);
                continue;
            }
            // Up to four strips remain around the cut. Those above and below take the full width,
            // those at the sides only the cut rows, so they do not overlap. Cutting 32x32 from the
            // middle of 64x64 leaves two 64x16 and two 16x32 strips.
            if (q.y < p.y) next.push_back(HdRect{q.x, q.y, q.w, uint32_t(p.y - q.y)});
            if (bottom < q.y + q.h) next.push_back(HdRect{q.x, uint32_t(bottom), q.w, uint32_t(q.y + q.h - bottom)});
            if (q.x < lft) next.push_back(HdRect{q.x, uint32_t(top), uint32_t(lft - q.x), uint32_t(bottom - top)});
            if (rgt < q.x + q.w) next.push_back(HdRect{uint32_t(rgt), uint32_t(top), uint32_t(q.x + q.w - rgt), uint32_t(bottom - top)});
        }
        rest.swap(next);
        if (rest.empty()) return true;
    }
    return rest.empty();
}

// Called for failed lookups as well as finished ones, so it lets go of all three kinds of image
// whichever one was filled. The holder is created zeroed for this reason.
void release_holder(ReplacementHolder* h)
{
    if (!h) return;
    hd_asset_release_image(&h->asset_view);
    hd_decoded_image_release(&h->pack_view);
    h->composition.reset();
    delete h;
}
}  // namespace

// Returns 1 for exactly one match, 0 for none, 2 for an ambiguous one and -1 for bad arguments.
// The match is filled in only for 1 and is otherwise left cleared.
int hd_asset_lookup(const AssetRoot* root, const DrawTextureArea* area, HdAssetMatch* out)
{
    if (out) *out = HdAssetMatch{};
    if (!root || !area || area->depth > 2 || !area->vram || area->vram_words < k_hd_vram_words) return -1;
    const std::vector<HdRect> rects = draw_rects(area);
    const uint32_t palette_crc = hd_palette_crc32(area->vram, area->vram_words, area->clut_x, area->clut_y, area->depth);
    std::vector<uint64_t> ids;
    hd_tracker_collect(root, rects, &ids);
    const TrackedUpload* found = nullptr;
    const AssetEntry* entry = nullptr;
    for (uint64_t id : ids) {
        auto it = root->tracker.id_map.find(id);
        if (it == root->tracker.id_map.end()) continue;
        const TrackedUpload* u = it->second;
        // The asset table is keyed by the upload's CRC in the high half and the CRC of the draw's
        // palette in the low half, so one upload can have a different image for each palette.
        const uint64_t key = (uint64_t(u->crc) << 32) | palette_crc;
        auto e = root->asset_entries.find(key);
        if (e == root->asset_entries.end()) continue;
        // A single upload must cover every rectangle of the draw; two that cover it only together
        // do not match.
        bool all = true;
        for (const HdRect& r : rects)
            if (!covers(*u, r)) {
                all = false;
                break;
            }
        if (!all) continue;
        if (e->second.duplicate || found) return 2;
        found = u;
        entry = &e->second;
    }
    if (!found) return 0;
    if (out) {
        // Here first sits in the low half and second in the high half. hd_lookup_replacement takes
        // them apart the same way, but builds its identity with first on top.
        out->key = uint64_t(entry->first) | (uint64_t(entry->second) << 32);
        out->path = entry->path.c_str();
        out->hashes_value = entry->hashes_value.c_str();
        out->upload_id = found->id;
        out->upload_width = found->width;
        out->upload_height = found->height;
        const uint32_t s = hd_format_shift(area->depth);
        const uint32_t X = (area->page_x + (uint32_t(area->u_lo) >> s)) % 1024, Y = (area->page_y + area->v_lo) % 512;
        // Finds the piece holding the first sampled halfword and turns its VRAM place into a place
        // in the upload. X 330 in a piece at x 320 with sx 64 gives offset 74.
        for (const UploadPiece& p : found->pieces)
            if (X >= p.x && X < p.x + p.w && Y >= p.y && Y < p.y + p.h) {
                out->offset_x = uint16_t(X - p.x + p.sx);
                out->offset_y = uint16_t(Y - p.y + p.sy);
                break;
            }
    }
    return 1;
}

int hd_query_replacement(uint32_t page_word, int32_t clut_x, int32_t clut_y, const HdTexelRect* bounds,
                         uint32_t window, int32_t semi, HdTextureResult* out)
{
    // With probe set, an image found in the GL cache is reported by its size, with pixels left
    // null.
    return hd_lookup_replacement(page_word, clut_x, clut_y, bounds, window, semi, out, true);
}

// Returns 1 with a result whose holder the caller must give back through hd_release_replacement,
// or 0 with out zeroed, which means the draw uses VRAM.
int hd_lookup_replacement(uint32_t page_word, int32_t clut_x, int32_t clut_y, const HdTexelRect* bounds,
                          uint32_t window, int32_t semi, HdTextureResult* out, bool probe)
{
    if (out) std::memset(out, 0, sizeof *out);
    TexturePackSession* s = hd_session();
    if (!out || !s) return 0;
    ++s->draw_queries;
    const uint16_t* vram = hd_vram();
    // The depth is in bits 7 and 8 of the page word; 3 is refused here, before an area is built.
    if (!vram || !bounds || ((page_word >> 7) & 3) == 3) return 0;
    DrawTextureArea area;
    if (!hd_draw_area_build(page_word, clut_x, clut_y, bounds->u_min, bounds->v_min, bounds->u_max, bounds->v_max, window,
                            vram, k_hd_vram_words, &area))
        return 0;
    // Runs before the replacements check, so dumping works with replacements turned off. The first
    // failure stores its message and ends dumping, but the draw goes on.
    if (s->dump && !s->dump_failed && !hd_replay_active()) {
        char error[256] = "";
        if (hd_dump_on_textured_draw(s->pack_root.get(), &area, semi, error, sizeof error) < 0) {
            s->dump_failed = true;
            s->diagnostic = error;
        }
    }
    if (!s->replacements) return 0;
    ReplacementHolder* holder = new (std::nothrow) ReplacementHolder{};
    if (!holder) return 0;
    HdTextureResult r{};
    // Each "throw 0" below is the way out for a draw that has no image now: the catch at the end
    // frees the holder, whatever it has taken so far, and returns 0.
    try {
        // With an asset root present the pack is not consulted, even if the root has no match.
        if (s->asset_root) {
            AssetRoot* root = s->asset_root.get();
            HdAssetMatch m;
            if (hd_asset_lookup(root, &area, &m) != 1) throw 0;
            ++s->matched_draws;
            const uint32_t first = uint32_t(m.key), second = uint32_t(m.key >> 32);
            // The request comes first, so an image that is not ready makes this draw fail but can
            // be found by a later one. Such a draw counts as matched but not as ready.
            hd_asset_request_decode(root, first, second);
            if (hd_asset_get_image(root, first, second, &holder->asset_view) != 1) throw 0;
            const int32_t t = int32_t(hd_texels_per_word(area.depth));
            r.pixels = holder->asset_view.pixels;
            r.width = holder->asset_view.width;
            r.height = holder->asset_view.height;
            r.stride = holder->asset_view.stride;
            r.identity = (uint64_t(first) << 32) | second;
            // u_lo is rounded down to a whole halfword, then moved back to the upload's left edge.
            // With 4 texels per halfword, u_lo 37 and offset_x 10 give 36 - 40 = -4.
            r.origin_u = (area.u_lo / t) * t - t * m.offset_x;
            r.origin_v = int32_t(area.v_lo) - m.offset_y;
            r.extent_u = t * m.upload_width;
            r.extent_v = m.upload_height;
            r.kind = 1;
        } else {
            PackRoot* pack = s->pack_root.get();
            ReplacementCandidate cands[64];
            size_t n = 0;
            // Ambiguous and over-budget results end here just like an empty one. The array size
            // equals the most that a search returns.
            if (hd_page_candidates(pack, &area, semi ? 1 : 0, cands, 64, &n) != 1 || n == 0) throw 0;
            ++s->matched_draws;
            const ReplacementCandidate& c = cands[0];
            // One image can be used directly only if its clip contains the whole sampled range. A
            // lone candidate that covers part of it goes through a composition instead.
            if (n == 1 && c.clip_u <= area.u_lo && area.u_hi < c.clip_u + c.clip_width && c.clip_v <= area.v_lo &&
                area.v_hi < c.clip_v + c.clip_height) {
                int32_t w = 0, h = 0;
                if (probe && gl_hd_cache_find(hd_generation(), c.entry, &w, &h)) {
                    r.width = uint32_t(w);
                    r.height = uint32_t(h);
                } else {
                    hd_request_decode(pack, c.entry);
                    if (hd_decoded_image_get(pack, c.entry, &holder->pack_view) != 1) throw 0;
                    r.pixels = holder->pack_view.pixels;
                    r.width = holder->pack_view.width;
                    r.height = holder->pack_view.height;
                }
                r.stride = r.width * 4;
                r.identity = c.entry;
                r.origin_u = c.origin_u;
                r.origin_v = c.origin_v;
                r.extent_u = c.tex_width;
                r.extent_v = c.tex_height;
                r.kind = c.key.semi_transparent ? 3 : 2;
            } else {
                std::vector<uint64_t> key;
                uint16_t palette[256];
                hd_build_composition_key(&key, &area, cands, n, palette);
                // One bit for each candidate, so 3 candidates give 7. Shifting a 64-bit value by
                // 64 is undefined, hence the separate case for 64.
                const uint64_t all = n >= 64 ? ~0ull : (1ull << n) - 1;
                HdCompositionPtr comp = hd_find_composition(key, all);
                if (!comp) {
                    ImageView views[64];
                    std::memset(views, 0, sizeof views);
                    bool any = false;
                    // All candidates are requested even after one is missing, so their decoding
                    // can proceed together. One decoded image is enough to build a composition.
                    for (size_t i = 0; i < n; ++i) {
                        hd_request_decode(pack, cands[i].entry);
                        if (hd_decoded_image_get(pack, cands[i].entry, &views[i]) == 1) any = true;
                    }
                    if (any) comp = hd_build_composition(&area, cands, views, n, std::move(key), palette);
                    for (size_t i = 0; i < n; ++i) hd_decoded_image_release(&views[i]);
                }
                if (!comp) throw 0;
                // r.pixels points into the composition, so the holder must keep it alive until the
                // result is released.
                holder->composition = comp;
                r.pixels = comp->pixels.data();
                r.width = comp->width;
                r.height = comp->height;
                r.stride = comp->width * 4;
                r.identity = comp->id;
                r.origin_u = area.u_lo;
                r.origin_v = area.v_lo;
                r.extent_u = int32_t(area.u_hi) - area.u_lo + 1;
                r.extent_v = int32_t(area.v_hi) - area.v_lo + 1;
                r.kind = 4;
            }
        }
    } catch (...) {
        release_holder(holder);
        return 0;
    }
    r.generation = hd_generation();
    r.holder = holder;
    ++s->ready_draws;
    *out = r;
    return 1;
}

// Clearing the result also clears its holder, so a second call on the same result has nothing left
// to free.
void hd_release_replacement(HdTextureResult* result)
{
    if (!result) return;
    release_holder(result->holder);
    std::memset(result, 0, sizeof *result);
}
