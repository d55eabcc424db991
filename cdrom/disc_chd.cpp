// CHD images: track layout from CD track metadata, frame reads through one cached hunk.
#include "cdrom/disc_chd.h"

#include "cdrom/chd_file.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns a CHD container into a map of LBAs and serves sectors from it. disc_chd_open takes the
// installed backend table, opens the file, attaches a ChdState to the image and lets lay_out_chd
// turn the track metadata into extents and tracks. ChdState::read_frame then maps an LBA through
// find_extent to a frame, a hunk and an offset, decoding a hunk only when the cached one does not
// fit. Each ChdState keeps the table it was opened with, so installing another one affects later
// opens only.
const ChdFileOps* g_chd_ops = chd_file_ops();  // installed container backend, null = none
thread_local std::string g_chd_error;           // why the latest open failed (per thread)

// Frames are stepped over by 2448 bytes but only the first 2352 are copied out; the subchannel
// bytes stay behind in the hunk buffer.
const uint32_t k_frame_bytes = 2448;
const uint32_t k_sector_bytes = 2352;

// The position in this table is the stored mode number, so the order must stay that of
// DiscTrackMode.
const char* const k_mode_names[] = {"MODE1", "MODE1_RAW", "MODE2", "MODE2_FORM1",
                                    "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};

bool mode_from_name(const char* name, uint32_t* mode)
{
    for (uint32_t i = 0; i < 8; ++i) {
        // The whole name must match, so MODE1 is not taken for MODE1_RAW; an unknown name makes
        // lay_out_chd refuse the image.
        if (std::strcmp(name, k_mode_names[i]) == 0) {
            *mode = i;
            return true;
        }
    }
    return false;
}

// One parsed track metadata entry.
struct ChdTrackMeta {
    int track;
    char type[64];
    char subtype[64];
    int frames;
    int pregap;
    char pgtype[64];
    char pgsub[64];
    int postgap;
};

// Reads metadata entry i: 1 found and parsed, 0 end of list, -1 failure.
int read_track_meta(const ChdFileOps* ops, void* h, uint32_t i, ChdTrackMeta* m, bool* v2)
{
    char text[256];
    // The backend need not terminate the text: with a zeroed buffer and 255 of its 256 bytes on
    // offer, a NUL is left for sscanf.
    std::memset(text, 0, sizeof text);
    std::memset(m, 0, sizeof *m);
    // The richer tag is tried first. Any error on it falls through to the older tag, whose result
    // alone tells the end of the list (0) from a failure (-1).
    int32_t rc = ops->get_metadata(h, CDROM_TRACK_METADATA2_TAG, i, text, 255);
    if (rc == CHD_OK) {
        *v2 = true;
        // Each %63s leaves room for the NUL in its 64-byte field. All eight fields must be
        // converted, so a truncated entry is a failure, not a track with zeros in it.
        int n = std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                            &m->track, m->type, m->subtype, &m->frames, &m->pregap, m->pgtype, m->pgsub,
                            &m->postgap);
        return n == 8 ? 1 : -1;
    }
    std::memset(text, 0, sizeof text);
    rc = ops->get_metadata(h, CDROM_TRACK_METADATA_TAG, i, text, 255);
    if (rc == CHD_OK) {
        *v2 = false;
        int n = std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &m->track, m->type, m->subtype,
                            &m->frames);
        m->pregap = 0;
        return n == 4 ? 1 : -1;
    }
    return rc == CHD_ERR_METADATA_NOT_FOUND ? 0 : -1;
}

// Builds the extents and the track table; false on any malformed or missing entry.
bool lay_out_chd(DiscImage* img, ChdState* st)
{
    // Set in advance so that the early returns below report it; cleared again once the layout is
    // accepted.
    g_chd_error = "the CHD's CD track list is missing or malformed";
    uint64_t lba = 0;    // LBA cursor
    uint64_t frame = 0;  // frame cursor
    for (uint32_t i = 0;; ++i) {
        ChdTrackMeta m;
        bool v2 = false;
        int r = read_track_meta(st->ops, st->chd, i, &m, &v2);
        if (r < 0) return false;
        if (r == 0) break;
        uint32_t mode = 0;
        // Entry 0 must be track 1, entry 1 track 2 and so on, so a gap or repeat in the numbering
        // rejects the image.
        if (m.track != int(i) + 1 || m.frames <= 0 || !mode_from_name(m.type, &mode)) return false;
        const uint8_t audio = mode == uint32_t(DiscTrackMode::AUDIO);
        const uint64_t frames = uint64_t(m.frames);
        uint64_t data_lba = lba;
        uint64_t start = lba;
        if (v2 && m.pregap > 0) {
            const uint64_t pregap = uint64_t(m.pregap);
            // A type starting with V means the pregap is already counted in FRAMES, so only the
            // start moves. With 1000 frames and a pregap of 150 at LBA 0, that gives one extent of
            // 1000 and start 150. Without the V, a zero-filled extent of 150 comes first, the data
            // begins at LBA 150 and the next track at 1150.
            if (m.pgtype[0] == 'V' || m.pgtype[0] == 'v') {
                start = lba + (pregap < frames ? pregap : frames);
            } else {
                st->extents.push_back({uint32_t(lba), uint32_t(pregap), 0, mode, 0});
                data_lba = lba + pregap;
                start = data_lba;
            }
        }
        st->extents.push_back({uint32_t(data_lba), uint32_t(frames), frame, mode, 1});
        img->tracks.push_back({m.track, audio, uint32_t(start), uint32_t(lba)});
        lba = data_lba + frames;
        // The padding exists in the file but not on the disc, so the two cursors drift apart: a
        // track of 1001 frames moves lba by 1001 and frame by 1004.
        frame += (frames + 3) / 4 * 4;  // every track's frames are padded to a multiple of four
        if (lba > 0xFFFFFFFFull) return false;
        if (m.track == 99) break;
    }
    if (img->tracks.empty()) return false;
    // Every frame of every track must lie inside the image's hunks.
    const uint64_t frames_in_file = uint64_t(st->hunk_count) * st->frames_per_hunk;
    for (const ChdTrackExtent& e : st->extents) {
        if (e.has_data && e.first_frame + e.count > frames_in_file) {
            g_chd_error = "the CHD's track list reaches past the end of its data";
            return false;
        }
    }
    g_chd_error.clear();
    st->total_frames = uint32_t(lba);
    return true;
}

} // namespace

