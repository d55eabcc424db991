// GPU counters, the upload and read histories, the shaded-quad capture, the primitive census
// and the GPU-side precision switches.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu_context.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_internal.h"
#include "core/frame_count.h"
#include "gpu/gpu_links.h"
#include "gpu/sw_backend.h"
#include "core/bus.h"
#include "geometry/pgxp.h"
#include "geometry/widescreen.h"
#include "platform/files.h"

// The guest CPU's registers for a record's stamp, or null before bring-up filled the table.
static const CpuContext* guest_context()
{
    return gpu_links.guest_context ? gpu_links.guest_context() : nullptr;
}

namespace {
// Totals that only ever grow in this file: the gpu_diag_count_* writers add to them, the readers
// below copy them out, and nothing here sets them back to zero.
struct GpuCounters {
    uint64_t gp0_writes;
    uint32_t opcode[256];
    uint64_t nop, fill, draw, env, copy;
    uint64_t ignored_gp0, ignored_gp1;
    // gpu_set_perspective_weights counts one attempt per call, then exactly one of the other four,
    // so attempts equals their sum.
    uint64_t attempts, armed, no_correction, no_source, no_depth;
};
GpuCounters g_counters;

// Snapshot of one CPU-to-VRAM transfer: rectangle, guest function, registers and stack are stamped
// at its start, then first_words and words fill in as the data arrives.
struct UploadRecord {
    uint16_t x, y, w, h;
    uint32_t first_words[4];
    // Counts every data word, so it can exceed the four kept in first_words.
    uint32_t words;
    uint32_t func;
    uint32_t sp, ra, s1, s2, a0, a1;
    uint32_t frame;
    uint32_t stack[10];
};
// The table fills once and then stays as it is; unlike the read ring it never overwrites an old
// record.
constexpr int k_upload_records = 128;
UploadRecord g_uploads[k_upload_records];
int g_upload_count = 0;
int g_upload_current = -1;  // record of the running transfer, -1 none

struct ReadRecord {
    uint16_t x, y, w, h;
    uint32_t func;
    uint32_t sp, s1;
    uint32_t first_words[4];
    uint32_t reads;
    uint32_t frame;
};
// Must stay 256 unless the code changes with it: gpu_diag_read_begin and read_index wrap with a
// literal mask of 255.
constexpr int k_read_records = 256;
ReadRecord g_reads[k_read_records];
// Reads started so far. The next slot, the number of valid records and the oldest record all
// derive from it.
uint64_t g_read_total = 0;
// Slot of the read in progress, -1 once its last word has been noted or before any read.
int g_read_current = -1;

constexpr int k_quad_records = 32;
GpuQuadRecord g_quads[k_quad_records];
int g_quad_count = 0;
bool g_quads_armed = false;

bool g_perspective_texturing = false;
bool g_projection_correction = false;
bool g_depth_sources = false;
bool g_oversize_rescue = false;
uint64_t g_projection_vertices = 0;

struct CensusRecord {
    uint32_t frame, src_addr;
    int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
    uint8_t opcode, tagged;
};
// Must be a power of two, since slots are found with a mask of k_census_records - 1. At 24 bytes a
// record the table takes 48 MiB, which is why it is allocated on first use.
constexpr uint32_t k_census_records = 2097152;
CensusRecord* g_census = nullptr;
bool g_census_enabled = false;
// Records ever written. Switching the census off and on does not restart it, so older rows stay in
// the table.
uint64_t g_census_seq = 0;

// MIPS register numbers, used as indices into CpuContext::gpr.
enum { k_reg_sp = 29, k_reg_ra = 31, k_reg_s1 = 17, k_reg_s2 = 18, k_reg_a0 = 4, k_reg_a1 = 5 };

// Recomputes the engine's state from every feature that needs it, so switching one off does not
// stop it for another: with depth sources off but perspective texturing on, it stays armed. The
// setters must store their new value before calling this.
void arm_shadow_engine() {
    if (g_perspective_texturing || pgxp_geometry_correction_enabled() || g_depth_sources ||
        ws_precise_nclip())
        pgxp_arm_shadow_engine(true);
    else
        pgxp_arm_shadow_engine(g_projection_correction);
}

// Turns a reader's index, 0 being the oldest kept read, into a ring slot, or -1 when out of range.
// After 300 reads, index 0 gives 300 & 255 = 44, the slot of read 44, the oldest survivor; index
// 255 gives 43, the slot of read 299, the latest.
int read_index(int i) {
    if (i < 0 || i >= gpu_read_history_count()) return -1;
    return g_read_total <= uint64_t(k_read_records) ? i : int((g_read_total + uint64_t(i)) & 255);
}
}  // namespace

