// The precision-geometry engine (sub-pixel shadows of GTE results, the precise-vertex
// cache and their settings): the entry points that the GTE calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_gates.h"

struct CpuContext;

// The precise shadow of one 32-bit word: a 16.16 value for each 16-bit half, bound to the
// exact integer word it describes, and believed only while its generation is the engine's.
struct PgxpShadow {
    int32_t x16;         // precise low half, 16.16
    int32_t y16;         // precise high half, 16.16
    uint16_t z;          // depth (flag 4)
    uint16_t flags;      // 1 x, 2 y, 4 z, 8 projection, 0x10 x fractional, 0x20 y fractional
    uint32_t value;      // the integer word described
    uint32_t generation;
    float projection[4]; // x * w, y * w, w, H / 2 (flag 8)
};
static_assert(sizeof(PgxpShadow) == 36, "PgxpShadow layout");

// One store that reached a memory shadow (for the pgxp_store_ring debug command).
struct PgxpStoreRingEntry {
    uint64_t sequence;
    uint32_t context_a, context_b;
    uint32_t address;
    uint32_t value;         // the halfword for SH
    uint8_t opcode;         // 41, 43 or 58
    uint8_t reg;
    uint8_t reg_live;
    uint8_t pad;
    uint16_t reg_flags;
    uint16_t mem_flags;     // 0 when the memory shadow is not live
    int32_t x16, y16;       // the memory shadow after the store
};
static_assert(sizeof(PgxpStoreRingEntry) == 40, "PgxpStoreRingEntry layout");

// True while native overlay code runs: the GTE then records no precise data.
bool pgxp_native_suspended();
// True while the shadow engine records (armed and not suspended).
bool pgxp_shadow_engine_active();
// Nesting depth of open vertex batches (0 = none).
uint32_t pgxp_vertex_batch_depth();
// Invalidates every CPU shadow and starts a new precise-vertex cache generation (only
// marked as deferred while a vertex batch is open).
void pgxp_vertex_batch_reset();

// pgxp_cpu_hooks_live (core/cpu_gates.h) is true exactly while the shadow engine records
// (pgxp_shadow_engine_active). Every CPU hook below does nothing otherwise, so translated code
// and the interpreter test it first and skip the call.

