// Texture image decoding (see texture_image.h).
#include "assets/texture_image.h"

#include "assets/image_decoders.h"

#include <cstring>
#include <new>

#include <webp/decode.h>

namespace {

const uint8_t k_png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool fail(std::string* error, const char* text)
{
    if (error) *error = text;
    return false;
}

// Sets out->format as soon as the signature is recognised but width and height only after the last
// check, so a failed probe can leave a new format beside an old size. out must not be null; error
// may be.
bool probe(const uint8_t* bytes, size_t size, uint64_t budget, ImageProbe* out, std::string* error)
{
    if (!bytes || size == 0) return fail(error, "texture image is empty");
    if (size > k_texture_max_encoded) return fail(error, "texture image exceeds 64 MiB encoded limit");
    uint32_t w = 0, h = 0;
    if (size >= 8 && std::memcmp(bytes, k_png_signature, 8) == 0) {
        out->format = k_texture_png;
        if (!hd_png_read_size(bytes, size, &w, &h)) return fail(error, "malformed PNG texture image header");
    } else if (size < 2) {
        // The next test reads bytes[1], so a single byte has to be turned away here.
        return fail(error, "texture image must be PNG, JPEG, or WebP");
    } else if (bytes[0] == 0xFF && bytes[1] == 0xD8) {
        out->format = k_texture_jpeg;
        if (!hd_jpeg_read_size(bytes, size, &w, &h)) return fail(error, "malformed JPEG texture image header");
    } else if (size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0) {
        out->format = k_texture_webp;
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK)
            return fail(error, "malformed WebP texture image header");
        if (features.has_animation) return fail(error, "animated WebP texture images are unsupported");
        // libwebp reports the size as signed int, so it is checked before the casts, which would
        // turn a negative value into a huge one.
        if (features.width < 1 || features.height < 1) return fail(error, "malformed WebP texture image header");
        w = uint32_t(features.width);
        h = uint32_t(features.height);
    } else {
        return fail(error, "texture image must be PNG, JPEG, or WebP");
    }
    if (w < 1 || h < 1 || w > k_texture_max_side || h > k_texture_max_side)
        return fail(error, "texture image dimensions exceed 8192 pixels per side");
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    // An image can pass the side limit and still fail here: 8192x8192 is 67,108,864 pixels, over
    // the 16,777,216 allowed, while 4096x4096 meets the limit exactly and takes 67,108,864 bytes,
    // the whole 64 MiB, if the budget allows it.
    if (pixels > k_texture_max_pixels || pixels * 4 > budget)
        return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    out->width = w;
    out->height = h;
    return true;
}

bool decode(const uint8_t* bytes, size_t size, uint64_t budget, TextureImage* out, std::string* error)
{
    ImageProbe p;
    if (!probe(bytes, size, budget, &p, error)) return false;
    const size_t n = size_t(p.width) * p.height * 4;
    std::vector<uint8_t> rgba(n, 0);
    if (p.format == k_texture_webp) {
        if (!WebPDecodeRGBAInto(bytes, size, rgba.data(), n, int(p.width * 4)))
            return fail(error, "malformed WebP texture image payload");
    } else {
        // These decoders get no buffer length, so rgba must hold width * height * 4 bytes for the
        // very size passed in.
        const bool ok = p.format == k_texture_png ? hd_png_decode_rgba(bytes, size, p.width, p.height, rgba.data())
                                                  : hd_jpeg_decode_rgba(bytes, size, p.width, p.height, rgba.data());
        if (!ok) return fail(error, "malformed PNG/JPEG texture image payload");
    }
    out->width = p.width;
    out->height = p.height;
    out->rgba = std::move(rgba);
    return true;
}

} // namespace

bool hd_probe_image(const uint8_t* bytes, size_t size, uint64_t budget, ImageProbe* out, std::string* error)
{
    ImageProbe scratch;
    // probe writes through out unconditionally, so a null out is replaced by scratch. error is not
    // cleared on success here.
    return probe(bytes, size, budget, out ? out : &scratch, error);
}

bool hd_probe_image_or_zero(const uint8_t* bytes, size_t size, uint64_t budget, ImageProbe* out,
                            std::string* error)
{
    if (out) *out = ImageProbe{};
    if (error) error->clear();
    // Probing into a local keeps a half-filled result, such as a format without a size, away from
    // the caller.
    ImageProbe local;
    if (!probe(bytes, size, budget, &local, error)) return false;
    if (out) *out = local;
    return true;
}

bool hd_decode_image(const uint8_t* bytes, size_t size, uint64_t budget, TextureImage* out, std::string* error)
{
    TextureImage empty;
    // The previous image moves into empty and is freed on return, so *out is already blank on
    // every failure path.
    if (out) std::swap(*out, empty);
    if (error) error->clear();
    if (!out) return fail(error, "texture image allocation failed");
    try {
        return decode(bytes, size, budget, out, error);
    } catch (const std::bad_alloc&) {
        *out = TextureImage{};
        return fail(error, "texture image allocation failed");
    }
}