// ---- writers used by the command handlers ----

void gpu_diag_count_gp0_word() { g_counters.gp0_writes++; }
void gpu_diag_count_opcode(uint32_t opcode) { g_counters.opcode[opcode & 0xFF]++; }
// Feeds the same draw total as gpu_diag_count_class, so a command passed to both counts twice.
void gpu_diag_count_render() { g_counters.draw++; }
void gpu_diag_count_ignored(bool gp1) { (gp1 ? g_counters.ignored_gp1 : g_counters.ignored_gp0)++; }

void gpu_diag_count_perspective(GpuPerspectiveCount what) {
    switch (what) {
    case k_persp_attempt: g_counters.attempts++; break;
    case k_persp_armed: g_counters.armed++; break;
    case k_persp_no_correction: g_counters.no_correction++; break;
    case k_persp_no_source: g_counters.no_source++; break;
    case k_persp_no_depth: g_counters.no_depth++; break;
    }
}

// Sorts a command by its opcode range. 0x80 to 0xDF counts as copy, which takes in uploads and
// read-backs as well as VRAM-to-VRAM copies. Opcodes 0x03 to 0x1F, 0xE0 and those from 0xE7 up
// fall in no class, so the five totals need not add up to all commands.
void gpu_diag_count_class(uint32_t opcode) {
    if (opcode <= 0x01)
        g_counters.nop++;
    else if (opcode == 0x02)
        g_counters.fill++;
    else if (opcode >= 0x20 && opcode <= 0x7F)
        g_counters.draw++;
    else if (opcode >= 0x80 && opcode <= 0xDF)
        g_counters.copy++;
    else if (opcode >= 0xE1 && opcode <= 0xE6)
        g_counters.env++;
}

void gpu_diag_upload_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    // Cleared before the capacity test: otherwise the words of a transfer that gets no record
    // would be added to the last one.
    g_upload_current = -1;
    if (g_upload_count >= k_upload_records) return;
    UploadRecord& r = g_uploads[g_upload_count];
    std::memset(&r, 0, sizeof r);
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    r.func = cpu_current_function;
    r.frame = uint32_t(__atomic_load_n(&host_frame_count, __ATOMIC_RELAXED));
    if (const CpuContext* ctx = guest_context()) {
        r.sp = ctx->gpr[k_reg_sp];
        r.ra = ctx->gpr[k_reg_ra];
        r.s1 = ctx->gpr[k_reg_s1];
        r.s2 = ctx->gpr[k_reg_s2];
        r.a0 = ctx->gpr[k_reg_a0];
        r.a1 = ctx->gpr[k_reg_a1];
        uint32_t ram = bus_ram_size();
        uint32_t base = r.sp & 0x7FFFFF;  // the RAM mirror mask is applied by the bus read
        // Each word is read only if it ends within RAM; the rest stay 0 from the memset. With 2
        // MiB of RAM and sp at 0x801FFFF0, base is 0x1FFFF0, so four words are read and six stay
        // 0. The 64-bit sum cannot wrap.
        for (int i = 0; i < 10; i++)
            if (ram != 0 && uint64_t(base) + 4u * uint64_t(i + 1) <= ram)
                r.stack[i] = bus_read32(r.sp + 4u * uint32_t(i));
    }
    g_upload_current = g_upload_count++;
}

