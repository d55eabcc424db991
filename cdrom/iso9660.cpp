// ISO 9660 file access on a DiscImage: the root directory and one level of subdirectories,
// names matched ignoring letter case and the ";version" suffix. Nothing is cached: every
// lookup re-reads the directories it needs.
#include "cdrom/disc_image.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Finds files in the disc's directory tree and copies out their contents, going through
// read_user_data one 2048-byte sector at a time. read_file and file_size rely on find_file, which
// gets its listing from list_directory and so from read_directory. The image must be open and its
// root directory position set before a lookup can succeed; on a closed image the methods return an
// empty list, false or 0.
const uint32_t k_sector = 2048;
// A directory extent is never read beyond this many bytes, nor beyond the end of the disc.
const uint32_t k_max_directory_bytes = 1u << 20;

// ISO 9660 stores the position and size in both byte orders, the little-endian copy first, so four
// bytes from the field's start are enough on a host of either order.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string upper(const std::string& s)
{
    std::string u = s;
    for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

} // namespace

std::vector<IsoDirEntry> DiscImage::read_directory(uint32_t lba, uint32_t size)
{
    std::vector<IsoDirEntry> out;
    if (!is_open || lba == 0 || size == 0) return out;
    const uint32_t end_lba = leadout();
    if (lba >= end_lba) return out;
    const uint64_t disc_bytes = uint64_t(end_lba - lba) * k_sector;
    size = uint32_t(std::min<uint64_t>({uint64_t(size), uint64_t(k_max_directory_bytes), disc_bytes}));

    // Rounds up: 3000 bytes take (3000 + 2047) / 2048 = 2 sectors.
    const uint32_t sectors = (size + k_sector - 1) / k_sector;
    std::vector<uint8_t> buf(size_t(sectors) * k_sector);
    for (uint32_t i = 0; i < sectors; ++i)
        if (!read_user_data(lba + i, buf.data() + size_t(i) * k_sector)) return out;
    const size_t have = buf.size();

    size_t off = 0;
    while (off < size) {
        const uint8_t len = buf[off];
        if (len == 0) {
            // Records do not cross sectors, so a zero length marks padding: from offset 2000 the
            // walk goes on at 2048. A zero at a sector start ends the listing.
            if (off % k_sector == 0) break;
            off = (off / k_sector + 1) * k_sector;
            continue;
        }
        if (off + len > have) break;
        const uint8_t* rec = buf.data() + off;
        const uint8_t name_len = len > 32 ? rec[32] : 0;
        // Skip records too short to hold a name, and names that would run past the record.
        if (len <= 32 || name_len == 0 || 33u + name_len > len) {
            off += len;
            continue;
        }
        const uint8_t* id = rec + 33;
        std::string name;
        // The one-byte names 0 and 1 stand for the directory itself and its parent; both are left
        // out below.
        if (name_len == 1 && (id[0] == 0 || id[0] == 1)) {
            name = id[0] == 0 ? "." : "..";
        } else {
            const void* semi = std::memchr(id, ';', name_len);
            // SYSTEM.CNF;1 is cut at the semicolon to its first ten characters.
            const size_t n = semi ? size_t(static_cast<const uint8_t*>(semi) - id) : name_len;
            name.assign(reinterpret_cast<const char*>(id), n);
        }
        if (name != "." && name != "..") {
            IsoDirEntry e;
            e.name = name;
            e.lba = le32(rec + 2);
            e.size = le32(rec + 10);
            e.is_directory = (rec[25] & 0x02) ? 1 : 0;
            out.push_back(e);
        }
        off += len;
    }
    return out;
}

std::vector<IsoDirEntry> DiscImage::list_directory(const std::string& name)
{
    if (!is_open) return {};
    if (name.empty()) return read_directory(root_directory_lba, root_directory_size);
    const std::string want = upper(name);
    for (const IsoDirEntry& e : read_directory(root_directory_lba, root_directory_size)) {
        // read_directory returns nothing for size 0, so an entry without a size is read as one
        // sector.
        if (e.is_directory && upper(e.name) == want) return read_directory(e.lba, e.size ? e.size : k_sector);
    }
    return {};
}

bool DiscImage::find_file(const std::string& disc_path, IsoDirEntry* out)
{
    if (!is_open || !out) return false;
    size_t sep = disc_path.find('/');
    if (sep == std::string::npos) sep = disc_path.find('\\');
    std::vector<IsoDirEntry> listing;
    std::string wanted;
    if (sep != std::string::npos) {
        // Only one separator splits the path: A/B/C looks in A for an entry called B/C, so deeper
        // folders are not reached.
        listing = list_directory(disc_path.substr(0, sep));
        wanted = disc_path.substr(sep + 1);
    } else {
        listing = list_directory("");
        wanted = disc_path;
    }
    wanted = upper(wanted);
    for (const IsoDirEntry& e : listing) {
        if (upper(e.name) == wanted) {
            *out = e;
            return true;
        }
    }
    return false;
}

uint64_t DiscImage::read_file(const std::string& disc_path, uint8_t* dst, uint64_t max_bytes)
{
    if (!is_open || !dst) return 0;
    IsoDirEntry e;
    if (!find_file(disc_path, &e)) return 0;
    const uint64_t n = std::min<uint64_t>(max_bytes, e.size);
    uint64_t copied = 0;
    uint8_t sector[k_sector];
    for (uint32_t i = 0; copied < n; ++i) {
        if (!read_user_data(e.lba + i, sector)) break;
        // A 5000-byte file is copied as 2048, 2048 and 904 bytes. The local sector takes the full
        // read, because dst may have less than a sector left.
        const uint64_t take = std::min<uint64_t>(k_sector, n - copied);
        std::memcpy(dst + copied, sector, size_t(take));
        copied += take;
    }
    return copied;
}

uint32_t DiscImage::file_size(const std::string& disc_path)
{
    IsoDirEntry e;
    // 0 means either an empty file or none found.
    return find_file(disc_path, &e) ? e.size : 0;
}
