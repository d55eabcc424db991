// DiscImage: opening CUE/BIN and single-file images, the LBA map, sector reads and the
// subchannel-Q record. CHD specifics live in disc_chd.cpp, ISO 9660 in iso9660.cpp.
//
// Read paths keep only plain arrays on the stack: the CD-ROM controller calls them from
// guest-driven code.
#include "cdrom/disc_image.h"

#include "cdrom/cue_sheet.h"
#include "cdrom/cd_sector.h"
#include "cdrom/disc_chd.h"
#include "cdrom/disc_path.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Presents an image as one run of LBAs from 0, whether the bytes come from track files,
// zero-filled gaps or CHD frames. open() first closes what was loaded, then hands a .chd path to
// disc_chd_open or opens the track files, settles their sector sizes and calls lay_out. After that
// chd decides the route of each sector read: null means this object's extents and files, otherwise
// the ChdState. is_open must be set before scan_volume runs, because the scan goes through
// read_user_data, which refuses a closed image. Subchannel Q is computed from the track table
// without reading the image.
const uint8_t k_sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
const uint32_t k_raw_bytes = 2352;
const uint32_t k_user_bytes = 2048;

// Seeks and reads exactly n bytes; the stream's error state is cleared either way.
bool read_at(std::FILE* f, uint64_t offset, uint8_t* dst, size_t n)
{
    std::clearerr(f);
    if (offset > uint64_t(0x7FFFFFFFFFFFFFFFull) || std::fseek(f, long(offset), SEEK_SET) != 0) {
        std::clearerr(f);
        return false;
    }
    size_t got = std::fread(dst, 1, n, f);
    std::clearerr(f);
    // A short read is a failure, although dst may already hold the part that was read.
    return got == n;
}

// Declared sector size of track file fi: 0 none, the common size, or -1 when they differ.
int32_t declared_sector_size(const CueSheet& sheet, uint64_t fi)
{
    int32_t declared = 0;
    for (const CueTrack& t : sheet.tracks) {
        // A track that declares no size has no say, so it neither sets nor contradicts the size of
        // its neighbours.
        if (t.file != fi || t.sector_size == 0) continue;
        // The -1 sticks once set: sizes 2352, 2048, 2352 give 2352, then -1, and the third differs
        // from -1 and leaves it there.
        if (declared == 0) declared = t.sector_size;
        else if (declared != t.sector_size) declared = -1;
    }
    return declared;
}

