// Recording fakes of the devices that the catch-up scheduler steps: each keeps its own
// clock, records every slice it is stepped by and can announce events at fixed cycles.
#pragma once

#include <cstdint>
#include <vector>

#include "core/timing.h"

struct FakeDevices {
    // Absolute device cycles of the events still ahead (any device; order irrelevant).
    std::vector<uint64_t> events;
    uint64_t clock = 0;                    // sum of the slices
    std::vector<uint32_t> slices;          // one entry per device step (taken from the DMA slot)
    std::vector<char> order;               // device letters in call order: s c d t v p
    uint32_t vblank_runs = 0;
    void (*during_step)() = nullptr;       // optional action inside the first device's step
    uint32_t irq_next = 0xFFFFFFFF;        // answer of the interrupt-oriented DMA query

    uint32_t next() const {
        uint64_t best = 0xFFFFFFFF;
        for (uint64_t e : events) {
            if (e > clock && e - clock < best) best = e - clock;
        }
        return uint32_t(best);
    }
};

extern FakeDevices* g_fake;

inline void fake_sio(uint32_t) {
    g_fake->order.push_back('s');
    if (g_fake->during_step) g_fake->during_step();
}
inline void fake_cdrom(uint32_t) { g_fake->order.push_back('c'); }
inline void fake_dma(uint32_t n) {
    g_fake->order.push_back('d');
    g_fake->slices.push_back(n);
    g_fake->clock += n;
}
inline void fake_timers(uint32_t) { g_fake->order.push_back('t'); }
inline void fake_vblank(uint32_t) { g_fake->order.push_back('v'); }
inline void fake_spu_tick() { g_fake->order.push_back('p'); }
inline void fake_vblank_run() { g_fake->vblank_runs++; }
inline uint32_t fake_none() { return 0xFFFFFFFF; }
inline uint32_t fake_none_mask(uint32_t) { return 0xFFFFFFFF; }
inline uint32_t fake_next() { return g_fake->next(); }
inline uint32_t fake_irq_next(uint32_t) { return g_fake->irq_next; }

inline TimingDeviceTable fake_device_table() {
    return TimingDeviceTable{fake_sio,       fake_cdrom,     fake_dma,       fake_timers,   fake_vblank,
                             fake_spu_tick,  fake_vblank_run, fake_none,     fake_none_mask, fake_none_mask,
                             fake_next,      fake_none_mask, fake_irq_next,  fake_none_mask, fake_none};
}
