// Writing save-state images (see state_format.h): the writer's buffer, the chunk order, the
// zlib compression of large payloads, the VRAM mirror of the raw writer, the atomic slot file
// and the one-shot boot-state capture.
#include "state/state_internal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <zlib.h>

#include "core/bus.h"
#include "core/host_window.h"
#include "core/timing.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/vram_dirty.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "state/state.h"

namespace {

// Used only for a writer that starts with capacity 0; the blob writers bring a buffer of their
// own.
constexpr size_t k_first_capacity = 0x40000;
// Room for 8 MiB of main RAM, 1 MiB of VRAM and 512 KiB of sound RAM (9.5 MiB) without a realloc;
// a larger image grows the buffer.
constexpr size_t k_blob_capacity = 12u << 20;
constexpr size_t k_compressed_blob_capacity = 2u << 20;
constexpr size_t k_compress_min = 256;
constexpr uint32_t k_rows = k_vram_height;
constexpr size_t k_row_bytes = size_t(k_vram_width) * 2;

// ---- the writer's buffer ----

bool reserve(StateWriter* w, size_t more)
{
    // A failure is final: once set, each later append is refused too, so an image with a gap
    // cannot pass as complete.
    if (w->failed) return false;
    if (more > SIZE_MAX - w->used) return (w->failed = true, false);
    const size_t need = w->used + more;
    if (need <= w->capacity) return true;
    size_t cap = w->capacity ? w->capacity : k_first_capacity;
    // Doubles until the need fits: from 2 MiB with 5 MiB needed, it goes to 4 and then 8 MiB.
    while (cap < need) {
        if (cap > SIZE_MAX / 2) return (w->failed = true, false);
        cap *= 2;
    }
    uint8_t* p = static_cast<uint8_t*>(std::realloc(w->data, cap));
    // A failed realloc leaves the old block alive and still in data, so the caller's free covers
    // it.
    if (!p) return (w->failed = true, false);
    w->data = p;
    w->capacity = cap;
    return true;
}

bool append(StateWriter* w, const void* bytes, size_t n)
{
    if (!reserve(w, n)) return false;
    // An empty payload or tail may be a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (n) std::memcpy(w->data + w->used, bytes, n);
    w->used += n;
    return true;
}

// The 16-byte header, then the payload (nothing for an empty one).
bool append_chunk(StateWriter* w, uint32_t id, uint32_t encoding, const void* payload, size_t n,
                  const void* tail = nullptr, size_t tail_n = 0)
{
    uint8_t head[16];
    state_put_u32(head, id);
    state_put_u32(head + 4, encoding);
    state_put_u64(head + 8, uint64_t(n) + tail_n);
    return append(w, head, sizeof head) && append(w, payload, n) && append(w, tail, tail_n);
}

// Large payloads are compressed at level 1 unless the writer is raw; when compression cannot
// be done the raw bytes go in instead.
bool put_chunk(StateWriter* w, uint32_t id, const uint8_t* payload, size_t n)
{
    // The upper limit comes from the format: encoding 1 stores the raw length in 32 bits.
    if (w->raw || state_chunk_always_raw(id) || n < k_compress_min || n > 0xFFFFFFFFull)
        return append_chunk(w, id, 0, payload, n);
    uLongf bound = compressBound(uLong(n));
    uint8_t* z = static_cast<uint8_t*>(std::malloc(size_t(bound) + 4));
    if (z) {
        state_put_u32(z, uint32_t(n));
        // bound goes in as the worst-case size and comes back as the real one. The result is
        // stored even if it is no smaller than the raw bytes.
        if (compress2(z + 4, &bound, payload, uLong(n), 1) == Z_OK) {
            // The payload is the raw length word plus the stream, as inflate_payload reads it.
            const bool ok = append_chunk(w, id, 1, z, size_t(bound) + 4);
            std::free(z);
            return ok;
        }
        std::free(z);
    }
    return append_chunk(w, id, 0, payload, n);
}

// A chunk the chunk table assembles: a fresh buffer of its size (at least 1 byte).
bool put_table_chunk(StateWriter* w, uint32_t id, const CpuContext* ctx)
{
    const size_t n = state_chunk_size(id);
    // malloc(0) may return null, which would look like a failed allocation.
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!buf) return (w->failed = true, false);
    state_chunk_save(id, ctx, buf);
    const bool ok = put_chunk(w, id, buf, n);
    std::free(buf);
    return ok;
}

