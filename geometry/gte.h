// The geometry coprocessor (GTE): register moves, command execution, the perspective
// transform and the projection settings that the presentation side hands to it.
// The registers live in CpuContext::gte_data / gte_ctrl; everything here runs on the
// emulation thread only.
#pragma once

#include <cstdint>

struct CpuContext;

// ---- Register moves ------------------------------------------------------------------

// MFC2 / SWC2: reads data register n (n > 31 reads 0).
uint32_t gte_read_data(const CpuContext* ctx, uint32_t n);
// CFC2: reads control register n (n > 31 reads 0).
uint32_t gte_read_control(const CpuContext* ctx, uint32_t n);
// MTC2 / LWC2: writes data register n with its side effects (n > 31 is ignored).
void gte_write_data(CpuContext* ctx, uint32_t n, uint32_t value);
// CTC2: writes control register n (n > 31 is ignored).
void gte_write_control(CpuContext* ctx, uint32_t n, uint32_t value);
// Restores the canonical form of every register after direct stores; FLAG is left alone.
void gte_normalize_registers(CpuContext* ctx);
// After a save state's CPU chunk was applied: normalises the registers and drops every
// precise shadow and cached precise vertex that described the old state.
void gte_state_loaded(CpuContext* ctx);
// After an SWC2 of register n stored at address: hands the precise screen vertex over
// to the memory shadow of the stored word (n = 12..15 only).
void pgxp_on_swc2_sxy(uint32_t address, uint32_t n);

// Leading-bit count of a word as LZCR reports it: 32 for 0 and -1, else 1..31.
uint32_t gte_leading_bits(uint32_t value);
// The 15-bit colour that IRGB and ORGB read, built from IR1..IR3.
uint32_t gte_color15_from_ir(int32_t ir1, int32_t ir2, int32_t ir3);

// ---- Commands ------------------------------------------------------------------------

// Runs one COP2 command word, timed. The entry of translated code, the interpreter and
// native overlays.
void gte_command(CpuContext* ctx, uint32_t cmd);
// Runs one command; when the low byte of flags is non-zero the command is timed
// through the core (waits for the GTE, then marks it busy for the command's latency).
void gte_execute(CpuContext* ctx, uint32_t cmd, uint32_t flags);
// Same as gte_execute with flags 0 (no timing).
void gte_execute_untimed(CpuContext* ctx, uint32_t cmd);
// Fast forms of the everyday commands (gte_fast.cpp): they run straight on the context's
// registers and give what the working-copy commands give, but know nothing of the projection
// settings, the hook or precision geometry, so the executor takes them only while those are
// neutral (RTPS and RTPT by the projection route; every other fast form always, NCLIP handing
// what precision or widened culling must see to the working copy itself). Untimed. Null when
// the command word has no fast form.
using GteFastCommand = void (*)(CpuContext* ctx);
// The fast forms by opcode | sf << 6 | lm << 7.
struct GteFastTable {
    GteFastCommand fn[256];
};
extern const GteFastTable gte_fast_table;
inline GteFastCommand gte_fast_command(uint32_t cmd) {
    return gte_fast_table.fn[(cmd & 0x3F) | ((cmd >> 13) & 0x40) | ((cmd >> 3) & 0x80)];
}
// How RTPS and RTPT run, so that the executor tests one byte per projection: the fast form
// and the scene's projection count (ws_note_gte_projections); the fast form alone (native
// overlay code runs, which records nothing and counts nothing); or the full path (projection
// settings, a hook, or precise vertices to record). Recomputed whenever the projection
// settings, the hook, the shadow engine's state or precise-vertex recording change (their
// setters see to it).
enum GteProjectionRoute : uint8_t { k_gte_route_fast_counted, k_gte_route_fast_native, k_gte_route_full };
extern GteProjectionRoute gte_projection_route;
// Number of distinct unknown opcodes that gte_execute has met (each logged once).
uint32_t gte_unknown_opcode_count();

// Hook called before RTPS and RTPT with (ctx, command word, flags word). It may replace
// control registers 0..7 (rotation and translation) in the context; a non-zero result
// restores them after the command, so the change applies to that one command only.
using GteProjectionHook = int (*)(CpuContext* ctx, uint32_t cmd, uint32_t flags);
// Installs (or with null clears) the projection hook slot.
void gte_set_projection_hook(GteProjectionHook hook);
GteProjectionHook gte_projection_hook();

