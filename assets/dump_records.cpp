// Texture dump palette records and jobs (see texture_pack.h): each textured draw is recorded on
// the Source it samples as a PaletteRecord (one per palette and texture page, growing to the
// area drawn); finalising a Source turns each record into an RGBA Image named by its key and
// queues it for the pack's worker, unless the key was dumped before.
//
// Palette keys with ReducePaletteRange hash the palette entries the texels use (first..last).
// Packs made by earlier tools hashed as many entries from the palette's start instead; lookups
// accept both forms (hd_key_palette_matches), so those packs keep working while two palettes
// that agree only on their first entries no longer share a key.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "assets/pack_common.h"
#include "assets/texture_pack.h"

namespace {

// The rectangles must overlap: otherwise the unsigned subtractions wrap to huge sizes. The caller
// tests with hd_rects_overlap first.
HdRect intersect(const HdRect& a, const HdRect& b)
{
    const uint32_t x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    return HdRect{x, y, std::min(a.x + a.w, b.x + b.w) - x, std::min(a.y + a.h, b.y + b.h) - y};
}

// Palette index of texel `t` (0..texels per word - 1) of a word.
uint32_t texel_index(uint16_t word, uint32_t mode, uint32_t t)
{
    // Texel 0 sits in the lowest bits: for the 4-bit word 0x4321, t = 2 gives index 3.
    return mode == 0 ? (word >> (t * 4)) & 15 : (word >> (t * 8)) & 255;
}

uint8_t widen(uint32_t c5) { return uint8_t((c5 * 255 + 15) / 31); }

// The lowest and highest palette index the region's texels use, each at most last_allowed.
void used_range(const Source& s, const HdRect& region, uint32_t mode, uint32_t last_allowed, uint32_t* first,
                uint32_t* last)
{
    const uint32_t tpw = hd_texels_per_word(mode);
    uint32_t lo = 255, hi = 0;
    for (uint32_t v = 0; v < region.h; ++v) {
        const uint16_t* row = s.pixels.data() + size_t(region.y + v) * s.w + region.x;
        for (uint32_t x = 0; x < region.w; ++x)
            for (uint32_t t = 0; t < tpw; ++t) {
                // A palette cut off at the right edge of VRAM has fewer entries than the texels
                // can name. With 16 entries, an index of 200 counts as 15, so the range stays
                // inside what was recorded.
                const uint32_t i = std::min(texel_index(row[x], mode, t), last_allowed);
                lo = std::min(lo, i);
                hi = std::max(hi, i);
            }
    }
    *first = lo;
    *last = hi;
}

// Region hash of a page Source: its rows fed one at a time.
uint64_t region_hash(const Source& s, const HdRect& region)
{
    // Full-width rows are already contiguous and are hashed in place. Narrower regions are
    // gathered first, so the hash covers just the region's words, row after row.
    if (region.x == 0 && region.w == s.w) return hd_hash_texels(s.pixels.data() + size_t(region.y) * s.w, size_t(region.w) * region.h);
    std::vector<uint16_t> words;
    words.reserve(size_t(region.w) * region.h);
    for (uint32_t v = 0; v < region.h; ++v) {
        const uint16_t* row = s.pixels.data() + size_t(region.y + v) * s.w + region.x;
        words.insert(words.end(), row, row + region.w);
    }
    return hd_hash_texels(words.data(), words.size());
}

bool history_has(const PackRoot* pack, const std::string& key)
{
    return pack->dump_history->keys.count(key) != 0;
}

// Queues one job, waiting for room; false (dump_error set) when the writer has failed.
bool queue_job(PackRoot* pack, const std::string& key, HdImagePtr image)
{
    // The size is taken now because the image is moved into the queue below.
    const uint64_t bytes = image->rgba.size();
    std::unique_lock<std::mutex> lock(pack->worker_mutex);
    // The worker has to be running before the wait, or nothing would drain a full queue. A failed
    // start is thrown as bad_alloc, which hd_source_finalize turns into dump_error.
    if (!hd_worker_start_locked(pack)) throw std::bad_alloc();
    // This blocks the calling thread until the worker makes room. A writer error also ends the
    // wait. An image larger than the whole byte budget is still admitted once no bytes are queued;
    // otherwise it would wait forever.
    pack->worker_cv.wait(lock, [&] {
        if (!pack->writer_error.empty()) return true;
        if (pack->dump_queue.size() >= k_hd_max_dump_jobs) return false;
        return pack->queued_dump_bytes == 0 || pack->queued_dump_bytes + bytes <= k_hd_max_dump_bytes;
    });
    if (!pack->writer_error.empty()) {
        pack->dump_error = pack->writer_error;
        return false;
    }
    DumpHistory& h = *pack->dump_history;
    // The history is bounded: the oldest key is forgotten first and may then be dumped again. The
    // set and the order list have to change together.
    if (h.order.size() >= k_hd_max_history) {
        h.keys.erase(h.order.front());
        h.order.pop_front();
    }
    // The key counts as dumped from the moment it is queued, so later records with the same key
    // are skipped even before the file is written.
    h.keys.insert(key);
    h.order.push_back(key);
    pack->dump_queue.push_back(DumpJob{pack->dumps_dir + "/" + key + ".png", std::move(image)});
    pack->queued_dump_bytes += bytes;
    ++pack->dumps_queued;
    pack->worker_cv.notify_all();
    return true;
}

// One record's dump: true when queued or skipped, false when it could not be queued.
bool finalize_record(PackRoot* pack, const Source& s, const PaletteRecord& rec)
{
    const uint32_t mode = rec.mode;
    const uint32_t shift = hd_format_shift(mode);
    // Regions are in VRAM words relative to the Source, not in texels. Only a page Source can be
    // widened to its whole snapshot.
    const HdRect region = (s.kind == k_hd_kind_texpage && pack->bool_options[k_hd_opt_dump_full_texture_pages])
                              ? HdRect{0, 0, s.w, s.h}
                              : HdRect{rec.x, rec.y, rec.w, rec.h};
    // Filtered records return true: they count as finished, so their Source can still be cleared.
    if (mode == k_hd_format_c16 && !pack->bool_options[k_hd_opt_dump_c16_textures]) return true;
    if ((region.w << shift) < pack->int_options[k_hd_opt_dump_texture_width_threshold]) return true;
    if (region.h < pack->int_options[k_hd_opt_dump_texture_height_threshold]) return true;
    const bool force_alpha = pack->bool_options[k_hd_opt_dump_texture_force_alpha] != 0;

    ReplacementKey key{};
    // An upload is always identified by the hash of the whole upload, with the region fields
    // telling parts of it apart. A page Source hashes only the region drawn, so unrelated changes
    // elsewhere on the page do not alter the key.
    key.texel_hash = s.kind == k_hd_kind_texpage ? region_hash(s, region) : s.hash;
    key.area_width = uint16_t(s.w);
    key.area_height = uint16_t(s.h);
    // u and width are in texels while area_width stays in words: in 4-bit mode, word 3 becomes u =
    // 12.
    key.u = uint16_t(region.x << shift);
    key.v = uint16_t(region.y);
    key.width = uint16_t(region.w << shift);
    key.height = uint16_t(region.h);
    key.kind = s.kind;
    key.format = uint8_t(mode);
    // With forced alpha the image is the same for semi-transparent and opaque draws, so both share
    // one key.
    key.semi_transparent = force_alpha ? 0 : rec.semi_transparent;
    if (mode != k_hd_format_c16) {
        const uint32_t full_last = mode == 0 ? 15 : 255;
        if (!pack->bool_options[k_hd_opt_reduce_palette_range]) {
            key.palette_first = 0;
            key.palette_last = uint8_t(full_last);
            key.palette_hash = rec.palette_hash;
        } else {
            uint32_t first = 0, last = 0;
            // The last palette entry actually recorded; an empty palette falls back to 0 instead
            // of wrapping.
            const uint32_t allowed = rec.entry_count ? uint32_t(rec.entry_count) - 1 : 0;
            used_range(s, region, mode, allowed, &first, &last);
            key.palette_first = uint8_t(first);
            key.palette_last = uint8_t(last);
            key.palette_hash = hd_palette_hash_range(rec.palette, rec.entry_count, first, last);
        }
    }
    char text[k_hd_key_text_size];
    if (!hd_format_texture_key(&key, text, sizeof text)) return true;
    const std::string key_text = text;
    // Checked before the image is built, so a repeated texture costs no decoding.
    if (history_has(pack, key_text)) return true;
    HdImagePtr image = std::make_shared<Image>();
    hd_dump_image(s, rec, region, force_alpha, image.get());
    if (history_has(pack, key_text)) return true;
    return queue_job(pack, key_text, std::move(image));
}

// Finalises pending Sources with records, oldest first, until fewer than the record limit are
// held. False when a finalisation failed or the queue ran out first.
bool make_record_room(PackRoot* pack)
{
    // Finalising without keeping the records lowers the pending count, which is what ends this
    // loop. If every Source has been visited and the limit still holds, dump_error is set and the
    // new record is refused.
    for (size_t i = 0; pack->pending_palette_records >= k_hd_max_palette_records; ++i) {
        if (i >= pack->pending_sources.size()) {
            pack->dump_error = "palette record budget exhausted";
            return false;
        }
        const HdSourcePtr s = pack->pending_sources[i];
        if (s->records.empty()) continue;
        if (!hd_source_finalize(pack, s, false)) return false;
    }
    return true;
}

// Returns 1 when a record was added or changed, 0 when nothing was, and -1 on an error. It picks
// the Source or Sources the draw samples, records the palette on them and from time to time runs a
// checkpoint.
int textured_draw(PackRoot* pack, const DrawTextureArea* draw, int semi, char* error, size_t size)
{
    HdRect rect;
    if (!hd_draw_texel_rect(draw, &rect)) return 0;
    {
        // The worker's error is read under its mutex. The lock is released before any recording,
        // since queue_job takes the same non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> lock(pack->worker_mutex);
        if (!pack->writer_error.empty()) {
            hd_copy_error(error, size, pack->writer_error);
            return -1;
        }
    }
    // Every upload under the drawn rectangle is marked, even when the draw itself is not dumped
    // because direct-colour dumping is off.
    for (UploadRegion& r : pack->regions)
        if (hd_rects_overlap(HdRect{r.x, r.y, r.w, r.h}, rect)) r.source->matched = 1;
    int result = 0;
    if (draw->depth != k_hd_format_c16 || pack->bool_options[k_hd_opt_dump_c16_textures]) {
        if (pack->bool_options[k_hd_opt_dump_texture_pages]) {
            HdSourcePtr page;
            // A page Source is reused only for the same depth and page position, and for the same
            // palette position when the mode has a palette. Otherwise a new snapshot is taken.
            for (const PageSourceRef& p : pack->page_sources) {
                if (p.mode != draw->depth || p.source->x != draw->page_x || p.source->y != draw->page_y) continue;
                if (p.mode != k_hd_format_c16 && (p.clut_x != draw->clut_x || p.clut_y != draw->clut_y)) continue;
                page = p.source;
                break;
            }
            if (!page) {
                page = hd_source_snapshot(pack, HdRect{draw->page_x, draw->page_y, hd_page_width(draw->depth), 256},
                                          draw->vram, k_hd_kind_texpage);
                if (page) hd_page_source_add(pack, PageSourceRef{page, draw->depth, draw->clut_x, draw->clut_y});
            }
            if (page) result = hd_source_add_palette_record(pack, page, rect, draw, semi);
        } else {
            // Records never change the region list, so the walk may hold indexes.
            for (size_t i = 0; i < pack->regions.size(); ++i) {
                const UploadRegion& r = pack->regions[i];
                const HdRect rr{r.x, r.y, r.w, r.h};
                if (!hd_rects_overlap(rr, rect)) continue;
                // This copy of the shared pointer keeps the Source alive while adding the record,
                // which may finalise other Sources to make room.
                const HdSourcePtr s = r.source;
                // A draw may span several uploads. Each gets only the part lying inside it, and
                // one changed record is enough for a result of 1.
                result |= hd_source_add_palette_record(pack, s, intersect(rr, rect), draw, semi);
            }
        }
    }
    // An error left by an earlier draw or finalisation also fails this one, although the draw has
    // been recorded by now.
    if (!pack->dump_error.empty()) {
        hd_copy_error(error, size, pack->dump_error);
        return -1;
    }
    ++pack->checkpoint_calls;
    // The clock is read only on every 256th draw, and a checkpoint runs at most about once a
    // second. The next time is set after the checkpoint, so a slow one is not followed at once by
    // another.
    if (pack->checkpoint_calls % 256 == 0) {
        const int64_t now = hd_steady_ns();
        if (now >= pack->next_checkpoint) {
            if (hd_dump_checkpoint(pack, error, size) < 0) return -1;
            pack->next_checkpoint = hd_steady_ns() + 1000000000;
        }
    }
    return result;
}

} // namespace