// ---- the VRAM mirror ----

struct VramMirror {
    uint16_t* px = nullptr;  // 1 MiB, allocated on first use
    // px means something only while this is set; the buffer itself stays allocated after an
    // invalidation.
    bool valid = false;
    uint32_t rows = k_rows;
    bool incremental = false;
};
VramMirror g_mirror;

// A new buffer is not initialised; valid stays false until one of the copies has filled it.
bool mirror_alloc()
{
    if (!g_mirror.px) g_mirror.px = static_cast<uint16_t*>(std::malloc(k_vram_bytes));
    return g_mirror.px != nullptr;
}

void mirror_read_all()
{
    renderer_vram_transfer_out(0, 0, k_vram_width, k_vram_height, g_mirror.px);
    g_mirror.valid = true;
    g_mirror.rows = k_rows;
    g_mirror.incremental = false;
}

// Reads the whole VRAM again through the renderer and compares it with the mirror. On a difference
// it reports the old figures first, then replaces the mirror and marks it as a full copy.
void mirror_verify()
{
    uint16_t* fresh = static_cast<uint16_t*>(std::malloc(k_vram_bytes));
    // Without memory for the comparison the mirror is kept unverified.
    if (!fresh) return;
    renderer_vram_transfer_out(0, 0, k_vram_width, k_vram_height, fresh);
    if (std::memcmp(fresh, g_mirror.px, k_vram_bytes) != 0) {
        std::fprintf(stderr, "korvinale: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \xe2\x80\x94 forcing full mirror\n",
                     g_mirror.rows, g_mirror.incremental ? 1 : 0);
        std::fflush(stderr);
        std::memcpy(g_mirror.px, fresh, k_vram_bytes);
        g_mirror.rows = k_rows;
        g_mirror.incremental = false;
    }
    std::free(fresh);
}

// ---- writing ----

// Step 1 of a write: every pending cycle in the counter, the devices and the SPU caught up.
void bring_up_to_date()
{
    timing_flush_pending();
    timing_run_due_events();
    spu_run();
}

uint32_t chunk_count()
{
    // Ids 1 to 16, 18 and 21 make 18, and chunk 20 is added at the end, so an image has 19 to 21
    // chunks. This must agree with the two lists in state_write: a count too high makes the load
    // fail as truncated, one too low makes it ignore the last chunks.
    uint32_t n = 18;
    if (state_chunk_written(k_chunk_ext_memory)) ++n;
    if (state_chunk_written(k_chunk_clock_scale)) ++n;
    return n + 1;  // chunk 20
}

bool put_vram(StateWriter* w)
{
    // With dirty tracking a frequent raw snapshot copies only the changed rows into the mirror
    // instead of reading back all of VRAM.
    if (w->raw && vram_dirty_enabled()) {
        vram_dirty_mirror_sync();
        // The refresh returns nothing; a failed first allocation shows only in valid being false.
        if (!g_mirror.valid) return (w->failed = true, false);
        return put_chunk(w, k_chunk_vram, reinterpret_cast<const uint8_t*>(g_mirror.px), k_vram_bytes);
    }
    // This path uses its own buffer and leaves the mirror's pixels and the dirty bits alone, so
    // the next incremental refresh still finds its rows.
    uint16_t* px = static_cast<uint16_t*>(std::malloc(k_vram_bytes));
    if (!px) return (w->failed = true, false);
    renderer_vram_transfer_out(0, 0, k_vram_width, k_vram_height, px);
    g_mirror.rows = k_rows;
    g_mirror.incremental = false;
    const bool ok = put_chunk(w, k_chunk_vram, reinterpret_cast<const uint8_t*>(px), k_vram_bytes);
    std::free(px);
    return ok;
}

int write_into_memory(CpuContext* ctx, uint32_t bios_id, uint32_t entry_pc, bool raw, size_t capacity, uint8_t** out,
                      size_t* out_size)
{
    // The write may move the buffer, so from here only w.data is freed or handed out. On failure
    // out and out_size are not touched.
    StateWriter w = {static_cast<uint8_t*>(std::malloc(capacity)), 0, capacity, raw, false};
    if (!w.data) return 0;
    if (!state_write(&w, ctx, bios_id, entry_pc)) {
        std::free(w.data);
        return 0;
    }
    *out = w.data;
    *out_size = w.used;
    return 1;
}

