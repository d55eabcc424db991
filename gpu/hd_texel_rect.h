// The texel rectangle of a textured primitive, as the GPU hands it to the texture packs
// (gpu_pack_links.h, assets/assets.h).
#pragma once

#include <cstdint>

// Texel rectangle a textured primitive samples (inclusive, 0..255).
struct HdTexelRect {
    int32_t u_min, v_min, u_max, v_max;
};