// Only the pointer is kept, and every ChdState copies it for its reads and its close, so the table
// must outlive the images opened with it.
void disc_chd_set_ops(const ChdFileOps* ops) { g_chd_ops = ops; }
const ChdFileOps* disc_chd_ops() { return g_chd_ops; }
// The reference is to this thread's string, which the next open or failed hunk read on the thread
// overwrites; copy it to keep it.
const std::string& disc_chd_last_error() { return g_chd_error; }

// Subtracting before comparing avoids first_lba + count, which could wrap in 32 bits. The pointer
// is good only while extents is unchanged.
const ChdTrackExtent* ChdState::find_extent(uint32_t lba) const
{
    for (const ChdTrackExtent& e : extents)
        if (lba >= e.first_lba && lba - e.first_lba < e.count) return &e;
    return nullptr;
}

// dst must hold 2352 bytes. *mode is written as soon as the extent is known, so it may be set even
// when the read then fails.
bool ChdState::read_frame(uint32_t lba, uint8_t* dst, uint32_t* mode)
{
    const ChdTrackExtent* e = find_extent(lba);
    if (!e) return false;
    if (mode) *mode = e->mode;
    if (!e->has_data) {
        std::memset(dst, 0, k_sector_bytes);
        return true;
    }
    // With 8 frames per hunk, frame 1005 is in hunk 125 at offset 5 * 2448 = 12240.
    const uint64_t f = e->first_frame + (lba - e->first_lba);
    const uint64_t h = f / frames_per_hunk;
    const uint64_t offset = (f % frames_per_hunk) * k_frame_bytes;
    // cached_hunk is signed with -1 for none, so a hunk number must fit in 31 bits to be
    // comparable with it.
    if (h > 0x7FFFFFFFull || offset + k_sector_bytes > hunk.size()) return false;
    if (int32_t(h) != cached_hunk) {
        if (ops->read_hunk(chd, uint32_t(h), hunk.data()) != CHD_OK) {
            g_chd_error = ops->last_error ? ops->last_error() : "";
            // The failed decode may have overwritten part of the buffer, so the hunk it held
            // before can no longer be claimed as cached.
            cached_hunk = -1;
            return false;
        }
        cached_hunk = int32_t(h);
    }
    std::memcpy(dst, hunk.data() + offset, k_sector_bytes);
    // The swap is done in dst, not in the cached hunk; otherwise a second read from the same hunk
    // would swap the samples back.
    if (e->mode == uint32_t(DiscTrackMode::AUDIO)) {
        for (uint32_t i = 0; i < k_sector_bytes; i += 2) {
            uint8_t t = dst[i];
            dst[i] = dst[i + 1];
            dst[i + 1] = t;
        }
    }
    return true;
}

// Failures before img->chd is assigned leave img as it was. Later ones leave the state, and
// perhaps some tracks, attached, and the caller must close the image, as DiscImage::open does.
bool disc_chd_open(DiscImage* img, const std::string& path)
{
    const ChdFileOps* ops = g_chd_ops;
    g_chd_error.clear();
    if (!ops) return false;
    void* h = nullptr;
    if (ops->open(path.c_str(), &h) != CHD_OK || !h) {
        if (ops->last_error) g_chd_error = ops->last_error();
        std::fprintf(stderr, "disc: %s: %s\n", path.c_str(), g_chd_error.c_str());
        return false;
    }
    ChdState* st = new ChdState();
    st->chd = h;
    st->ops = ops;
    st->cached_hunk = -1;
    st->total_frames = 0;
    st->hunk_bytes = ops->hunk_bytes(h);
    img->chd = st;  // owned by the image from here on; disc_chd_close releases it
    // Refusing zero here also guarantees frames_per_hunk is at least 1, which the divisions in
    // read_frame rely on.
    if (st->hunk_bytes == 0 || st->hunk_bytes % k_frame_bytes != 0) {
        g_chd_error = "the CHD is not a CD image (its hunks are not whole 2448-byte frames)";
        return false;
    }
    st->hunk_count = ops->hunk_count ? ops->hunk_count(h) : 0xFFFFFFFFu;
    st->frames_per_hunk = st->hunk_bytes / k_frame_bytes;
    st->hunk.assign(st->hunk_bytes, 0);
    if (!lay_out_chd(img, st)) {
        std::fprintf(stderr, "disc: %s: %s\n", path.c_str(), g_chd_error.c_str());
        return false;
    }
    img->path = path;
    return true;
}

// The backend handle is closed first because it is reached through the state being deleted. The
// null at the end makes a second call do nothing.
void disc_chd_close(DiscImage* img)
{
    if (!img->chd) return;
    if (img->chd->ops && img->chd->chd) img->chd->ops->close(img->chd->chd);
    delete img->chd;
    img->chd = nullptr;
}
