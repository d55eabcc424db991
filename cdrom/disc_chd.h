// The CHD side of DiscImage: the track layout from CD track metadata and the reading of
// 2448-byte frames (2352 sector bytes and 96 subchannel bytes) out of decoded hunks.
//
// The container itself (header, hunk map, codecs) is reached through ChdFileOps, a table
// shaped after the five container calls the reader needs. Until a CHD decoder installs its
// table with disc_chd_set_ops, opening a CHD image fails like any unusable image.
#pragma once

#include "cdrom/disc_image.h"

#include <cstdint>
#include <string>
#include <vector>

// Result codes of ChdFileOps calls.
enum : int32_t {
    CHD_OK = 0,
    CHD_ERR_METADATA_NOT_FOUND = 19,  // the metadata list has no entry with that tag and index
};

// Metadata tags of CD track descriptions.
const uint32_t CDROM_TRACK_METADATA_TAG = 0x43485452u;   // 'CHTR'
const uint32_t CDROM_TRACK_METADATA2_TAG = 0x43485432u;  // 'CHT2'

// One CHD container backend. Every slot is called on the thread that uses the image.
struct ChdFileOps {
    // Opens the file read-only (no parent); CHD_OK and *handle, or an error code.
    int32_t (*open)(const char* path, void** handle);
    // Bytes per hunk from the header.
    uint32_t (*hunk_bytes)(void* handle);
    // Copies metadata entry (tag, index) as text into out (at most out_len bytes, not
    // necessarily terminated); CHD_OK, CHD_ERR_METADATA_NOT_FOUND or another error.
    int32_t (*get_metadata)(void* handle, uint32_t tag, uint32_t index, char* out, uint32_t out_len);
    // Decodes one hunk into dst (hunk_bytes long); CHD_OK or an error code.
    int32_t (*read_hunk)(void* handle, uint32_t hunk, uint8_t* dst);
    void (*close)(void* handle);
    // The message of the latest failed open or hunk read, "" when there is none (may be null).
    const char* (*last_error)();
    // Number of hunks in the image (may be null: not known).
    uint32_t (*hunk_count)(void* handle);
};

// Installs the container backend (null: CHD images cannot be opened). Our own reader
// (chd_file.h) is installed from the start.
void disc_chd_set_ops(const ChdFileOps* ops);
const ChdFileOps* disc_chd_ops();
// Why the latest disc_chd_open (or hunk read) on this thread failed, "" when it did not or
// no reason is known.
const std::string& disc_chd_last_error();

struct ChdTrackExtent {
    uint32_t first_lba;
    uint32_t count;
    uint64_t first_frame;  // index of the run's first 2448-byte frame in the CHD
    uint32_t mode;         // DiscTrackMode
    uint8_t has_data;      // 0 = zero-filled pregap with no frames in the CHD
};

struct ChdState {
    void* chd;                // backend handle
    const ChdFileOps* ops;    // backend that opened it
    uint32_t hunk_bytes;      // a non-zero multiple of 2448
    uint32_t frames_per_hunk;
    uint32_t hunk_count;      // hunks in the image, 0xFFFFFFFF when the backend cannot tell
    int32_t cached_hunk;      // hunk now in `hunk`, -1 none
    uint32_t total_frames;    // lead-out LBA
    std::vector<uint8_t> hunk;
    std::vector<ChdTrackExtent> extents;

    // The 2352 sector bytes of an LBA (audio byte-swapped to little-endian); *mode gets
    // the extent's DiscTrackMode when mode is not null.
    bool read_frame(uint32_t lba, uint8_t* dst, uint32_t* mode);
    const ChdTrackExtent* find_extent(uint32_t lba) const;
};

// Opens path as a CHD into img (tracks, chd state, path). False leaves img without a CHD.
bool disc_chd_open(DiscImage* img, const std::string& path);
// Closes and frees img's CHD state, if any.
void disc_chd_close(DiscImage* img);
