// DiscImage: the one reader of a user's disc image (CUE sheet with BINARY track files, a
// single 2048- or 2352-byte-sector file, or a CHD file). Opening builds a track table and a
// map from logical block addresses to where each sector's bytes live; afterwards sector
// reads, subchannel-Q records, track queries and ISO 9660 file access are answered from it.
//
// Images are only ever read. Nothing here logs: every failure is a false or 0 result.
// An instance is used by one thread at a time; separate instances share nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One entry of the track table.
struct DiscTrack {
    int32_t number;         // as declared (CUE TRACK number, CHD TRACK field); 1 for a lone file
    uint8_t audio;          // 1 audio, 0 data
    uint32_t start;         // LBA of index 01
    uint32_t pregap_start;  // LBA of index 00; equal to start when there is no pregap
};

// One open track file of a CUE/BIN or single-file image.
struct DiscTrackFile {
    std::string path;
    std::FILE* stream;      // opened read-only, stays open while the image is open
    uint32_t first_lba;     // LBA of the file's first sector
    uint32_t sector_count;  // file size / sector size; a trailing partial sector is ignored
    uint8_t raw;            // 1 = 2352-byte sectors, 0 = 2048-byte sectors
};

// One run of the LBA map of a CUE/BIN or single-file image.
struct DiscExtent {
    uint32_t first_lba;
    uint32_t count;
    int32_t file;           // index into DiscImage::files; -1 = zero-filled gap (PREGAP/POSTGAP)
    uint32_t file_sector;   // sector index inside the file of the run's first sector
};

// Track types of a CHD image, each named after the metadata TYPE text that selects it.
enum class DiscTrackMode : uint32_t {
    MODE1 = 0,
    MODE1_RAW = 1,
    MODE2 = 2,
    MODE2_FORM1 = 3,
    MODE2_FORM2 = 4,
    MODE2_FORM_MIX = 5,
    MODE2_RAW = 6,
    AUDIO = 7,
};

// The 12-byte subchannel-Q position record. The CD-ROM controller answers GetlocP with
// bytes 1 to 8 in order. Times are BCD; the CRC is the complement of a CRC-16 (polynomial
// 0x1021, initial 0, MSB first) over bytes 0..9, stored low byte first.
struct SubchannelQ {
    uint8_t control_adr;  // 0x41 data track, 0x01 audio track
    uint8_t track;        // BCD
    uint8_t index;        // BCD; always 01
    uint8_t rel_m, rel_s, rel_f;  // time within the track
    uint8_t abs_m, abs_s, abs_f;  // absolute time (LBA + 150)
    uint8_t zero;
    uint8_t crc_lo, crc_hi;
};
static_assert(sizeof(SubchannelQ) == 12, "SubchannelQ is the 12-byte record");

// One entry of an ISO 9660 directory listing.
struct IsoDirEntry {
    std::string name;      // file identifier without the ";version" suffix
    uint32_t lba;          // extent location
    uint32_t size;         // data length in bytes
    uint8_t is_directory;  // bit 1 of the file flags
};

struct ChdState;  // reader state of an open CHD image (cdrom/disc_chd.h)

struct DiscImage {
    uint8_t is_open;                    // 1 while a complete model is present (the method
                                        // open() takes the plain name)
    std::string volume_id;              // ISO 9660 volume identifier, spaces and NULs dropped
    std::string path;                   // the CHD path, else the first track file's path
    uint32_t root_directory_lba;        // 0 when there is no primary volume descriptor
    uint32_t root_directory_size;
    std::vector<DiscTrack> tracks;      // sheet order, or CHD metadata order
    std::vector<DiscTrackFile> files;   // CUE/BIN and single files, in FILE order
    std::vector<DiscExtent> extents;    // contiguous from LBA 0, ascending
    uint32_t lead_out;                  // first LBA after the last extent
    ChdState* chd;                      // owned; present only while a CHD image is open

    DiscImage() { init(); }
    ~DiscImage() { destroy(); }
    DiscImage(const DiscImage&) = delete;
    DiscImage& operator=(const DiscImage&) = delete;

    // An empty, closed image.
    void init();
    // Opens the image at path, closing any previous one first. False (and closed) when the
    // path does not exist or the image cannot be used.
    bool open(const std::string& image_path);
    // Releases every file and the CHD state and empties the model.
    void close();
    void destroy();

    // The 2048 user-data bytes of a sector. The offset inside a raw sector follows the
    // sector's own mode byte: 16 for Mode 1, 24 otherwise (Mode 2 Form 1).
    bool read_user_data(uint32_t lba, uint8_t* dst);
    // The whole 2352-byte sector; false for a 2048-byte-sector file.
    bool read_raw_sector(uint32_t lba, uint8_t* dst);
    // The synthesised subchannel-Q record of an LBA; flag set to 1.
    bool read_subchannel_q(uint32_t lba, SubchannelQ* q, uint8_t* valid);

    int32_t track_count() const;
    uint32_t track_start(int32_t number) const;
    uint32_t track_pregap_start(int32_t number) const;
    uint8_t track_is_audio(int32_t number) const;
    uint32_t leadout() const;
    const DiscExtent* find_extent(uint32_t lba) const;
    // Reads LBA 16 and records the volume identifier and the root directory.
    bool scan_volume();

    // ISO 9660 file access (root directory and one level of subdirectories).
    std::vector<IsoDirEntry> read_directory(uint32_t lba, uint32_t size);
    std::vector<IsoDirEntry> list_directory(const std::string& name);
    bool find_file(const std::string& disc_path, IsoDirEntry* out);
    uint64_t read_file(const std::string& disc_path, uint8_t* dst, uint64_t max_bytes);
    uint32_t file_size(const std::string& disc_path);
};

// Decides whether a track file holds 2352-byte raw sectors. declared: 0 none declared,
// -1 mixed sizes, else the declared size. False when the file cannot be used (2336-byte or
// mixed sectors); true with *raw set otherwise.
bool disc_detect_sector_size(std::FILE* stream, uint64_t size, int32_t declared, uint8_t* raw);

// BCD of 0..99.
inline uint8_t disc_bcd(uint32_t v) { return uint8_t(v + (v / 10) * 6); }

// The complemented CRC-16 (polynomial 0x1021, initial 0, MSB first) of subchannel Q bytes 0..9.
uint16_t disc_subq_crc(const uint8_t* bytes10);

// Fills bytes 3..11 of a subchannel-Q record from a relative and an absolute frame count.
void disc_subq_fill_times(SubchannelQ* q, uint32_t relative, uint32_t absolute);
