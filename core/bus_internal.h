// State and helpers shared by the bus's files (decoding, windows, I/O, code tracking, load
// timing). Not for other folders.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/bus.h"
#include "core/exec_bitmaps.h"

// Counters that the I/O dispatch and the decoders increment.
extern BusCounters bus_counter_cells;

// Above 0 while bus_host_write* runs.
int bus_host_write_depth();

// True when the cache is isolated for a CPU store (status bit 16, no DMA, no host write).
bool bus_cache_isolated();
// The store of an isolated cache: instruction-cache tags, and the scratchpad when cache
// control selects it.
void bus_isolated_store(uint32_t addr, uint32_t value, uint32_t width);

struct CpuContext;
// The running context: the one whose status word bus_set_sr_cell registered; null before.
const CpuContext* bus_running_context();

// True when the active BIOS is the one the guards were made for and the RAM word at the code
// address (kernel or shell code copied from ROM) still equals its ROM source word.
bool bus_rom_verified_code(uint32_t pc);

// Host pointer of an access that lies wholly inside the used part of the extra RAM or exp1
// window (physical address), else null.
uint8_t* bus_window_ptr(uint32_t physical, uint32_t width);

// Storage offset of a physical address: mirrored below 0x800000, the address itself otherwise.
// A non-RAM address is never folded into RAM.
inline uint32_t bus_physical_to_offset(uint32_t physical)
{
    return physical < 0x800000 ? (physical & bus_ram_view.mask) : physical;
}

inline uint32_t bus_load_le32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint32_t bus_load_le16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void bus_store_le(uint8_t* p, uint32_t value, uint32_t width)
{
    if (width == 4) std::memcpy(p, &value, 4);
    else if (width == 2) { uint16_t h = uint16_t(value); std::memcpy(p, &h, 2); }
    else *p = uint8_t(value);
}

// Forgets the cached switches of code tracking (bus_env_switches_reset calls it).
void bus_code_env_switches_reset();

// The three code-tracking notes of one RAM store, in one call (offset is the mirrored RAM
// offset): kernel-area note, reference-image note, page note.
void bus_note_store(uint32_t offset, uint32_t value, uint32_t width);

// What bus_note_store looks at, for the inline test of the store fast path: the reference
// image of the game executable ([lo, hi) RAM offsets; null image = none) and the pages that
// hold native overlay code (one bit per 4 KiB page of 8 MiB).
constexpr uint32_t k_bus_code_page_words = 64;
extern uint8_t* bus_code_image;
extern uint32_t bus_code_image_lo, bus_code_image_hi;
extern uint32_t bus_overlay_page_bits[k_bus_code_page_words];

// True when bus_note_store(offset, value, width) would note something: a kernel-area store,
// a store inside the reference image, or a store to a page with executed or overlay code.
inline bool bus_store_needs_note(uint32_t offset, uint32_t width)
{
    if (offset <= 0xFFFF) return true;
    if (bus_code_image && offset >= bus_code_image_lo && uint64_t(offset) + width <= bus_code_image_hi) return true;
    const uint32_t page = offset >> 12;
    return ((interp_exec_page_bits[page >> 5] | bus_overlay_page_bits[page >> 5]) >> (page & 31)) & 1;
}
