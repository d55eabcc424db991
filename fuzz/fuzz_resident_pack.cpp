// Resident ".pack" files: the validating reader, from memory and from a file, for the
// request the input's own header names and for a fixed one, then once more with the input's
// digests made right (each blob's that lies inside the data, then the table digest), so that
// the record checks behind the digests are reached too. Both readers must agree; an accepted
// pack is walked through every accessor, and each pointer they give must lie inside the
// pack's data.
#include "cdrom/resident_pack.h"
#include "fuzz/fuzz_support.h"
#include "platform/checksum.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check_inside(const ResidentPack& pack, const uint8_t* p, uint64_t length)
{
    if (!p) return;
    const uint8_t* begin = pack.data.data();
    if (p < begin || uint64_t(p - begin) + length > pack.data.size()) std::abort();
}

void walk(const ResidentPack& pack)
{
    const uint32_t files = resident_pack_file_count(&pack);
    for (uint32_t i = 0; i < files; i++) {
        uint32_t byte_size = 0, padded = 0;
        check_inside(pack, resident_pack_file_data(&pack, i, &byte_size, &padded), padded);
        const uint32_t lba = resident_pack_file_lba(&pack, i);
        uint32_t file = 0;
        check_inside(pack, resident_pack_lba_data(&pack, lba, 2048, &file), 2048);
        check_inside(pack, resident_pack_lba_data(&pack, lba + 1, 16, &file), 16);
        resident_pack_file_is_stock(&pack, i);
    }
    const uint32_t derived = resident_pack_derived_count(&pack);
    for (uint32_t i = 0; i < derived; i++) {
        uint32_t file = 0, kind = 0, length = 0;
        uint8_t tag[16];
        check_inside(pack, resident_pack_derived_data(&pack, i, &file, &kind, tag, &length), length);
        if (file >= files) std::abort();
    }
    if (resident_pack_modified_count(&pack) > files) std::abort();
}

void try_request(const uint8_t* data, size_t size, const std::string& path, uint32_t file_count,
                 const uint8_t key[32])
{
    ResidentPack from_memory, from_file;
    std::string reason_memory, reason_file;
    const bool memory_ok = resident_pack_parse(data, size, file_count, key, &from_memory, &reason_memory);
    const bool file_ok = resident_pack_read_file(path.c_str(), file_count, key, &from_file, &reason_file);
    if (memory_ok != file_ok || (!memory_ok && reason_memory != reason_file)) std::abort();
    if (!memory_ok) return;
    if (from_memory.data != from_file.data || from_memory.files.size() != from_file.files.size()) std::abort();
    walk(from_memory);
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The input with its blob digests and table digest rewritten; false when its header does not
// leave room for the tables.
bool with_true_digests(const uint8_t* data, size_t size, std::vector<uint8_t>* out)
{
    if (size < k_resident_pack_header) return false;
    const uint64_t files = le32(data + 12), derived = le32(data + 16), blobs = le32(data + 20);
    const uint64_t tables = files * 20 + derived * 28 + blobs * 48;
    const uint64_t data_at = k_resident_pack_header + tables + 32;
    if (data_at > size) return false;
    out->assign(data, data + size);
    const uint64_t data_size = size - data_at;
    uint8_t* blob = out->data() + k_resident_pack_header + files * 20 + derived * 28;
    for (uint64_t i = 0; i < blobs; i++, blob += 48) {
        const uint64_t offset = uint64_t(le32(blob)) | uint64_t(le32(blob + 4)) << 32;
        const uint64_t length = le32(blob + 8);
        if (offset <= data_size && length <= data_size - offset)
            sha256(out->data() + data_at + offset, size_t(length), blob + 16);
    }
    sha256(out->data(), size_t(k_resident_pack_header + tables), out->data() + k_resident_pack_header + tables);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz_write_file("input.pack", data, size);
    uint8_t key[32] = {};
    uint32_t file_count = 1;
    if (size >= k_resident_pack_header) {
        file_count = uint32_t(data[12]) | uint32_t(data[13]) << 8 | uint32_t(data[14]) << 16 |
                     uint32_t(data[15]) << 24;
        std::memcpy(key, data + 24, 32);
    }
    try_request(data, size, path, file_count, key);
    const uint8_t fixed[32] = {1};
    try_request(data, size, path, 1, fixed);
    std::vector<uint8_t> repaired;
    if (with_true_digests(data, size, &repaired)) {
        const std::string repaired_path = fuzz_write_file("repaired.pack", repaired.data(), repaired.size());
        try_request(repaired.data(), repaired.size(), repaired_path, file_count, key);
    }
    return 0;
}
