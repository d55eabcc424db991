// Donor media verification: a user's file checked against the size and SHA-256 a resource
// declares. A plain file is taken whole; a cartridge ROM in big-endian byte order whatever its
// dump order; a disc image by the 2048-byte user data of its ISO 9660 data track, whatever the
// image format.
#include "mods/mod_donor_media.h"

#include "cdrom/disc_image.h"
#include "mods/mod_checks.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace KorvinaleV4 {

namespace {

// Applied to the declared size before any buffer of that size is allocated.
constexpr uint64_t k_donor_limit = 536870912;  // 512 MiB
constexpr uint64_t k_n64_limit = 67108864;     // 64 MiB

// Brings a ROM to big-endian byte order by its first word's mark.
void normalise_n64(std::vector<uint8_t>& rom)
{
    // Reads four bytes unchecked; the caller has already required at least 64.
    const uint32_t mark = uint32_t(rom[0]) << 24 | uint32_t(rom[1]) << 16 | uint32_t(rom[2]) << 8 | rom[3];
    if (mark == 0x80371240u) return;
    // Byte pairs are swapped: 37 80 40 12 becomes 80 37 12 40.
    if (mark == 0x37804012u) {
        for (size_t i = 0; i + 1 < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
        return;
    }
    // Each 4-byte word is reversed: 40 12 37 80 becomes 80 37 12 40. A length that is no multiple
    // of 4 would leave a tail unconverted, which the caller's size check rules out.
    if (mark == 0x40123780u) {
        for (size_t i = 0; i + 3 < rom.size(); i += 4) {
            std::swap(rom[i], rom[i + 3]);
            std::swap(rom[i + 1], rom[i + 2]);
        }
        return;
    }
    throw std::runtime_error("unrecognized N64 ROM byte order");
}

uint32_t media_le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// ISO 9660 stores its numbers in both byte orders, and read_psx_disc compares the two copies.
uint32_t be32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }

// The user data of a PlayStation disc's data track 1, checked as a 2048-byte ISO 9660 volume.
std::vector<uint8_t> read_psx_disc(const fs::path& path, uint64_t size)
{
    DiscImage image;
    if (!image.open(path.string())) throw std::runtime_error("cannot open donor disc");
    uint8_t pvd[2048];
    // Sector 16 holds the primary volume descriptor. It is checked first, so another kind of disc
    // is refused before the full read.
    mod_donor_read_sector(image, 16, pvd);
    // The logical block size 2048 (0x0800) as a 16-bit number, little-endian and then big-endian.
    const uint8_t block[4] = {0x00, 0x08, 0x08, 0x00};
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1 || std::memcmp(pvd + 128, block, 4) != 0)
        throw std::runtime_error("donor disc is not a 2048-byte ISO9660 volume");
    const int32_t tracks = image.track_count();
    // Track 1 ends where track 2's pregap begins, or at the lead-out if it is the only track, so
    // no audio gets into the hash.
    const uint32_t n = tracks >= 2 ? image.track_pregap_start(2) : image.leadout();
    const uint32_t volume = media_le32(pvd + 80);
    // The buffer is allocated only once the disc's own layout agrees with the declared size:
    // 200000 sectors need a size of 409600000. The minimum of 17 sectors makes sure that the
    // descriptor at 16 lies inside the track.
    const bool fits = tracks >= 1 && !image.track_is_audio(1) && image.track_start(1) == 0 && volume == be32(pvd + 84) &&
                      volume >= n && n >= 17 && uint64_t(n) * 2048 == size;
    if (!fits) throw std::runtime_error("donor data-track size does not match");
    std::vector<uint8_t> bytes(size);
    for (uint32_t lba = 0; lba < n; ++lba) mod_donor_read_sector(image, lba, bytes.data() + size_t(lba) * 2048);
    return bytes;
}

}  // namespace

void mod_donor_read_sector(DiscImage& image, uint32_t lba, uint8_t* out)
{
    uint8_t raw[2352];
    // Raw reading is tried first because byte 15 tells where the user data starts: at 16 in Mode
    // 1, at 24 in Mode 2 after the 8 subheader bytes. An image that gives no raw sector falls
    // through to read_user_data.
    if (image.read_raw_sector(lba, raw)) {
        if (raw[15] == 1) std::memcpy(out, raw + 16, 2048);
        else if (raw[15] == 2) std::memcpy(out, raw + 24, 2048);
        else throw std::runtime_error("donor volume contains a non-data sector");
        return;
    }
    if (!image.read_user_data(lba, out)) throw std::runtime_error("cannot read donor volume sector");
}

bool mod_verify_donor_media(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha256,
                            std::shared_ptr<const std::vector<uint8_t>>& media, std::string* error)
{
    // Reset first, so a failed call also drops whatever the caller's pointer held before.
    media.reset();
    if (error) error->clear();
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (size < 1 || size > k_donor_limit || !mod_is_lower_sha256(sha256)) return fail("invalid donor size or SHA-256");
    try {
        std::vector<uint8_t> bytes;
        if (format == "file" || format == "n64-rom") {
            std::error_code ec;
            const uintmax_t actual = fs::file_size(path, ec);
            if (ec) return fail(ec.message());
            if (actual != size) return fail("donor file size does not match");
            // These bounds are what normalise_n64 relies on to read the first word and swap whole
            // words.
            if (format == "n64-rom" && (size < 64 || size > k_n64_limit || size % 4 != 0))
                return fail("invalid N64 ROM size");
            bytes.resize(size);
            std::ifstream in(path, std::ios::binary);
            in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
            // The size was taken before the file was opened. A short read, or a byte left after
            // the last one expected, shows that the file no longer has that length.
            if (!in || uint64_t(in.gcount()) != size || in.peek() != std::ifstream::traits_type::eof())
                return fail("cannot read complete donor file");
            if (format == "n64-rom") normalise_n64(bytes);
        } else if (format == "psx-disc") {
            bytes = read_psx_disc(path, size);
        } else {
            return fail("unsupported donor media format");
        }
        // Hashed after conversion, so every byte order of one ROM matches the same declared
        // digest, which must be that of the big-endian form.
        if (mod_sha256_hex(bytes) != sha256) return fail("donor SHA-256 does not match");
        // The buffer is moved into the shared object, so up to 512 MiB is not copied.
        media = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        // The disc and ROM helpers report by throwing; here their message becomes the error text.
        // A failed allocation ends here too.
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace KorvinaleV4
