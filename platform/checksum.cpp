/*
 * Computes CRC-32 eight bytes at a time from lazily built lookup tables, and SHA-256 either
 * through a caller-owned context or in one call. The CRC tables are the only shared mutable state,
 * and the update routine builds them before its first lookup. A SHA-256 context must be
 * initialised, then fed in pieces of any size; whole 64-byte blocks go to the compression step and
 * the remainder waits in the context. The one-shot and file helpers run that same sequence on a
 * local context.
 */
#include "platform/checksum.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Table 0 is the published table of the reflected polynomial; tables 1..7 are derived
// from it so that eight bytes can be folded per step.
uint32_t g_crc_tables[8][256];
std::once_flag g_crc_once;

// Table 0 maps a byte to its effect on the register after eight single-bit steps. For 128, seven
// shifts leave 1 and the eighth yields 0xEDB88320.
void crc_build_tables()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        g_crc_tables[0][i] = c;
    }
    // Each entry is the previous table's entry advanced by one more zero byte, so the tables must
    // be filled in ascending order.
    for (int t = 1; t < 8; ++t)
        for (int i = 0; i < 256; ++i) {
            uint32_t prev = g_crc_tables[t - 1][i];
            g_crc_tables[t][i] = (prev >> 8) ^ g_crc_tables[0][prev & 0xFF];
        }
}

// Assembling from bytes gives the same value on any host byte order and needs no alignment.
inline uint32_t load_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// n must be 1 to 31; 0 would shift by 32, which is undefined.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

const uint32_t k_sha_round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr size_t k_file_buffer_bytes = 1048576;

} // namespace

uint32_t crc32_update(uint32_t reg, const void* data, uint64_t length)
{
    std::call_once(g_crc_once, crc_build_tables);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length >= 8) {
        uint32_t lo = load_le32(p) ^ reg;
        uint32_t hi = load_le32(p + 4);
        // The earliest byte uses table 7 because seven more bytes of this step follow it; the last
        // byte uses table 0.
        reg = g_crc_tables[7][lo & 0xFF] ^ g_crc_tables[6][(lo >> 8) & 0xFF] ^
              g_crc_tables[5][(lo >> 16) & 0xFF] ^ g_crc_tables[4][lo >> 24] ^
              g_crc_tables[3][hi & 0xFF] ^ g_crc_tables[2][(hi >> 8) & 0xFF] ^
              g_crc_tables[1][(hi >> 16) & 0xFF] ^ g_crc_tables[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length--) reg = (reg >> 8) ^ g_crc_tables[0][(reg ^ *p++) & 0xFF];
    return reg;
}

// Empty input gives 0, the complement of the untouched start value.
uint32_t crc32(const void* data, uint64_t length)
{
    return ~crc32_update(0xFFFFFFFFu, data, length);
}

void sha256_init(Sha256Context* ctx)
{
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(ctx->state, initial, sizeof initial);
    ctx->total = 0;
    ctx->buffered = 0;
    std::memset(ctx->block, 0, sizeof ctx->block);
}

void sha256_transform(Sha256Context* ctx, const uint8_t block[64])
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
               uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
    // Expands the block's 16 big-endian words to 64; additions wrap modulo 2^32, as the algorithm
    // requires.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                      k_sha_round[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g; g = f; f = e; e = d + t1;
        d = c; c = b; b = a; a = t1 + t2;
    }
    ctx->state[0] += a; ctx->state[1] += b; ctx->state[2] += c; ctx->state[3] += d;
    ctx->state[4] += e; ctx->state[5] += f; ctx->state[6] += g; ctx->state[7] += h;
}

void sha256_update(Sha256Context* ctx, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->total += length;
    // Tops up a partial block first. With 60 bytes held and 10 arriving, 4 complete the block and
    // 6 are kept by the tail below.
    if (ctx->buffered) {
        size_t take = 64 - ctx->buffered;
        if (take > length) take = length;
        std::memcpy(ctx->block + ctx->buffered, p, take);
        ctx->buffered += take;
        p += take;
        length -= take;
        if (ctx->buffered < 64) return;
        sha256_transform(ctx, ctx->block);
        ctx->buffered = 0;
    }
    // Whole blocks are compressed straight from the input, without a copy through the context.
    while (length >= 64) {
        sha256_transform(ctx, p);
        p += 64;
        length -= 64;
    }
    if (length) {
        std::memcpy(ctx->block, p, length);
        ctx->buffered = length;
    }
}

void sha256_final(Sha256Context* ctx, uint8_t digest[32])
{
    // Works on copies so that the context is left as it was.
    uint8_t block[64];
    std::memcpy(block, ctx->block, sizeof block);
    uint32_t state[8];
    std::memcpy(state, ctx->state, sizeof state);

    size_t n = ctx->buffered;
    block[n++] = 0x80;
    // The length field needs the last 8 bytes. With 55 bytes held, the marker makes n 56 and
    // everything fits; with 56, n is 57 and an extra block is needed.
    if (n > 56) {
        std::memset(block + n, 0, 64 - n);
        sha256_transform(ctx, block);
        n = 0;
    }
    std::memset(block + n, 0, 56 - n);
    uint64_t bits = ctx->total * 8;
    // The bit count is stored most significant byte first.
    for (int i = 0; i < 8; ++i) block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    sha256_transform(ctx, block);
    for (int i = 0; i < 8; ++i) {
        digest[4 * i] = uint8_t(ctx->state[i] >> 24);
        digest[4 * i + 1] = uint8_t(ctx->state[i] >> 16);
        digest[4 * i + 2] = uint8_t(ctx->state[i] >> 8);
        digest[4 * i + 3] = uint8_t(ctx->state[i]);
    }
    // The compression step wrote into the context, so restoring the state lets the caller keep
    // feeding data after taking a digest.
    std::memcpy(ctx->state, state, sizeof state);
}

void sha256(const void* data, size_t length, uint8_t digest[32])
{
    Sha256Context ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data, length);
    sha256_final(&ctx, digest);
}

int32_t sha256_file(const char* path, uint8_t digest[32])
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return 1;
    uint8_t* buffer = static_cast<uint8_t*>(std::calloc(1, k_file_buffer_bytes));
    if (!buffer) {
        std::fclose(f);
        return 2;
    }
    Sha256Context ctx;
    sha256_init(&ctx);
    int32_t result = 0;
    for (;;) {
        size_t got = std::fread(buffer, 1, k_file_buffer_bytes, f);
        if (got) sha256_update(&ctx, buffer, got);
        // A short read means end of file or an error, and ferror tells them apart. A file of
        // exactly one buffer takes a second, empty read to finish.
        if (got < k_file_buffer_bytes) {
            result = std::ferror(f) ? 2 : 0;
            break;
        }
    }
    // On failure the digest is left unwritten.
    if (result == 0) sha256_final(&ctx, digest);
    std::free(buffer);
    std::fclose(f);
    return result;
}
