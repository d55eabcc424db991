// Private state of the precision-geometry engine, shared by its files: the shadow record,
// the engine switches, the register and memory shadow tables, and the helpers that every
// propagation rule uses. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/pgxp.h"

// Flags of PgxpShadow.
enum : uint16_t {
    k_pgxp_x = 0x01,      // x16 (precise low half) valid
    k_pgxp_y = 0x02,      // y16 (precise high half) valid
    k_pgxp_z = 0x04,      // z (depth) valid
    k_pgxp_proj = 0x08,   // projection record valid
    k_pgxp_x_frac = 0x10, // the low half carries a fraction (may lie in (-1, 2) of its integer)
    k_pgxp_y_frac = 0x20, // the high half carries a fraction
};

// Register numbers of HI and LO in the CPU register tables.
constexpr uint32_t k_pgxp_hi = 32;
constexpr uint32_t k_pgxp_lo = 33;

// Memory shadows: main RAM (2 Mi words), the extra RAM window, the expansion region.
constexpr uint32_t k_pgxp_arena_records = 0x440000;
constexpr uint32_t k_pgxp_ring_entries = 0x40000;

// A double-precision value of a register (CPU mode), bound to the integer it describes.
struct PgxpDouble {
    double value;
    uint32_t bound;
    uint32_t generation;
};
static_assert(sizeof(PgxpDouble) == 16, "PgxpDouble layout");

struct PgxpEngine {
    // Switches and tuning.
    bool armed = false;
    bool active = false;            // armed and not suspended
    uint32_t suspension = 0;        // nesting of pgxp_suspend
    bool deferred = false;          // a new generation was asked for while suspended
    uint8_t native = 0;             // native overlay code runs
    bool cpu_mode = false;
    bool projection_records = false;
    float tolerance = 0.5f;
    bool position_fallback = true;
    bool preserve_projection = false;
    bool culling = false;
    bool mod_request = false, mod_cpu = false, mod_culling = false;

    uint32_t generation = 1;

    // Shadows.
    PgxpShadow reg[34];       // r0..r31, HI, LO
    PgxpShadow data[32];      // GTE data registers (12..15: the screen-vertex FIFO)
    PgxpShadow ctrl[32];      // GTE control registers
    PgxpShadow scratch[256];  // scratchpad words
    PgxpDouble reg_d[34];
    PgxpDouble data_d[32];
    PgxpDouble ctrl_d[32];
    PgxpShadow* arena = nullptr;  // k_pgxp_arena_records, allocated on arming
    uint32_t arena_epoch = 0;     // bumped whenever the arena is allocated or freed
    PgxpStoreRingEntry* ring = nullptr;
    uint64_t ring_count = 0;
    const uint32_t* ring_context_a = nullptr;
    const uint32_t* ring_context_b = nullptr;
};
extern PgxpEngine g_pgxp;

inline bool pgxp_live(const PgxpShadow& s) { return s.generation == g_pgxp.generation; }
inline void pgxp_plain(PgxpShadow& s, uint32_t v) {
    s = PgxpShadow{};
    s.value = v;
    s.generation = g_pgxp.generation;
}
void pgxp_rebind_shadow(PgxpShadow& s, uint32_t v);
inline int32_t pgxp_lo16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
inline int32_t pgxp_hi16(uint32_t v) { return static_cast<int16_t>(v >> 16); }
inline bool pgxp_fits_s16(uint32_t v) {
    const int32_t s = static_cast<int32_t>(v);
    return s >= -32768 && s <= 32767;
}

inline bool pgxp_double_bound(const PgxpDouble& d, uint32_t v) {
    return d.generation == g_pgxp.generation && d.bound == v;
}
inline void pgxp_double_set(PgxpDouble& d, double value, uint32_t v) {
    d.value = value;
    d.bound = v;
    d.generation = g_pgxp.generation;
}
inline void pgxp_double_kill(PgxpDouble& d) { d.generation = 0; }

// Precise 32-bit value of word v from its shadow (both halves valid, small value).
bool pgxp_shadow_precise32(const PgxpShadow& s, uint32_t v, double* out);
// Integer-part rule of the precision test for one half: precise 16.16 p against integer
// half `integer` (its packed 16 bits `packed`), fractional or not.
bool pgxp_half_integer_ok(int32_t p, int32_t integer, uint32_t packed, bool fractional);

// Starts a new shadow generation now (wrapping clears the arena and tables).
void pgxp_new_generation();
// Recomputes `active` and the hooks' flag.
void pgxp_update_active();

// Memory hooks used by the tests to make allocations fail (null: the C library).
using PgxpAllocFn = void* (*)(size_t count, size_t size);
void pgxp_set_alloc_for_tests(PgxpAllocFn fn);
void* pgxp_alloc_zeroed(size_t count, size_t size);

// The grid and journal of the precise-vertex cache are freed with geometry correction off.
void pgxp_cache_new_generation();
// Sets the cache generation (tests reach the wrap with it).
void pgxp_cache_set_generation_for_tests(uint32_t generation);

// True while geometry correction or the vertex identity table is on: both record every
// projected vertex (kept by their switches, which then refresh the GTE's projection route).
extern bool pgxp_projections_recorded;
