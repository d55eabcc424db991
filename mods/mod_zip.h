// The ZIP reader of the package installer: the central directory of an archive held in
// memory, each entry's data (stored, or raw DEFLATE decoded by the decoder here) checked
// against its CRC-32. Only the fields the installer needs are read; ZIP64 records, data
// descriptors and the local header's own sizes are ignored. Every size is checked before
// anything is allocated or written, so hostile archives fail with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KorvinaleV4 {

constexpr uint32_t MOD_ZIP_MAX_ENTRIES = 4096;
constexpr uint64_t MOD_ZIP_MAX_EXPANDED = 268435456;  // sum of all uncompressed sizes

struct ZipEntry {
    std::string name;  // '\' turned into '/'; a directory entry keeps its trailing '/'
    uint16_t method = 0;  // 0 stored, 8 deflate
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool directory = false;
};

// The canonical decoding table of one DEFLATE code: how many codes have each length 0..15,
// and the symbols ordered by length, then by value.
struct HuffmanTable {
    uint16_t counts[16] = {};
    std::vector<uint16_t> symbols;
};

// False for a length above 15, an all-zero code or an over-subscribed one; an incomplete
// code is accepted.
bool mod_zip_build_huffman(const uint8_t* lengths, size_t count, HuffmanTable& table);

// Decodes one raw DEFLATE stream that must produce exactly `expected_size` bytes without
// reading past `size` input bytes or copying from before the start of the output. Input after
// the final block is ignored.
bool mod_inflate(const uint8_t* data, size_t size, size_t expected_size, std::vector<uint8_t>& out);

// Reads the end record and the central directory: every entry's method, flags, size and
// name checked (names must stay inside the folder they are extracted to). False with the
// installer's message.
bool mod_zip_read_directory(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error);

// One file entry's bytes, decoded and checked against its size and CRC-32.
bool mod_zip_entry_data(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& out,
                        std::string* error);

}  // namespace KorvinaleV4
