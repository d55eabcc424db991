// The ZIP reader of the mod package installer: the central directory, every file entry's data
// (stored or DEFLATE, checked by size and CRC-32), and the DEFLATE decoder alone on the same
// bytes. A refusal is a false return with a message; a success must deliver exactly the
// declared size. Entries declaring more than 4 MiB are skipped to keep runs fast (the
// directory has already checked their sum).
#include "mods/mod_zip.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace KorvinaleV4;
    const std::vector<uint8_t> archive(data, data + size);
    std::vector<ZipEntry> entries;
    std::string error;
    if (mod_zip_read_directory(archive, entries, &error)) {
        for (const ZipEntry& e : entries) {
            if (e.directory || e.uncompressed_size > (4u << 20)) continue;
            std::vector<uint8_t> out;
            error.clear();
            if (mod_zip_entry_data(archive, e, out, &error)) {
                if (out.size() != e.uncompressed_size) __builtin_trap();
            } else if (error.empty()) {
                __builtin_trap();
            }
        }
    } else if (error.empty()) {
        __builtin_trap();
    }
    // The decoder alone: the first two bytes give the expected size.
    if (size >= 2) {
        const size_t expected = size_t(data[0]) | (size_t(data[1]) << 8);
        std::vector<uint8_t> out;
        if (mod_inflate(data + 2, size - 2, expected, out) && out.size() != expected) __builtin_trap();
    }
    return 0;
}
