// Whole files of the game disc by ISO 9660 path, as the game sees them: every sector passes
// the active plan's disc patches and overlays. Each request opens a private DiscImage on the
// mounted image, so the emulated drive is never disturbed.
#include "mods/mods_state.h"

#include "cdrom/disc_image.h"
#include "mods/mods.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace KorvinaleV4 {

namespace {

// Largest file size in bytes that the read and locate functions accept, equal to 360000 sectors of
// 2048 bytes.
constexpr uint64_t k_file_limit = 737280000;

// Declared ahead because the directory search below reads its sectors through it.
bool read_patched_sector(DiscImage& image, uint32_t lba, uint8_t* out2048);

// Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into the
// sign bit of an int. Bytes 00 08 00 00 give 2048.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Changes ASCII letters only and ignores the locale; other bytes stay as they are.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// Empty parts vanish, so "\DATA//A.BIN" gives DATA and A.BIN, and "/" gives no parts, which means
// the root. "." and ".." are not resolved.
std::vector<std::string> path_components(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Finds one name in a directory's sectors: 1 found, 0 not there, -1 unreadable or malformed.
int find_in_directory(DiscImage& image, uint32_t extent, uint32_t length, const std::string& name, uint32_t* lba,
                      uint32_t* size, bool* directory)
{
    uint8_t sector[2048];
    // Summed in 64 bits so that a length near the 32-bit maximum cannot wrap; 2049 bytes take 2
    // sectors.
    const uint32_t sectors = uint32_t((uint64_t(length) + 2047) / 2048);
    for (uint32_t k = 0; k < sectors; ++k) {
        if (!read_patched_sector(image, extent + k, sector)) return -1;
        uint32_t at = 0;
        while (at < 2048) {
            const uint32_t record = sector[at];
            // A zero length ends the records of this sector only, as a record does not cross a
            // sector boundary; the search goes on in the next one.
            if (record == 0) break;
            // Keeps every later field read inside the buffer, and ensures that `at` moves forward.
            if (record <= 33 || at + record > 2048) return -1;
            const uint32_t n = sector[at + 32];
            // The name must fit its record: a 40-byte record holds at most 7 name bytes.
            if (record < 33 + n) return -1;
            const uint8_t* id = sector + at + 33;
            // One-byte names 0 and 1 are the directory itself and its parent.
            const bool self_or_parent = n == 1 && (id[0] == 0 || id[0] == 1);
            if (!self_or_parent) {
                std::string entry(reinterpret_cast<const char*>(id), n);
                // Drops the version, so "MAIN.EXE;1" compares as "MAIN.EXE". A requested name that
                // includes ";1" therefore finds nothing.
                const size_t semi = entry.find(';');
                if (semi != std::string::npos) entry.resize(semi);
                if (upper(entry) == name) {
                    *lba = le32(sector + at + 2);
                    *size = le32(sector + at + 10);
                    *directory = (sector[at + 25] & 2) != 0;
                    return 1;
                }
            }
            at += record;
        }
    }
    return 0;
}

// The 2048 user bytes of a Mode 1 or Mode 2 Form 1 sector after the plan's disc patches (raw
// pass, then the user-data pass). Directory lookups use it as it stands: once patching has
// been disabled they still find a file, whose content reads then fail.
bool read_patched_sector(DiscImage& image, uint32_t lba, uint8_t* out2048)
{
    uint8_t raw[2352];
    // The raw sector is preferred because raw patches need it; an image that cannot supply one
    // falls back to user data and gets the user-data pass alone.
    if (image.read_raw_sector(lba, raw)) {
        // Byte 15 is the mode, and bit 0x20 of byte 18 marks Form 2, which lacks a 2048-byte user
        // area and is refused. The layout is chosen before patching.
        const bool mode1 = raw[15] == 1;
        const bool form1 = raw[15] == 2 && (raw[18] & 0x20) == 0;
        if (!mode1 && !form1) return false;
        mod_disc_apply_patches(lba, true, raw, sizeof raw);
        // User data follows 16 bytes of sync and header, plus 8 bytes of subheader in Mode 2.
        // Copying after the raw pass carries its changes along.
        std::memcpy(out2048, raw + (mode1 ? 16 : 24), 2048);
        if (mode1) mod_disc_apply_patches(lba, false, out2048, 2048);
        return true;
    }
    if (!image.read_user_data(lba, out2048)) return false;
    mod_disc_apply_patches(lba, false, out2048, 2048);
    return true;
}

bool open_mounted(DiscImage& image, std::string* why)
{
    const std::filesystem::path mounted = mod_mounted_image_path();
    if (mounted.empty()) {
        *why = "no disc mounted";
        return false;
    }
    if (!image.open(mounted.string())) {
        *why = "cannot open disc";
        return false;
    }
    return true;
}

}  // namespace

bool mod_disc_read_user_sector(DiscImage& image, uint32_t lba, uint8_t* out2048)
{
    // The flag is tested after the read, so patching that becomes disabled during this very sector
    // also fails it.
    return read_patched_sector(image, lba, out2048) && !mods_state().disc_patches_disabled;
}

// Walks down from the root record in the volume descriptor at sector 16. The outputs double as the
// current position, so after a failure they may describe the last directory reached. An empty path
// yields the root.
bool mod_disc_find_file(DiscImage& image, const std::string& path, uint32_t* lba, uint32_t* size, bool* directory)
{
    uint8_t pvd[2048];
    if (!read_patched_sector(image, 16, pvd) || pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0)
        return false;
    *lba = le32(pvd + 156 + 2);
    *size = le32(pvd + 156 + 10);
    *directory = true;
    for (const std::string& component : path_components(path)) {
        // A file in the middle of a path ends the search.
        if (!*directory) return false;
        if (find_in_directory(image, *lba, *size, upper(component), lba, size, directory) != 1) return false;
    }
    return true;
}

// Works on locals, so the outputs are written only on success. Directories and empty files are
// refused.
bool mod_disc_locate_file(const std::string& path, uint32_t* lba, uint32_t* size)
{
    DiscImage image;
    std::string why;
    uint32_t l = 0, n = 0;
    bool directory = false;
    if (!open_mounted(image, &why) || !mod_disc_find_file(image, path, &l, &n, &directory)) return false;
    if (directory || n == 0 || n > k_file_limit) return false;
    if (lba) *lba = l;
    if (size) *size = n;
    return true;
}

// A null buffer with size 0 asks for the size alone, without reading any content. After a failed
// read the buffer may be partly filled, while *size is set only on success.
bool mod_disc_read_file_into(const std::string& path, uint8_t* buffer, uint64_t buffer_size, uint64_t* size)
{
    if (path.empty() || !size || (!buffer && buffer_size != 0)) return false;
    DiscImage image;
    std::string why;
    uint32_t lba = 0, n = 0;
    bool directory = false;
    if (!open_mounted(image, &why) || !mod_disc_find_file(image, path, &lba, &n, &directory)) return false;
    if (directory || n == 0 || n > k_file_limit) return false;
    if (buffer) {
        if (buffer_size < n) return false;
        uint8_t sector[2048];
        for (uint64_t done = 0; done < n; done += 2048) {
            if (!mod_disc_read_user_sector(image, lba + uint32_t(done / 2048), sector)) return false;
            // The last sector is cut to the file's end: for 5000 bytes the copies are 2048, 2048
            // and 904, so nothing is written past the size.
            std::memcpy(buffer + done, sector, size_t(std::min<uint64_t>(2048, n - done)));
        }
    }
    *size = n;
    return true;
}

}  // namespace KorvinaleV4

