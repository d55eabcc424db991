// Texture dump upload tracking (see texture_pack.h): every CPU-to-VRAM upload is snapshotted as
// a Source, and the list of regions records which parts of which Sources VRAM still holds as
// writes, fills and copies overwrite them. Textured draws record against those Sources
// (dump_records.cpp); a Source is finalised (its records become dump jobs) before it is dropped.
//
// Every list a VRAM write must visit is indexed by the 32 x 32-word cells it may touch, so a
// write that misses every tracked texture (the common case: drawing into the frame buffer)
// costs a few bit tests, and Sources are looked at for retirement only after one may have lost
// its last reference.
#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "assets/texture_pack.h"

namespace {

// Edges are half-open and equality counts, so a rectangle contains itself. Copy conversion depends
// on this when a copy's destination covers exactly one region.
bool contains(const HdRect& outer, const HdRect& inner)
{
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

HdRect region_rect(const UploadRegion& r) { return HdRect{r.x, r.y, r.w, r.h}; }
HdRect source_rect(const Source& s) { return HdRect{s.x, s.y, s.w, s.h}; }

// Calls fn(cell) for each 32 x 32 cell a rectangle inside VRAM touches.
template <typename Fn>
void for_cells(const HdRect& r, Fn fn)
{
    // An empty rectangle, or one that starts outside VRAM, visits no cell. The masks therefore
    // ignore the empty HdRect that clut_row returns.
    if (r.w == 0 || r.h == 0 || r.x >= 1024 || r.y >= 512) return;
    // The right and bottom edges are exclusive, hence the minus one: x 0 with w 32 ends at word 31
    // and stays in column 0, while x 30 with w 4 ends at word 33 and touches columns 0 and 1.
    const uint32_t x1 = std::min<uint32_t>(r.x + r.w - 1, 1023), y1 = std::min<uint32_t>(r.y + r.h - 1, 511);
    for (uint32_t row = r.y / 32; row <= y1 / 32; ++row)
        for (uint32_t col = r.x / 32; col <= x1 / 32; ++col) fn(col + row * 32);
}

// Only sets bits. Several rectangles may share a cell, so bits cannot be cleared for one of them;
// a list that loses entries has to reset its mask and mark the survivors again.
void mark(HdCellMask* mask, const HdRect& r)
{
    for_cells(r, [&](uint32_t c) { mask->set(c); });
}

// A true answer means only that something marked shares a cell with the rectangle, so callers
// still compare rectangles. A false answer rules out an overlap, provided every tracked rectangle
// was marked.
bool touches(const HdCellMask& mask, const HdRect& r)
{
    bool hit = false;
    for_cells(r, [&](uint32_t c) { hit = hit || mask.test(c); });
    return hit;
}

// The palette row a paletted draw or record reads.
HdRect clut_row(uint32_t mode, uint32_t clut_x, uint32_t clut_y, uint32_t entries)
{
    // Modes above 1 read no palette, so they yield an empty rectangle.
    if (mode > 1 || entries == 0) return HdRect{};
    return HdRect{clut_x, clut_y, entries, 1};
}

uint32_t clut_entries(uint32_t mode, uint32_t clut_x)
{
    // Mode 0 reads 16 entries and other modes take 256, cut at the right edge of VRAM: clut_x 1008
    // in mode 1 leaves 16. The test for 1024 comes first because the unsigned subtraction would
    // wrap.
    const uint32_t n = mode == 0 ? 16 : 256;
    return clut_x >= 1024 ? 0 : std::min(n, 1024 - clut_x);
}

// A page source depends on the palette rows of its records as well as on its own pixels, so both
// are marked. The set must match what forget_page_sources compares.
void mark_page_source(PackRoot* pack, const PageSourceRef& ref)
{
    mark(&pack->page_source_cells, source_rect(*ref.source));
    for (const PaletteRecord& r : ref.source->records)
        mark(&pack->page_source_cells, clut_row(r.mode, r.clut_x, r.clut_y, r.entry_count));
}

HdRect page_cache_page(const PageCandidateCacheEntry& e)
{
    return HdRect{e.draw.page_x, e.draw.page_y, hd_page_width(e.draw.depth), 256};
}
HdRect page_cache_clut(const PageCandidateCacheEntry& e)
{
    return clut_row(e.draw.depth, e.draw.clut_x, e.draw.clut_y, clut_entries(e.draw.depth, e.draw.clut_x));
}

// Does not check the region limit itself. Both callers take a snapshot just before, and
// hd_source_snapshot succeeds only while there is room for one more region.
void append_region(PackRoot* pack, const HdSourcePtr& source, const HdRect& r, uint32_t splits)
{
    pack->regions.push_back(UploadRegion{source, r.x, r.y, r.w, r.h, splits});
    mark(&pack->region_cells, r);
}

void rebuild_region_cells(PackRoot* pack)
{
    pack->region_cells.reset();
    for (const UploadRegion& r : pack->regions) mark(&pack->region_cells, region_rect(r));
}

void rebuild_page_source_cells(PackRoot* pack)
{
    pack->page_source_cells.reset();
    for (const PageSourceRef& ref : pack->page_sources) mark_page_source(pack, ref);
}

// Drops every region and page-source entry that refers to the Source.
void unlink_source(PackRoot* pack, const Source* s)
{
    auto& regions = pack->regions;
    regions.erase(std::remove_if(regions.begin(), regions.end(),
                                 [&](const UploadRegion& r) { return r.source.get() == s; }),
                  regions.end());
    auto& pages = pack->page_sources;
    pages.erase(std::remove_if(pages.begin(), pages.end(), [&](const PageSourceRef& p) { return p.source.get() == s; }),
                pages.end());
    rebuild_region_cells(pack);
    rebuild_page_source_cells(pack);
}

// Step a of a forget: the regions that the part overwrites are cut to what remains of them, or
// dropped.
void forget_regions(PackRoot* pack, const HdRect& part)
{
    // The cell test rejects most writes. The exact test that follows avoids rebuilding the list
    // when the part merely shares a cell with a region.
    if (!touches(pack->region_cells, part)) return;
    const auto hit = [&](const UploadRegion& r) { return hd_rects_overlap(region_rect(r), part); };
    if (std::none_of(pack->regions.begin(), pack->regions.end(), hit)) return;
    const uint32_t max_splits = pack->int_options[k_hd_opt_max_vram_write_splits];
    // Survivors are moved out of pack->regions as the loop runs, so an allocation failure midway
    // leaves entries without a Source there. hd_dump_forget_rect catches that exception and clears
    // the list.
    std::vector<UploadRegion> kept;
    kept.reserve(pack->regions.size());
    for (UploadRegion& r : pack->regions) {
        const HdRect rr = region_rect(r);
        if (!hd_rects_overlap(rr, part)) {
            // Cuts earlier in the loop can lengthen the list, so even an untouched region is
            // dropped once the limit is reached, and its Source may then need retiring.
            if (kept.size() < k_hd_max_regions) kept.push_back(std::move(r));
            else pack->retire_due = true;
            continue;
        }
        // Set even if pieces survive, as it is only a hint: hd_dump_retire_sources works out which
        // Sources are still referenced.
        pack->retire_due = true;
        // One cut leaves at most four pieces, so four free slots are required first. A region
        // already cut max_splits times is dropped whole, which bounds fragmentation.
        if (r.splits >= max_splits || contains(part, rr) || kept.size() > k_hd_max_regions - 4) continue;
        const uint32_t splits = r.splits + 1;
        const uint32_t bottom = std::min(rr.y + rr.h, part.y + part.h);
        const uint32_t top = std::max(rr.y, part.y);
        // The strips above and below take the full width; those left and right span only top to
        // bottom, so pieces never overlap. Cutting 16 x 16 at (16,16) out of 64 x 64 at (0,0)
        // leaves 64 x 16 above, 64 x 32 below from y 32, 16 x 16 left and 32 x 16 right.
        if (rr.y < part.y) kept.push_back(UploadRegion{r.source, rr.x, rr.y, rr.w, part.y - rr.y, splits});
        if (bottom < rr.y + rr.h) kept.push_back(UploadRegion{r.source, rr.x, bottom, rr.w, rr.y + rr.h - bottom, splits});
        if (top < bottom && rr.x < part.x)
            kept.push_back(UploadRegion{r.source, rr.x, top, part.x - rr.x, bottom - top, splits});
        if (top < bottom && part.x + part.w < rr.x + rr.w)
            kept.push_back(UploadRegion{r.source, part.x + part.w, top, rr.x + rr.w - (part.x + part.w), bottom - top, splits});
    }
    pack->regions.swap(kept);
    rebuild_region_cells(pack);
}

// Step b: whole-page snapshots whose page or palette rows the part overwrites.
void forget_page_sources(PackRoot* pack, const HdRect& part)
{
    if (!touches(pack->page_source_cells, part)) return;
    auto hit = [&](const PageSourceRef& ref) {
        if (hd_rects_overlap(source_rect(*ref.source), part)) return true;
        for (const PaletteRecord& r : ref.source->records)
            if (r.mode <= 1 && hd_rects_overlap(clut_row(r.mode, r.clut_x, r.clut_y, r.entry_count), part)) return true;
        return false;
    };
    auto& pages = pack->page_sources;
    const size_t before = pages.size();
    pages.erase(std::remove_if(pages.begin(), pages.end(), hit), pages.end());
    if (pages.size() != before) pack->retire_due = true;
    // Runs even if nothing was erased, which also clears any stale bits that led here for nothing.
    rebuild_page_source_cells(pack);
}

// Steps c and d: cached hashes and candidate answers that read the part.
void forget_caches(PackRoot* pack, const HdRect& part)
{
    if (touches(pack->hash_cache_cells, part)) {
        auto& c = pack->rect_hash_cache;
        c.erase(std::remove_if(c.begin(), c.end(),
                               [&](const RectHashEntry& e) { return hd_rects_overlap(HdRect{e.x, e.y, e.w, e.h}, part); }),
                c.end());
        pack->hash_cache_cells.reset();
        for (const RectHashEntry& e : c) mark(&pack->hash_cache_cells, HdRect{e.x, e.y, e.w, e.h});
    }
    if (touches(pack->page_cache_cells, part)) {
        auto& c = pack->page_candidate_cache;
        c.erase(std::remove_if(c.begin(), c.end(),
                               [&](const PageCandidateCacheEntry& e) {
                                   // An entry depends on its full 256-line page and its palette
                                   // row, not just on the texels drawn, so a write to either
                                   // invalidates it.
                                   return hd_rects_overlap(page_cache_page(e), part) || hd_rects_overlap(page_cache_clut(e), part);
                               }),
                c.end());
        pack->page_cache_cells.reset();
        for (const PageCandidateCacheEntry& e : c) {
            mark(&pack->page_cache_cells, page_cache_page(e));
            mark(&pack->page_cache_cells, page_cache_clut(e));
        }
    }
}

void clear_hash_cache(PackRoot* pack)
{
    pack->rect_hash_cache.clear();
    pack->hash_cache_cells.reset();
}

bool vram_ok(const uint16_t* vram, uint64_t words) { return vram && words >= k_hd_vram_words; }

HdSourcePtr clone_source(PackRoot* fresh, PackRoot* old, std::unordered_map<const Source*, HdSourcePtr>* map,
                         std::deque<HdSourcePtr>* queue, uint64_t* bytes, uint64_t* records, const HdSourcePtr& s)
{
    // Regions cut from one Source share it, and the map keeps that so in the copy: the first visit
    // clones, later visits return the same clone and add nothing to the totals.
    auto found = map->find(s.get());
    if (found != map->end()) return found->second;
    HdSourcePtr c = std::make_shared<Source>(*s);
    c->owner = fresh;
    // Under a different root path, a clone that carries records is marked dirty again, whatever
    // state the old Source had reached.
    if (fresh->root_path != old->root_path && !c->records.empty()) c->dirty = 1;
    map->emplace(s.get(), c);
    // The queue follows the order of first reference, not the old pending order.
    // hd_source_snapshot evicts from the front, so this decides which clones go first.
    queue->push_back(c);
    *bytes += uint64_t(c->w) * c->h * 2;
    *records += c->records.size();
    return c;
}

} // namespace

// Validates a draw and converts its texel range to VRAM words. With a null out it only validates.
bool hd_draw_texel_rect(const DrawTextureArea* draw, HdRect* out)
{
    if (!draw || !vram_ok(draw->vram, draw->vram_words) || draw->depth > 2) return false;
    if (draw->u_lo > draw->u_hi || draw->v_lo > draw->v_hi) return false;
    if (draw->page_x % 64 != 0 || draw->page_x >= 1024 || (draw->page_y != 0 && draw->page_y != 256)) return false;
    // The page must fit to the left of word 1024; a page that would wrap around is refused.
    if (uint32_t(draw->page_x) + hd_page_width(draw->depth) > 1024) return false;
    const uint32_t s = hd_format_shift(draw->depth);
    if (out) {
        out->x = draw->page_x + (uint32_t(draw->u_lo) >> s);
        out->y = draw->page_y + draw->v_lo;
        // Both ends are shifted before subtracting because a short range can straddle two words.
        // With a shift of 2, u 3 to 4 lies in words 0 and 1, so w is 2, where shifting the
        // difference would give 1.
        out->w = (uint32_t(draw->u_hi) >> s) - (uint32_t(draw->u_lo) >> s) + 1;
        out->h = uint32_t(draw->v_hi) - draw->v_lo + 1;
    }
    return true;
}

bool hd_draw_area_build(uint32_t page_word, int32_t clut_x, int32_t clut_y, int32_t u_min, int32_t v_min,
                        int32_t u_max, int32_t v_max, uint32_t window_word, const uint16_t* vram,
                        uint64_t vram_words, DrawTextureArea* out)
{
    // Bits 7 and 8 hold the depth, and 3 is refused. For page word 0x95, depth is 1, page_x is 5 *
    // 64 = 320 and page_y is 256.
    const uint32_t depth = (page_word >> 7) & 3;
    if (!out || depth == 3) return false;
    if (u_min < 0 || u_min > u_max || u_max > 255 || v_min < 0 || v_min > v_max || v_max > 255) return false;
    // Four 5-bit fields: mask x, mask y, offset x and offset y, in units of 8 texels.
    const uint32_t mask_x = window_word & 31, mask_y = (window_word >> 5) & 31;
    const uint32_t off_x = (window_word >> 10) & 31, off_y = (window_word >> 15) & 31;
    // The window's mapping is not monotonic: every texel of the range counts.
    auto bounds = [](int32_t lo, int32_t hi, uint32_t mask, uint32_t off, uint8_t* out_lo, uint8_t* out_hi) {
        uint32_t mn = 255, mx = 0;
        for (int32_t t = lo; t <= hi; ++t) {
            // Masked bits of the coordinate are replaced by those of the offset. With mask 1 and
            // offset 1, t 0 to 8 maps to 8 to 15 and then back to 8, so the bounds are 8 and 15
            // although the last texel gives 8. The result stays within 255 and fits a byte.
            const uint32_t m = (uint32_t(t) & ~(mask * 8)) | ((off & mask) * 8);
            mn = std::min(mn, m);
            mx = std::max(mx, m);
        }
        *out_lo = uint8_t(mn);
        *out_hi = uint8_t(mx);
    };
    DrawTextureArea a{};
    a.page_x = uint16_t((page_word & 15) * 64);
    a.page_y = uint16_t(((page_word >> 4) & 1) * 256);
    a.depth = uint8_t(depth);
    bounds(u_min, u_max, mask_x, off_x, &a.u_lo, &a.u_hi);
    bounds(v_min, v_max, mask_y, off_y, &a.v_lo, &a.v_hi);
    a.clut_x = uint16_t(clut_x);
    a.clut_y = uint16_t(clut_y);
    // The pointer is borrowed, so VRAM must outlive the area. Its presence and size are checked
    // later, in hd_draw_texel_rect.
    a.vram = vram;
    a.vram_words = vram_words;
    *out = a;
    return true;
}

// Copies a rectangle of VRAM into a new pending Source, evicting the oldest ones to make room. The
// caller must link the result from a region or page source, or the next retirement drops it.
// Returns null if the rectangle leaves VRAM, is empty, or no room can be made.
HdSourcePtr hd_source_snapshot(PackRoot* pack, const HdRect& rect, const uint16_t* vram, uint8_t kind)
{
    if (!pack || !vram || rect.w == 0 || rect.h == 0 || rect.x + rect.w > 1024 || rect.y + rect.h > 512)
        return nullptr;
    const uint64_t bytes = uint64_t(rect.w) * rect.h * 2;
    // A snapshot larger than the whole budget could not fit even with an empty queue, so it fails
    // before anything is evicted.
    if (pack->snapshot_budget < bytes) {
        pack->dump_error = "upload snapshot exceeds bounded authoring budget";
        return nullptr;
    }
    // Three limits must hold together: bytes, regions and pending Sources. One eviction may not
    // satisfy them all, so the test repeats after each.
    for (;;) {
        if (pack->pending_source_bytes + bytes <= pack->snapshot_budget && pack->regions.size() < k_hd_max_regions &&
            pack->pending_sources.size() < k_hd_max_pending_sources)
            break;
        if (pack->pending_sources.empty()) return nullptr;
        // A counted copy, not a reference: it keeps the Source alive while its regions, page
        // sources and queue entry are removed.
        HdSourcePtr oldest = pack->pending_sources.front();
        // Finalising comes before unlinking, so on failure the oldest Source stays fully tracked
        // and no snapshot is taken.
        if (!hd_source_finalize(pack, oldest, false)) return nullptr;
        unlink_source(pack, oldest.get());
        pack->pending_source_bytes -= uint64_t(oldest->w) * oldest->h * 2;
        pack->pending_sources.pop_front();
        hd_page_cache_clear(pack);
    }
    HdSourcePtr s = std::make_shared<Source>();
    s->x = rect.x;
    s->y = rect.y;
    s->w = rect.w;
    s->h = rect.h;
    s->owner = pack;
    s->kind = kind;
    s->pixels.resize(size_t(rect.w) * rect.h);
    // VRAM rows are 1024 words apart, while the copy is packed at rect.w: with w 16, the word at
    // column 3 of row 2 lands at index 35.
    for (uint32_t r = 0; r < rect.h; ++r)
        std::copy_n(vram + size_t(rect.y + r) * 1024 + rect.x, rect.w, s->pixels.data() + size_t(r) * rect.w);
    s->hash = hd_hash_texels(s->pixels.data(), s->pixels.size());
    pack->pending_source_bytes += bytes;
    pack->pending_sources.push_back(s);
    pack->retire_due = true;  // unreferenced until the caller links it
    return s;
}

// Call after the upload has reached VRAM, since the pixels are read from there. Returns 1 if the
// upload is now tracked, otherwise 0.
int hd_dump_on_upload(PackRoot* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* vram,
                      uint64_t vram_words)
{
    if (!pack) return 0;
    // Comes before the checks because the old content is gone even if the new cannot be tracked. A
    // rectangle that wraps around VRAM is forgotten here but gets no snapshot.
    hd_dump_forget_rect(pack, x, y, w, h);
    if (!vram_ok(vram, vram_words) || w == 0 || h == 0 || x + w > 1024 || y + h > 512) return 0;
    try {
        HdRect rect{x, y, w, h};
        // Textures often arrive in strips, so an upload that continues the latest region below or
        // to the right is merged with it: 64 x 16 at y 0 followed by 64 x 16 at y 16 becomes one
        // 64 x 32 Source.
        if (!pack->regions.empty()) {
            const UploadRegion& last = pack->regions.back();
            const Source& s = *last.source;
            const bool vertical = x == s.x && w == s.w && h <= pack->int_options[k_hd_opt_max_vram_write_coalesce_height] &&
                                  y == s.y + s.h;
            const bool horizontal = y == s.y && h == s.h &&
                                    w <= pack->int_options[k_hd_opt_max_vram_write_coalesce_width] && x == s.x + s.w;
            // The earlier strip must be uncut, so that VRAM still holds all of it for the new
            // snapshot, and its Source must not be marked matched.
            if (last.splits == 0 && !s.matched && (vertical || horizontal)) {
                // Computed before pop_back, because last and s refer to the entry being removed
                // and to a Source that the retirement below may free.
                const HdRect merged{s.x, s.y, vertical ? s.w : s.w + w, vertical ? s.h + h : s.h};
                pack->regions.pop_back();
                rebuild_region_cells(pack);
                pack->retire_due = true;
                // Retiring the replaced strip now returns its bytes to the budget before the
                // larger snapshot is taken.
                hd_dump_retire_sources(pack);
                rect = merged;
            }
        }
        HdSourcePtr s = hd_source_snapshot(pack, rect, vram, k_hd_kind_texupload);
        if (!s) return 0;
        append_region(pack, s, rect, 0);
        hd_page_cache_clear(pack);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Stops tracking whatever a write to this rectangle destroys. Coordinates wrap at the VRAM edges,
// unlike in hd_source_snapshot.
void hd_dump_forget_rect(PackRoot* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    if (!pack || w == 0 || h == 0) return;
    // Larger than VRAM in one direction, so splitting at the edge once would not do; all tracking
    // is dropped instead.
    if (w > 1024 || h > 512) {
        hd_dump_reset(pack);
        return;
    }
    x &= 1023;
    y &= 511;
    // A rectangle that crosses an edge is split into up to four parts: x 1000 with w 100 gives 24
    // words at x 1000 and 76 at x 0, and the same applies to rows.
    const uint32_t w1 = std::min(w, 1024 - x), h1 = std::min(h, 512 - y);
    HdRect parts[4];
    int n = 0;
    parts[n++] = HdRect{x, y, w1, h1};
    if (w1 < w) parts[n++] = HdRect{0, y, w - w1, h1};
    if (h1 < h) parts[n++] = HdRect{x, 0, w1, h - h1};
    if (w1 < w && h1 < h) parts[n++] = HdRect{0, 0, w - w1, h - h1};
    ++pack->generation;
    try {
        for (int i = 0; i < n; ++i) {
            forget_regions(pack, parts[i]);
            forget_page_sources(pack, parts[i]);
            forget_caches(pack, parts[i]);
        }
    } catch (const std::bad_alloc&) {
        // Without memory to cut regions, nothing that may be overwritten stays tracked.
        pack->regions.clear();
        pack->page_sources.clear();
        pack->region_cells.reset();
        pack->page_source_cells.reset();
        clear_hash_cache(pack);
        hd_page_cache_clear(pack);
        pack->retire_due = true;
    }
    hd_dump_retire_sources(pack);
}

// Finalises and removes pending Sources that no region or page source refers to. Returns at once
// unless retire_due is set, so it is cheap to call after every write.
void hd_dump_retire_sources(PackRoot* pack)
{
    if (!pack || !pack->retire_due) return;
    std::unordered_set<const Source*> referenced;
    try {
        for (const UploadRegion& r : pack->regions) referenced.insert(r.source.get());
        for (const PageSourceRef& p : pack->page_sources) referenced.insert(p.source.get());
    } catch (const std::bad_alloc&) {
        return;  // retried at the next retirement
    }
    auto& q = pack->pending_sources;
    for (auto it = q.begin(); it != q.end();) {
        if (referenced.count(it->get())) {
            ++it;
            continue;
        }
        if (!hd_source_finalize(pack, *it, false)) {
            // The first error message is kept. The failed Source stays queued and retire_due stays
            // set, so the next call tries again; those removed before it remain removed.
            if (pack->dump_error.empty()) pack->dump_error = "texture dump could not be finalized";
            return;  // retried at the next retirement
        }
        pack->pending_source_bytes -= uint64_t((*it)->w) * (*it)->h * 2;
        it = q.erase(it);
    }
    pack->retire_due = false;
}

// Call before the copy changes VRAM, and hd_dump_on_copy_end after it. With the option on, regions
// that wholly contain the destination are remembered here and snapshotted again afterwards, as if
// the result had been uploaded.
int hd_dump_on_copy_begin(PackRoot* pack, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t w,
                          uint32_t h, const uint16_t* vram, uint64_t vram_words)
{
    if (!pack || !vram_ok(vram, vram_words)) return 0;
    // Discards what is left of an earlier copy that was begun but not ended.
    pack->copy_conversions.clear();
    pack->copy_pending = false;
    if (w == 0 || h == 0 || sx + w > 1024 || sy + h > 512 || dx + w > 1024 || dy + h > 512) {
        hd_dump_forget_rect(pack, dx, dy, w, h);
        return 0;
    }
    const HdRect dest{dx, dy, w, h};
    if (pack->bool_options[k_hd_opt_convert_copies_to_writes]) {
        try {
            for (const UploadRegion& r : pack->regions) {
                if (!hd_rects_overlap(region_rect(r), dest)) continue;
                if (!hd_source_finalize(pack, r.source, false)) return 0;
                // Only rectangles and the split count are kept, as the Source itself may be
                // retired before the copy ends. Regions that overlap only partly are left for
                // hd_dump_forget_rect to cut.
                if (contains(region_rect(r), dest))
                    pack->copy_conversions.push_back(CopyConversion{source_rect(*r.source), region_rect(r), r.splits});
            }
        } catch (const std::bad_alloc&) {
            pack->copy_conversions.clear();
            return 0;
        }
        auto& regions = pack->regions;
        const size_t before = regions.size();
        // Removed whole before the forget below, which would otherwise cut them and leave pieces
        // overlapping the full region that hd_dump_on_copy_end puts back.
        regions.erase(std::remove_if(regions.begin(), regions.end(),
                                     [&](const UploadRegion& r) { return contains(region_rect(r), dest); }),
                      regions.end());
        if (regions.size() != before) {
            pack->retire_due = true;
            rebuild_region_cells(pack);
        }
    }
    hd_dump_forget_rect(pack, dx, dy, w, h);
    pack->copy_pending = true;
    return 1;
}

int hd_dump_on_copy_end(PackRoot* pack, const uint16_t* vram, uint64_t vram_words)
{
    if (!pack || !vram_ok(vram, vram_words) || !pack->copy_pending) return 0;
    // Cleared first, so a second call without a new begin returns 0.
    pack->copy_pending = false;
    try {
        for (const CopyConversion& c : pack->copy_conversions) {
            HdSourcePtr s = hd_source_snapshot(pack, c.source_rect, vram, k_hd_kind_texupload);
            if (!s) {
                pack->copy_conversions.clear();
                return 0;
            }
            // The snapshot covers the old Source's full rectangle, but only the old region is
            // tracked. Carrying over the split count keeps repeated copies from evading the split
            // limit.
            append_region(pack, s, c.region_rect, c.splits);
        }
    } catch (const std::bad_alloc&) {
        pack->copy_conversions.clear();
        return 0;
    }
    pack->copy_conversions.clear();
    hd_page_cache_clear(pack);
    ++pack->generation;
    return 1;
}

// Drops all tracking, after trying to finalise what is pending.
void hd_dump_reset(PackRoot* pack)
{
    if (!pack) return;
    const bool finalized = hd_dump_finalize(pack, nullptr, 0) > 0;
    pack->regions.clear();
    pack->page_sources.clear();
    pack->region_cells.reset();
    pack->page_source_cells.reset();
    pack->copy_conversions.clear();
    pack->copy_pending = false;
    // Pending Sources are discarded only if finalising returned more than zero. Otherwise they
    // stay queued without references, and retire_due lets the next retirement try them again.
    if (finalized) {
        pack->pending_sources.clear();
        pack->pending_source_bytes = 0;
        pack->pending_palette_records = 0;
        pack->retire_due = false;
    } else {
        pack->retire_due = true;
    }
    clear_hash_cache(pack);
    hd_page_cache_clear(pack);
    ++pack->generation;
}

// Carries tracking from one pack to another by cloning the Sources that regions and page sources
// still refer to; other pending Sources are not carried over. The old pack is left unchanged.
bool hd_dump_preserve_tracking(PackRoot* fresh, PackRoot* old)
{
    if (!fresh || !old) return false;
    if (fresh == old) return true;
    try {
        std::vector<UploadRegion> regions = old->regions;
        std::vector<PageSourceRef> pages = old->page_sources;
        std::unordered_map<const Source*, HdSourcePtr> map;
        std::deque<HdSourcePtr> queue;
        uint64_t bytes = 0, records = 0;
        for (UploadRegion& r : regions) r.source = clone_source(fresh, old, &map, &queue, &bytes, &records, r.source);
        for (PageSourceRef& p : pages) p.source = clone_source(fresh, old, &map, &queue, &bytes, &records, p.source);
        // Everything so far was built in locals, so a budget that is too small is refused before
        // the fresh pack changes.
        if (fresh->snapshot_budget < bytes) return false;
        // The fresh pack's own pending Sources are finalised before the assignments below replace
        // them.
        if (hd_dump_finalize(fresh, nullptr, 0) < 0) return false;
        fresh->regions = std::move(regions);
        fresh->page_sources = std::move(pages);
        fresh->pending_sources = std::move(queue);
        fresh->pending_source_bytes = bytes;
        fresh->pending_palette_records = records;
        // The history is carried over only when both packs use the same root path.
        if (fresh->root_path == old->root_path) fresh->dump_history = old->dump_history;
        rebuild_region_cells(fresh);
        rebuild_page_source_cells(fresh);
        fresh->copy_conversions.clear();
        fresh->copy_pending = false;
        clear_hash_cache(fresh);
        hd_page_cache_clear(fresh);
        ++fresh->generation;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void hd_rect_hash_cache_put(PackRoot* pack, const RectHashEntry& entry)
{
    // A capacity of zero turns the cache off. It must return here, since the eviction loop would
    // otherwise pop from an empty queue.
    if (!pack || pack->hash_cache_entries == 0) return;
    while (pack->rect_hash_cache.size() >= pack->hash_cache_entries) pack->rect_hash_cache.pop_front();
    pack->rect_hash_cache.push_back(entry);
    mark(&pack->hash_cache_cells, HdRect{entry.x, entry.y, entry.w, entry.h});
}

void hd_page_cache_put(PackRoot* pack, PageCandidateCacheEntry entry)
{
    if (!pack) return;
    if (pack->page_candidate_cache.size() >= k_hd_max_page_cache) pack->page_candidate_cache.pop_front();
    // Marked before the push, which moves the entry away.
    mark(&pack->page_cache_cells, page_cache_page(entry));
    mark(&pack->page_cache_cells, page_cache_clut(entry));
    pack->page_candidate_cache.push_back(std::move(entry));
}

void hd_page_cache_clear(PackRoot* pack)
{
    if (!pack) return;
    pack->page_candidate_cache.clear();
    pack->page_cache_cells.reset();
}

// The Source must not be null, as marking reads its rectangle and records.
void hd_page_source_add(PackRoot* pack, const PageSourceRef& ref)
{
    pack->page_sources.push_back(ref);
    mark_page_source(pack, ref);
}

// Needed when a palette is recorded for a page source already in the list. Without the mark, the
// cell test in forget_page_sources could skip a write to that palette row and leave the entry
// tracked.
void hd_page_source_mark_clut(PackRoot* pack, uint32_t mode, uint32_t clut_x, uint32_t clut_y, uint32_t entries)
{
    mark(&pack->page_source_cells, clut_row(mode, clut_x, clut_y, entries));
}
