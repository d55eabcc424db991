// Texture image decoding: PNG through libpng, JPEG through libjpeg-turbo, WebP through libwebp,
// always to 8-bit RGBA. The encoded bytes are sniffed and the image's size is checked against fixed limits and
// the caller's budget before any pixel memory is taken. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum TextureImageFormat : uint32_t {
    k_texture_png = 0,
    k_texture_jpeg = 1,
    k_texture_webp = 2,
};

struct ImageProbe {
    uint32_t width = 0;
    uint32_t height = 0;
    TextureImageFormat format = k_texture_png;
};

struct TextureImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

constexpr uint64_t k_texture_max_encoded = 64ull << 20;
constexpr uint32_t k_texture_max_side = 8192;
constexpr uint64_t k_texture_max_pixels = 16777216;

// Sniffs the format and reads the image's size from its header. False with the message in
// *error when the bytes are empty, too large, of another format, malformed, animated, or the
// image exceeds a limit or `budget` bytes of RGBA.
bool hd_probe_image(const uint8_t* bytes, size_t size, uint64_t budget, ImageProbe* out, std::string* error);
// The same, but the probe stays all zero (and the error empty) unless it succeeds.
bool hd_probe_image_or_zero(const uint8_t* bytes, size_t size, uint64_t budget, ImageProbe* out,
                            std::string* error);
// Probes, then decodes to RGBA. On failure *out is empty and *error holds the message.
bool hd_decode_image(const uint8_t* bytes, size_t size, uint64_t budget, TextureImage* out, std::string* error);