void gpu_diag_upload_word(uint32_t word) {
    if (g_upload_current < 0) return;
    UploadRecord& r = g_uploads[g_upload_current];
    // The running count doubles as the write position until four words are kept.
    if (r.words < 4) r.first_words[r.words] = word;
    r.words++;
}

void gpu_diag_read_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    // The slot comes from the total before it is incremented, so the first read uses slot 0 and
    // the 257th overwrites it.
    int index = int(g_read_total & 255);
    g_read_total++;
    ReadRecord& r = g_reads[index];
    std::memset(&r, 0, sizeof r);
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    r.frame = uint32_t(__atomic_load_n(&host_frame_count, __ATOMIC_RELAXED));
    r.func = cpu_current_function;
    if (const CpuContext* ctx = guest_context()) {
        r.sp = ctx->gpr[k_reg_sp];
        r.s1 = ctx->gpr[k_reg_s1];
    }
    g_read_current = index;
}

void gpu_diag_read_word(uint32_t word, bool ended) {
    if (g_read_current < 0) return;
    ReadRecord& r = g_reads[g_read_current];
    if (r.reads < 4) r.first_words[r.reads] = word;
    r.reads++;
    // Closing the record here makes later words drop out until the next gpu_diag_read_begin.
    if (ended) g_read_current = -1;
}

// Keeps the first 32 quads after arming and ignores the rest; the capture stays armed until it is
// taken.
void gpu_diag_quad_capture(const int32_t* x, const int32_t* y, const uint32_t* colors) {
    if (!g_quads_armed || g_quad_count >= k_quad_records) return;
    GpuQuadRecord& q = g_quads[g_quad_count++];
    for (int i = 0; i < 4; i++) {
        q.x[i] = x[i];
        q.y[i] = y[i];
        // In a GP0 packet the top byte of the first colour word is the opcode, so only the 24
        // colour bits are kept.
        q.color[i] = colors[i] & 0xFFFFFF;
    }
}

// ---- switches ----

void gpu_set_perspective_texturing(bool on) {
    g_perspective_texturing = on;
    arm_shadow_engine();
}
bool gpu_perspective_texturing() { return g_perspective_texturing; }

// Re-arms the engine on every call; depth_only in gpu_precise.cpp therefore calls it only when the
// wanted value differs, not for each triangle.
void gpu_set_depth_sources(bool on) {
    g_depth_sources = on;
    arm_shadow_engine();
}
bool gpu_depth_sources() { return g_depth_sources; }

// No re-arming here, as arm_shadow_engine does not depend on this switch.
void gpu_set_oversize_rescue(bool on) { g_oversize_rescue = on; }
bool gpu_oversize_rescue() { return g_oversize_rescue; }

void gpu_set_projection_correction(bool on) {
    g_projection_correction = on;
    g_projection_vertices = 0;
    pgxp_set_projection_records(on);
    arm_shadow_engine();
}

bool gpu_projection_correction_status(uint64_t* vertices) {
    if (vertices) *vertices = g_projection_vertices;
    return g_projection_correction;
}

// ---- readers ----

uint64_t gpu_gp0_word_count() { return g_counters.gp0_writes; }
uint32_t gpu_gp0_opcode_count(uint32_t opcode) { return g_counters.opcode[opcode & 0xFF]; }

// Any output pointer may be null when the caller does not want that total; the other readers with
// several outputs work the same way.
void gpu_command_class_counts(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env,
                              uint64_t* copy) {
    if (nop) *nop = g_counters.nop;
    if (fill) *fill = g_counters.fill;
    if (draw) *draw = g_counters.draw;
    if (env) *env = g_counters.env;
    if (copy) *copy = g_counters.copy;
}

// Comes from the software backend's own count, not from g_counters.
uint64_t gpu_perspective_triangle_count() { return uint64_t(sw_perspective_triangles()); }

void gpu_geometry_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                                   uint64_t* no_source, uint64_t* no_depth) {
    if (attempts) *attempts = g_counters.attempts;
    if (armed) *armed = g_counters.armed;
    if (no_correction) *no_correction = g_counters.no_correction;
    if (no_source) *no_source = g_counters.no_source;
    if (no_depth) *no_depth = g_counters.no_depth;
}

