// The upload tracker of an HD asset root: which CPU-to-VRAM uploads (by the CRC-32 of their
// texels) still lie where in VRAM, cut down by every later write, indexed by 32 x 32-word cells.
// The index follows each change (an upload added, cut or dropped updates only its own cells), so
// an upload costs time in the uploads it touches, not in all of them; the tracker holds at most
// k_hd_max_tracked_uploads uploads and k_hd_max_tracked_pieces pieces, dropping the oldest.
#include <algorithm>

#include "assets/pack_session.h"

namespace {
uint32_t g_crc_table[256];
bool g_crc_ready = false;

void crc_init()
{
    if (g_crc_ready) return;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // One bit per round of the reflected CRC-32: shift right, and fold in the polynomial when
        // the bit shifted out was 1.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crc_table[i] = c;
    }
    g_crc_ready = true;
}

bool overlaps(int64_t ax, int64_t ay, int64_t aw, int64_t ah, int64_t bx, int64_t by, int64_t bw, int64_t bh)
{
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// Union of two boxes (w or h 0: empty).
void unite(int64_t& x, int64_t& y, int64_t& w, int64_t& h, int64_t bx, int64_t by, int64_t bw, int64_t bh)
{
    if (bw == 0 || bh == 0) return;
    if (w == 0 || h == 0) {
        x = bx, y = by, w = bw, h = bh;
        return;
    }
    // The far edges have to be taken before x and y move, since w and h are still relative to the
    // old corner.
    const int64_t x1 = std::max(x + w, bx + bw), y1 = std::max(y + h, by + bh);
    x = std::min(x, bx);
    y = std::min(y, by);
    w = x1 - x;
    h = y1 - y;
}

// Sets the smallest box around all pieces, gaps included: an upload wrapped at the right edge has
// pieces at both sides of VRAM and gets a box 1024 wide. It must run before index_upload, which
// takes its cells from this box.
void upload_box(TrackedUpload* u)
{
    int64_t x = 0, y = 0, w = 0, h = 0;
    for (const UploadPiece& p : u->pieces) unite(x, y, w, h, p.x, p.y, p.w, p.h);
    u->bx = int32_t(x), u->by = int32_t(y), u->bw = int32_t(w), u->bh = int32_t(h);
}

// Enters the upload in every cell its box touches, 32 columns by 16 rows over the whole VRAM. A
// box from x 40 with width 30 ends at word 69 and takes columns 1 and 2. As the box may include
// gaps, a cell hit only makes the upload a candidate.
void index_upload(UploadTracker& t, TrackedUpload* u)
{
    if (u->pieces.empty() || u->bw == 0 || u->bh == 0) return;
    t.id_map[u->id] = u;
    const uint32_t c0 = uint32_t(u->bx) / 32, c1 = std::min(31u, uint32_t(u->bx + u->bw - 1) / 32);
    const uint32_t r0 = uint32_t(u->by) / 32, r1 = std::min(15u, uint32_t(u->by + u->bh - 1) / 32);
    for (uint32_t r = r0; r <= r1; ++r)
        for (uint32_t c = c0; c <= c1; ++c) {
            const uint16_t cell = uint16_t(c + r * 32);
            t.cells[cell].push_back(u->id);
            u->cells.push_back(cell);
        }
}

void unindex_upload(UploadTracker& t, TrackedUpload* u)
{
    // Works from the cell list stored at indexing time, not from the box, so it is still correct
    // after the pieces have been cut.
    for (uint16_t cell : u->cells) {
        std::vector<uint64_t>& list = t.cells[cell];
        list.erase(std::remove(list.begin(), list.end(), u->id), list.end());
    }
    u->cells.clear();
    t.id_map.erase(u->id);
}

// The tracker's bounding box again from its uploads' boxes.
void rebox(UploadTracker& t)
{
    int64_t x = 0, y = 0, w = 0, h = 0;
    for (const auto& u : t.uploads) unite(x, y, w, h, u->bx, u->by, u->bw, u->bh);
    t.bx = uint32_t(x), t.by = uint32_t(y), t.bw = uint32_t(w), t.bh = uint32_t(h);
}

// Drops the uploads left without pieces (unindexed already), keeping the others' order.
void drop_emptied(UploadTracker& t)
{
    t.uploads.erase(std::remove_if(t.uploads.begin(), t.uploads.end(),
                                   [](const std::unique_ptr<TrackedUpload>& u) { return u->pieces.empty(); }),
                    t.uploads.end());
    rebox(t);
}

// Drops the oldest uploads until `uploads` more uploads of `pieces` pieces fit both limits.
void make_room(UploadTracker& t, size_t uploads, size_t pieces)
{
    size_t drop = 0;
    uint64_t kept = t.pieces;
    while (drop < t.uploads.size() &&
           (t.uploads.size() - drop + uploads > k_hd_max_tracked_uploads || kept + pieces > k_hd_max_tracked_pieces)) {
        TrackedUpload* u = t.uploads[drop].get();
        kept -= u->pieces.size();
        // Must happen before the erase below, because id_map holds plain pointers to uploads that
        // the vector owns.
        unindex_upload(t, u);
        ++drop;
    }
    if (drop == 0) return;
    t.pieces = kept;
    t.uploads.erase(t.uploads.begin(), t.uploads.begin() + std::ptrdiff_t(drop));
    rebox(t);
}

// What remains of piece p after removing rectangle r (at most four parts, in order).
void subtract(const UploadPiece& p, int64_t rx, int64_t ry, int64_t rw, int64_t rh, std::vector<UploadPiece>& out)
{
    if (!overlaps(p.x, p.y, p.w, p.h, rx, ry, rw, rh)) {
        out.push_back(p);
        return;
    }
    const int64_t px = p.x, py = p.y, pw = p.w, ph = p.h;
    const int64_t top = std::max(py, ry), bottom = std::min(py + ph, ry + rh);
    const int64_t left = std::max(px, rx), right = std::min(px + pw, rx + rw);
    auto part = [&](int64_t x, int64_t y, int64_t w, int64_t h, int64_t sx, int64_t sy) {
        out.push_back(UploadPiece{uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), uint32_t(sx), uint32_t(sy)});
    };
    if (py < ry) part(px, py, pw, ry - py, p.sx, p.sy);
    if (bottom < py + ph) part(px, bottom, pw, py + ph - bottom, p.sx, p.sy + (bottom - py));
    if (top < bottom && px < left) part(px, top, left - px, bottom - top, p.sx, p.sy + (top - py));
    if (top < bottom && right < px + pw) part(right, top, px + pw - right, bottom - top, p.sx + (right - px), p.sy + (top - py));
}
}  // namespace