// Keeps allocation failures from reaching the renderer: they become -1 with a message, like the
// other errors.
int hd_dump_on_textured_draw(PackRoot* pack, const DrawTextureArea* draw, int semi_transparent, char* error,
                             size_t size)
{
    if (!pack || !draw) return -1;
    try {
        return textured_draw(pack, draw, semi_transparent, error, size);
    } catch (const std::bad_alloc&) {
        hd_copy_error(error, size, "texture dump allocation failed");
        return -1;
    }
}

// Adds the draw to a matching record or appends a new one. Returns 1 if anything changed, and 0
// for a repeated draw, an unusable palette position or a full record budget. rect is in VRAM
// coordinates and must lie within the Source.
uint8_t hd_source_add_palette_record(PackRoot* pack, const HdSourcePtr& source, const HdRect& rect,
                                     const DrawTextureArea* draw, int semi_transparent)
{
    if (!pack || !source || !draw) return 0;
    Source& s = *source;
    s.matched = 1;
    const uint8_t semi = semi_transparent ? 1 : 0;
    PaletteRecord rec;
    // Zeroes the unused palette entries too, because records are compared over the full palette
    // array whatever their entry count.
    std::memset(&rec, 0, sizeof rec);
    rec.x = rect.x - s.x;
    rec.y = rect.y - s.y;
    rec.w = rect.w;
    rec.h = rect.h;
    rec.mode = draw->depth;
    rec.clut_x = draw->clut_x;
    rec.clut_y = draw->clut_y;
    rec.page_x = draw->page_x;
    rec.page_y = draw->page_y;
    rec.semi_transparent = semi;
    if (draw->depth != k_hd_format_c16) {
        // A palette has to start on a 16-word boundary inside VRAM. Other draws get no record,
        // though the Source is already marked as matched.
        if (draw->clut_x % 16 != 0 || draw->clut_x > 1008 || draw->clut_y > 511) return 0;
        // The palette is cut at the right edge of VRAM, not wrapped: an 8-bit palette at clut_x
        // 960 yields 64 entries.
        const uint32_t entries = std::min<uint32_t>(draw->depth == 0 ? 16 : 256, 1024 - draw->clut_x);
        std::copy_n(draw->vram + size_t(draw->clut_y) * 1024 + draw->clut_x, entries, rec.palette);
        rec.entry_count = uint16_t(entries);
        rec.palette_hash = hd_hash_texels(rec.palette, entries);
    }
    for (PaletteRecord& r : s.records) {
        if (r.mode != rec.mode || r.palette_hash != rec.palette_hash) continue;
        // The hash is only a quick filter; comparing the entries keeps two palettes with colliding
        // hashes in separate records.
        if (std::memcmp(r.palette, rec.palette, sizeof r.palette) != 0) continue;
        if (rec.mode != k_hd_format_c16 && (r.clut_x != rec.clut_x || r.clut_y != rec.clut_y)) continue;
        uint8_t changed;
        // An empty record takes the new area as it is, since a union would stretch it to the empty
        // one's corner.
        if (r.w == 0 || r.h == 0) {
            changed = (r.x != rec.x || r.y != rec.y || r.w != rec.w || r.h != rec.h) ? 1 : 0;
            r.x = rec.x, r.y = rec.y, r.w = rec.w, r.h = rec.h;
        } else {
            // Grows the record to the box around both areas. Words 0 to 15 and 32 to 47 give 0 to
            // 47, so the gap between them is dumped as well.
            const uint32_t x0 = std::min(r.x, rec.x), y0 = std::min(r.y, rec.y);
            const uint32_t x1 = std::max(r.x + r.w, rec.x + rec.w), y1 = std::max(r.y + r.h, rec.y + rec.h);
            changed = (x0 != r.x || y0 != r.y || x1 - x0 != r.w || y1 - y0 != r.h) ? 1 : 0;
            r.x = x0, r.y = y0, r.w = x1 - x0, r.h = y1 - y0;
        }
        // The first semi-transparent use counts as a change even in the same area, because it can
        // alter both the key and the alpha. The flag is never taken back.
        if (!changed && semi && !r.semi_transparent) changed = 1;
        r.semi_transparent |= semi;
        s.dirty |= changed;
        return changed;
    }
    // Room is made before appending because this may finalise the present Source as well and clear
    // its records. On failure dump_error is set, which textured_draw then reports.
    if (!make_record_room(pack)) return 0;
    s.records.push_back(rec);
    ++pack->pending_palette_records;
    s.dirty = 1;
    if (s.kind == k_hd_kind_texpage) hd_page_source_mark_clut(pack, rec.mode, rec.clut_x, rec.clut_y, rec.entry_count);
    return 1;
}

