// Encoded test images (see image_fixture.h): PNG by our own writer, JPEG and BMP by
// stb_image_write, WebP by libwebp's encoder.
#include "image_fixture.h"

#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include "present/png_writer.h"

namespace {

// The writer may call this several times for one image, so it adds to the vector and never clears
// it. `context` must be the vector given to the stbi call.
void append(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

void put_be32(std::vector<uint8_t>* out, uint32_t v)
{
    for (int i = 3; i >= 0; --i) out->push_back(uint8_t(v >> (8 * i)));
}

// Writes the low `bytes` bytes, lowest first, and drops the rest: 0x123 in 3 bytes becomes 23 01
// 00.
void put_le(std::vector<uint8_t>* out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

} // namespace

std::vector<uint8_t> test_rgba(uint32_t w, uint32_t h, bool opaque)
{
    // Widened before multiplying, so large sizes do not overflow 32 bits.
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // Wraps at 256, so red repeats every 16 pixels; green does the same by rows.
            p[0] = uint8_t(x * 16);
            p[1] = uint8_t(y * 16);
            p[2] = uint8_t((x ^ y) * 8);
            // Alpha falls by one per step right or down, reaches 0 at x + y = 255 and wraps to 255
            // after that.
            p[3] = opaque ? 255 : uint8_t(255 - x - y);
        }
    return px;
}

std::vector<uint8_t> encode_png(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> out;
    host_png_encode_rgba(&out, rgba.data(), w, h);
    return out;
}

std::vector<uint8_t> encode_jpeg(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> out;
    // JPEG is lossy and has no alpha, so decoded pixels match the input only roughly.
    stbi_write_jpg_to_func(append, &out, int(w), int(h), 4, rgba.data(), 95);
    return out;
}

std::vector<uint8_t> encode_webp_lossless(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h)
{
    uint8_t* data = nullptr;
    // libwebp allocates the buffer, so it is copied and then given back with WebPFree. Its default
    // settings may change the colour of pixels with alpha 0.
    const size_t size = WebPEncodeLosslessRGBA(rgba.data(), int(w), int(h), int(w * 4), &data);
    std::vector<uint8_t> out(data, data + size);
    WebPFree(data);
    return out;
}

std::vector<uint8_t> encode_bmp(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> out;
    stbi_write_bmp_to_func(append, &out, int(w), int(h), 4, rgba.data());
    return out;
}

// No pixels are allocated, so a test can claim a huge size at no cost.
std::vector<uint8_t> png_header_only(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(&ihdr, w);
    put_be32(&ihdr, h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    host_png_chunk(&out, "IHDR", ihdr.data(), uint32_t(ihdr.size()));
    return out;
}

std::vector<uint8_t> animated_webp_header(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> chunk = {'V', 'P', '8', 'X'};
    // The payload is 10 bytes: flags and reserved (4), then width and height (3 each).
    put_le(&chunk, 10, 4);
    chunk.push_back(0x02);  // the animation flag
    chunk.insert(chunk.end(), {0, 0, 0});
    // The format stores each size less one in 24 bits, so w and h must be at least 1.
    put_le(&chunk, w - 1, 3);
    put_le(&chunk, h - 1, 3);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8 bytes: "WEBP" (4) and the chunk (18) give 22.
    put_le(&out, uint32_t(4 + chunk.size()), 4);
    out.insert(out.end(), {'W', 'E', 'B', 'P'});
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
}
