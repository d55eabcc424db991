// The inline RAM store of translated code: SB, SH and SW store straight into RAM when the
// store is a plain one, and otherwise go through the context's write callback as before.
//
// A plain store is one the bus's write path would do as nothing but the store itself and the
// count of guest stores: the store gate is down (core/store_gate.h: no lockstep engine,
// capture, render pass, store watcher, debug watchpoint, DMA, host write or sandboxed runner),
// the cache is not isolated, the address is in main RAM (below KSEG2, physical below 8 MiB),
// and code tracking notes nothing there (no kernel-area store, no store into the game's
// reference image, no store to a page with executed or native overlay code). A 32-bit store
// also needs a RAM word that is not the game's status word; the store guard of the kernel's
// card routine is keyed by the store's PC, which the translator knows, so it never emits the
// inline path there.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/bus.h"
#include "core/bus_internal.h"
#include "core/game_addresses.h"
#include "core/store_gate.h"

// True when the store of width bytes (1, 2 or 4) at addr is plain as far as the address goes
// (main RAM, nothing noted there); then *offset is its RAM offset.
static inline __attribute__((always_inline)) bool gen_store_ram_offset(uint32_t addr, uint32_t width, uint32_t* offset)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (addr >= 0xC0000000u || p >= 0x800000u) return false;
    const uint32_t off = p & bus_ram_view.mask;
    // (The guards of the first 16 bytes need no test of their own: the kernel area is noted.)
    if (width == 4 && off == game_status_word_offset) return false;
    if (bus_store_needs_note(off, width)) return false;
    *offset = off;
    return true;
}

// True when no store can be plain whatever its address: the store gate is up, or the status
// word isolates the cache.
static inline __attribute__((always_inline)) bool gen_store_gate_up()
{
    return (bus_store_gate | (*bus_sr_view & 0x10000u)) != 0;
}

// True when the store of width bytes (1, 2 or 4) at addr is plain; then *offset is its RAM
// offset.
static inline __attribute__((always_inline)) bool gen_store_plain(uint32_t addr, uint32_t width, uint32_t* offset)
{
    if (gen_store_gate_up()) return false;
    return gen_store_ram_offset(addr, width, offset);
}

// The plain store itself at a RAM offset: the count of guest stores and the bytes.
static inline __attribute__((always_inline)) void gen_store_put(uint32_t off, uint32_t width, uint32_t value)
{
    ++bus_counter_cells.guest_stores;
    if (width == 4) {
        std::memcpy(bus_ram_view.base + off, &value, 4);
    } else if (width == 2) {
        const uint16_t h = uint16_t(value);
        std::memcpy(bus_ram_view.base + off, &h, 2);
    } else {
        bus_ram_view.base[off] = uint8_t(value);
    }
}

// The stores: true when done inline (the caller makes the callback's store otherwise).
static inline __attribute__((always_inline)) bool gen_store32(uint32_t addr, uint32_t value)
{
    uint32_t off;
    if (!gen_store_plain(addr, 4, &off)) return false;
    gen_store_put(off, 4, value);
    return true;
}

static inline __attribute__((always_inline)) bool gen_store16(uint32_t addr, uint32_t value)
{
    uint32_t off;
    if (!gen_store_plain(addr, 2, &off)) return false;
    gen_store_put(off, 2, value);
    return true;
}

static inline __attribute__((always_inline)) bool gen_store8(uint32_t addr, uint32_t value)
{
    uint32_t off;
    if (!gen_store_plain(addr, 1, &off)) return false;
    gen_store_put(off, 1, value);
    return true;
}
