// The PNG (libpng) and JPEG (libjpeg-turbo) decoders behind texture_image.cpp, kept apart because
// both libraries report errors by longjmp: nothing here holds an object with a destructor across
// their calls. Sizes come from the header alone; decoding fills a caller's buffer of exactly
// width * height * 4 bytes with 8-bit RGBA, rows top to bottom. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The image size from the signature and IHDR chunk of a PNG (the chunk's fields are checked,
// nothing after it is read). False when they are missing or malformed.
bool hd_png_read_size(const uint8_t* bytes, size_t size, uint32_t* width, uint32_t* height);
// Decodes a whole PNG (every colour type and bit depth: palettes and transparency become alpha,
// 16-bit samples keep their high byte, grey becomes RGB, interlaced images are assembled).
// False when libpng refuses the stream or its size differs from width x height.
bool hd_png_decode_rgba(const uint8_t* bytes, size_t size, uint32_t width, uint32_t height, uint8_t* rgba);

// The image size from a JPEG's markers up to its first scan (a file whose frame header is there
// but whose scan is missing still gives its size). False when there is no frame header.
bool hd_jpeg_read_size(const uint8_t* bytes, size_t size, uint32_t* width, uint32_t* height);
// Decodes a baseline or progressive JPEG (grey, YCbCr or RGB) to opaque RGBA. False when
// libjpeg-turbo refuses it, the data ends before the image does, it has more scans than any
// real encoder writes, or its size differs from width x height.
bool hd_jpeg_decode_rgba(const uint8_t* bytes, size_t size, uint32_t width, uint32_t height, uint8_t* rgba);