// Builds extents and tracks from the sheet's tracks over the open files. False when the
// layout would not fit 32-bit LBAs.
bool lay_out(DiscImage* img, const CueSheet* sheet)
{
    // Two positions are kept: cursor is the LBA on the disc and runs on across files, pos is the
    // sector inside the current file. Gaps without file data move only cursor.
    uint64_t cursor = 0;
    for (size_t fi = 0; fi < img->files.size(); ++fi) {
        DiscTrackFile& f = img->files[fi];
        const uint64_t n = f.sector_count;
        f.first_lba = uint32_t(cursor);
        uint64_t pos = 0;
        auto add = [&](uint64_t count, int32_t file, uint64_t file_sector) {
            img->extents.push_back({uint32_t(cursor), uint32_t(count), file, uint32_t(file_sector)});
            cursor += count;
        };
        // Without a sheet this stays empty, so the whole file becomes one extent at the end of the
        // loop and open() supplies the track.
        std::vector<const CueTrack*> mine;
        if (sheet) {
            for (const CueTrack& t : sheet->tracks)
                if (t.file == fi) mine.push_back(&t);
        }
        for (size_t k = 0; k < mine.size(); ++k) {
            const CueTrack& t = *mine[k];
            const int64_t begin = t.has_index00 ? t.index00 : t.index01;
            // Clamped between what is already mapped and the end of the file, so an index that
            // goes backwards or past the end gives an empty run, not a negative one.
            const uint64_t b = uint64_t(std::min<int64_t>(std::max<int64_t>(begin, int64_t(pos)), int64_t(n)));
            // These sectors belong to the track before this one: a track's own sectors are mapped
            // when the next track, its postgap or the end of the file is reached.
            if (b > pos) {
                add(b - pos, int32_t(fi), pos);
                pos = b;
            }
            // Taken before the PREGAP gap is added, so the gap counts as part of this track. With
            // INDEX 00 at 1000 and INDEX 01 at 1150 in the first file and no gaps, pregap_start is
            // 1000 and start is 1150. With PREGAP 150 and only INDEX 01 at 1000, the results are
            // the same, but LBAs 1000 to 1149 read as zeros.
            const uint64_t pregap_lba = cursor;
            if (t.pregap > 0) add(uint64_t(t.pregap), -1, 0);
            const int64_t into = std::max<int64_t>(int64_t(t.index01) - int64_t(pos), 0);
            // Tested before the cast below, since INDEX 01 is not clamped to the file and could
            // push the sum past 32 bits.
            if (cursor + uint64_t(into) > 0xFFFFFFFFull) return false;
            img->tracks.push_back({t.number, t.audio, uint32_t(cursor + uint64_t(into)), uint32_t(pregap_lba)});
            // A postgap must follow the track's own sectors, so they are mapped now, up to where
            // the next track begins. The next round then finds nothing left in front of it.
            if (t.postgap > 0) {
                uint64_t e = n;
                if (k + 1 < mine.size()) {
                    const CueTrack& nx = *mine[k + 1];
                    const int64_t nb = nx.has_index00 ? nx.index00 : nx.index01;
                    e = uint64_t(std::min<int64_t>(std::max<int64_t>(nb, int64_t(pos)), int64_t(n)));
                }
                if (e > pos) {
                    add(e - pos, int32_t(fi), pos);
                    pos = e;
                }
                add(uint64_t(t.postgap), -1, 0);
            }
            if (cursor > 0xFFFFFFFFull) return false;
        }
        // Maps the sectors of the last track, or the whole file when no track refers to it.
        if (pos < n) add(n - pos, int32_t(fi), pos);
        if (cursor > 0xFFFFFFFFull) return false;
    }
    img->lead_out = uint32_t(cursor);
    return true;
}

// Where the 2048 user bytes start inside a raw sector: the sector's mode byte decides
// (Mode 1: 16, Mode 2 Form 1: 24); a sector without a usable mode byte uses the fallback.
uint32_t user_data_offset(const uint8_t* sector, uint32_t fallback)
{
    // Byte 15 is the last of the four header bytes after the 12 sync bytes. Offset 16 skips sync
    // and header, 24 also skips the 8-byte subheader.
    if (sector[15] == 1) return 16;
    if (sector[15] == 2) return 24;
    return fallback;
}

} // namespace

uint16_t disc_subq_crc(const uint8_t* b)
{
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        // Each byte enters at the top of the register, and the bit shifted out decides whether the
        // polynomial is applied, which gives the MSB-first order.
        crc ^= uint16_t(b[i] << 8);
        for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return uint16_t(~crc);
}

// control_adr, track and index must be set before the call, because the CRC taken here covers them
// too. Absolute frame 1250 becomes 00:16:50, as 16 * 75 = 1200 leaves 50. Minutes wrap to 0 after
// 99, so they stay within two BCD digits.
void disc_subq_fill_times(SubchannelQ* q, uint32_t relative, uint32_t absolute)
{
    q->rel_m = disc_bcd(relative / 4500 % 100);
    q->rel_s = disc_bcd((relative / 75) % 60);
    q->rel_f = disc_bcd(relative % 75);
    q->abs_m = disc_bcd(absolute / 4500 % 100);
    q->abs_s = disc_bcd((absolute / 75) % 60);
    q->abs_f = disc_bcd(absolute % 75);
    q->zero = 0;
    const uint16_t crc = disc_subq_crc(&q->control_adr);
    q->crc_lo = uint8_t(crc & 0xFF);
    q->crc_hi = uint8_t(crc >> 8);
}