// Queues a dump for each record. Checkpoints keep the records so that areas can go on growing;
// final calls drop them and release their share of the budget.
bool hd_source_finalize(PackRoot* pack, const HdSourcePtr& source, bool keep_records)
{
    if (!pack || !source) return false;
    Source& s = *source;
    // A Source that no longer belongs to this pack has nothing to dump here, which counts as
    // success.
    if (s.owner != pack) return true;
    bool ok = true;
    try {
        // The call stands before "&& ok" so that the remaining records are still tried after one
        // fails.
        for (const PaletteRecord& rec : s.records) ok = finalize_record(pack, s, rec) && ok;
    } catch (const std::bad_alloc&) {
        if (pack->dump_error.empty()) pack->dump_error = "texture dump allocation failed";
        return false;
    }
    // On failure the records and the dirty mark stay, so a later call can retry. Those already
    // queued are then skipped through the history.
    if (!ok) return false;
    s.dirty = 0;
    if (!keep_records) {
        // The smaller value is subtracted so that the unsigned count cannot wrap below zero.
        pack->pending_palette_records -= std::min<uint64_t>(pack->pending_palette_records, s.records.size());
        s.records.clear();
    }
    return true;
}

// Decodes a region of the Source's saved words with the palette saved in the record. Later changes
// to VRAM therefore do not affect the image.
void hd_dump_image(const Source& s, const PaletteRecord& rec, const HdRect& region, bool force_alpha, Image* out)
{
    const uint32_t mode = rec.mode;
    const uint32_t shift = hd_format_shift(mode);
    const uint32_t tpw = hd_texels_per_word(mode);
    out->width = region.w << shift;
    out->height = region.h;
    out->rgba.assign(size_t(out->width) * out->height * 4, 0);
    uint8_t* px = out->rgba.data();
    for (uint32_t v = 0; v < out->height; ++v) {
        const uint16_t* row = s.pixels.data() + size_t(region.y + v) * s.w + region.x;
        for (uint32_t u = 0; u < out->width; ++u, px += 4) {
            const uint16_t word = row[u >> shift];
            // The mask works because the number of texels per word is a power of two. In 4-bit
            // mode u = 5 reads the second word, texel 1, bits 4 to 7.
            const uint16_t c = mode == k_hd_format_c16 ? word : rec.palette[texel_index(word, mode, u & (tpw - 1))];
            px[0] = widen(c & 31);
            px[1] = widen((c >> 5) & 31);
            px[2] = widen((c >> 10) & 31);
            // Forced alpha makes even the all-zero colour opaque. Otherwise bit 15 gives 143 only
            // if the record was drawn semi-transparent; 0x8000 is then half-transparent black, and
            // opaque black in other records.
            if (force_alpha) px[3] = 255;
            else if (c == 0) px[3] = 0;
            else if ((c & 0x8000) && rec.semi_transparent) px[3] = 143;
            else px[3] = 255;
        }
    }
}

