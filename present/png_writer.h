// A small PNG writer for screenshots and texture dumps: truecolour RGB or RGBA, 8 bits, the image data in zlib "stored"
// (uncompressed) deflate blocks, so no compression library is involved.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Appends one chunk (length, type, data, CRC-32 over type and data) to out.
void host_png_chunk(std::vector<uint8_t>* out, const char type[4], const uint8_t* data, uint32_t length);
// The whole PNG stream of a tightly packed RGB image (3 bytes per pixel, rows top to bottom)
// into out. False (out cleared) when the image is empty or too large to encode.
bool host_png_encode(std::vector<uint8_t>* out, const uint8_t* rgb, uint32_t width, uint32_t height);
// The same for an RGBA image (4 bytes per pixel; colour type 6).
bool host_png_encode_rgba(std::vector<uint8_t>* out, const uint8_t* rgba, uint32_t width, uint32_t height);
// Writes the PNG stream to an open file: 1 when every write succeeded and the stream shows no
// error, else 0. The caller opens and closes the file.
int host_write_png(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height);
// Publishes the image as a PNG file at path (a temporary file moved over the path once
// complete): 1 only when the encoding, every write, the flush and the move succeeded; on
// failure no partial file is left and a previous file at path is unchanged.
int host_publish_png(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height);

// CRC-32 (the reflected polynomial 0xEDB88320) and Adler-32, as PNG and zlib use them.
uint32_t host_png_crc32(uint32_t crc, const uint8_t* data, size_t size);
uint32_t host_png_adler32(const uint8_t* data, size_t size);

// The presentation's names for the writer: the whole PNG of an RGB image to an open binary
// file (true when every write succeeded), and one chunk to it.
bool present_png_write(FILE* file, const uint8_t* rgb, uint32_t width, uint32_t height);
void present_png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length);
