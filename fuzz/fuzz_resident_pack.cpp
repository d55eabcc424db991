// Resident ".pack" files: the validating reader, from memory and from a file, for the
// request the input's own header names (so that the checks past the header are reached) and
// for a fixed one. Both readers must agree; an accepted pack is walked through every
// accessor, and each pointer they give must lie inside the pack's data.
#include "cdrom/resident_pack.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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
    return 0;
}
