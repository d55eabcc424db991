// Texture image decoding (see texture_image.h).
#include "assets/texture_image.h"

#include <cstring>
#include <new>

#include <stb/stb_image.h>
#include <webp/decode.h>

namespace {

const uint8_t k_png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool fail(std::string* error, const char* text)
{
    if (error) *error = text;
    return false;
}

bool probe(const uint8_t* bytes, size_t size, uint64_t budget, ImageProbe* out, std::string* error)
{
    if (!bytes || size == 0) return fail(error, "texture image is empty");
    if (size > k_texture_max_encoded) return fail(error, "texture image exceeds 64 MiB encoded limit");
    int w = 0, h = 0;
    if (size >= 8 && std::memcmp(bytes, k_png_signature, 8) == 0) {
        out->format = k_texture_png;
        int comp = 0;
        if (!stbi_info_from_memory(bytes, int(size), &w, &h, &comp))
            return fail(error, "malformed PNG texture image header");
    } else if (size < 2) {
        return fail(error, "texture image must be PNG, JPEG, or WebP");
    } else if (bytes[0] == 0xFF && bytes[1] == 0xD8) {
        out->format = k_texture_jpeg;
        int comp = 0;
        if (!stbi_info_from_memory(bytes, int(size), &w, &h, &comp))
            return fail(error, "malformed JPEG texture image header");
    } else if (size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0) {
        out->format = k_texture_webp;
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK)
            return fail(error, "malformed WebP texture image header");
        if (features.has_animation) return fail(error, "animated WebP texture images are unsupported");
        w = features.width;
        h = features.height;
    } else {
        return fail(error, "texture image must be PNG, JPEG, or WebP");
    }
    if (w < 1 || h < 1 || uint32_t(w) > k_texture_max_side || uint32_t(h) > k_texture_max_side)
        return fail(error, "texture image dimensions exceed 8192 pixels per side");
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    if (pixels > k_texture_max_pixels || pixels * 4 > budget)
        return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    out->width = uint32_t(w);
    out->height = uint32_t(h);
    return true;
}

bool decode(const uint8_t* bytes, size_t size, uint64_t budget, TextureImage* out, std::string* error)
{
    ImageProbe p;
    if (!probe(bytes, size, budget, &p, error)) return false;
    const size_t n = size_t(p.width) * p.height * 4;
    std::vector<uint8_t> rgba;
    if (p.format == k_texture_webp) {
        rgba.assign(n, 0);
        if (!WebPDecodeRGBAInto(bytes, size, rgba.data(), n, int(p.width * 4)))
            return fail(error, "malformed WebP texture image payload");
    } else {
        int w = 0, h = 0, comp = 0;
        stbi_uc* pixels = stbi_load_from_memory(bytes, int(size), &w, &h, &comp, 4);
        if (!pixels) return fail(error, "malformed PNG/JPEG texture image payload");
        if (uint32_t(w) != p.width || uint32_t(h) != p.height) {
            stbi_image_free(pixels);
            return fail(error, "texture dimensions changed during decode");
        }
        try {
            rgba.assign(pixels, pixels + n);
        } catch (...) {
            stbi_image_free(pixels);
            throw;
        }
        stbi_image_free(pixels);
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
    return probe(bytes, size, budget, out ? out : &scratch, error);
}

bool hd_probe_image_or_zero(const uint8_t* bytes, size_t size, uint64_t budget, ImageProbe* out,
                            std::string* error)
{
    if (out) *out = ImageProbe{};
    if (error) error->clear();
    ImageProbe local;
    if (!probe(bytes, size, budget, &local, error)) return false;
    if (out) *out = local;
    return true;
}

bool hd_decode_image(const uint8_t* bytes, size_t size, uint64_t budget, TextureImage* out, std::string* error)
{
    TextureImage empty;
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