bool disc_detect_sector_size(std::FILE* stream, uint64_t size, int32_t declared, uint8_t* raw)
{
    if (!stream || !raw) return false;
    // With nothing declared the content decides: a file that opens with the sync pattern is raw.
    // The size is consulted only when those 12 bytes cannot be read.
    if (declared == 0) {
        uint8_t head[12];
        size_t got = 0;
        std::clearerr(stream);
        if (std::fseek(stream, 0, SEEK_SET) == 0) got = std::fread(head, 1, sizeof head, stream);
        std::clearerr(stream);
        if (got == sizeof head) *raw = std::memcmp(head, k_sync, sizeof k_sync) == 0;
        else *raw = size % k_raw_bytes == 0;
        return true;
    }
    // *raw can express only 2352 or 2048 bytes, so a file with 2336-byte or mixed sectors has no
    // usable value.
    if (declared == 2336 || declared == -1) return false;
    *raw = declared == 2352;
    return true;
}

// Overwrites chd and drops the file entries without closing anything, so it is for a new or
// already closed object; close() is the one that releases.
void DiscImage::init()
{
    is_open = 0;
    volume_id.clear();
    path.clear();
    root_directory_lba = 0;
    root_directory_size = 0;
    tracks.clear();
    files.clear();
    extents.clear();
    lead_out = 0;
    chd = nullptr;
}

// Can be called at any time, also twice or halfway through a failed open(): the streams are closed
// before their entries go, and disc_chd_close ignores a null chd.
void DiscImage::close()
{
    for (DiscTrackFile& f : files)
        if (f.stream) std::fclose(f.stream);
    files.clear();
    disc_chd_close(this);
    tracks.clear();
    extents.clear();
    lead_out = 0;
    root_directory_lba = 0;
    root_directory_size = 0;
    path.clear();
    volume_id.clear();
    is_open = 0;
}

// clear() keeps a vector's capacity; swapping with an empty temporary gives the memory back.
void DiscImage::destroy()
{
    close();
    std::vector<DiscTrack>().swap(tracks);
    std::vector<DiscTrackFile>().swap(files);
    std::vector<DiscExtent>().swap(extents);
}

bool DiscImage::open(const std::string& image_path)
{
    namespace fs = std::filesystem;
    // Done before the path is even checked, so a failed open never leaves the previous image
    // loaded.
    close();
    std::error_code ec;
    fs::file_status st = fs::status(image_path, ec);
    if (ec || !fs::exists(st)) return false;

    if (disc_path_has_extension(image_path, ".chd")) {
        if (!disc_chd_open(this, image_path)) {
            close();
            return false;
        }
        is_open = 1;
        // A disc without an ISO 9660 volume, such as an audio disc, is still usable, so a failed
        // scan only leaves the volume fields empty.
        if (!scan_volume()) {
            volume_id.clear();
            root_directory_lba = root_directory_size = 0;
        }
        return true;
    }

    CueSheet sheet;
    bool have_sheet = false;
    std::vector<std::string> file_paths;
    if (disc_path_has_extension(image_path, ".cue")) {
        sheet = cue_parse(image_path);
        // No close() is needed here: the image was closed above and no file has been opened yet.
        if (!sheet.ok || sheet.files.empty() || sheet.has_non_binary_file()) return false;
        for (const CueFile& f : sheet.files) file_paths.push_back(f.path.string());
        have_sheet = true;
    } else {
        file_paths.push_back(image_path);
    }

    for (size_t i = 0; i < file_paths.size(); ++i) {
        DiscTrackFile f;
        f.path = file_paths[i];
        f.first_lba = 0;
        f.sector_count = 0;
        f.raw = 0;
        // A folder is not a track file, although the C library would open it for reading.
        std::error_code dir_ec;
        const bool is_dir = fs::is_directory(f.path, dir_ec);
        f.stream = is_dir ? nullptr : std::fopen(f.path.c_str(), "rb");
        if (!f.stream) {
            close();
            return false;
        }
        files.push_back(f);  // owned from here on, so close() releases it on failure
        std::FILE* s = f.stream;
        // Unbuffered: every sector read is one seek and one read straight into the caller's buffer.
        std::setvbuf(s, nullptr, _IONBF, 0);
        long size = -1;
        if (std::fseek(s, 0, SEEK_END) == 0) size = std::ftell(s);
        // Catches both an empty file and a failed seek or tell, which leaves -1.
        if (size < 1) {
            close();
            return false;
        }
        const int32_t declared = have_sheet ? declared_sector_size(sheet, i) : 0;
        uint8_t raw = 0;
        if (!disc_detect_sector_size(s, uint64_t(size), declared, &raw)) {
            close();
            return false;
        }
        const uint64_t count = uint64_t(size) / (raw ? k_raw_bytes : k_user_bytes);
        if (count > 0xFFFFFFFFull) {
            close();
            return false;
        }
        // files holds a copy of f made before the size was known, so the results must go into that
        // copy.
        files.back().raw = raw;
        files.back().sector_count = uint32_t(count);
    }

    if (!lay_out(this, have_sheet ? &sheet : nullptr)) {
        close();
        return false;
    }
    // Gives a lone file data track 1 at LBA 0, so track queries and subchannel Q have an entry to
    // work with.
    if (tracks.empty()) tracks.push_back({1, 0, 0, 0});
    // files[0] exists: a sheet without files was refused above, and otherwise the image path
    // itself is the one entry.
    path = files[0].path;
    is_open = 1;
    if (!scan_volume()) {
        volume_id.clear();
        root_directory_lba = root_directory_size = 0;
    }
    return true;
}

