// PNG pictures that built programs write (screenshots), read back by the tests that run them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An 8-bit RGB picture, row by row, three bytes a pixel.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

// Reads a PNG file; false (and *p unchanged) when it cannot be read or decoded.
bool load_png(const std::string& path, Picture* p);
