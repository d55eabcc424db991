// The resident pack: building with digest de-duplication, the read accessors, and the
// ".pack" file's writer and validating reader.
#include "cdrom/resident_pack.h"
#include "platform/checksum.h"


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Eight separate characters rather than a string literal, so the array has no closing zero and its
// size is exactly the 8 bytes that are written and compared.
const char k_magic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
const uint32_t k_sector = 2048;
// Stored record sizes, fixed by the fields and not by sizeof: a file record is five words (20), a
// derived record 4 + 4 + 16 + 4 (28), a blob record 8 + 4 + 4 + 32 (48). The writer must emit
// exactly these sizes, or the sum in check_header no longer matches the file.
const size_t k_file_record = 20;
const size_t k_derived_record = 28;
const size_t k_blob_record = 48;

uint32_t get32(const uint8_t* p)
{
    // Built from single bytes, so neither the host's byte order nor the alignment of p matters:
    // the bytes 10 02 00 00 (hex) give 0x210.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v)
{
    // Low word first, to match get64.
    put32(out, uint32_t(v));
    put32(out, uint32_t(v >> 32));
}

bool fail(std::string* reason, const char* text)
{
    // A null reason means the caller does not want the text, as load_cached does.
    if (reason) *reason = text;
    return false;
}

// What the header announces, once it has been checked against the request and the file size.
struct PackLayout {
    uint32_t files, derived, blobs;
    uint64_t tables;     // T: bytes of the three record tables
    uint64_t data_size;  // S
};

// Header checks: magic, version, the request's file count and key, and the exact file size.
bool check_header(const uint8_t* head, uint64_t file_size, uint32_t file_count, const uint8_t key[32],
                  PackLayout* layout, std::string* reason)
{
    if (std::memcmp(head, k_magic, 8) != 0) return fail(reason, "bad magic");
    if (get32(head + 8) != k_resident_pack_version) return fail(reason, "unsupported version");
    layout->files = get32(head + 12);
    layout->derived = get32(head + 16);
    layout->blobs = get32(head + 20);
    if (layout->files != file_count) return fail(reason, "file count differs from the request");
    if (std::memcmp(head + 24, key, 32) != 0) return fail(reason, "key differs from the request");
    layout->data_size = get64(head + 56);
    // Each count is widened to 64 bits before it is multiplied, so even three counts of 0xFFFFFFFF
    // cannot wrap the sum. Two files, one derived record and three blobs take 40 + 28 + 144 = 212
    // bytes.
    layout->tables = uint64_t(layout->files) * k_file_record + uint64_t(layout->derived) * k_derived_record +
                     uint64_t(layout->blobs) * k_blob_record;
    const uint64_t head_end = k_resident_pack_header + layout->tables + 32;
    if (head_end > file_size) return fail(reason, "tables run past the end of the file");
    // The test above keeps this subtraction from wrapping. Equality refuses a truncated file as
    // well as one with extra bytes: with 212 bytes of tables the data starts at 64 + 212 + 32 =
    // 308 and must end exactly at the end of the file.
    if (layout->data_size != file_size - head_end) return fail(reason, "file size differs from the header");
    return true;
}

// Table checks over header + tables + table digest (`head`, 64 + T + 32 bytes); fills the
// records of *out.
bool parse_tables(const uint8_t* head, const PackLayout& l, ResidentPack* out, std::string* reason)
{
    const size_t covered = k_resident_pack_header + size_t(l.tables);
    uint8_t digest[32];
    sha256(head, covered, digest);
    // Compared before any record is decoded. The caller must have passed check_header first, since
    // head is read up to covered + 32 without a further bound.
    if (std::memcmp(digest, head + covered, 32) != 0) return fail(reason, "table digest mismatch");

    const uint8_t* p = head + k_resident_pack_header;
    out->files.resize(l.files);
    for (ResidentFileRecord& f : out->files) {
        f = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
        p += k_file_record;
    }
    out->derived.resize(l.derived);
    for (ResidentDerivedRecord& d : out->derived) {
        d.file = get32(p);
        d.kind = get32(p + 4);
        std::memcpy(d.tag, p + 8, 16);
        d.blob = get32(p + 24);
        p += k_derived_record;
    }
    out->blobs.resize(l.blobs);
    for (ResidentBlobRecord& b : out->blobs) {
        b.offset = get64(p);
        b.length = get32(p + 8);  // the reserved word at p + 12 is ignored
        std::memcpy(b.sha256, p + 16, 32);
        p += k_blob_record;
        // Subtracting, where offset + length could wrap, relies on the first test having passed.
        // With 100 bytes of data, offset 96 and length 4 is accepted, length 5 is not; an empty
        // blob at offset 100 is accepted.
        if (b.offset > l.data_size || b.length > l.data_size - b.offset) return fail(reason, "blob outside the data");
    }
    // Runs after the blob table is filled, because it looks up each file's blob. The read
    // accessors index blobs without a check of their own, so a bad index has to be refused here.
    for (const ResidentFileRecord& f : out->files) {
        if (f.blob >= l.blobs) return fail(reason, "file record names no blob");
        // The order matters: padded_size < byte_size is ruled out before the subtraction. A file
        // of 5000 bytes needs 6144 (three sectors, 1144 bytes of padding); 8192 would be refused
        // because its padding of 3192 exceeds 2047.
        if (out->blobs[f.blob].length != f.padded_size || f.padded_size % k_sector != 0 ||
            f.padded_size < f.byte_size || f.padded_size - f.byte_size > k_sector - 1)
            return fail(reason, "file record sizes disagree");
    }
    for (const ResidentDerivedRecord& d : out->derived) {
        if (d.blob >= l.blobs || d.file >= l.files) return fail(reason, "derived record out of range");
    }
    return true;
}

bool check_blob_digests(const ResidentPack& pack, std::string* reason)
{
    // Needs the bounds that parse_tables has checked, as offset and length are used directly. The
    // whole content is hashed, so loading time grows with the size of the blobs.
    for (const ResidentBlobRecord& b : pack.blobs) {
        uint8_t digest[32];
        sha256(pack.data.data() + b.offset, b.length, digest);
        if (std::memcmp(digest, b.sha256, 32) != 0) return fail(reason, "blob digest mismatch");
    }
    return true;
}

} // namespace

