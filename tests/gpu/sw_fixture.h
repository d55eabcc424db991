// Test fixture for the software backend: a VRAM image of its own, the backend reset to scale 1
// with no wide surfaces, and pixel helpers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "gpu/vram_dirty.h"

class SwTest : public ::testing::Test {
protected:
    void SetUp() override {
        vram_ = std::make_unique<VramImage>();
        std::memset(vram_.get(), 0, sizeof(VramImage));
        sw_set_cpu_auth(0);
        sw_set_scale(1);
        sw_wide_configure(0, 0);
        sw_wide_set_params(0, 0, 0, 0);
        sw_set_backdrop_stretch(1, 0);
        sw_set_hud_classifier(nullptr);
        sw_init(vram_.get());
        sw_set_vertex_subpixel(0, 0, 0, 0, 0, 0, 0);
        sw_set_vertex_w(0, 0, 0, 0);
        // The bilinear clamp box outlives init: an empty filtered sprite over the whole texture
        // page puts it back to 0..255.
        sw_texture_filter(1);
        sw_draw_textured_rect_scaled(0, 0, 0, 0, 0, 0, 256, 256, 0, 0, 0);
        sw_texture_filter(0);
        vram_dirty_enable(false);
        vram_dirty_clear();
    }
    void TearDown() override {
        sw_set_scale(1);
        sw_wide_configure(0, 0);
        sw_set_hud_classifier(nullptr);
        vram_dirty_enable(false);
        sw_init(gpu_vram());  // the fixture's image goes away: hand the GPU's own back
    }
    uint16_t& px(int x, int y) { return vram_->px[y][x]; }
    // Pixel of the scaled VRAM.
    uint16_t spx(int x, int y) {
        const SwState* s = sw_state();
        return s->scaled_vram[size_t(y) * s->scaled_width + x];
    }
    // Coordinates of every non-zero pixel in a 1x rectangle, as (x, y) pairs in row order.
    std::vector<std::pair<int, int>> written(int x0, int y0, int w, int h) {
        std::vector<std::pair<int, int>> out;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                if (vram_->px[y][x]) out.push_back({x, y});
        return out;
    }
    std::unique_ptr<VramImage> vram_;
};

inline uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }
