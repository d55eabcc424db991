// EDC, ECC and raw sectors rebuilt from cooked user data.
#include "cdrom/cd_sector.h"

#include "cdrom/disc_image.h"

#include <cstring>

// Wraps cooked user data into 2352-byte data sectors. cd_sector_from_cooked lays the data into a
// zeroed local sector, adds sync, header and, for the two Forms, a subheader, then the EDC, and
// for Mode 1 and Form 1 the parity last, because the parity also covers the EDC bytes. The EDC and
// parity code share one set of lookup tables.
const uint8_t k_cd_sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

struct EccTables {
    uint32_t edc[256];
    uint8_t f[256];  // multiply by alpha in GF(2^8), polynomial 0x11D
    uint8_t b[256];  // inverse of x -> x ^ f[x]
    EccTables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t e = i;
            for (int k = 0; k < 8; ++k) e = (e >> 1) ^ (e & 1 ? 0xD8018001u : 0);
            edc[i] = e;
            const uint32_t j = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
            f[i] = uint8_t(j);
            // Since x ^ alpha * x multiplies by a nonzero constant, i ^ j takes each byte value
            // once and fills all of b. For i = 0x80, j is 0x100 ^ 0x11D = 0x1D, so b[0x9D] = 0x80.
            b[i ^ j] = uint8_t(i);
        }
    }
};

const EccTables& tables()
{
    static const EccTables t;
    return t;
}

// One parity set over the 2340 bytes from offset 12 (major x minor interleave).
void ecc_block(const uint8_t* src, uint32_t major_count, uint32_t minor_count, uint32_t major_mult,
               uint32_t minor_inc, uint8_t* dst)
{
    const EccTables& t = tables();
    const uint32_t size = major_count * minor_count;
    for (uint32_t major = 0; major < major_count; ++major) {
        // P takes columns: it starts at major and steps by 86. Q takes diagonals: major 50 starts
        // at 25 * 86 = 2150, and its next index, 2238, wraps to 2 in the 2236 bytes.
        uint32_t index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (uint32_t minor = 0; minor < minor_count; ++minor) {
            const uint8_t v = src[index];
            index += minor_inc;
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = t.f[a];
        }
        // Both the plain XOR and the alpha-weighted sum of a line must come to zero with its two
        // parity bytes. That gives (alpha + 1) * p = f[a] ^ b, which table b solves for p; the
        // second byte is p ^ b.
        a = t.b[t.f[a] ^ b];
        dst[major] = a;
        dst[major + major_count] = uint8_t(a ^ b);
    }
}

uint8_t bcd(uint32_t v) { return uint8_t(v / 10 * 16 + v % 10); }

void put_header(uint8_t* s, uint32_t lba, uint8_t mode)
{
    std::memcpy(s, k_cd_sync, 12);
    // LBA 0 becomes 150 and is written as 00:02:00.
    const uint32_t a = lba + 150;
    s[12] = bcd(a / 4500 % 100);
    s[13] = bcd(a / 75 % 60);
    s[14] = bcd(a % 75);
    s[15] = mode;
}

void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

} // namespace

uint32_t cd_sector_edc(const uint8_t* data, size_t length)
{
    const EccTables& t = tables();
    uint32_t e = 0;
    for (size_t i = 0; i < length; ++i) e = (e >> 8) ^ t.edc[(e ^ data[i]) & 0xFF];
    return e;
}

void cd_sector_ecc_generate(uint8_t* sector, bool zero_header)
{
    uint8_t saved[4] = {};
    if (zero_header) {
        std::memcpy(saved, sector + 12, 4);
        std::memset(sector + 12, 0, 4);
    }
    ecc_block(sector + 12, 86, 24, 2, 86, sector + 0x81C);
    // Q must follow P: its 52 * 43 = 2236 bytes are the 2064 that P covers plus the 172 P bytes
    // just written.
    ecc_block(sector + 12, 52, 43, 86, 88, sector + 0x8C8);
    if (zero_header) std::memcpy(sector + 12, saved, 4);
}

uint32_t cd_cooked_bytes(uint32_t mode)
{
    switch (DiscTrackMode(mode)) {
    case DiscTrackMode::MODE1:
    case DiscTrackMode::MODE2_FORM1: return 2048;
    case DiscTrackMode::MODE2_FORM2: return 2324;
    case DiscTrackMode::MODE2:
    case DiscTrackMode::MODE2_FORM_MIX: return 2336;
    default: return 0;
    }
}

uint32_t cd_cooked_raw_offset(uint32_t mode)
{
    switch (DiscTrackMode(mode)) {
    case DiscTrackMode::MODE1: return 16;
    case DiscTrackMode::MODE2_FORM1:
    case DiscTrackMode::MODE2_FORM2: return 24;
    case DiscTrackMode::MODE2:
    case DiscTrackMode::MODE2_FORM_MIX: return 16;
    default: return 0;
    }
}

bool cd_sector_from_cooked(uint32_t lba, uint32_t mode, const uint8_t* cooked, uint8_t* out)
{
    const uint32_t n = cd_cooked_bytes(mode);
    if (n == 0) return false;
    // Building in a local buffer is what lets out overlap cooked.
    uint8_t s[2352];
    std::memset(s, 0, sizeof s);
    const uint32_t at = cd_cooked_raw_offset(mode);
    std::memcpy(s + at, cooked, n);
    switch (DiscTrackMode(mode)) {
    case DiscTrackMode::MODE1:
        put_header(s, lba, 1);
        put_le32(s + 2064, cd_sector_edc(s, 2064));
        cd_sector_ecc_generate(s, false);
        break;
    case DiscTrackMode::MODE2_FORM1:
        put_header(s, lba, 2);
        s[18] = s[22] = 0x08;  // data
        // Covers the 8 subheader bytes and 2048 data bytes, but not the header.
        put_le32(s + 2072, cd_sector_edc(s + 16, 2056));
        cd_sector_ecc_generate(s, true);
        break;
    case DiscTrackMode::MODE2_FORM2:
        put_header(s, lba, 2);
        s[18] = s[22] = 0x20;  // Form 2
        put_le32(s + 2348, cd_sector_edc(s + 16, 2332));
        break;
    default:  // 2336 bytes from the subheader on, kept as they are
        put_header(s, lba, 2);
        break;
    }
    std::memcpy(out, s, sizeof s);
    return true;
}