// ---- Building ----

bool resident_pack_blob_place(uint64_t data_size, uint32_t length, uint64_t* offset)
{
    // Adding 15 and clearing the low four bits rounds up to a multiple of 16: 20 becomes 32, while
    // 32 stays 32.
    const uint64_t at = (data_size + 15) & ~uint64_t(15);
    if (at + length > k_resident_pack_limit) return false;
    if (offset) *offset = at;
    return true;
}

uint32_t resident_pack_add_blob(ResidentPackBuilder* builder, const uint8_t* bytes, uint32_t length)
{
    std::array<uint8_t, 32> digest;
    sha256(bytes, length, digest.data());
    const auto found = builder->by_digest.find(digest);
    // Equal content returns the earlier index, whichever file or derived record brought it in, so
    // a caller must not assume that its blob is the last one.
    if (found != builder->by_digest.end()) return found->second;
    ResidentPack* pack = builder->pack;
    uint64_t offset = 0;
    if (!resident_pack_blob_place(pack->data.size(), length, &offset)) throw std::runtime_error("pack size limit");
    // Zero-fills the alignment gap: after 20 bytes of data the next blob starts at 32, with 12
    // zero bytes between. This may move the storage, so bytes must not point into pack->data.
    pack->data.resize(size_t(offset), 0);
    if (length) pack->data.insert(pack->data.end(), bytes, bytes + length);
    ResidentBlobRecord rec;
    rec.offset = offset;
    rec.length = length;
    std::memcpy(rec.sha256, digest.data(), 32);
    pack->blobs.push_back(rec);
    const uint32_t index = uint32_t(pack->blobs.size() - 1);
    builder->by_digest.emplace(digest, index);
    return index;
}

int resident_pack_add_derived(ResidentPackBuilder* builder, uint32_t file, uint32_t kind, const uint8_t* tag,
                              const uint8_t* bytes, uint32_t length)
{
    if (!builder || file >= builder->file_count || (!bytes && length != 0)) return 0;
    // An exception must not pass through the derive callback that called this function. It becomes
    // a 0 result plus a kept text, which build reports if the callback then fails.
    try {
        static const uint8_t k_empty = 0;
        ResidentDerivedRecord rec;
        rec.file = file;
        rec.kind = kind;
        if (tag) std::memcpy(rec.tag, tag, 16);
        else std::memset(rec.tag, 0, 16);
        // Null bytes with length 0 are a valid empty blob; k_empty only supplies a non-null
        // address. Empty blobs share one record, since their digests are equal.
        rec.blob = resident_pack_add_blob(builder, bytes ? bytes : &k_empty, length);
        builder->pack->derived.push_back(rec);
        return 1;
    } catch (const std::exception& e) {
        builder->error = e.what();
        return 0;
    }
}

