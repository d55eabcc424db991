// Residency blobs: the asset root's upload tracker as bytes ("HDT1"), carried across a reload of
// the same folder and, behind a "PHDR" header naming the pack and the VRAM it belongs to, saved
// beside each save-state slot.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <unordered_set>

#include "assets/pack_session.h"

namespace {
constexpr uint32_t k_max_records = k_hd_max_tracked_uploads;
constexpr uint64_t k_max_pieces = k_hd_max_tracked_pieces;
// Applies to the tracker blob in both directions: the writer refuses a larger one and the parser
// rejects it. The 16-byte PHDR header is not counted.
constexpr size_t k_max_blob = 8388608;

// Writes the low byte first whatever the host's byte order, matching get32: 0x01020304 becomes 04
// 03 02 01.
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A piece must lie inside VRAM, and its source part inside the upload. Each start is tested before
// it is subtracted, so the unsigned differences cannot wrap. At x 1000 a width of 24 fits and 25
// does not.
bool piece_ok(const UploadPiece& p, uint32_t width, uint32_t height)
{
    return p.w >= 1 && p.h >= 1 && p.x < 1024 && p.y < 512 && p.w <= 1024 - p.x && p.h <= 512 - p.y && p.sx < width &&
           p.sy < height && width - p.sx >= p.w && height - p.sy >= p.h;
}

// The block comes from malloc, so whoever receives it must use free. On failure the outputs are
// left as they were.
bool to_heap(const std::vector<uint8_t>& bytes, uint8_t** blob, size_t* size)
{
    uint8_t* block = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (!block) return false;
    std::memcpy(block, bytes.data(), bytes.size());
    *blob = block;
    *size = bytes.size();
    return true;
}

// Whether any two pieces overlap: a sweep over x keeping the rows of the pieces it crosses, which
// stay disjoint until the first overlap (n log n, where comparing every pair would be n^2).
bool pieces_overlap(const std::vector<UploadPiece>& pieces)
{
    struct Event {
        uint32_t x;
        uint32_t add;  // removals first at the same x: the edges are half-open
        uint32_t index;
    };
    std::vector<Event> events;
    events.reserve(pieces.size() * 2);
    for (uint32_t i = 0; i < pieces.size(); ++i) {
        events.push_back(Event{pieces[i].x, 1, i});
        events.push_back(Event{pieces[i].x + pieces[i].w, 0, i});
    }
    // Pieces over columns 0..16 and 16..32 may share rows, because the first is removed before the
    // second is added.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.x != b.x ? a.x < b.x : a.add < b.add;
    });
    std::map<uint32_t, uint32_t> rows;  // first row -> end row of the pieces crossed now
    for (const Event& e : events) {
        const UploadPiece& p = pieces[e.index];
        if (!e.add) {
            // The first row is enough to find the piece, since the rows held are disjoint and no
            // two pieces in the map can start on the same one.
            rows.erase(p.y);
            continue;
        }
        // Because the held rows are disjoint and sorted, only the two neighbours can collide. With
        // rows 0..32 held, a piece at 16..48 has no next, but the previous end 32 lies past 16, so
        // they overlap.
        auto next = rows.lower_bound(p.y);
        if (next != rows.end() && next->first < p.y + p.h) return true;
        if (next != rows.begin() && std::prev(next)->second > p.y) return true;
        rows.emplace(p.y, p.y + p.h);
    }
    return false;
}

uint32_t vram_crc(const uint16_t* vram) { return hd_crc32_texels(vram, k_hd_vram_words); }
}  // namespace

uint32_t hd_asset_identity(const AssetRoot* root) { return root ? root->key_digest : 0; }