// The armed boot-state capture.
struct BootCapture {
    bool armed = false;
    // An own copy, so the caller's string need not live until the guest reaches the entry.
    char path[512] = {};
    uint32_t bios_id = 0;
    uint32_t entry_pc = 0;
    // Counts attempts, including those whose file could not be written.
    uint32_t captures = 0;
};
BootCapture g_boot;

}  // namespace

uint32_t state_layout_word()
{
    // Combined by XOR so that boot_state_check can cancel equal parts. With 2 MiB of RAM and a tag
    // of 0 the word is the match constant itself.
    const uint32_t ram_term = bus_ram_size() > (2u << 20) ? k_state_layout_ram_term : 0;
    return bus_ext_state_tag() ^ ram_term ^ k_state_layout_match;
}

int state_write(StateWriter* w, CpuContext* ctx, uint32_t bios_id, uint32_t entry_pc)
{
    if (!w || !ctx) return 0;
    // Comes before the first append, because the interrupt and timer chunks are written ahead of
    // the cycle counter.
    bring_up_to_date();
    // The words stand in the order of SaveStateHeader. The chunk count is worked out in advance,
    // and the header is not touched again.
    const uint32_t header[9] = {k_state_magic, k_state_version,  bios_id,       entry_pc,          k_state_codegen_hash,
                                k_state_abi_tag, k_state_codegen_version, chunk_count(), state_layout_word()};
    bool ok = append(w, header, sizeof header);
    static const uint32_t k_before_clock[] = {k_chunk_cpu, k_chunk_ram, k_chunk_scratchpad, k_chunk_ext_memory,
                                              k_chunk_irq, k_chunk_timers};
    static const uint32_t k_after_clock[] = {k_chunk_cycles,    k_chunk_gpu,         k_chunk_vram,  k_chunk_spu,
                                             k_chunk_spu_ram,   k_chunk_cdrom,       k_chunk_dma,   k_chunk_sio,
                                             k_chunk_mdec,      k_chunk_icache,      k_chunk_dirty_pages,
                                             k_chunk_boot_flag, k_chunk_cd_audio,    k_chunk_cpu_timing,
                                             k_chunk_clock_scale};
    for (uint32_t id : k_before_clock)
        if (ok && state_chunk_written(id)) ok = put_table_chunk(w, id, ctx);
    // The chunks above may have run devices (the SPU catches up when saved): the counter
    // takes what is pending once more before it is written.
    if (ok) timing_flush_pending();
    for (uint32_t id : k_after_clock) {
        if (!ok || !state_chunk_written(id)) continue;
        ok = id == k_chunk_vram ? put_vram(w) : put_table_chunk(w, id, ctx);
    }
    // On failure the buffer may hold part of an image; the caller frees it and must not use it.
    return ok && !w->failed ? 1 : 0;
}

int state_write_blob(CpuContext* ctx, uint32_t bios_id, uint32_t entry_pc, uint8_t** out, size_t* out_size)
{
    if (!out || !out_size) return 0;
    return write_into_memory(ctx, bios_id, entry_pc, true, k_blob_capacity, out, out_size);
}

int state_write_blob_compressed(CpuContext* ctx, uint32_t bios_id, uint32_t entry_pc, uint8_t** out, size_t* out_size)
{
    if (!out || !out_size) return 0;
    return write_into_memory(ctx, bios_id, entry_pc, false, k_compressed_blob_capacity, out, out_size);
}

int state_write_file(CpuContext* ctx, uint32_t bios_id, uint32_t entry_pc, const char* path)
{
    if (!path || !*path) return 0;
    uint8_t* image = nullptr;
    size_t size = 0;
    // The image is complete in memory before the file is touched, so a failed write leaves the
    // disk alone.
    if (!state_write_blob_compressed(ctx, bios_id, entry_pc, &image, &size)) return 0;
    std::string error;
    const int rc = platform_publish_file(path, image, size, &error);
    std::free(image);
    // platform_publish_file reports success as 0, the reverse of the 1 returned here.
    if (rc != 0) {
        std::fprintf(stderr, "savestate: %s\n", error.c_str());
        return 0;
    }
    return 1;
}

