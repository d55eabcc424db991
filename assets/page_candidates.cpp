// Replacement candidates of one textured draw: the pack's "texupload" replacements of the upload
// snapshots under the drawn area, and its "texpage" replacements whose page rectangle hashes to
// their key. Bounded, and cached per draw until VRAM under it changes.
#include <algorithm>
#include <new>

#include "assets/pack_session.h"

namespace {
// Caps for one search, not for the pack. Going over one of the first four sets Search::over and
// throws the whole result away. The hash cap is 4 MiB of VRAM, so 64x256-word rectangles at 32768
// bytes each allow exactly 128 uncached hashes.
constexpr uint32_t k_max_examined = 4096;
constexpr uint32_t k_max_nodes = 4096;
constexpr uint64_t k_max_hash_bytes = 4ull << 20;
constexpr size_t k_max_listed = 256;
constexpr size_t k_max_returned = 64;

// Rectangles are half-open and compared in 64 bits, so sums near the 32-bit limit cannot wrap.
// Touching edges do not count: x 0 with width 64 misses a rectangle starting at 64.
bool overlaps(int64_t ax, int64_t ay, int64_t aw, int64_t ah, const HdRect& b)
{
    return ax < int64_t(b.x) + b.w && int64_t(b.x) < ax + aw && ay < int64_t(b.y) + b.h && int64_t(b.y) < ay + ah;
}

// Working state shared by search and candidate_add. The counters run across both the upload and
// the page part, and once over is set both loops stop.
struct Search {
    PackRoot* pack;
    const DrawTextureArea* draw;
    uint32_t tpw;  // texels per word
    std::vector<ReplacementCandidate> list;
    uint32_t examined = 0;
    uint32_t nodes = 0;
    uint64_t hash_bytes = 0;
    bool over = false;
};

// Checks a key's palette against the draw's CLUT row in VRAM. A 16-bit key has no palette, so it
// passes only with a zero palette hash.
bool palette_ok(const Search& s, const ReplacementKey& key)
{
    if (key.format == k_hd_format_c16) return key.palette_hash == 0;
    const DrawTextureArea* d = s.draw;
    const uint32_t entries = key.format == k_hd_format_p4 ? 16 : 256;
    if (key.palette_first > key.palette_last || key.palette_last >= entries) return false;
    if (d->clut_x % 16 != 0 || d->clut_x > 1023 || d->clut_y > 511) return false;
    const bool full = key.palette_first == 0 && key.palette_last == entries - 1;
    // A key for part of the palette must have its whole range inside the row, while a full-range
    // key may run off the right edge. At clut_x 1008, last entry 15 lands on column 1023 and
    // passes, but 16 fails.
    if (!full && uint32_t(d->clut_x) + key.palette_last > 1023) return false;
    // Stops the read at the end of the row: a 256-entry palette at clut_x 1008 has only 16 entries
    // available, and that count goes to the match.
    const uint32_t available = std::min<uint32_t>(entries, 1024 - d->clut_x);
    uint16_t palette[256];
    for (uint32_t i = 0; i < available; ++i) palette[i] = d->vram[size_t(d->clut_y) * 1024 + d->clut_x + i];
    return hd_key_palette_matches(key, palette, available);
}

// Adds one candidate whose clip is the intersection of three ranges in page texels: the VRAM
// rectangle r, the replaced image placed at its origin, and the texels the draw samples.
void candidate_add(Search& s, uint32_t index, int32_t origin_u, int32_t origin_v, const HdRect& r)
{
    // Tested before the palette and the clip, so with 256 already listed, the next call ends the
    // search even if that entry would have been rejected.
    if (s.list.size() >= k_max_listed) {
        s.over = true;
        return;
    }
    const ReplacementEntry& e = s.pack->entries[index];
    const ReplacementKey& key = e.key;
    if (!palette_ok(s, key)) return;
    const DrawTextureArea* d = s.draw;
    const int64_t t = s.tpw;
    // Words become page texels by subtracting the page and multiplying by t. At 4 texels per word,
    // a rectangle 8 words right of the page starts at u 32.
    const int64_t clip_u = std::max<int64_t>({(int64_t(r.x) - d->page_x) * t, origin_u, d->u_lo});
    const int64_t end_u = std::min<int64_t>({(int64_t(r.x) + r.w - d->page_x) * t, int64_t(origin_u) + key.width,
                                             int64_t(d->u_hi) + 1});
    const int64_t clip_v = std::max<int64_t>({int64_t(r.y) - d->page_y, origin_v, d->v_lo});
    const int64_t end_v = std::min<int64_t>({int64_t(r.y) + r.h - d->page_y, int64_t(origin_v) + key.height,
                                             int64_t(d->v_hi) + 1});
    if (!(clip_u < end_u && clip_v < end_v)) return;
    ReplacementCandidate c;
    c.key = key;
    // Entry ids start at 1, so an id must be reduced by one before it indexes pack->entries, as
    // the ambiguity check in search does.
    c.entry = uint64_t(index) + 1;
    c.path = e.path.c_str();
    c.origin_u = origin_u;
    c.origin_v = origin_v;
    c.tex_width = key.width;
    c.tex_height = key.height;
    c.clip_u = int32_t(clip_u);
    c.clip_v = int32_t(clip_v);
    c.clip_width = uint16_t(end_u - clip_u);
    c.clip_height = uint16_t(end_v - clip_v);
    s.list.push_back(c);
}

// Leaves out the semi-transparency flag and the entry id, so two entries that differ just in those
// count as duplicates and search can choose between them.
bool same_candidate(const ReplacementCandidate& a, const ReplacementCandidate& b)
{
    return a.key.kind == b.key.kind && a.key.format == b.key.format && a.key.texel_hash == b.key.texel_hash &&
           a.key.palette_hash == b.key.palette_hash && a.key.palette_first == b.key.palette_first &&
           a.key.palette_last == b.key.palette_last && a.origin_u == b.origin_u && a.origin_v == b.origin_v &&
           a.tex_width == b.tex_width && a.tex_height == b.tex_height && a.clip_u == b.clip_u && a.clip_v == b.clip_v &&
           a.clip_width == b.clip_width && a.clip_height == b.clip_height;
}

// Returns 1 with a sorted list, 0 for no candidate, 2 when a surviving candidate is ambiguous, and
// -1 when a cap is exceeded. The list is empty for every result but 1.
int search(Search& s, const HdRect& d, uint32_t st)
{
    PackRoot* pack = s.pack;
    const DrawTextureArea* draw = s.draw;
    const uint32_t mode = draw->depth;
    // Upload part.
    for (const UploadRegion& region : pack->regions) {
        if (s.over) break;
        const HdRect rr{region.x, region.y, region.w, region.h};
        if (!overlaps(rr.x, rr.y, rr.w, rr.h, d) || !region.source) continue;
        Source& src = *region.source;
        src.matched = 1;
        auto it = pack->upload_index[mode].find(src.hash);
        if (it == pack->upload_index[mode].end()) continue;
        for (uint32_t index : it->second) {
            if (++s.examined > k_max_examined) {
                s.over = true;
                break;
            }
            const ReplacementKey& key = pack->entries[index].key;
            // An equal hash is not enough: the key must also come from an upload area of the same
            // width and height.
            if (key.area_width != src.w || key.area_height != src.h) continue;
            // key.u counts texels from the upload's left edge, while VRAM x counts words. With
            // src.x 320, key.u 32 and 4 texels per word, the image starts at word 328.
            const int64_t tx = int64_t(src.x) + key.u / s.tpw, tw = key.width / s.tpw;
            const int64_t ty = int64_t(src.y) + key.v, th = key.height;
            if (!overlaps(tx, ty, tw, th, d)) continue;
            // The origin can be negative when the upload starts left of the page: 8 words left at
            // 4 texels per word gives -32. Passing rr limits the candidate to this region, so a
            // source with several regions may give several candidates.
            candidate_add(s, index, int32_t(key.u + s.tpw * (int64_t(src.x) - draw->page_x)),
                          int32_t(key.v + int64_t(src.y) - draw->page_y), rr);
            if (s.over) break;
        }
    }
    // Page part.
    for (auto& [packed, node] : pack->page_index[mode]) {
        if (s.over) break;
        (void)packed;
        const HdRect nr{draw->page_x + node.u / s.tpw, draw->page_y + node.v, node.width / s.tpw, node.height};
        if (nr.w == 0 || !overlaps(nr.x, nr.y, nr.w, nr.h, d)) continue;
        if (++s.nodes > k_max_nodes) {
            s.over = true;
            break;
        }
        // Rectangles that cross the right or bottom edge of VRAM are skipped rather than wrapped.
        // They have already used up one node of the budget.
        if (nr.x + nr.w > 1024 || nr.y + nr.h > 512) continue;
        uint64_t hash = 0;
        bool cached = false;
        // The VRAM pointer is part of the match, so hashes taken from different VRAM buffers are
        // kept apart.
        for (const RectHashEntry& e : pack->rect_hash_cache)
            if (e.x == nr.x && e.y == nr.y && e.w == nr.w && e.h == nr.h && e.vram == draw->vram) {
                hash = e.hash;
                cached = true;
                break;
            }
        if (!cached) {
            // Charged before hashing, so the rectangle that would break the cap is not hashed.
            // Cache hits cost nothing.
            s.hash_bytes += uint64_t(nr.w) * nr.h * 2;
            if (s.hash_bytes > k_max_hash_bytes) {
                s.over = true;
                break;
            }
            hash = hd_hash_vram_rect(draw->vram, draw->vram_words, uint16_t(nr.x), uint16_t(nr.y), uint16_t(nr.w),
                                     uint16_t(nr.h));
            if (pack->hash_cache_entries != 0) hd_rect_hash_cache_put(pack, RectHashEntry{nr.x, nr.y, nr.w, nr.h, hash, draw->vram});
        }
        auto it = node.by_hash.find(hash);
        if (it == node.by_hash.end()) continue;
        for (uint32_t index : it->second) {
            if (++s.examined > k_max_examined) {
                s.over = true;
                break;
            }
            candidate_add(s, index, int32_t(node.u), int32_t(node.v), nr);
            if (s.over) break;
        }
    }
    // A partial list could pick a different image than a full search would, so it is dropped
    // whole. The warning is given once per pack, since many draws may run into the same cap.
    if (s.over) {
        s.list.clear();
        if (!pack->page_budget_warned) {
            hd_pack_warn(pack, "page candidate geometry/hash budget exceeded");
            pack->page_budget_warned = true;
        }
        return -1;
    }
    // Duplicates merge into the first; one keyed for the asked semi-transparency wins.
    std::vector<ReplacementCandidate> merged;
    for (const ReplacementCandidate& c : s.list) {
        bool dup = false;
        for (ReplacementCandidate& m : merged)
            if (same_candidate(m, c)) {
                dup = true;
                // The replacement takes the first one's place in the list, and only when it fits
                // the asked transparency and the kept one does not.
                if ((c.key.semi_transparent != 0) == (st != 0) && (m.key.semi_transparent != 0) != (st != 0)) m = c;
                break;
            }
        if (!dup) merged.push_back(c);
    }
    s.list.swap(merged);
    if (s.list.empty()) return 0;
    if (s.list.size() > k_max_returned) {
        s.list.clear();
        return -1;
    }
    // Runs after merging, so an ambiguous entry that lost to its duplicate does not spoil the
    // draw.
    for (const ReplacementCandidate& c : s.list)
        if (pack->entries[c.entry - 1].ambiguous) {
            s.list.clear();
            return 2;
        }
    // Page images come first, then larger images, then lower entry ids. The clip position settles
    // ties between pieces of one entry, which keeps the order the same from search to search.
    std::stable_sort(s.list.begin(), s.list.end(), [](const ReplacementCandidate& a, const ReplacementCandidate& b) {
        const bool ap = a.key.kind == k_hd_kind_texpage, bp = b.key.kind == k_hd_kind_texpage;
        if (ap != bp) return ap;
        const uint64_t aa = uint64_t(a.key.width) * a.key.height, ba = uint64_t(b.key.width) * b.key.height;
        if (aa != ba) return aa > ba;
        if (a.entry != b.entry) return a.entry < b.entry;
        if (a.clip_v != b.clip_v) return a.clip_v < b.clip_v;
        return a.clip_u < b.clip_u;
    });
    return 1;
}

// Compares the VRAM pointer and not its contents, so a cached result holds only as long as entries
// are dropped when the VRAM they cover changes.
bool same_draw(const DrawTextureArea& a, const DrawTextureArea& b)
{
    return a.vram == b.vram && a.page_x == b.page_x && a.page_y == b.page_y && a.depth == b.depth &&
           a.clut_x == b.clut_x && a.clut_y == b.clut_y && a.u_lo == b.u_lo && a.u_hi == b.u_hi && a.v_lo == b.v_lo &&
           a.v_hi == b.v_hi;
}

// Gives -1 when the list does not fit, leaving count at the zero set by the caller. An empty list
// copies nothing, so a null out with capacity 0 works.
int copy_out(const std::vector<ReplacementCandidate>& list, int result, ReplacementCandidate* out, size_t capacity,
             size_t* count)
{
    if (capacity < list.size()) return -1;
    std::copy(list.begin(), list.end(), out);
    *count = list.size();
    return result;
}
}  // namespace

