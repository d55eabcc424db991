// Recording fakes of the devices that the catch-up scheduler steps: each keeps its own
// clock, records every slice it is stepped by and can announce events at fixed cycles.
#pragma once

#include <cstdint>
#include <vector>

#include "core/dma.h"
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
    uint32_t sio_count = 0;                // answer of the exchanged-byte count
    bool card_active = false;              // answer of the card-transaction query
    uint16_t spu_control = 0;              // answer of SPUCNT
    uint32_t gpu_vblanks = 0;              // GPU VBlank handler calls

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
inline uint32_t fake_sio_count() { return g_fake->sio_count; }
inline bool fake_card_active() { return g_fake->card_active; }
inline uint16_t fake_spu_control() { return g_fake->spu_control; }
inline void fake_gpu_vblank() { g_fake->gpu_vblanks++; }

inline TimingDeviceTable fake_device_table() {
    return TimingDeviceTable{fake_sio,       fake_cdrom,     fake_dma,       fake_timers,   fake_vblank,
                             fake_spu_tick,  fake_vblank_run, fake_none,     fake_none_mask, fake_none_mask,
                             fake_next,      fake_none_mask, fake_irq_next,  fake_none_mask, fake_none,
                             fake_sio_count, fake_card_active, fake_spu_control, fake_gpu_vblank};
}

// The real devices of the scheduler, with the serial port, SPU control and GPU VBlank
// handler answered by g_fake (the frame clock's neighbours).
inline TimingDeviceTable real_devices_with_fake_neighbours() {
    TimingDeviceTable t = *timing_default_devices();
    t.sio_trace_count = fake_sio_count;
    t.sio_card_active = fake_card_active;
    t.spu_control = fake_spu_control;
    t.gpu_vblank = fake_gpu_vblank;
    return t;
}

// Recording stand-ins for the devices a DMA transfer talks to.
struct FakeDmaDevices {
    std::vector<uint32_t> gp0;         // GP0 words delivered
    uint32_t gp0_last_source = 0;
    std::vector<uint32_t> gp0_sources;  // the source address of each GP0 word
    uint32_t gp0_blocks = 0;            // list packets delivered through the block entry
    uint32_t gpu_read_value = 0;
    std::vector<uint32_t> spu;         // words handed to the SPU
    uint32_t spu_read_value = 0;
    uint32_t audio_events = 0;
    uint32_t cdrom_words = 0;          // words the CD-ROM buffer still holds
    uint32_t cdrom_next_word = 0;      // value of the next word it delivers (then increments)
    uint32_t cdrom_block = 512;
    bool mdec_in_ready = false;        // the MDEC wants input
    bool mdec_out_ready = false;       // the MDEC has output
    std::vector<uint32_t> mdec_in;     // words the MDEC took
    uint32_t mdec_out_next = 0;        // value of the next output word (then increments)
    uint32_t mdec_out_left = 0;        // output words available
    uint32_t mdec_added = 0;           // words announced by mdec_add_dma_out_words
};
extern FakeDmaDevices* g_fake_dma;

inline void fdma_gp0(uint32_t source, uint32_t word) {
    g_fake_dma->gp0.push_back(word);
    g_fake_dma->gp0_sources.push_back(source);
    g_fake_dma->gp0_last_source = source;
}
// The block entry of a list walk: the same records as a word at a time, and the blocks counted.
inline void fdma_gp0_block(uint32_t source, const uint32_t* words, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) fdma_gp0(source + 4 * i, words[i]);
    g_fake_dma->gp0_blocks++;
}
inline uint32_t fdma_gpu_read() { return g_fake_dma->gpu_read_value; }
inline void fdma_spu_write(uint32_t w) { g_fake_dma->spu.push_back(w); }
inline uint32_t fdma_spu_read() { return g_fake_dma->spu_read_value; }
inline void fdma_audio(uint32_t, uint32_t, uint32_t) { g_fake_dma->audio_events++; }
inline bool fdma_in_ready() { return g_fake_dma->mdec_in_ready; }
inline bool fdma_out_ready() { return g_fake_dma->mdec_out_ready && g_fake_dma->mdec_out_left > 0; }
inline uint32_t fdma_mdec_in(const uint32_t* words, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) g_fake_dma->mdec_in.push_back(words[i]);
    return count;
}
inline void fdma_word(uint32_t w) { g_fake_dma->mdec_in.push_back(w); }
inline uint32_t fdma_mdec_out() {
    g_fake_dma->mdec_out_left--;
    return g_fake_dma->mdec_out_next++;
}
inline void fdma_add(uint32_t, uint32_t words) { g_fake_dma->mdec_added += words; }
inline uint32_t fdma_cd_block() { return g_fake_dma->cdrom_block; }
inline uint32_t fdma_cd_avail() { return g_fake_dma->cdrom_words; }
inline uint32_t fdma_cd_read() {
    if (g_fake_dma->cdrom_words) g_fake_dma->cdrom_words--;
    return g_fake_dma->cdrom_next_word++;
}
inline int32_t fdma_cd_lba() { return 16; }

inline DmaDevicePorts fake_dma_ports() {
    return DmaDevicePorts{fdma_gp0,      fdma_gpu_read,  fdma_spu_write, fdma_spu_read, fdma_audio,
                          fdma_in_ready, fdma_out_ready, fdma_mdec_in,   fdma_word,     fdma_mdec_out,
                          fdma_add,      fdma_cd_block,  fdma_cd_avail,  fdma_cd_read,  fdma_cd_lba,
                          nullptr};
}
