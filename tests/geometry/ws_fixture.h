// Fixture of the widescreen engine tests: fake neighbours (frame number, display, drawing
// area, split ages, guest memory, movie decoder, off-screen stamp) and a clean engine.
#pragma once

#include <cstdint>
#include <map>

#include <gtest/gtest.h>

#include "core/interp.h"
#include "geometry/widescreen.h"
#include "gpu/gpu.h"

// Stands in for the engine's neighbours: tests set plain fields and guest bytes in one global, and
// a table of callbacks hands them to the engine. WsTest puts the global back to its defaults,
// installs the table and resets the engine before each test, then undoes this afterwards. A test
// therefore changes the fake after SetUp, and the engine sees the change at its next callback.
struct WsFake {
    int64_t frame = 100;
    DisplayArea display{0, 0, 320, 240, 240, 0, 0, 0, 0, 0};
    int32_t left = 0, top = 0, right = 319, bottom = 239;
    uint32_t starts[4] = {};
    int start_count = 0;
    uint8_t left_age = 255, right_age = 255;
    std::map<uint32_t, uint8_t> memory;  // guest bytes
    bool mdec = false;
    // Far behind the starting frame 100, so nothing looks recent until a test moves a stamp close
    // to the frame.
    int64_t offscreen = -1000;
    bool coverage_on = false;
    int64_t coverage_a = -1000, coverage_b = -1000;

    // Stores the low byte first, the guest's little-endian order, which the read callbacks
    // reassemble.
    void put32(uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; i++) memory[a + i] = uint8_t(v >> (8 * i));
    }
    void put16(uint32_t a, uint32_t v) {
        for (int i = 0; i < 2; i++) memory[a + i] = uint8_t(v >> (8 * i));
    }
    // Unset addresses read as 0. find is used because operator[] would insert the byte, and a test
    // that expects memory to stay empty would then fail on a mere read.
    uint32_t byte(uint32_t a) const {
        auto it = memory.find(a);
        return it == memory.end() ? 0 : it->second;
    }
};

inline WsFake g_ws_fake;

inline const WsSignals* ws_fake_signals() {
    // Static storage keeps the pointer valid after the return. The lambdas capture nothing and
    // reach the state through the global.
    static const WsSignals table = {
        [] { return g_ws_fake.frame; },
        [](DisplayArea* a) { *a = g_ws_fake.display; },
        [](int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
            *l = g_ws_fake.left;
            *t = g_ws_fake.top;
            *r = g_ws_fake.right;
            *b = g_ws_fake.bottom;
        },
        [](uint32_t out[4]) {
            // Writes only start_count entries, which must not exceed the four that starts and out
            // can hold.
            for (int i = 0; i < g_ws_fake.start_count; i++) out[i] = g_ws_fake.starts[i];
            return g_ws_fake.start_count;
        },
        [](uint8_t* l, uint8_t* r) {
            *l = g_ws_fake.left_age;
            *r = g_ws_fake.right_age;
        },
        [](uint32_t a) {
            return g_ws_fake.byte(a) | g_ws_fake.byte(a + 1) << 8 | g_ws_fake.byte(a + 2) << 16 | g_ws_fake.byte(a + 3) << 24;
        },
        [](uint32_t a) { return g_ws_fake.byte(a) | g_ws_fake.byte(a + 1) << 8; },
        [](uint32_t a) { return g_ws_fake.byte(a); },
        [](uint32_t) { return g_ws_fake.mdec; },
        [] { return g_ws_fake.offscreen; },
        [](int64_t* a, int64_t* b) {
            *a = g_ws_fake.coverage_a;
            *b = g_ws_fake.coverage_b;
            return g_ws_fake.coverage_on;
        },
    };
    return &table;
}

class WsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_ws_fake = WsFake{};
        ws_set_signals(ws_fake_signals());
        ws_reset_all();
    }
    void TearDown() override {
        interp_set_site_rules(nullptr);
        // Resets while the fake callbacks are still installed; they are removed last.
        ws_reset_all();
        ws_set_signals(nullptr);
    }
    // Projection mode at W:H with a 3D scene that is never suppressed.
    void projection(int w, int h) {
        ws_set_full_2d(true);
        ws_configure(w, h, 0, 0, k_ws_projection);
    }
    void native(int w, int h) {
        ws_set_full_2d(true);
        ws_configure(w, h, 0, 0, k_ws_native_wide);
    }
};

// The mask keeps a negative immediate out of the register fields; rs and rt are not masked and
// must be 0 to 31. Example: (0x0A, 4, 2, 320) gives 0x28820140.
inline uint32_t ws_enc_i(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
// Opcode and shift amount stay 0, so funct alone selects the operation: (0x2A, 4, 5, 2) gives
// 0x0085102A.
inline uint32_t ws_enc_r(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd) {
    return (rs << 21) | (rt << 16) | (rd << 11) | funct;
}