// ---- the VRAM mirror ----

void vram_dirty_mirror_sync()
{
    // Returning here keeps the dirty bits, so no change is forgotten.
    if (!mirror_alloc()) return;
    VramImage* image = gpu_vram();
    if (vram_dirty_enabled()) {
        const uint32_t dirty = vram_dirty_count();
        if (image) {
            // Single rows can be patched only into a mirror that is already valid; with all 512
            // rows dirty one full copy does the same job.
            const bool incremental = dirty < k_rows && g_mirror.valid;
            if (!incremental) {
                std::memcpy(g_mirror.px, image->px, k_vram_bytes);
                g_mirror.rows = k_rows;
            } else {
                const uint64_t* bits = vram_dirty_bitmap();
                // One bit per row, 64 to a word: row 130 is bit 2 of word 2. With no dirty rows
                // nothing is copied and rows becomes 0.
                for (uint32_t r = 0; r < k_rows; ++r)
                    if (bits[r / 64] & (uint64_t(1) << (r % 64)))
                        std::memcpy(g_mirror.px + size_t(r) * k_vram_width, image->px[r], k_row_bytes);
                g_mirror.rows = dirty;
            }
            g_mirror.valid = true;
            g_mirror.incremental = incremental;
            // Comes after the figures are set, because the verification prints them and may
            // replace them.
            if (vram_dirty_verify_enabled()) mirror_verify();
        } else {
            mirror_read_all();
        }
        // Cleared only once the rows are in the mirror; clearing earlier would lose them for later
        // refreshes.
        vram_dirty_clear();
        return;
    }
    // Without tracking nothing tells which rows changed, so each refresh copies everything.
    if (image) std::memcpy(g_mirror.px, image->px, k_vram_bytes);
    else renderer_vram_transfer_out(0, 0, k_vram_width, k_vram_height, g_mirror.px);
    g_mirror.valid = true;
    g_mirror.rows = k_rows;
    g_mirror.incremental = false;
}

uint32_t vram_mirror_dirty_rows() { return g_mirror.rows; }
bool vram_mirror_incremental() { return g_mirror.incremental; }
bool vram_mirror_valid() { return g_mirror.valid; }
// Later refreshes write into this same buffer, so a pointer that is kept sees them.
const uint16_t* vram_mirror_pixels() { return g_mirror.valid ? g_mirror.px : nullptr; }

// Keeps the buffer but forces the next refresh to copy all rows.
void vram_mirror_invalidate()
{
    g_mirror.valid = false;
    g_mirror.rows = k_rows;
    g_mirror.incremental = false;
}

void vram_mirror_take(const uint16_t* pixels)
{
    if (!mirror_alloc()) return;
    // Reads the full 1 MiB from pixels. The dirty bits stay as they are, so the next refresh may
    // copy some rows again.
    std::memcpy(g_mirror.px, pixels, k_vram_bytes);
    g_mirror.valid = true;
    g_mirror.rows = k_rows;
    g_mirror.incremental = false;
}

// ---- the boot-state capture ----

void boot_state_arm_capture(const char* path, uint32_t bios_id, uint32_t entry_pc)
{
    // A null or empty path disarms; arming again replaces the earlier request.
    g_boot.armed = path && *path;
    std::snprintf(g_boot.path, sizeof g_boot.path, "%s", path ? path : "");
    g_boot.bios_id = bios_id;
    g_boot.entry_pc = entry_pc;
}

void boot_state_capture_at_entry(CpuContext* ctx)
{
    if (!g_boot.armed) return;
    // Disarmed before the write, so a failed capture is not tried again at the next entry.
    g_boot.armed = false;
    g_boot.captures++;
    const int ok = state_write_file(ctx, g_boot.bios_id, g_boot.entry_pc, g_boot.path);
    std::fprintf(stderr, "boot_state: %s %s\n", ok ? "captured" : "capture FAILED", g_boot.path);
}

uint32_t boot_state_captures() { return g_boot.captures; }

double state_now_ms() { return double(platform_time_ns()) / 1e6; }
