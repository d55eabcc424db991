// Our reader of CHD ("MComprHD") container files: the version 5 header, the Huffman-coded
// hunk map and its CRC, the metadata chain and the hunk codecs of CD images (cdzl, cdlz,
// cdfl, cdzs, with their subcode streams and ECC regeneration) as well as plain zlib, lzma
// and zstd hunks; and the older version 3 and 4 files (zlib hunks, a plain map with CRC-32s).
// Images that need a parent (delta CHDs) are refused.
//
// Every size and offset taken from the file is checked against the file before it is used;
// a corrupt file is refused with a message, never read out of bounds.
#pragma once

#include "cdrom/disc_chd.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Result codes beyond CHD_OK and CHD_ERR_METADATA_NOT_FOUND.
enum : int32_t {
    CHD_ERR_FILE = 1,         // cannot open or read the file
    CHD_ERR_FORMAT = 2,       // not a CHD, or a header/map/metadata that does not hold together
    CHD_ERR_UNSUPPORTED = 3,  // a version, codec or parent that this reader refuses
    CHD_ERR_DECODE = 4,       // a hunk that fails to decode or to match its CRC
    CHD_ERR_ARGUMENT = 5,     // hunk number out of range, missing buffer
};

struct ChdFile;

// Opens a CHD file (a copy of nothing: the file stays open and is read on demand).
// Null with *error set on failure.
ChdFile* chd_file_open_path(const char* path, std::string* error);
// Opens a CHD held in memory; the bytes must outlive the handle.
ChdFile* chd_file_open_memory(const uint8_t* data, size_t size, std::string* error);
void chd_file_close(ChdFile* f);

uint32_t chd_file_hunk_bytes(const ChdFile* f);
uint32_t chd_file_hunk_count(const ChdFile* f);
uint64_t chd_file_logical_bytes(const ChdFile* f);

// Copies metadata entry (tag, index) into out (at most out_len bytes, not terminated when
// it fills out); CHD_OK, CHD_ERR_METADATA_NOT_FOUND or CHD_ERR_FORMAT.
int32_t chd_file_get_metadata(ChdFile* f, uint32_t tag, uint32_t index, char* out, uint32_t out_len);
// Decodes hunk n into dst (hunk_bytes long). On failure *error (may be null) says why.
int32_t chd_file_read_hunk(ChdFile* f, uint32_t n, uint8_t* dst, std::string* error);

// The ChdFileOps table over this reader, installed by default for DiscImage.
const ChdFileOps* chd_file_ops();

// ---- hunk codecs (chd_codec.cpp) ----

// Four-character codec tags.
constexpr uint32_t chd_tag(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}
const uint32_t k_chd_codec_zlib = chd_tag('z', 'l', 'i', 'b');
const uint32_t k_chd_codec_lzma = chd_tag('l', 'z', 'm', 'a');
const uint32_t k_chd_codec_zstd = chd_tag('z', 's', 't', 'd');
const uint32_t k_chd_codec_cdzl = chd_tag('c', 'd', 'z', 'l');
const uint32_t k_chd_codec_cdlz = chd_tag('c', 'd', 'l', 'z');
const uint32_t k_chd_codec_cdzs = chd_tag('c', 'd', 'z', 's');
const uint32_t k_chd_codec_cdfl = chd_tag('c', 'd', 'f', 'l');

bool chd_codec_supported(uint32_t codec);
// Decodes src into exactly dst_len bytes with the codec; false with *error on failure.
bool chd_codec_decode(uint32_t codec, const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len,
                      std::string* error);

// CRC-16/CCITT (polynomial 0x1021, initial 0xFFFF), as the map and hunk checks use.
uint16_t chd_crc16(const uint8_t* data, size_t length);