// Writes a 24-byte header, then 20 bytes for each upload followed by 12 for each of its pieces. A
// null root gives a valid empty tracker: the header alone, with next id 1 and no records.
bool hd_tracker_serialize(const AssetRoot* root, uint8_t** blob, size_t* size)
{
    if (!blob || !size) return false;
    *blob = nullptr;
    *size = 0;
    try {
        std::vector<uint8_t> b;
        uint64_t next = 1;
        if (root) {
            const UploadTracker& t = root->tracker;
            if (t.next_id == 0 || t.uploads.size() > k_max_records) return false;
            next = t.next_id;
            uint64_t pieces = 0;
            for (const auto& u : t.uploads) {
                // Holds the tracker to the ranges that hd_tracker_parse demands, so a value out of
                // range fails at saving and not at loading.
                if (u->id < 1 || u->id >= next || u->width < 1 || u->width > 1024 || u->height < 1 || u->height > 512 ||
                    u->pieces.empty())
                    return false;
                pieces += u->pieces.size();
                if (pieces > k_max_pieces) return false;
                for (const UploadPiece& p : u->pieces)
                    if (!piece_ok(p, u->width, u->height)) return false;
            }
            // The size is worked out before any byte is written. One upload with 4 pieces takes 24
            // + 20 + 48 = 92 bytes.
            if (24 + 20 * t.uploads.size() + 12 * pieces > k_max_blob) return false;
        }
        b.insert(b.end(), {'H', 'D', 'T', '1'});
        put32(b, 1);
        put32(b, uint32_t(next));
        put32(b, uint32_t(next >> 32));
        put32(b, root ? uint32_t(root->tracker.uploads.size()) : 0);
        // The parser requires this word to be zero.
        put32(b, 0);
        if (root)
            for (const auto& u : root->tracker.uploads) {
                put32(b, uint32_t(u->id));
                put32(b, uint32_t(u->id >> 32));
                put32(b, u->crc);
                put16(b, u->width);
                put16(b, u->height);
                put32(b, uint32_t(u->pieces.size()));
                // Six 16-bit values for each piece. piece_ok has already bounded them to 1024 at
                // most, so put16 drops nothing.
                for (const UploadPiece& p : u->pieces)
                    for (uint32_t v : {p.x, p.y, p.w, p.h, p.sx, p.sy}) put16(b, v);
            }
        return to_heap(b, blob, size);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Checks the whole blob before touching the outputs, so a failure leaves them unchanged. Either
// output may be null, and with both null the call only validates.
bool hd_tracker_parse(const uint8_t* blob, size_t size, uint64_t* next_id, std::vector<std::unique_ptr<TrackedUpload>>* list)
{
    if (!blob || size < 24 || size > k_max_blob) return false;
    if (std::memcmp(blob, "HDT1", 4) != 0 || get32(blob + 4) != 1) return false;
    const uint64_t next = uint64_t(get32(blob + 8)) | uint64_t(get32(blob + 12)) << 32;
    const uint32_t records = get32(blob + 16);
    if (next == 0 || get32(blob + 20) != 0 || records > k_max_records) return false;
    try {
        std::vector<std::unique_ptr<TrackedUpload>> built;
        std::unordered_set<uint64_t> seen;
        uint64_t pieces_total = 0, largest = 0;
        size_t at = 24;
        for (uint32_t r = 0; r < records; ++r) {
            // Every read is preceded by such a test, so at never passes size and the unsigned
            // difference cannot wrap.
            if (size - at < 20) return false;
            const uint8_t* p = blob + at;
            auto u = std::make_unique<TrackedUpload>();
            u->id = uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32;
            u->crc = get32(p + 8);
            u->width = get16(p + 12);
            u->height = get16(p + 14);
            const uint32_t n = get32(p + 16);
            at += 20;
            if (u->id == 0 || u->width < 1 || u->width > 1024 || u->height < 1 || u->height > 512 || n < 1) return false;
            pieces_total += n;
            // Checked before the pieces are read, so a huge count is refused without looping over
            // it.
            if (pieces_total > k_max_pieces) return false;
            for (uint32_t i = 0; i < n; ++i) {
                if (size - at < 12) return false;
                const uint8_t* q = blob + at;
                const UploadPiece piece{get16(q), get16(q + 2), get16(q + 4), get16(q + 6), get16(q + 8), get16(q + 10)};
                at += 12;
                if (!piece_ok(piece, u->width, u->height)) return false;
                u->pieces.push_back(piece);
            }
            // Each halfword of an upload may be held by one piece only.
            if (pieces_overlap(u->pieces)) return false;
            // The bounding box is not in the blob and is rebuilt from the pieces. Width 0 marks
            // the first piece, as accepted pieces are at least 1 wide. Pieces over columns 0..16
            // and 1008..1024 give bx 0 and bw 1024.
            int64_t x = 0, y = 0, w = 0, h = 0;
            for (const UploadPiece& e : u->pieces) {
                if (w == 0) {
                    x = e.x, y = e.y, w = e.w, h = e.h;
                    continue;
                }
                const int64_t x1 = std::max<int64_t>(x + w, e.x + e.w), y1 = std::max<int64_t>(y + h, e.y + e.h);
                x = std::min<int64_t>(x, e.x);
                y = std::min<int64_t>(y, e.y);
                w = x1 - x;
                h = y1 - y;
            }
            u->bx = int32_t(x), u->by = int32_t(y), u->bw = int32_t(w), u->bh = int32_t(h);
            // A repeated id would leave two uploads competing for one place in the tracker's id
            // map.
            if (!seen.insert(u->id).second) return false;
            largest = std::max(largest, u->id);
            if (list) built.push_back(std::move(u));
        }
        // Leftover bytes are an error, and next must lie above every stored id so that ids given
        // out later do not repeat one of these.
        if (at != size || largest >= next) return false;
        if (next_id) *next_id = next;
        if (list) list->swap(built);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Parses into locals first, so a bad blob leaves the running tracker as it was. With a null root
// it just reports whether the blob is valid.
bool hd_tracker_restore(AssetRoot* root, const uint8_t* blob, size_t size)
{
    uint64_t next = 0;
    std::vector<std::unique_ptr<TrackedUpload>> list;
    if (!hd_tracker_parse(blob, size, &next, &list)) return false;
    if (!root) return true;
    root->tracker.next_id = next;
    root->tracker.uploads.swap(list);
    // The id map points at the old uploads, which the swap moved into list and which are freed on
    // return, so the index has to be rebuilt before then.
    hd_tracker_rebuild_index(root);
    return true;
}

// Returns 1 with a malloc'd blob the caller must free, 0 when there is no session, asset root or
// VRAM to describe, and -1 when building it fails.
int hd_export_residency(uint8_t** blob, size_t* size)
{
    if (size) *size = 0;
    if (!blob || !size) return 0;
    *blob = nullptr;
    TexturePackSession* s = hd_session();
    if (!s || !s->asset_root || !hd_vram()) return 0;
    uint8_t* inner = nullptr;
    size_t inner_size = 0;
    if (!hd_tracker_serialize(s->asset_root.get(), &inner, &inner_size)) return -1;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(inner_size + 16));
    if (!out) {
        std::free(inner);
        return -1;
    }
    std::memcpy(out, "PHDR", 4);
    // The 16-byte header holds the magic, version 2, a CRC over VRAM and the asset root's
    // identity, each number low byte first. Import reads them at offsets 4, 8 and 12.
    const uint32_t header[3] = {2, vram_crc(hd_vram()), hd_asset_identity(s->asset_root.get())};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) out[4 + 4 * i + k] = uint8_t(header[i] >> (8 * k));
    std::memcpy(out + 16, inner, inner_size);
    std::free(inner);
    *blob = out;
    *size = inner_size + 16;
    return 1;
}

// Returns 1 only if the tracker was replaced; for every mismatch it returns 0 and keeps the
// current one.
int hd_import_residency(const uint8_t* blob, size_t size)
{
    TexturePackSession* s = hd_session();
    if (!blob || size < 16 || !s || !s->asset_root || !hd_vram()) return 0;
    if (std::memcmp(blob, "PHDR", 4) != 0 || get32(blob + 4) != 2) return 0;
    // This comparison needs no pass over VRAM, so a blob for another asset root is turned away
    // before the CRC is computed.
    if (get32(blob + 12) != hd_asset_identity(s->asset_root.get())) return 0;
    // The tracker describes what lies in VRAM, so it fits only the same contents. VRAM must
    // therefore be restored before this is called, or the blob is refused.
    if (get32(blob + 8) != vram_crc(hd_vram())) return 0;
    if (!hd_tracker_parse(blob + 16, size - 16, nullptr, nullptr)) return 0;
    return hd_tracker_restore(s->asset_root.get(), blob + 16, size - 16) ? 1 : 0;
}

// The save-state services' names for the same operations.
int texture_pack_residency_save(uint8_t** out, size_t* size) { return hd_export_residency(out, size); }
int texture_pack_residency_load(const uint8_t* blob, size_t size) { return hd_import_residency(blob, size); }
