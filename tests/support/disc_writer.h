// A disc image writer for tests, benchmarks and the build: an ISO 9660 file system with
// SYSTEM.CNF and files (root directory and one level of subdirectories), written either as a
// plain 2048-byte-sector ISO or as raw 2352-byte Mode 2 Form 1 sectors (sync, header, XA
// subheader, EDC and ECC) in a BIN with its CUE sheet, optionally followed by CD-DA tracks
// made from 16-bit stereo PCM. Also the single-sector encoders (Form 1, Form 2, audio) so that
// tests can build sectors of their own, such as real-time XA audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace discw {

constexpr uint32_t k_raw = 2352;
constexpr uint32_t k_user = 2048;
constexpr uint32_t k_form2_user = 2324;

// One file of the file system. path is "NAME.EXT" in the root or "DIR/NAME.EXT" one level
// down (upper case, the ";1" version is added on disc). The contents are data, or, when
// data is empty and generated_size is non-zero, generated_size bytes of pattern_byte.
struct DiscFile {
    std::string path;
    std::vector<uint8_t> data;
    uint64_t generated_size = 0;
};

// A CD-DA track: interleaved 16-bit stereo samples (left, right, ...), padded with silence to
// whole sectors. Each audio track gets a two-second pregap of silence in the BIN.
struct AudioTrack {
    std::vector<int16_t> pcm;
};

struct DiscPlan {
    std::string volume_id = "KORVINALE";
    std::vector<DiscFile> files;
    std::vector<AudioTrack> audio;   // BIN/CUE only
    uint32_t min_sectors = 0;        // the data track holds at least this many sectors
};

// Where the writer put things.
struct DiscLayout {
    uint32_t data_sectors = 0;       // length of the data track
    std::vector<uint32_t> file_lba;  // in DiscPlan::files order
    std::vector<uint64_t> file_size;
    std::vector<uint32_t> audio_start;  // LBA of index 01 of each audio track
    uint32_t leadout = 0;
};

// Byte i of a generated file.
inline uint8_t pattern_byte(uint64_t i) { return uint8_t((i * 131u) ^ (i >> 11) ^ 0x5A); }

// The SYSTEM.CNF text of a disc booting boot_name (e.g. "SLUS_123.45;1" or "PSX.EXE;1").
std::string system_cnf(const std::string& boot_name);

// EDC: CRC-32 with the reflected polynomial 0xD8018001, initial value 0, no final inversion.
uint32_t edc(const uint8_t* data, size_t length);
// Writes the P and Q parity of a Mode 1 or Mode 2 Form 1 sector (2352 bytes); the header is
// taken as zero for Mode 2, as a drive does.
void ecc_generate(uint8_t* sector, bool mode2);

// BCD header bytes of an LBA (absolute time LBA + 150).
void header_msf(uint32_t lba, uint8_t* m, uint8_t* s, uint8_t* f);
// Sector encoders. subheader = file, channel, submode, coding (written twice).
void encode_form1(uint8_t* out, uint32_t lba, const uint8_t* user2048, const uint8_t subheader[4]);
void encode_form2(uint8_t* out, uint32_t lba, const uint8_t* user2324, const uint8_t subheader[4]);

// The user data of the data track, sector after sector, produced in order without holding the
// whole image. Sector n is written into out (2048 bytes); submode gets 0x08 for data or 0x89
// for the last sector of a file or of the volume descriptors.
struct IsoStream {
    DiscPlan plan;
    DiscLayout layout;
    std::vector<std::vector<uint8_t>> meta;  // sectors 16.. up to the first file sector
    uint32_t first_file_lba = 0;
};
bool iso_plan(const DiscPlan& plan, IsoStream* stream, std::string* error);
void iso_sector(const IsoStream& stream, uint32_t lba, uint8_t* out, uint8_t* submode);

// Whole images. The BIN is written beside the CUE with the CUE's name and ".bin".
bool write_iso(const std::string& iso_path, const DiscPlan& plan, DiscLayout* layout, std::string* error);
bool write_cue_bin(const std::string& cue_path, const DiscPlan& plan, DiscLayout* layout, std::string* error);

} // namespace discw
