// Resident disc cache, the pack: chosen files of the game's disc kept whole and
// sector-aligned in memory, with blobs derived from them, de-duplicated by SHA-256. The
// builder fills a pack; the read accessors answer from it; the ".pack" file is its stored
// form, which a reader accepts only whole (every digest checked) or not at all.
//
// No locking: a pack is built and read on one thread; once finished it is only read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ResidentFileRecord {
    uint32_t lba;          // first sector of the file on the disc
    uint32_t byte_size;    // the file's size as the disc's directory gives it
    uint32_t padded_size;  // byte_size padded up to a multiple of 2048: its blob's length
    uint32_t stock;        // 1 = equal to the shipped disc's file, 0 = modified
    uint32_t blob;         // index into blobs of the file's whole sectors
};

struct ResidentDerivedRecord {
    uint32_t file;     // the file record it was derived from
    uint32_t kind;     // chosen by the derive callback
    uint8_t tag[16];   // chosen by the derive callback; zero when it gave none
    uint32_t blob;     // index into blobs
};

struct ResidentBlobRecord {
    uint64_t offset;     // in data, a multiple of 16
    uint32_t length;
    uint8_t sha256[32];  // of the blob's bytes
};

struct ResidentPack {
    std::vector<uint8_t> data;                   // every blob at a 16-aligned offset, gaps zero
    std::vector<ResidentFileRecord> files;       // in the request's order
    std::vector<ResidentDerivedRecord> derived;  // in the order they were added
    std::vector<ResidentBlobRecord> blobs;       // in the order they were added
    std::vector<uint32_t> lba_index;             // file indices sorted by lba
    uint32_t modified_count = 0;                 // file records with stock 0
};

struct ResidentPackBuilder {
    ResidentPack* pack = nullptr;
    std::map<std::array<uint8_t, 32>, uint32_t> by_digest;  // de-duplication
    uint32_t file_count = 0;   // entries of the request; bounds derived records' file
    std::string error;         // last error caught inside resident_pack_add_derived
};

// The largest the data area may grow: a blob may end at exactly this offset.
constexpr uint64_t k_resident_pack_limit = 0x80000000ull;

// ---- Building ----

// Where a blob of `length` bytes would start after `data_size` bytes of data (padded up to
// 16), or false when it would end beyond k_resident_pack_limit.
bool resident_pack_blob_place(uint64_t data_size, uint32_t length, uint64_t* offset);
// The index of the blob holding these bytes, added when new. Throws std::runtime_error
// "pack size limit" when the data would outgrow k_resident_pack_limit.
uint32_t resident_pack_add_blob(ResidentPackBuilder* builder, const uint8_t* bytes, uint32_t length);
// Adds one derived record (tag null = 16 zero bytes). 1, or 0 for a null builder, a file
// index not below file_count, null bytes with a non-zero length, or an error while adding
// the blob (its text is kept in builder->error).
int resident_pack_add_derived(ResidentPackBuilder* builder, uint32_t file, uint32_t kind, const uint8_t* tag,
                              const uint8_t* bytes, uint32_t length);
// Fills the LBA index and the modified count; after building and after loading.
void resident_pack_finish(ResidentPack* pack);

// ---- Reading (0 or null for a null pack or an index out of range; out-pointers may be null) ----

uint32_t resident_pack_file_count(const ResidentPack* pack);
const uint8_t* resident_pack_file_data(const ResidentPack* pack, uint32_t i, uint32_t* byte_size,
                                       uint32_t* padded_size);
uint32_t resident_pack_file_lba(const ResidentPack* pack, uint32_t i);
uint32_t resident_pack_file_is_stock(const ResidentPack* pack, uint32_t i);
uint32_t resident_pack_modified_count(const ResidentPack* pack);
// The resident bytes that start at sector lba, when `length` of them lie inside one file's
// padded bytes; its index in *file.
const uint8_t* resident_pack_lba_data(const ResidentPack* pack, uint32_t lba, uint32_t length, uint32_t* file);
uint32_t resident_pack_derived_count(const ResidentPack* pack);
const uint8_t* resident_pack_derived_data(const ResidentPack* pack, uint32_t i, uint32_t* file, uint32_t* kind,
                                          uint8_t tag[16], uint32_t* length);

// ---- The ".pack" file ----
// Header (64 bytes: "PSXRES01", version 1, F, D, B, the 32-byte key, u64 data size S), the
// file, derived and blob records, the SHA-256 of all that, then the data area. Little-endian.

constexpr size_t k_resident_pack_header = 64;
constexpr uint32_t k_resident_pack_version = 1;

// Header, tables and table digest of the pack under `key` (the data area follows them).
std::vector<uint8_t> resident_pack_serialize_head(const ResidentPack& pack, const uint8_t key[32]);

// Validates a whole ".pack" held in memory for a request of `file_count` entries under
// `key`, filling *pack (finished) only when every check passes. False with a short reason
// otherwise (*pack then untouched).
bool resident_pack_parse(const uint8_t* bytes, size_t size, uint32_t file_count, const uint8_t key[32],
                         ResidentPack* pack, std::string* reason);
// As resident_pack_parse for the file at `path`, read with one read of its tables and one of
// its data area (nothing beyond the header is read when the header is refused).
bool resident_pack_read_file(const char* path, uint32_t file_count, const uint8_t key[32], ResidentPack* pack,
                             std::string* reason);