using namespace KorvinaleV4;

// The bytes come back padded to whole sectors, so a caller needs byte_size for the true length: a
// 5000-byte file returns 6144 bytes.
bool mod_disc_read_file(const std::string& path, uint32_t max_bytes, std::vector<uint8_t>* bytes, uint32_t* lba,
                        uint32_t* byte_size, std::string* error)
{
    uint32_t start = 0, size = 0;
    ++mods_state().disc_file_reads;
    if (bytes) bytes->clear();
    if (lba) *lba = 0;
    if (byte_size) *byte_size = 0;
    auto fail = [&](const std::string& why) {
        if (bytes) bytes->clear();
        if (error) *error = path + ": " + why;
        return false;
    };
    try {
        DiscImage image;
        std::string why;
        if (!open_mounted(image, &why)) return fail(why);
        bool directory = false;
        const bool found = mod_disc_find_file(image, path, &start, &size, &directory);
        // Reported before the checks, so a refused size still reaches the caller.
        if (lba) *lba = start;
        if (byte_size) *byte_size = size;
        if (!found || directory) return fail("not found on the disc");
        // A max_bytes of 0 means no limit beyond k_file_limit.
        if (size == 0 || size > k_file_limit || (max_bytes != 0 && size > max_bytes))
            return fail("unsupported size " + std::to_string(size));
        std::vector<uint8_t> data(size_t((uint64_t(size) + 2047) / 2048 * 2048));
        for (size_t k = 0; k * 2048 < data.size(); ++k)
            if (!mod_disc_read_user_sector(image, start + uint32_t(k), data.data() + k * 2048))
                return fail("unreadable sector " + std::to_string(start + uint32_t(k)));
        // Content is read even when `bytes` is null, so success means that every sector was
        // readable.
        if (bytes) *bytes = std::move(data);
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// The outputs are zeroed first and written again only on success, so every failure, a thrown
// exception included, leaves zeros.
bool mod_disc_file_extent(const std::string& path, uint32_t* lba, uint32_t* byte_size)
{
    if (lba) *lba = 0;
    if (byte_size) *byte_size = 0;
    try {
        return mod_disc_locate_file(path, lba, byte_size);
    } catch (...) {
        return false;
    }
}
