// Texture images: the probe and the decoders the program uses (PNG through libpng, JPEG through
// libjpeg-turbo, WebP through libwebp; the window icon and bezel art go the same way) over any
// bytes, with a budget that keeps a decode under 16 MiB of RGBA.
#include "assets/texture_image.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint64_t budget = 16u << 20;
    ImageProbe probe;
    std::string error;
    const bool probed = hd_probe_image(data, size, budget, &probe, &error);
    TextureImage image;
    const bool decoded = hd_decode_image(data, size, budget, &image, &error);
    if (decoded && (!probed || image.rgba.size() != size_t(image.width) * image.height * 4 ||
                    image.width != probe.width || image.height != probe.height))
        std::abort();
    if (!decoded && (!image.rgba.empty() || error.empty())) std::abort();
    return 0;
}
