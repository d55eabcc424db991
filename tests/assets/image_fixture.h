// Encoded test images of every texture format the decoders take, made in the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// w x h RGBA pixels of a fixed pattern (alpha varies unless opaque).
std::vector<uint8_t> test_rgba(uint32_t w, uint32_t h, bool opaque = false);
std::vector<uint8_t> encode_png(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h);
std::vector<uint8_t> encode_jpeg(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h);
std::vector<uint8_t> encode_webp_lossless(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h);
std::vector<uint8_t> encode_bmp(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h);
// The signature and IHDR chunk of a PNG of that size, and nothing else.
std::vector<uint8_t> png_header_only(uint32_t w, uint32_t h);
// The header of an animated WebP (a VP8X chunk with the animation flag).
std::vector<uint8_t> animated_webp_header(uint32_t w, uint32_t h);
