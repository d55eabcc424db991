// PNG writer (see png_writer.h).
#include "present/png_writer.h"

#include <cstring>
#include <new>

#include "platform/files.h"

namespace {

// Built once on first use; the initialisation is thread-safe, since the texture dump worker
// writes PNG files while screenshots may be taken on another thread.
struct CrcTable {
    // Entry n holds the effect of shifting byte n through the CRC register, so host_png_crc32 can
    // take a whole byte per step.
    uint32_t v[256];
    // Each index goes through eight shift steps, with the polynomial xored in whenever a 1 bit
    // drops out. Index 0x80 shifts down to 1 in seven steps and drops its bit in the eighth, so
    // v[0x80] is 0xEDB88320 itself.
    CrcTable()
    {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[n] = c;
        }
    }
};

const uint32_t* crc_table()
{
    static const CrcTable table;
    return table.v;
}

// PNG lengths, dimensions and CRCs, and the zlib Adler-32, are big-endian; only the stored-block
// lengths in encode_pixels are written low byte first.
void put_be32(std::vector<uint8_t>* out, uint32_t v)
{
    out->push_back(uint8_t(v >> 24));
    out->push_back(uint8_t(v >> 16));
    out->push_back(uint8_t(v >> 8));
    out->push_back(uint8_t(v));
}

constexpr uint8_t k_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

} // namespace