void gpu_ignored_command_counts(uint64_t* gp0, uint64_t* gp1) {
    if (gp0) *gp0 = g_counters.ignored_gp0;
    if (gp1) *gp1 = g_counters.ignored_gp1;
}

int gpu_upload_history_count() { return g_upload_count; }

// Index 0 is the first transfer of the run. An invalid index returns false and leaves the outputs
// untouched. For a transfer still in progress, words is the count so far.
bool gpu_upload_history_get(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h,
                            uint32_t* fw0, uint32_t* fw1, uint32_t* words) {
    if (i < 0 || i >= g_upload_count) return false;
    const UploadRecord& r = g_uploads[i];
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (w) *w = r.w;
    if (h) *h = r.h;
    if (fw0) *fw0 = r.first_words[0];
    if (fw1) *fw1 = r.first_words[1];
    if (words) *words = r.words;
    return true;
}

bool gpu_upload_history_context(int i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                                uint32_t stack[10]) {
    if (i < 0 || i >= g_upload_count) return false;
    const UploadRecord& r = g_uploads[i];
    if (func) *func = r.func;
    if (sp) *sp = r.sp;
    if (ra) *ra = r.ra;
    if (s1) *s1 = r.s1;
    // Copies all ten words, so a non-null stack must have room for 40 bytes.
    if (stack) std::memcpy(stack, r.stack, sizeof r.stack);
    return true;
}

bool gpu_upload_history_regs(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
    if (i < 0 || i >= g_upload_count) return false;
    const UploadRecord& r = g_uploads[i];
    if (s2) *s2 = r.s2;
    if (a0) *a0 = r.a0;
    if (a1) *a1 = r.a1;
    if (frame) *frame = r.frame;
    return true;
}

uint64_t gpu_read_history_total() { return g_read_total; }
int gpu_read_history_count() {
    return g_read_total < uint64_t(k_read_records) ? int(g_read_total) : k_read_records;
}

// Once the ring has wrapped, every new read shifts the indices by one, so a caller walking the
// history must do so with no read starting in between.
bool gpu_read_history_get(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h,
                          uint32_t* func, uint32_t* sp, uint32_t* s1, uint32_t* fw0,
                          uint32_t* fw1, uint32_t* reads) {
    int k = read_index(i);
    if (k < 0) return false;
    const ReadRecord& r = g_reads[k];
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (w) *w = r.w;
    if (h) *h = r.h;
    if (func) *func = r.func;
    if (sp) *sp = r.sp;
    if (s1) *s1 = r.s1;
    if (fw0) *fw0 = r.first_words[0];
    if (fw1) *fw1 = r.first_words[1];
    if (reads) *reads = r.reads;
    return true;
}

uint32_t gpu_read_history_frame(int i) {
    int k = read_index(i);
    // An invalid index also gives 0, which cannot be told from a read made in frame 0.
    return k < 0 ? 0 : g_reads[k].frame;
}

void gpu_quads_capture_arm() {
    g_quads_armed = true;
    g_quad_count = 0;
}

// Disarms the capture and lends out the static array without copying it. The records hold until a
// capture is armed again and new quads overwrite them; taking twice returns the same set.
int gpu_quads_capture_take(const GpuQuadRecord** records) {
    g_quads_armed = false;
    if (records) *records = g_quads;
    return g_quad_count;
}

// Returns the requested state. The table is allocated by the first gpu_diag_census call, and
// switching off keeps the records for gpu_census_write_csv.
bool gpu_census_enable(bool on) {
    g_census_enabled = on;
    return on;
}

uint64_t gpu_census_count() { return g_census_seq; }

