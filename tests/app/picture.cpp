// PNG pictures read back by tests (see picture.h).
#include "picture.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

bool load_png(const std::string& path, Picture* p)
{
    int w = 0, h = 0, n = 0;
    // The 3 asks for RGB whatever channels the file has, which is what the copy of w * h * 3 bytes
    // relies on.
    uint8_t* px = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!px) return false;
    p->w = w;
    p->h = h;
    p->rgb.assign(px, px + size_t(w) * size_t(h) * 3);
    stbi_image_free(px);
    return true;
}
