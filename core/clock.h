// Refinements of guest CPU timing on top of the cycle counter: the guest cycle scale
// (clock multiplier) with its RAM guards, the latencies of the multiply/divide unit and
// of the GTE, and the R3000A's 4 KiB instruction cache.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuContext;

// One guest-RAM predicate gating the multiplier: holds when
// (reader(address, size) & mask) == expected.
struct MultiplierGuard {
    uint32_t address;   // physical
    uint32_t size;      // 1, 2 or 4
    uint32_t mask;      // limited to the size's low bits
    uint32_t expected;  // value & mask
};
constexpr int k_multiplier_guard_capacity = 8;

// Save-state chunk 19 and checkpoint fields.
struct ClockScaleState {
    uint32_t fraction;
    uint32_t forced;
    uint32_t guards_satisfied;
};
static_assert(sizeof(ClockScaleState) == 12, "ClockScaleState is a 12-byte record");

// Clock scale.
void timing_set_clock_multiplier(uint32_t m);  // 0 counts as 1, above 64 becomes 64
void timing_enable_multiplier_gate(bool gated);
void timing_set_guard_reader(uint32_t (*reader)(uint32_t physical_address, uint32_t size));
bool timing_add_multiplier_guard(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
void timing_clear_multiplier_guards();
void timing_check_multiplier_guards();  // at every VBLANK
int timing_force_multiplier(bool forced);
int timing_force_multiplier_unchecked(bool forced);
uint32_t timing_clock_multiplier();
uint32_t timing_effective_multiplier();
void timing_scale_state(ClockScaleState* out);
// Whether a saved record holds what the scale keeps (a 16-bit fraction, two flags); changes
// nothing; a refusal names the field in why (when given).
bool timing_scale_state_check(const ClockScaleState* in, char* why = nullptr, size_t why_size = 0);
void timing_load_scale_state(const ClockScaleState* in);
// Resets the clock scale to its start values (multiplier 1, no gate, no guards).
void timing_clock_reset();
// c cycles through the clock scale (the fraction carries the remainder).
uint32_t timing_scaled_cycles(uint32_t c);

// Latencies (guest-code entries; each first flushes pending cycles).
uint32_t cpu_mult_cycles(int32_t operand);
uint32_t cpu_multu_cycles(uint32_t operand);
uint64_t cpu_muldiv_begin(CpuContext* ctx, uint32_t cycles);
void cpu_muldiv_wait(CpuContext* ctx);
void cpu_gte_wait_move(CpuContext* ctx, uint8_t reg);
void cpu_gte_wait(CpuContext* ctx);
// Cycles of each GTE command by its low six bits (others cost nothing).
struct CpuGteCycles {
    uint8_t v[64];
};
constexpr CpuGteCycles k_cpu_gte_cycles = {{
    14, 14, 0,  0,  0,  0,  7,  0,  0,  0,  0,  0,  5,  0, 0, 0,   // 0x00..0x0F
    7,  7,  7,  18, 12, 0,  43, 0,  0,  0,  7,  16, 10, 0, 13, 0,  // 0x10..0x1F
    29, 0,  0,  0,  0,  0,  0,  0,  4,  7,  16, 0,  0,  4, 4,  0,  // 0x20..0x2F
    22, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  4, 4,  38, // 0x30..0x3F
}};
uint32_t cpu_gte_command_cycles(uint32_t cmd);
uint64_t cpu_gte_begin(CpuContext* ctx, uint32_t cycles);
// cpu_gte_begin with the cycles of command word cmd (cpu_gte_command_cycles).
uint64_t cpu_gte_begin_command(CpuContext* ctx, uint32_t cmd);

// Instruction cache.
constexpr uint32_t k_icache_entries = 1024;
void icache_init();                    // reads PSX_ICACHE, invalidates the tags
bool icache_enabled();
void icache_set_enabled(bool on);      // overrides PSX_ICACHE (tests and start-up)
void icache_fetch(CpuContext* ctx, uint32_t pc);
// Inline view for fetch paths: the tags and the PSX_ICACHE state (-1 unread, 0 off, 1 on).
// icache_fetch changes nothing when the model is off or the tag of pc's word equals pc.
extern uint32_t icache_tags[k_icache_entries];
extern int icache_mode;
inline bool icache_fetch_needed(uint32_t pc) { return icache_mode != 0 && icache_tags[(pc & 0xFFC) >> 2] != pc; }
void cpu_fetch_hook(CpuContext* ctx, uint32_t pc);
void cpu_fetch_hook_overlay(CpuContext* ctx, uint32_t pc);
void icache_isolated_store(uint32_t cache_control, uint32_t address, uint32_t value);
bool icache_save();
bool icache_swap();
void icache_restore_if_swapped();
void icache_restore();
// The 4096-byte tag array (save-state chunk 16).
void icache_tags_save(uint32_t out[k_icache_entries]);
void icache_tags_load(const uint32_t in[k_icache_entries]);