// The 257-entry reciprocal seed table of the perspective division.
const uint8_t* gte_unr_table();

// ---- View override, view offset and projection ratios ----------------------------------

// A camera that re-projects every transformed vertex (4096 = 1.0 in the matrix), plus an
// optional projection override that replaces H by focal lengths.
struct ViewOverride {
    int32_t enabled;
    int32_t m11, m12, m13, m21, m22, m23, m31, m32, m33;
    int32_t ox, oy, oz;          // translation in the units of TRX..TRZ
    int32_t projection_override; // non-zero: use the focal lengths below instead of H
    int32_t divisor;             // non-zero: the projected position is scaled by H_eff / divisor
    int32_t focal_x, focal_y;    // take the place of H * 65536 in the projection
    int32_t offset_x, offset_y;  // 16.16, added to OFX and OFY
};
static_assert(sizeof(ViewOverride) == 76, "ViewOverride is 19 words");

struct ViewOffset {
    int32_t x, y, z;
};

// Stores the override; it is active when enabled and its matrix is not the identity.
// Its translation also becomes the view offset.
void gte_set_view_override(const ViewOverride* view);
void gte_get_view_override(ViewOverride* out);
// True while the stored override changes the projection (enabled, matrix not identity).
bool gte_view_override_active();
// Sets the view offset and the override's translation fields (not its active state).
void gte_set_view_offset(const ViewOffset* offset);
void gte_get_view_offset(ViewOffset* out);

// Field-of-view ratio applied to H (H_eff = H * num / den); 0 or negative gives 1:1.
void gte_set_fov_ratio(int32_t num, int32_t den);
void gte_fov_ratio(uint32_t* num, uint32_t* den);
// H as the perspective division uses it under the field-of-view ratio (and the netplay rule).
uint32_t gte_effective_h(uint32_t h);
// Reads [video] fov_scale from the TOML file at path; 1.0 when absent or invalid (with a
// message on standard error when invalid).
double gte_read_fov_scale(const char* path);

// Diagnostics that report nothing in this system.
uint32_t gte_exec_count();
// Debug dumps of GTE rings: total 0, and an empty text when a buffer is given.
uint32_t gte_trace_stub(char* text, uint32_t text_size);

// Hint slots (nothing reads them back in this system).
uint32_t gte_hint_set(uint32_t address);
uint32_t gte_hint_set_tagged(uint32_t address, uint32_t tag);
uint32_t gte_hint_get();
uint32_t gte_hint2_set(uint32_t address);
uint32_t gte_hint2_get();

// ---- NCLIP records and statistics ------------------------------------------------------

// Precise sign of the last (or previous) NCLIP, when that record is valid, trusted,
// computed for value and still current.
bool gte_last_nclip_sign(int32_t value, int32_t* sign);
bool gte_prev_nclip_sign(int32_t value, int32_t* sign);
// Sign of value, or the last NCLIP's precise sign when the exact switch is on and the last
// record describes value; counts the site for the statistics.
int32_t gte_nclip_precise_sign(int32_t value, uint32_t site);
void gte_nclip_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
// Precision-culling counters: precise windings whose sign differed, and results replaced.
void gte_nclip_cull_stats(uint64_t* mismatches, uint64_t* corrections);
// One slot of the per-function or per-site NCLIP statistics (20 bytes).
struct GteNclipStat {
    uint32_t key;
    uint32_t count;
    uint32_t second;  // disagreements (functions) or changed signs (sites)
    uint32_t third;   // saturated vertices (functions) or no precise sign (sites)
    uint32_t last_frame;
};
static_assert(sizeof(GteNclipStat) == 20, "GteNclipStat is five words");
uint32_t gte_nclip_function_stats(GteNclipStat* out, uint32_t capacity);
uint32_t gte_nclip_site_stats(GteNclipStat* out, uint32_t capacity);
void gte_nclip_stats_reset();
void gte_set_nclip_exact(bool on);
bool gte_nclip_exact();
// Clears the valid flags of both NCLIP records (a new precise-vertex cache generation).
void gte_nclip_records_invalidate();