// Census record of one drawing command (called with the command in the buffer).
void gpu_diag_census(uint32_t opcode, int32_t xmin, int32_t xmax) {
    if (!g_census_enabled) return;
    if (!g_census) {
        // calloc: the zeroed pages are only touched as records are written.
        g_census = static_cast<CensusRecord*>(std::calloc(k_census_records, sizeof(CensusRecord)));
        if (!g_census) {
            // Switching off after a failed allocation avoids trying again on every primitive.
            g_census_enabled = false;
            return;
        }
    }
    CensusRecord& r = g_census[g_census_seq & (k_census_records - 1)];
    g_census_seq++;
    int32_t x, y;
    gpu_decode_vertex(g_regs.gp0_cmd_buf[1], &x, &y);  // the first vertex is always word 1
    r.frame = uint32_t(__atomic_load_n(&host_frame_count, __ATOMIC_RELAXED));
    r.src_addr = g_regs.gp0_cmd_source_addr;
    // Keeps the upper half of the guest word as a signed value: 0xFFF00000 gives -16.
    r.cam_x = int16_t(bus_read32(0x1F800174u) >> 16);
    r.cam_y = int16_t(bus_read32(0x1F800184u) >> 16);
    r.x = int16_t(x);
    r.y = int16_t(y);
    r.xmin = int16_t(xmin);
    r.xmax = int16_t(xmax);
    r.base_x = int16_t(g_regs.draw_area_left);
    r.opcode = uint8_t(opcode);
    r.tagged = ws_prim_is_tagged_hud() ? 1 : 0;
}

// Writes the records of an inclusive frame range, oldest first, and returns the number of rows, or
// -1 for a null path or a failed write. A range that matches nothing still publishes the header
// and returns 0.
int gpu_census_write_csv(uint32_t first_frame, uint32_t last_frame, const char* path) {
    // Without a table no file is written, and 0 is returned even for a null path.
    if (!g_census) return 0;
    if (!path) return -1;
    // Published whole: a tool reading the table never sees half of it.
    std::string text = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
    uint64_t n = g_census_seq < k_census_records ? g_census_seq : k_census_records;
    int rows = 0;
    char line[160];
    // Starts at the oldest record still held. After 2097155 records, k runs from 3, and the last
    // three rows come from slots 0 to 2.
    for (uint64_t k = g_census_seq - n; k < g_census_seq; k++) {
        const CensusRecord& r = g_census[k & (k_census_records - 1)];
        if (r.frame < first_frame || r.frame > last_frame) continue;
        const int len = std::snprintf(line, sizeof line, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame,
                                      r.src_addr, r.cam_x, r.cam_y, r.x, r.y, r.xmin, r.xmax, r.base_x, r.opcode,
                                      r.tagged);
        // snprintf returns the length it needed, not what it stored, so a cut line is limited to
        // the 159 characters really in the buffer.
        if (len > 0) text.append(line, size_t(len) < sizeof line ? size_t(len) : sizeof line - 1);
        rows++;
    }
    if (platform_publish_file(path, text.data(), text.size(), nullptr) != 0) return -1;
    return rows;
}

// Unlike the optional outputs of the other readers, out must not be null.
void gpu_get_draw_state(GpuDrawState* out) {
    out->left = g_regs.draw_area_left;
    out->top = g_regs.draw_area_top;
    out->right = g_regs.draw_area_right;
    out->bottom = g_regs.draw_area_bottom;
    out->offset_x = g_regs.draw_offset_x;
    out->offset_y = g_regs.draw_offset_y;
}

uint16_t gpu_vram_peek(uint32_t x, uint32_t y) {
    // Being unsigned, a negative coordinate converted by the caller is huge and rejected here too.
    // The 0 returned is also a valid pixel value.
    if (x >= uint32_t(k_vram_width) || y >= uint32_t(k_vram_height)) return 0;
    return renderer_vram_read(int32_t(x), int32_t(y));
}

uint64_t gpu_gp0_ring_total() { return 0; }
uint32_t gpu_gp0_ring_capacity() { return 0; }
uint32_t gpu_gp0_ring_max_words() { return 12; }
int gpu_gp0_ring_frame(uint32_t, void*, int) { return 0; }
void gpu_gp0_ring_frames(uint32_t* oldest, uint32_t* newest) {
    // Both outputs are still written, so a caller never reads uninitialised frame numbers.
    if (oldest) *oldest = 0;
    if (newest) *newest = 0;
}
void gpu_gp0_ring_freeze(bool) {}