int hd_page_candidates(PackRoot* pack, const DrawTextureArea* draw, uint32_t st, ReplacementCandidate* out,
                       size_t capacity, size_t* count)
{
    if (count) *count = 0;
    if (!count || !pack || !draw || (!out && capacity != 0)) return -1;
    HdRect d;
    if (!hd_draw_texel_rect(draw, &d)) return 0;
    // Every nonzero value becomes 1, so st 1 and st 2 share one cache entry.
    const uint32_t st01 = st ? 1 : 0;
    // Results of 0, 2 and -1 are cached as well, so a draw that went over budget is not searched
    // again while its entry lives.
    for (const PageCandidateCacheEntry& e : pack->page_candidate_cache)
        if (e.st == st01 && same_draw(e.draw, *draw)) return copy_out(e.candidates, e.result, out, capacity, count);
    try {
        Search s{pack, draw, hd_texels_per_word(draw->depth), {}};
        const int result = search(s, d, st01);
        PageCandidateCacheEntry entry;
        entry.draw = *draw;
        entry.st = st01;
        entry.result = result;
        // Copied rather than moved, because copy_out still reads s.list after the entry has gone
        // to the cache.
        entry.candidates = s.list;
        hd_page_cache_put(pack, std::move(entry));
        return copy_out(s.list, result, out, capacity, count);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