uint32_t hd_crc32_texels(const uint16_t* texels, size_t count)
{
    if (!texels || count == 0) return 0;
    crc_init();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        // Low byte first, so the result is the CRC of the texels as little-endian bytes whatever
        // the host's byte order.
        c = g_crc_table[(c ^ (texels[i] & 0xFF)) & 0xFF] ^ (c >> 8);
        c = g_crc_table[(c ^ (texels[i] >> 8)) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

uint32_t hd_palette_crc32(const uint16_t* vram, size_t vram_words, uint32_t x, uint32_t y, uint32_t depth)
{
    // Depth 0 reads 16 entries and depth 1 reads 256; higher depths have no palette and give 0.
    if (!vram || vram_words < k_hd_vram_words || depth >= 2) return 0;
    uint16_t palette[256];
    const uint32_t n = depth == 0 ? 16 : 256;
    // The row stays fixed while the column wraps: 16 entries from x 1016 are words 1016 to 1023
    // and then 0 to 7.
    for (uint32_t i = 0; i < n; ++i) palette[i] = vram[(y % 512) * 1024 + (x + i) % 1024];
    return hd_crc32_texels(palette, n);
}

// Cuts a rectangle into one to four pieces that do not cross an edge, each with its offset into
// the source. x 1000 with width 100 gives 24 words at x 1000 and 76 at x 0 with sx 24. Width and
// height must not exceed 1024 and 512, since only one wrap per axis is handled.
int hd_split_at_vram_edges(uint32_t x, uint32_t y, uint32_t w, uint32_t h, UploadPiece out[4])
{
    const uint32_t xs = x % 1024, ys = y % 512;
    const uint32_t w1 = std::min(w, 1024 - xs), h1 = std::min(h, 512 - ys);
    int n = 0;
    out[n++] = UploadPiece{xs, ys, w1, h1, 0, 0};
    if (w1 < w) out[n++] = UploadPiece{0, ys, w - w1, h1, w1, 0};
    if (h1 < h) out[n++] = UploadPiece{xs, 0, w1, h - h1, 0, h1};
    if (w1 < w && h1 < h) out[n++] = UploadPiece{0, 0, w - w1, h - h1, w1, h1};
    return n;
}

// Restores everything derived from the upload list: cells, id map, piece count and overall box.
// The box of each upload is taken as it stands, so it must already match its pieces.
void hd_tracker_rebuild_index(AssetRoot* root)
{
    if (!root) return;
    UploadTracker& t = root->tracker;
    for (auto& cell : t.cells) cell.clear();
    t.id_map.clear();
    int64_t x = 0, y = 0, w = 0, h = 0;
    t.pieces = 0;
    for (auto& u : t.uploads) {
        u->cells.clear();
        index_upload(t, u.get());
        unite(x, y, w, h, u->bx, u->by, u->bw, u->bh);
        t.pieces += u->pieces.size();
    }
    t.bx = uint32_t(x), t.by = uint32_t(y), t.bw = uint32_t(w), t.bh = uint32_t(h);
}

void hd_tracker_clear(AssetRoot* root)
{
    if (!root) return;
    UploadTracker& t = root->tracker;
    // next_id is left running, so an id from before the clear is not handed out again.
    t.uploads.clear();
    for (auto& cell : t.cells) cell.clear();
    t.id_map.clear();
    t.bx = t.by = t.bw = t.bh = 0;
    t.pieces = 0;
}

// Gathers the ids of candidate uploads by cell, without testing for real overlap; hd_tracker_clip
// does that.
void hd_tracker_collect(const AssetRoot* root, const std::vector<HdRect>& rects, std::vector<uint64_t>* out)
{
    out->clear();
    if (!root) return;
    for (const HdRect& r : rects) {
        if (r.w == 0 || r.h == 0) continue;
        const uint32_t c0 = r.x / 32, c1 = std::min(31u, (r.x + r.w - 1) / 32);
        const uint32_t r0 = r.y / 32, r1 = std::min(15u, (r.y + r.h - 1) / 32);
        for (uint32_t row = r0; row <= r1; ++row)
            for (uint32_t c = c0; c <= c1; ++c) {
                const std::vector<uint64_t>& list = root->tracker.cells[c + row * 32];
                out->insert(out->end(), list.begin(), list.end());
            }
    }
    // An upload is listed once per cell it touches, so ids repeat; sorting brings the repeats
    // together for unique.
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
}

void hd_tracker_clip(AssetRoot* root, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    if (!root) return;
    UploadTracker& t = root->tracker;
    const uint16_t w16 = uint16_t(w), h16 = uint16_t(h);
    if (w16 < 1 || w16 > 1024 || h16 < 1 || h16 > 512 || t.bw == 0 || t.bh == 0) return;
    // Quick way out for a write clear of everything tracked. A rectangle that wraps is excluded,
    // because its other half may land inside the box. That box can be larger than needed after
    // cuts but still covers every upload.
    if (x + w16 <= 1024 && y + h16 <= 512 && !overlaps(x, y, w16, h16, t.bx, t.by, t.bw, t.bh)) return;
    UploadPiece parts[4];
    const int n = hd_split_at_vram_edges(x, y, w16, h16, parts);
    std::vector<HdRect> rects;
    for (int i = 0; i < n; ++i) rects.push_back(HdRect{parts[i].x, parts[i].y, parts[i].w, parts[i].h});
    std::vector<uint64_t> ids;
    // The ids are copied out first, because the loop below changes the very cell lists they come
    // from.
    hd_tracker_collect(root, rects, &ids);
    bool emptied = false;
    for (uint64_t id : ids) {
        auto it = t.id_map.find(id);
        if (it == t.id_map.end()) continue;
        TrackedUpload* u = it->second;
        // A wrapped write has several rectangles, and each cuts what the one before left; the box
        // is refreshed after every cut, so the overlap test stays exact to it.
        for (const HdRect& r : rects) {
            if (!overlaps(r.x, r.y, r.w, r.h, u->bx, u->by, u->bw, u->bh)) continue;
            std::vector<UploadPiece> kept;
            for (const UploadPiece& p : u->pieces) subtract(p, r.x, r.y, r.w, r.h, kept);
            t.pieces = t.pieces - u->pieces.size() + kept.size();
            u->pieces.swap(kept);
            unindex_upload(t, u);
            if (!u->pieces.empty()) {
                upload_box(u);
                index_upload(t, u);
            } else {
                // The emptied upload is out of the index but stays in t.uploads until drop_emptied
                // removes all such uploads in one pass after the loop.
                u->bx = u->by = u->bw = u->bh = 0;
                emptied = true;
                break;
            }
        }
    }
    if (emptied) drop_emptied(t);
    // A cut may split pieces in four: past the piece limit the oldest uploads go.
    if (t.pieces > k_hd_max_tracked_pieces) make_room(t, 0, 0);
}

bool hd_tracker_add_upload(AssetRoot* root, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const uint16_t* texels,
                           size_t count, uint32_t* crc_out)
{
    if (crc_out) *crc_out = 0;
    if (!root || !texels || w < 1 || w > 1024 || h < 1 || h > 512 || count < size_t(w) * h) return false;
    UploadTracker& t = root->tracker;
    const uint32_t crc = hd_crc32_texels(texels, size_t(w) * h);
    // Older uploads give up the area before the new one is added, so no word of VRAM belongs to
    // two tracked uploads.
    hd_tracker_clip(root, x, y, w, h);
    auto u = std::make_unique<TrackedUpload>();
    u->id = t.next_id++;
    u->crc = crc;
    u->width = uint16_t(w);
    u->height = uint16_t(h);
    UploadPiece parts[4];
    const int n = hd_split_at_vram_edges(x, y, w, h, parts);
    u->pieces.assign(parts, parts + n);
    upload_box(u.get());
    // Comes before the new upload is counted or indexed, and before the overall box is extended
    // below, since dropping old uploads recomputes that box.
    make_room(t, 1, u->pieces.size());
    index_upload(t, u.get());
    t.pieces += u->pieces.size();
    int64_t bx = t.bx, by = t.by, bw = t.bw, bh = t.bh;
    unite(bx, by, bw, bh, u->bx, u->by, u->bw, u->bh);
    t.bx = uint32_t(bx), t.by = uint32_t(by), t.bw = uint32_t(bw), t.bh = uint32_t(bh);
    t.uploads.push_back(std::move(u));
    if (crc_out) *crc_out = crc;
    return true;
}

bool hd_asset_knows_upload(const AssetRoot* root, uint32_t crc) { return root && root->first_set.count(crc) != 0; }

uint64_t hd_tracked_upload_count(const AssetRoot* root) { return root ? root->tracker.uploads.size() : 0; }
