// The precision-geometry engine (sub-pixel shadows of GTE results, the precise-vertex
// cache and their settings): the entry points that the GTE calls.
#pragma once

#include <cstdint>

struct CpuContext;

// True while native overlay code runs: the GTE then records no precise data.
bool pgxp_native_suspended();
// True while the shadow engine records (armed and not suspended).
bool pgxp_shadow_engine_active();
// Nesting depth of open vertex batches (0 = none).
uint32_t pgxp_vertex_batch_depth();
// Invalidates every CPU shadow and starts a new precise-vertex cache generation (only
// marked as deferred while a vertex batch is open).
void pgxp_vertex_batch_reset();

// True exactly while the shadow engine records (pgxp_shadow_engine_active). Every CPU hook
// below does nothing otherwise, so translated code and the interpreter test this first and
// skip the call (one test per instruction while the engine is off).
extern bool pgxp_cpu_hooks_live;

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
