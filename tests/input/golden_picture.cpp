#include "golden_picture.h"

#include <string>
#include <vector>

#include "platform/env.h"
#include "present/png_writer.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

::testing::AssertionResult matches_golden(const char* name, const uint32_t* argb, int width, int height)
{
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        rgb[i * 3] = uint8_t(argb[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(argb[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(argb[i]);
    }
    const std::string path = std::string(KORV_SOURCE_DIR) + "/tests/input/expected/" + name;
    const char* update = platform_env_get("KORV_UPDATE_GOLDEN");
    if (update && *update == '1') {
        if (host_publish_png(path.c_str(), rgb.data(), uint32_t(width), uint32_t(height)) != 1)
            return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess();
    }
    int gw = 0, gh = 0, n = 0;
    uint8_t* golden = stbi_load(path.c_str(), &gw, &gh, &n, 3);
    if (!golden) return ::testing::AssertionFailure() << "no golden picture " << path;
    size_t differing = 0;
    if (gw == width && gh == height)
        for (size_t i = 0; i < rgb.size(); ++i) differing += rgb[i] != golden[i];
    stbi_image_free(golden);
    if (gw != width || gh != height)
        return ::testing::AssertionFailure() << name << " is " << gw << " x " << gh << ", the picture " << width << " x "
                                             << height;
    if (differing != 0)
        return ::testing::AssertionFailure() << name << ": " << differing
                                             << " channels differ (KORV_UPDATE_GOLDEN=1 rewrites it)";
    return ::testing::AssertionSuccess();
}