// Dumps what has changed so far without ending the recording. An area that grows later usually
// gets another key, so a further, larger image is queued beside the first.
int hd_dump_checkpoint(PackRoot* pack, char* error, size_t size)
{
    if (!pack) return -1;
    try {
        bool ok = true;
        // Finalising queues jobs but never changes the pending queue.
        for (size_t i = 0; i < pack->pending_sources.size(); ++i) {
            const HdSourcePtr s = pack->pending_sources[i];
            if (s->dirty) ok = hd_source_finalize(pack, s, true) && ok;
        }
        if (ok) return 1;
        hd_copy_error(error, size, pack->dump_error);
        return -1;
    } catch (const std::bad_alloc&) {
        hd_copy_error(error, size, "texture dump checkpoint allocation failed");
        return -1;
    }
}

// Dumps everything pending, drops the records and returns only when the worker has finished, with
// 1 or -1. It can block for as long as the queued images take to write.
int hd_dump_finalize(PackRoot* pack, char* error, size_t size)
{
    if (!pack) return -1;
    bool ok = true;
    try {
        for (size_t i = 0; i < pack->pending_sources.size(); ++i) {
            const HdSourcePtr s = pack->pending_sources[i];
            ok = hd_source_finalize(pack, s, false) && ok;
        }
    } catch (const std::bad_alloc&) {
        hd_copy_error(error, size, "texture dump finalization allocation failed");
        return -1;
    }
    std::unique_lock<std::mutex> lock(pack->worker_mutex);
    // An empty queue is not enough: the worker may still be writing the job it took last, so it
    // must be idle too.
    pack->worker_cv.wait(lock, [&] { return pack->dump_queue.empty() && !pack->worker_busy; });
    if (!pack->writer_error.empty()) {
        hd_copy_error(error, size, pack->writer_error);
        return -1;
    }
    if (!ok) {
        hd_copy_error(error, size, pack->dump_error);
        return -1;
    }
    return 1;
}

// Takes ownership of the pack. Pending dumps are finalised first, while the worker and the Sources
// still exist; an error at this point is dropped.
void hd_pack_free(PackRoot* pack)
{
    if (!pack) return;
    hd_dump_finalize(pack, nullptr, 0);
    hd_pack_root_destroy(pack);
    delete pack;
}

void hd_dump_history_reset(PackRoot* pack)
{
    if (!pack) return;
    // Pending records are finalised against the old history, so textures already dumped are not
    // queued again by the reset itself.
    hd_dump_finalize(pack, nullptr, 0);
    // A new object replaces the history instead of emptying it, so another holder of the old one
    // keeps its contents. From here on every texture may be dumped again.
    pack->dump_history = std::make_shared<DumpHistory>();
    pack->dump_error.clear();
    // Locked only now because hd_dump_finalize takes the same mutex. Clearing the writer's error
    // lets queue_job accept jobs again.
    std::lock_guard<std::mutex> lock(pack->worker_mutex);
    pack->writer_error.clear();
}