void resident_pack_finish(ResidentPack* pack)
{
    pack->lba_index.resize(pack->files.size());
    for (uint32_t i = 0; i < pack->lba_index.size(); i++) pack->lba_index[i] = i;
    // Only the index is sorted. The files themselves keep the request's order, because derived
    // records and the accessors refer to them by position. Files with an equal lba also stay in
    // request order.
    std::stable_sort(pack->lba_index.begin(), pack->lba_index.end(),
                     [pack](uint32_t a, uint32_t b) { return pack->files[a].lba < pack->files[b].lba; });
    // Starts from zero, so finishing a pack again does not count its files twice.
    pack->modified_count = 0;
    for (const ResidentFileRecord& f : pack->files) pack->modified_count += f.stock == 0 ? 1 : 0;
}

// ---- Reading ----

uint32_t resident_pack_file_count(const ResidentPack* pack) { return pack ? uint32_t(pack->files.size()) : 0; }

const uint8_t* resident_pack_file_data(const ResidentPack* pack, uint32_t i, uint32_t* byte_size,
                                       uint32_t* padded_size)
{
    if (!pack || i >= pack->files.size()) return nullptr;
    const ResidentFileRecord& f = pack->files[i];
    if (byte_size) *byte_size = f.byte_size;
    if (padded_size) *padded_size = f.padded_size;
    // The pointer leads into pack->data and holds only while that vector is neither changed nor
    // destroyed. Two files with the same content return the same address.
    return pack->data.data() + pack->blobs[f.blob].offset;
}

uint32_t resident_pack_file_lba(const ResidentPack* pack, uint32_t i)
{
    return pack && i < pack->files.size() ? pack->files[i].lba : 0;
}

uint32_t resident_pack_file_is_stock(const ResidentPack* pack, uint32_t i)
{
    return pack && i < pack->files.size() ? pack->files[i].stock : 0;
}

uint32_t resident_pack_modified_count(const ResidentPack* pack) { return pack ? pack->modified_count : 0; }

const uint8_t* resident_pack_lba_data(const ResidentPack* pack, uint32_t lba, uint32_t length, uint32_t* file)
{
    if (!pack || pack->lba_index.empty()) return nullptr;
    // Finds the first file that starts after lba, so the one before it is the only candidate. With
    // files at 100 and 200, sector 150 selects the file at 100 and sector 99 selects none. Among
    // files with an equal lba the last one in request order is taken.
    const auto after = std::upper_bound(pack->lba_index.begin(), pack->lba_index.end(), lba,
                                        [pack](uint32_t want, uint32_t i) { return want < pack->files[i].lba; });
    if (after == pack->lba_index.begin()) return nullptr;
    const uint32_t index = *(after - 1);
    const ResidentFileRecord& f = pack->files[index];
    const uint64_t skip = uint64_t(lba - f.lba) * k_sector;
    // The first test keeps the subtraction from wrapping. For a file at sector 100 with 6144
    // padded bytes, sector 102 gives a skip of 4096 and leaves 2048, so a length of 2048 is
    // answered and 2049 is not.
    if (skip > f.padded_size || f.padded_size - skip < length) return nullptr;
    if (file) *file = index;
    return pack->data.data() + pack->blobs[f.blob].offset + skip;
}

uint32_t resident_pack_derived_count(const ResidentPack* pack) { return pack ? uint32_t(pack->derived.size()) : 0; }

const uint8_t* resident_pack_derived_data(const ResidentPack* pack, uint32_t i, uint32_t* file, uint32_t* kind,
                                          uint8_t tag[16], uint32_t* length)
{
    if (!pack || i >= pack->derived.size()) return nullptr;
    const ResidentDerivedRecord& d = pack->derived[i];
    const ResidentBlobRecord& b = pack->blobs[d.blob];
    if (file) *file = d.file;
    if (kind) *kind = d.kind;
    if (tag) std::memcpy(tag, d.tag, 16);
    if (length) *length = b.length;
    return pack->data.data() + b.offset;
}

// ---- The ".pack" file ----