// Reports of translated code and the interpreter: an ALU, shift, LUI or HI/LO move result
// with its operands (rs value and rt value or immediate); a GPR load or store with its address
// and value; a multiply or divide with HI, LO and both operands; a COP2 move or LWC2/SWC2 with
// its value and address (0 for moves).
void pgxp_on_alu(CpuContext* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void pgxp_on_load(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
void pgxp_on_store(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
void pgxp_on_muldiv(CpuContext* ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b);
void pgxp_on_cop2(CpuContext* ctx, uint32_t insn, uint32_t value, uint32_t address);

// MTC2 wrote SXY register n (12..15) with value.
void pgxp_on_sxy_write(uint32_t n, uint32_t value);
// SWC2 stored SXY register n (12..15) at address: copies its shadow onto the memory word.
void pgxp_copy_sxy_to_memory(uint32_t address, uint32_t n);
// A GTE command with this opcode ran.
void pgxp_after_gte_command(uint32_t opcode);

// What MVMVA computed, for the CPU-mode propagation of precise values.
struct PgxpMvmvaReport {
    uint32_t mx, v, cv;
    int shift;
    int16_t matrix[3][3];
    int16_t vector[3];
    int64_t translation[3];  // T_i * 4096 (0 for no translation)
    int32_t mac[3];
    int16_t ir[3];
    uint32_t flag;
};
void pgxp_after_mvmva(const PgxpMvmvaReport* report);

// Pushes a precise screen vertex (16.16) with its depth and integer SXY word.
void pgxp_push_screen_vertex(int32_t x16, int32_t y16, uint16_t z, uint32_t sxy);
// Attaches a projection record {x * w, y * w, w, H / 2} to the newest screen vertex.
void pgxp_attach_projection(const float record[4]);
// Integer-part test of a preserved projection against its SXY word (counted).
bool pgxp_preserve_test(int32_t x16, int32_t y16, uint32_t sxy);
// Records a precise screen position in the precise-vertex cache.
void pgxp_cache_record(int32_t x16, int32_t y16, uint32_t sxy);
// The current precise-vertex cache generation.
uint32_t pgxp_cache_generation();

bool pgxp_preserve_projection();
bool pgxp_projection_records();
bool pgxp_geometry_correction_enabled();
bool pgxp_culling();
// Precise winding of the three screen-vertex shadows bound to the given words.
bool pgxp_precise_winding(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* w);
// Screen-vertex shadow n (0..3) when live and fully valid (and bound to value when check).
bool pgxp_screen_vertex_shadow_bound(uint32_t n, uint32_t value, bool check, int32_t* x16,
                                     int32_t* y16);

// Vertex identity table (texture correction of extra views).
bool gte_vertex_identity_enabled();
void gte_record_vertex_identity(const CpuContext* ctx, uint32_t sxy, uint32_t site, int16_t vx,
                                int16_t vy, int16_t vz);

// The five CPU hooks in their fixed order: the table that native overlays receive.
struct PgxpHookTable {
    void (*on_load)(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*on_store)(CpuContext* ctx, uint32_t insn, uint32_t address, uint32_t value);
    void (*on_alu)(CpuContext* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
    void (*on_muldiv)(CpuContext* ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b);
    void (*on_cop2)(CpuContext* ctx, uint32_t insn, uint32_t value, uint32_t address);
};
const PgxpHookTable* pgxp_hook_table();

// ---- Settings, arming and suspension ----

// The precision settings that start-up hands in, ten 32-bit fields in this order.
struct PgxpSettings {
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t pgxp_cpu_mode;
    float pgxp_tolerance;
    int32_t pgxp_position_fallback;
    int32_t tolerance_given;
    int32_t position_fallback_given;
    int32_t pgxp_preserve_projection;
    int32_t pgxp_mod_only;
    int32_t netplay_requested;
};
static_assert(sizeof(PgxpSettings) == 40, "PgxpSettings layout");
struct PgxpDecision {
    int32_t geometry_correction, perspective_texturing, cpu_mode, culling;
};
// Decides the precision features from the settings, the mod request and the environment
// switches PSX_GEOMETRY_CORRECTION, PSX_PERSPECTIVE_TEXTURING, PSX_PGXP_CPU_MODE and
// PSX_PGXP_CULLING, and applies them. trace (optional) receives twelve ints: the three
// settings, the four switches (-1 unset, 0, 1), the three request parts, mod-only, netplay.
void pgxp_apply_settings(const PgxpSettings* settings, PgxpDecision* decision, int32_t* trace);
void pgxp_request_from_mod(int request, int cpu_mode, int culling);
void pgxp_clear_mod_request();
void pgxp_take_mod_request(bool* request, bool* cpu_mode, bool* culling);
void pgxp_peek_mod_request(bool* request, bool* cpu_mode, bool* culling);

// Arms (allocating the memory shadows and store ring) or disarms (freeing them) the
// shadow engine; returns whether it records now. Arming fails, leaving it unarmed, when
// the memory cannot be had.
bool pgxp_arm_shadow_engine(bool on);
bool pgxp_shadow_engine_armed();
// A new shadow generation: every shadow dies (deferred while suspended).
void pgxp_reset_shadows();
bool pgxp_set_cpu_mode(bool on);
bool pgxp_cpu_mode_enabled();
bool pgxp_set_projection_records(bool on);
float pgxp_set_tolerance(float t);
float pgxp_tolerance();
bool pgxp_set_position_fallback(bool on);
bool pgxp_position_fallback();
bool pgxp_set_preserve_projection(bool on);
bool pgxp_set_culling(bool on);
void pgxp_suspend();
void pgxp_resume();
bool pgxp_suspend_for_native();
void pgxp_resume_after_native();
uint32_t pgxp_suspension_depth();
bool pgxp_recording();

// ---- Shadow engine services ----

uint32_t pgxp_generation();
void pgxp_set_generation(uint32_t generation);
// The memory shadow of the word at a guest address (RAM, the extra RAM window, the
// expansion region or the scratchpad), or null.
PgxpShadow* pgxp_shadow_word(uint32_t address);
// A write that bypassed the store hook changed this word: its shadow dies.
void pgxp_invalidate_word(uint32_t address);
// SWC2 of SXY register n (12..15) reached memory.
void pgxp_on_swc2_sxy(uint32_t address, uint32_t n);
// 0 accept, 1 integer part out of range, 2 beyond the tolerance.
int pgxp_precision_test(int32_t x16, int32_t y16, int32_t x, int32_t y, uint32_t packed, uint16_t flags);
// Projection record of a memory word bound to value with x, y and projection valid.
bool pgxp_lookup_word_projection(uint32_t address, uint32_t value, float out[4]);
// Inspection for the debug commands: space 0 memory (address), 1 CPU register (0..33),
// 2 GTE data register (0..31). False for an unknown space, index or address.
bool pgxp_shadow_inspect(int space, uint32_t index, bool* live, uint32_t* value, uint16_t* flags,
                         int32_t* x16, int32_t* y16, uint16_t* z);
// Store ring: base and capacity (0x40000, 0 when never armed); returns the entries written.
uint64_t pgxp_store_ring(const PgxpStoreRingEntry** base, uint32_t* capacity);
void pgxp_set_store_ring_context(const uint32_t* p, const uint32_t* q);
// Screen-vertex FIFO shadows by number (0..3).
bool pgxp_sxy_shadow_get(uint32_t n, PgxpShadow* out);
void pgxp_sxy_shadow_set(uint32_t n, const PgxpShadow* in);
// Writes SXY shadow n (live, bound to old_sxy, with x, y and a non-zero z) onto the memory
// word at address that now holds new_sxy, which agrees with old_sxy in the low 11 bits of
// each half; the precise halves move by the integer differences. False when not done.
bool pgxp_copy_sxy_to_moved_word(uint32_t n, uint32_t old_sxy, uint32_t address, uint32_t new_sxy);
// Snapshot and restore of one memory shadow inside an open CPU checkpoint.
bool pgxp_word_snapshot(uint32_t address, PgxpShadow* out);
bool pgxp_word_restore(uint32_t address, const PgxpShadow* in);
// CPU-side checkpoint of every shadow, for render passes that run guest code and roll back.
void pgxp_cpu_checkpoint_begin();
void pgxp_cpu_checkpoint_rollback();
bool pgxp_cpu_checkpoint_open();
// Precise value of CPU register r holding v (its double, else its shadow).
bool pgxp_precise_value(uint32_t r, uint32_t v, double* out);
void pgxp_combine_logic(PgxpShadow* d, const PgxpShadow* a, uint32_t av, const PgxpShadow* b,
                        uint32_t bv, uint32_t r);

// ---- Precise-vertex cache and GPU-side lookups ----

void pgxp_set_geometry_correction(bool on);
bool pgxp_cache_lookup(uint32_t packed, int32_t* x16, int32_t* y16);
bool pgxp_cache_lookup_quiet(uint32_t packed, int32_t* x16, int32_t* y16);
void pgxp_cache_stats(uint32_t* lookups, uint32_t* hits, uint32_t* stale, uint32_t* ambiguous);
uint32_t pgxp_cache_hits();
// Memory shadow of a vertex word with depth, for the GPU (misses go to the miss ring).
bool pgxp_lookup_memory_shadow(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16, uint16_t* z);
// Full precise resolution of a vertex: 2 from a shadow, 1 from the cache, 0 none (then
// x16 = x << 16, y16 = y << 16, z = 0).
int pgxp_gpu_vertex_lookup(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* x16,
                           int32_t* y16, uint16_t* z);
int pgxp_gpu_vertex_lookup_quiet(uint32_t address, uint32_t word, int32_t x, int32_t y, int32_t* x16,
                                 int32_t* y16, uint16_t* z);

enum PgxpCounter {
    k_pgxpc_lookups, k_pgxpc_from_shadow, k_pgxpc_from_cache, k_pgxpc_integer_fallback,
    k_pgxpc_unusable_shadow, k_pgxpc_rejected_integer, k_pgxpc_rejected_tolerance,
    k_pgxpc_rejected_with_depth, k_pgxpc_resolved_with_depth, k_pgxpc_pushes, k_pgxpc_swc2_copies,
    k_pgxpc_preserve_accepted, k_pgxpc_preserve_rejected, k_pgxpc_tri_three, k_pgxpc_tri_some,
    k_pgxpc_tri_none, k_pgxpc_sprite_triangles, k_pgxpc_sprite_sprites, k_pgxpc_windings,
    k_pgxpc_cull_mismatches, k_pgxpc_cull_corrections, k_pgxpc_mem_lookups, k_pgxpc_mem_with_depth,
    k_pgxpc_mem_untracked, k_pgxpc_mem_mismatch, k_pgxpc_mem_partial, k_pgxpc_mem_no_depth,
    k_pgxpc_count
};
struct PgxpCounters {
    uint64_t c[k_pgxpc_count];
};
static_assert(sizeof(PgxpCounters) == 216, "PgxpCounters layout");
void pgxp_counters_copy(PgxpCounters* out);
void pgxp_count(PgxpCounter which);

struct PgxpMissEntry {
    uint64_t sequence;
    uint32_t address, word, shadow_value;
    uint8_t flags, live, reason, pad;
};
static_assert(sizeof(PgxpMissEntry) == 24, "PgxpMissEntry layout");
uint64_t pgxp_miss_ring(const PgxpMissEntry** base, uint32_t* capacity);

// One drawn triangle (80 bytes); the log fills sequence and the checkpoint flag.
struct PgxpTriangleRecord {
    uint64_t sequence;
    uint32_t frame;
    uint32_t source;
    uint8_t opcode;
    uint8_t in_checkpoint;
    uint8_t corrected;
    uint8_t pad;
    int32_t x[3], y[3];      // integer positions
    int32_t x16[3], y16[3];  // the positions sent
    uint8_t result[3];       // lookup result per vertex
    uint8_t pad2;
    uint16_t z[3];           // depths found
    uint16_t pad3;
};
static_assert(sizeof(PgxpTriangleRecord) == 80, "PgxpTriangleRecord layout");
void pgxp_count_sprite_quad(bool as_triangles);
void pgxp_count_triangle_corrections(int corrected);
void pgxp_triangle_log_append(const PgxpTriangleRecord* record);
uint64_t pgxp_triangle_log(const PgxpTriangleRecord** base, uint32_t* capacity);

void pgxp_vertex_batch_begin();
void pgxp_vertex_batch_end();
void pgxp_checkpoint_begin();
void pgxp_checkpoint_rollback();

// Vertex identity table: screen positions back to camera-space vertices.
struct GteVertexIdentity {
    uint32_t hash, site;
    int32_t cx, cy, cz;
    uint32_t h_eff;
};
static_assert(sizeof(GteVertexIdentity) == 24, "GteVertexIdentity layout");
bool gte_vertex_identity_enable(bool on);
uint32_t gte_vertex_identity_lookup(uint32_t packed, GteVertexIdentity out[2]);