// Finds nothing while a CHD is open, since those extents are kept in ChdState and this vector
// stays empty.
const DiscExtent* DiscImage::find_extent(uint32_t lba) const
{
    for (const DiscExtent& e : extents)
        if (lba >= e.first_lba && lba - e.first_lba < e.count) return &e;
    return nullptr;
}

bool DiscImage::read_user_data(uint32_t lba, uint8_t* dst)
{
    if (!is_open || !dst) return false;
    uint8_t sector[k_raw_bytes];
    if (chd) {
        uint32_t mode = 0;
        if (!chd->read_frame(lba, sector, &mode)) return false;
        // Cooked tracks keep their data at the start of the frame: 2048 bytes for MODE1 and
        // MODE2_FORM1, 2324 for MODE2_FORM2, 2336 from the subheader on for MODE2 and
        // MODE2_FORM_MIX.
        uint32_t at = 24;
        if (cd_cooked_bytes(mode) == 2336) at = 8;  // past the subheader
        else if (cd_cooked_bytes(mode) != 0) at = 0;
        else if (mode == uint32_t(DiscTrackMode::MODE1_RAW)) at = user_data_offset(sector, 16);
        else if (mode != uint32_t(DiscTrackMode::AUDIO)) at = user_data_offset(sector, 24);
        std::memcpy(dst, sector + at, k_user_bytes);
        return true;
    }
    const DiscExtent* e = find_extent(lba);
    if (!e) return false;
    // PREGAP and POSTGAP sectors exist on the disc but in no file, so they read as zeros and count
    // as a success.
    if (e->file < 0) {
        std::memset(dst, 0, k_user_bytes);
        return true;
    }
    const DiscTrackFile& f = files[size_t(e->file)];
    // For an extent at LBA 1150 with file_sector 1000, LBA 1160 is file sector 1010, at byte
    // 2375520 in a raw file. The 64-bit type keeps the multiplication from wrapping.
    const uint64_t s = uint64_t(e->file_sector) + (lba - e->first_lba);
    if (!f.raw) return read_at(f.stream, s * k_user_bytes, dst, k_user_bytes);
    // The whole sector is fetched first because the place of the user data depends on its own mode
    // byte.
    if (!read_at(f.stream, s * k_raw_bytes, sector, k_raw_bytes)) return false;
    std::memcpy(dst, sector + user_data_offset(sector, 24), k_user_bytes);
    return true;
}

bool DiscImage::read_raw_sector(uint32_t lba, uint8_t* dst)
{
    if (!is_open || !dst) return false;
    if (chd) {
        // A cooked frame is never handed out as it is: the raw sector is rebuilt around it.
        uint32_t mode = 0;
        if (!chd->read_frame(lba, dst, &mode)) return false;
        // Looked up again because read_frame reports the mode but not whether the frame was
        // stored. A pregap without data stays all zeros and gets no rebuilt sync or header, like
        // the gaps of a CUE image.
        const ChdTrackExtent* e = chd->find_extent(lba);
        if (e && e->has_data && cd_cooked_bytes(mode) != 0) return cd_sector_from_cooked(lba, mode, dst, dst);
        return true;
    }
    const DiscExtent* e = find_extent(lba);
    if (!e) return false;
    // Tested before f.raw, so a gap yields a zeroed raw sector even where the track files hold
    // 2048-byte sectors.
    if (e->file < 0) {
        std::memset(dst, 0, k_raw_bytes);
        return true;
    }
    const DiscTrackFile& f = files[size_t(e->file)];
    if (!f.raw) return false;
    const uint64_t s = uint64_t(e->file_sector) + (lba - e->first_lba);
    return read_at(f.stream, s * k_raw_bytes, dst, k_raw_bytes);
}

