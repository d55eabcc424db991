// CRC-32 (ISO-HDLC / zlib / PNG, reflected polynomial 0xEDB88320) and SHA-256 (FIPS 180-4).
// Safe to call from any thread: the derived CRC tables are built once, SHA-256 keeps no
// shared state.
#pragma once

#include <cstddef>
#include <cstdint>

// Advances the raw CRC register over the bytes and returns it. No inversion: start from
// 0xFFFFFFFF, chain calls over pieces, complement the final register for the standard CRC.
uint32_t crc32_update(uint32_t reg, const void* data, uint64_t length);

// Standard CRC-32 of the bytes: ~crc32_update(0xFFFFFFFF, data, length).
uint32_t crc32(const void* data, uint64_t length);

struct Sha256Context {
    uint32_t state[8];
    uint64_t total;     // bytes fed so far
    uint8_t block[64];  // partial block
    uint64_t buffered;  // bytes held in block (0..63 between calls)
};

void sha256_init(Sha256Context* ctx);
void sha256_update(Sha256Context* ctx, const void* data, size_t length);
// One compression step over a 64-byte block.
void sha256_transform(Sha256Context* ctx, const uint8_t block[64]);
// Pads and writes the 32-byte digest; the context is not reset.
void sha256_final(Sha256Context* ctx, uint8_t digest[32]);
void sha256(const void* data, size_t length, uint8_t digest[32]);

// Digest of a whole file, streamed in 1 MiB reads.
// Returns 0 on success, 1 when the file cannot be opened, 2 on a read or hash failure.
int32_t sha256_file(const char* path, uint8_t digest[32]);