// Works on the raw register: the caller passes 0xFFFFFFFF to start and inverts the final value.
// Leaving both out of here lets host_png_chunk run the type and then the data through one
// continuous CRC.
uint32_t host_png_crc32(uint32_t crc, const uint8_t* data, size_t size)
{
    const uint32_t* table = crc_table();
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Empty input gives 1, because s1 starts at 1. For the single byte 97 both sums become 98, and the
// result is 0x00620062.
uint32_t host_png_adler32(const uint8_t* data, size_t size)
{
    uint32_t s1 = 1, s2 = 0;
    while (size > 0) {
        // 5552 bytes is the longest run for which s2 cannot overflow 32 bits even if every byte is
        // 255, so the modulo is needed once per run and not per byte.
        const size_t run = size < 5552 ? size : 5552;
        for (size_t i = 0; i < run; ++i) {
            s1 += data[i];
            s2 += s1;
        }
        s1 %= 65521;
        s2 %= 65521;
        data += run;
        size -= run;
    }
    return s2 << 16 | s1;
}

// The length field counts the data alone, while the CRC covers type and data. With length 0 the
// data pointer is not touched, so IEND may pass null and comes out as 12 bytes.
void host_png_chunk(std::vector<uint8_t>* out, const char type[4], const uint8_t* data, uint32_t length)
{
    put_be32(out, length);
    uint32_t crc = host_png_crc32(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(type), 4);
    if (length) crc = host_png_crc32(crc, data, length);
    out->insert(out->end(), type, type + 4);
    if (length) out->insert(out->end(), data, data + length);
    put_be32(out, ~crc);
}

namespace {

// Truecolour (3 channels) or truecolour with alpha (4).
bool encode_pixels(std::vector<uint8_t>* out, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels)
{
    // Clearing first means that an early return leaves no older image in out.
    out->clear();
    if (!pixels || width == 0 || height == 0) return false;
    // Each row carries one filter byte before its pixels. The sums are done in 64 bits so that
    // huge dimensions reach the size check below without wrapping.
    const uint64_t row = uint64_t(width) * channels + 1;
    const uint64_t size = row * height;
    const uint64_t blocks = (size + 65534) / 65535;
    // Every stored block adds 5 header bytes; the 6 are the zlib header (2) and the Adler-32 (4).
    // A 640x480 RGB image has rows of 1921 bytes, 922080 in all, in 15 blocks, so zsize is 922161.
    const uint64_t zsize = size + blocks * 5 + 6;
    // One IDAT chunk carries the whole stream, and its length field is 31 bits.
    if (zsize > 0x7FFFFFFFull) return false;
    try {
        std::vector<uint8_t> raw(static_cast<size_t>(size));
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* r = raw.data() + size_t(row) * y;
            // Filter type 0 leaves the row's bytes as they are, so the pixels can be copied
            // straight in.
            r[0] = 0;
            std::memcpy(r + 1, pixels + size_t(width) * channels * y, size_t(width) * channels);
        }
        std::vector<uint8_t> z;
        z.reserve(size_t(zsize));
        z.push_back(0x78);
        z.push_back(0x01);
        for (uint64_t at = 0; at < size;) {
            const uint32_t len = uint32_t(size - at < 65535 ? size - at : 65535);
            // Bit 0 marks the final block, and the two type bits stay zero for "stored". A stored
            // block's length starts on a byte boundary, so the header can be written as whole
            // bytes.
            z.push_back(at + len == size ? 1 : 0);
            z.push_back(uint8_t(len));
            z.push_back(uint8_t(len >> 8));
            // The length is followed by its complement, which a decoder checks before it copies
            // the block.
            z.push_back(uint8_t(~len));
            z.push_back(uint8_t(~len >> 8));
            z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + len));
            at += len;
        }
        // The checksum is taken over the uncompressed rows, filter bytes included, not over the
        // block headers.
        put_be32(&z, host_png_adler32(raw.data(), raw.size()));
        // Room for the signature (8), the IHDR chunk (25), the framing of IDAT (12) and IEND (12),
        // so appending the chunks does not reallocate.
        out->reserve(size_t(zsize) + 8 + 25 + 12 + 12);
        out->insert(out->end(), k_signature, k_signature + 8);
        uint8_t ihdr[13];
        const uint32_t dims[2] = {width, height};
        for (int i = 0; i < 2; ++i)
            for (int b = 0; b < 4; ++b) ihdr[i * 4 + b] = uint8_t(dims[i] >> (24 - 8 * b));
        ihdr[8] = 8;   // bit depth
        ihdr[9] = channels == 4 ? 6 : 2;  // truecolour, with alpha or without
        ihdr[10] = 0;  // deflate
        ihdr[11] = 0;  // adaptive filtering
        ihdr[12] = 0;  // no interlace
        host_png_chunk(out, "IHDR", ihdr, 13);
        host_png_chunk(out, "IDAT", z.data(), uint32_t(z.size()));
        host_png_chunk(out, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        // Memory may run out after some chunks were appended; clearing keeps a truncated stream
        // from reaching the caller.
        out->clear();
        return false;
    }
    return true;
}

} // namespace

bool host_png_encode(std::vector<uint8_t>* out, const uint8_t* rgb, uint32_t width, uint32_t height)
{
    return encode_pixels(out, rgb, width, height, 3);
}

bool host_png_encode_rgba(std::vector<uint8_t>* out, const uint8_t* rgba, uint32_t width, uint32_t height)
{
    return encode_pixels(out, rgba, width, height, 4);
}

int host_write_png(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> png;
    if (!file || !host_png_encode(&png, rgb, width, height)) return 0;
    if (std::fwrite(png.data(), 1, png.size(), file) != png.size()) return 0;
    return std::ferror(file) ? 0 : 1;
}

int host_publish_png(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height)
{
    if (!path || !*path) return 0;
    std::vector<uint8_t> png;
    if (!host_png_encode(&png, rgb, width, height)) return 0;
    // The publish call's error text is dropped here; the caller learns only success or failure.
    std::string error;
    return platform_publish_file(path, png.data(), png.size(), &error) == 0 ? 1 : 0;
}

bool present_png_write(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height)
{
    return host_write_png(file, rgb, width, height) == 1;
}

void present_png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length)
{
    if (!file) return;
    std::vector<uint8_t> chunk;
    host_png_chunk(&chunk, type, data, length);
    std::fwrite(chunk.data(), 1, chunk.size(), file);
}