bool DiscImage::read_subchannel_q(uint32_t lba, SubchannelQ* q, uint8_t* valid)
{
    if (!is_open || !q || !valid) return false;
    int32_t current = 1;
    if (!tracks.empty() && lba >= tracks[0].start) {
        // The last track whose start is not past lba wins, which relies on ascending starts. The
        // pregap therefore counts toward the track before it: with starts 0 and 1150, LBA 1100
        // reports track 1 at relative time 00:14:50.
        for (const DiscTrack& t : tracks) {
            if (t.start > lba) break;
            current = t.number;
        }
    }
    const DiscTrack* entry = nullptr;
    for (const DiscTrack& t : tracks) {
        if (t.number == current) {
            entry = &t;
            break;
        }
    }
    uint32_t relative = lba;
    // An LBA in front of the first track's start gets relative time 0, where the subtraction would
    // wrap.
    if (entry) relative = lba >= entry->start ? lba - entry->start : 0;
    q->control_adr = (entry && entry->audio) ? 0x01 : 0x41;
    q->track = disc_bcd(uint32_t(current) % 100);
    q->index = 0x01;
    // Comes last because it computes the CRC over the three bytes set above. Absolute time starts
    // two seconds, 150 frames, before LBA 0.
    disc_subq_fill_times(q, relative, lba + 150);
    *valid = 1;
    return true;
}

int32_t DiscImage::track_count() const { return int32_t(tracks.size()); }

// Searches by declared number, not position. An unknown number gives 0, which is also a valid
// start, so the result alone does not tell them apart.
uint32_t DiscImage::track_start(int32_t number) const
{
    for (const DiscTrack& t : tracks)
        if (t.number == number) return t.start;
    return 0;
}

uint32_t DiscImage::track_pregap_start(int32_t number) const
{
    for (const DiscTrack& t : tracks)
        if (t.number == number) return t.pregap_start;
    return 0;
}

// 0 stands for a data track and for an unknown number alike.
uint8_t DiscImage::track_is_audio(int32_t number) const
{
    for (const DiscTrack& t : tracks)
        if (t.number == number) return t.audio;
    return 0;
}

// Callers should use this and not the lead_out field, which stays 0 while a CHD is open.
uint32_t DiscImage::leadout() const
{
    if (!is_open) return 0;
    if (chd) return chd->total_frames;
    return lead_out;
}

bool DiscImage::scan_volume()
{
    uint8_t pvd[k_user_bytes];
    if (!read_user_data(16, pvd)) return false;
    // Type 1 with the identifier CD001 marks a primary volume descriptor; other descriptor types
    // are not accepted. Nothing is stored before this test passes.
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    volume_id.clear();
    // The identifier is 32 bytes padded with spaces. Spaces inside it are dropped too, so "MY
    // DISC" is kept as "MYDISC".
    for (int i = 40; i < 72; ++i)
        if (pvd[i] != 0x20 && pvd[i] != 0) volume_id += char(pvd[i]);
    // The root directory record starts at byte 156, with its location at +2 and its length at +10.
    // Both are stored in either byte order, little-endian first, and only that half is read: 16 00
    // 00 00 in hex gives LBA 22.
    root_directory_lba = uint32_t(pvd[158]) | uint32_t(pvd[159]) << 8 | uint32_t(pvd[160]) << 16 | uint32_t(pvd[161]) << 24;
    root_directory_size = uint32_t(pvd[166]) | uint32_t(pvd[167]) << 8 | uint32_t(pvd[168]) << 16 | uint32_t(pvd[169]) << 24;
    return true;
}