std::vector<uint8_t> resident_pack_serialize_head(const ResidentPack& pack, const uint8_t key[32])
{
    std::vector<uint8_t> out(k_magic, k_magic + 8);
    put32(out, k_resident_pack_version);
    put32(out, uint32_t(pack.files.size()));
    put32(out, uint32_t(pack.derived.size()));
    put32(out, uint32_t(pack.blobs.size()));
    out.insert(out.end(), key, key + 32);
    // Completes the header: 8 + 4 * 4 + 32 + 8 = 64 bytes, which must stay equal to
    // k_resident_pack_header because the reader finds the tables by that constant.
    put64(out, pack.data.size());
    for (const ResidentFileRecord& f : pack.files) {
        put32(out, f.lba);
        put32(out, f.byte_size);
        put32(out, f.padded_size);
        put32(out, f.stock);
        put32(out, f.blob);
    }
    for (const ResidentDerivedRecord& d : pack.derived) {
        put32(out, d.file);
        put32(out, d.kind);
        out.insert(out.end(), d.tag, d.tag + 16);
        put32(out, d.blob);
    }
    for (const ResidentBlobRecord& b : pack.blobs) {
        put64(out, b.offset);
        put32(out, b.length);
        // Fills the record up to 48 bytes and puts the digest at offset 16, where parse_tables
        // reads it.
        put32(out, 0);
        out.insert(out.end(), b.sha256, b.sha256 + 32);
    }
    // Must come after the last table, since the digest covers all bytes written so far. Any field
    // added later than this would not be covered.
    uint8_t digest[32];
    sha256(out.data(), out.size(), digest);
    out.insert(out.end(), digest, digest + 32);
    return out;
}

bool resident_pack_parse(const uint8_t* bytes, size_t size, uint32_t file_count, const uint8_t key[32],
                         ResidentPack* pack, std::string* reason)
{
    if (!bytes || size < k_resident_pack_header || size > k_resident_pack_limit)
        return fail(reason, "file size out of range");
    PackLayout layout;
    if (!check_header(bytes, size, file_count, key, &layout, reason)) return false;
    // Everything is loaded into a local pack and moved out at the end, which is what leaves *pack
    // untouched when a check fails.
    ResidentPack loaded;
    if (!parse_tables(bytes, layout, &loaded, reason)) return false;
    const size_t data_at = k_resident_pack_header + size_t(layout.tables) + 32;
    loaded.data.assign(bytes + data_at, bytes + data_at + layout.data_size);
    if (!check_blob_digests(loaded, reason)) return false;
    resident_pack_finish(&loaded);
    *pack = std::move(loaded);
    return true;
}

bool resident_pack_read_file(const char* path, uint32_t file_count, const uint8_t key[32], ResidentPack* pack,
                             std::string* reason)
{
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return fail(reason, "cannot open");
    // Closes the file on every return below, including the refusals.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    if (std::fseek(f, 0, SEEK_END) != 0) return fail(reason, "cannot query the size");
    const long long end = std::ftell(f);
    if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0) return fail(reason, "cannot query the size");
    const uint64_t size = uint64_t(end);
    if (size < k_resident_pack_header || size > k_resident_pack_limit) return fail(reason, "file size out of range");

    uint8_t header[k_resident_pack_header];
    if (std::fread(header, 1, sizeof header, f) != sizeof header) return fail(reason, "read failed");
    PackLayout layout;
    // Checked before the tables are allocated: the counts are then known to fit the real file
    // size, so a damaged count cannot ask for a huge buffer.
    if (!check_header(header, size, file_count, key, &layout, reason)) return false;
    std::vector<uint8_t> head(k_resident_pack_header + size_t(layout.tables) + 32);
    std::memcpy(head.data(), header, sizeof header);
    const size_t rest = head.size() - sizeof header;
    if (std::fread(head.data() + sizeof header, 1, rest, f) != rest) return fail(reason, "read failed");
    ResidentPack loaded;
    if (!parse_tables(head.data(), layout, &loaded, reason)) return false;
    // The header check proved that data_size is exactly what remains of the file, so this size is
    // bounded by the file too.
    loaded.data.resize(size_t(layout.data_size));
    if (layout.data_size && std::fread(loaded.data.data(), 1, loaded.data.size(), f) != loaded.data.size())
        return fail(reason, "read failed");
    if (!check_blob_digests(loaded, reason)) return false;
    resident_pack_finish(&loaded);
    *pack = std::move(loaded);
    return true;
}
