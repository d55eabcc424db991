// The base of the draw path's widescreen tests: the recording backend with every slot, a
// 320 x 240 display with a draw area to match, and the widescreen engine on a frame number of
// the test's own (g_frame) with its other neighbours real (g_signals, which tests may change).
#pragma once

#include <cstdint>

#include "fake_backend.h"
#include "geometry/widescreen.h"
#include "gpu/gpu.h"
#include "gpu/ws_draw.h"

class WsGpuTest : public GpuFakeTest {
protected:
    static inline int64_t g_frame = 100;
    static inline WsSignals g_signals{};

    const RendererBackend* table() override { return fake_backend_full(); }
    void SetUp() override {
        GpuFakeTest::SetUp();
        g_frame = 100;
        ws_set_signals(nullptr);
        g_signals = *ws_signals();
        g_signals.frame = [] { return g_frame; };
        ws_set_signals(&g_signals);
        ws_reset_all();
        gpu_ws_reset();
        gpu_write_gp1(0x08000001);  // 320 x 240, 15-bit
        gpu_write_gp1(0x03000000);  // display on
        gpu_write_gp1(0x06C60260);  // 320 pixels
        gpu_write_gp1(0x07040010);  // 240 lines
        gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u});
        fake_clear();
    }
    void TearDown() override {
        ws_reset_all();
        gpu_ws_reset();
        ws_set_signals(nullptr);
        gpu_set_gp0_source(0xFFFFFFFFu);
        GpuFakeTest::TearDown();
    }
};
