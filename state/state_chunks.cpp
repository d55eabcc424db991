// The chunk table of the save-state image: what each chunk holds, how it is written, checked
// and applied. The devices own their blobs; this file only adapts their size, save, check and
// load functions and assembles the small chunks of the core (CPU, interrupts, timers, clock).
#include "state/state_internal.h"

#include <cstdio>

#include "cdrom/cdrom.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/host_window.h"
#include "core/irq.h"
#include "core/probe.h"
#include "core/root_counter.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "geometry/gte.h"
#include "gpu/gpu_state.h"
#include "gpu/renderer.h"
#include "gpu/vram_dirty.h"

namespace {

// The image sizes the CPU chunk from this, 131 * 4 = 524 bytes, while save_cpu and the apply step
// copy k_cpu_state_chunk_bytes. The two have to stay equal, or the copy runs past the chunk or
// leaves part of it unwritten.
constexpr uint32_t k_cpu_words = 131;
constexpr uint32_t k_irq_bytes = 12;
// The shorter interrupt chunk holds I_STAT and I_MASK without the VBLANK cycle word;
// state_chunk_check still accepts it and state_chunk_apply takes 0 for the absent word.
constexpr uint32_t k_irq_bytes_old = 8;
// Three timers: counters 6 bytes, modes 12, targets 6, toggles 12, remainders 12, together 48 with
// no padding.
constexpr uint32_t k_timers_bytes = 48;
constexpr uint32_t k_scratchpad_bytes = 1024;
constexpr uint32_t k_icache_bytes = k_icache_entries * 4;
// Two busy times of 4 bytes, 33 absorb bytes, three single bytes and a 4-byte credit: 8 + 33 + 3 +
// 4 = 48.
constexpr uint32_t k_cpu_timing_bytes = 48;
// This chunk is the struct's memory image, so a change to its fields or padding changes the
// format, and a chunk of the former size fails the exact length test.
constexpr uint32_t k_clock_scale_bytes = sizeof(ClockScaleState);

// ---- device blobs ----

bool gpu_load(const uint8_t* d, size_t n) { return gpu_state_load(d, n); }
uint32_t spu_size() { return spu_state_size(); }
// The range test comes before the cast, because a length of 0x100000001 would otherwise shrink to
// 1. spu_load casts without such a test and relies on this check having passed.
bool spu_check(const uint8_t*, size_t n) { return n <= 0xFFFFFFFFu && spu_state_size_valid(uint32_t(n)); }
bool spu_load(const uint8_t* d, size_t n) { return spu_load_state(d, uint32_t(n)) != 0; }
bool cdrom_load(const uint8_t* d, size_t n) { return n <= 0xFFFFFFFFu && cdrom_load_state(d, uint32_t(n)) != 0; }
uint32_t dma_size() { return uint32_t(dma_state_size()); }
bool dma_load(const uint8_t* d, size_t n) { return dma_load_state(d, n); }
uint32_t sio_size() { return uint32_t(sio_card_state_size()); }
bool sio_check(const uint8_t* d, size_t n) { return sio_card_state_check(d, n) != 0; }
bool sio_load(const uint8_t* d, size_t n) { return sio_card_load_state(d, n) != 0; }
bool mdec_check(const uint8_t* d, size_t n) { return mdec_state_valid(d, n); }
bool mdec_load(const uint8_t* d, size_t n) { return mdec_load_state(d, n) != 0; }
void ext_save(uint8_t* out) { bus_ext_save_state(out); }
bool ext_check(const uint8_t* d, size_t n) { return n <= 0xFFFFFFFFu && bus_ext_state_valid(d, uint32_t(n)); }
bool ext_load(const uint8_t* d, size_t n) { return n <= 0xFFFFFFFFu && bus_ext_load_state(d, uint32_t(n)); }
// u32 n, then n stereo frames: the ring takes at most its capacity.
bool cd_audio_check(const uint8_t* d, size_t n)
{
    // Guarantees that the 4-byte count can be read before state_get_u32 touches it.
    if (n < 4 || n % 4 != 0) return false;
    const uint32_t frames = state_get_u32(d);
    // The count has to account for the whole blob: 0 frames need 4 bytes, 100 frames need 404.
    // Widening to size_t before the multiplication keeps a large count from wrapping on a 64-bit
    // build.
    return frames <= k_spu_cd_ring_frames && n == size_t(frames) * 4 + 4;
}
bool cd_audio_load(const uint8_t* d, size_t n) { return n <= 0xFFFFFFFFu && spu_cd_audio_load(d, uint32_t(n)) != 0; }

// A null check function, as here, makes state_chunk_check demand exactly the size the device
// reports at that moment.
const DeviceStateBlob k_gpu = {gpu_state_size, gpu_state_save, nullptr, gpu_load};
const DeviceStateBlob k_spu = {spu_size, spu_save_state, spu_check, spu_load};
const DeviceStateBlob k_cdrom = {cdrom_state_size, cdrom_save_state, nullptr, cdrom_load};
const DeviceStateBlob k_dma = {dma_size, dma_save_state, nullptr, dma_load};
const DeviceStateBlob k_sio = {sio_size, sio_card_save_state, sio_check, sio_load};
const DeviceStateBlob k_mdec = {mdec_state_size, mdec_save_state, mdec_check, mdec_load};
const DeviceStateBlob k_ext = {bus_ext_state_size, ext_save, ext_check, ext_load};
const DeviceStateBlob k_cd_audio = {spu_cd_audio_state_size, spu_cd_audio_save, cd_audio_check, cd_audio_load};

// ---- the core's chunks ----

// LZCR: the number of leading bits equal to LZCS's sign bit (32 for 0 and all ones).
uint32_t leading_sign_bits(uint32_t v)
{
    // Inverting a negative value turns its leading ones into zeros, so one loop serves both signs:
    // 0xFFFF0000 becomes 0x0000FFFF and gives 16.
    const uint32_t x = (v & 0x80000000u) ? ~v : v;
    // Without a set bit the loop below would never stop at a valid shift, so 0 and 0xFFFFFFFF are
    // answered here.
    if (x == 0) return 32;
    uint32_t n = 0;
    while (!(x & (0x80000000u >> n))) ++n;
    return n;
}

void save_cpu(const CpuContext* ctx, uint8_t* out)
{
    std::memcpy(out, ctx, k_cpu_state_chunk_bytes);
    // Data register 31 is derived from register 30, so the image gets a freshly computed value in
    // place of the word held in the context. Only the output changes; the context is const.
    state_put_u32(out + offsetof(CpuContext, gte_data) + 31 * 4, leading_sign_bits(ctx->gte_data[30]));
}

// The fields are packed one kind after another: counters at 0, modes at 6, targets at 18, toggles
// at 24, remainders at 36. The timer digest in state_digest.cpp is taken over these same bytes, so
// a layout change alters it too.
void save_timers(uint8_t* out)
{
    RootCounterState t;
    timers_save_state(&t);
    uint8_t* p = out;
    for (int i = 0; i < 3; ++i, p += 2) std::memcpy(p, &t.counter[i], 2);
    for (int i = 0; i < 3; ++i, p += 4) state_put_u32(p, t.mode[i]);
    for (int i = 0; i < 3; ++i, p += 2) std::memcpy(p, &t.target[i], 2);
    for (int i = 0; i < 3; ++i, p += 4) state_put_u32(p, t.toggle[i]);
    for (int i = 0; i < 3; ++i, p += 4) state_put_u32(p, t.remainder[i]);
}

// Walks the buffer in exactly the order of save_timers; a field moved on one side only would shift
// every later one. The timers receive the state in one call, after it has been filled completely.
void load_timers(const uint8_t* in)
{
    RootCounterState t;
    const uint8_t* p = in;
    for (int i = 0; i < 3; ++i, p += 2) std::memcpy(&t.counter[i], p, 2);
    for (int i = 0; i < 3; ++i, p += 4) t.mode[i] = state_get_u32(p);
    for (int i = 0; i < 3; ++i, p += 2) std::memcpy(&t.target[i], p, 2);
    for (int i = 0; i < 3; ++i, p += 4) t.toggle[i] = state_get_u32(p);
    for (int i = 0; i < 3; ++i, p += 4) t.remainder[i] = state_get_u32(p);
    timers_load_state(&t);
}

// Turns an absolute end time into the cycles still to run. With now at 1000, an end at 1050 gives
// 50 and one at 990 gives 0; a distance beyond 32 bits is capped at 0xFFFFFFFF instead of wrapping
// to a small number.
uint32_t busy_remainder(uint64_t until, uint64_t now)
{
    if (until <= now) return 0;
    const uint64_t d = until - now;
    return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(d);
}

// Busy times are stored relative to the cycle counter, so the chunk does not depend on the
// counter's absolute value.
void save_cpu_timing(const CpuContext* ctx, uint8_t* out)
{
    const uint64_t now = g_timing.counter;
    state_put_u32(out, busy_remainder(ctx->gte_busy_until, now));
    state_put_u32(out + 4, busy_remainder(ctx->muldiv_busy_until, now));
    // The 33 bytes occupy offsets 8 to 40, which is why the single bytes start at the odd offset
    // 41 and the credit lands on 44.
    std::memcpy(out + 8, ctx->read_absorb, 33);
    out[41] = ctx->absorb_which;
    out[42] = ctx->last_load_reg;
    out[43] = ctx->pending_load_reg;
    state_put_u32(out + 44, ctx->pending_credit);
}

// Adds the stored distances to the current counter, so the cycles chunk has to be applied before
// this one; otherwise the units would be busy until a time counted from the replaced run. A unit
// that was idle when saved gets the present time, which means not busy.
void load_cpu_timing(CpuContext* ctx, const uint8_t* in)
{
    const uint64_t now = g_timing.counter;
    ctx->gte_busy_until = now + state_get_u32(in);
    ctx->muldiv_busy_until = now + state_get_u32(in + 4);
    std::memcpy(ctx->read_absorb, in + 8, 33);
    ctx->absorb_which = in[41];
    ctx->last_load_reg = in[42];
    ctx->pending_load_reg = in[43];
    ctx->pending_credit = state_get_u32(in + 44);
    timing_keep_cpu_timing_once();
}

// Returns false in every case so that callers can write "test || refused(...)" and both fill in
// the reason and reject the chunk. The reason is optional and is cut to the buffer's size.
bool refused(uint32_t id, size_t length, const char* what, char* why, size_t n)
{
    if (why && n) std::snprintf(why, n, "chunk %u of %zu bytes %s", unsigned(id), length, what);
    return false;
}

// The common case of the check: the length must equal the size.
bool exact(uint32_t id, size_t length, size_t want, char* why, size_t n)
{
    if (length == want) return true;
    if (why && n) std::snprintf(why, n, "chunk %u size %zu (want %zu)", unsigned(id), length, want);
    return false;
}

}  // namespace

// Null means that the id has no device blob; size, save, check and apply then fall through to
// their own switch. The pointers refer to constants of this file, so callers neither free nor
// change them. The digests fetch their blobs through here too.
const DeviceStateBlob* state_device_blob(uint32_t id)
{
    switch (id) {
    case k_chunk_gpu: return &k_gpu;
    case k_chunk_spu: return &k_spu;
    case k_chunk_cdrom: return &k_cdrom;
    case k_chunk_dma: return &k_dma;
    case k_chunk_sio: return &k_sio;
    case k_chunk_mdec: return &k_mdec;
    case k_chunk_ext_memory: return &k_ext;
    case k_chunk_cd_audio: return &k_cd_audio;
    default: return nullptr;
    }
}

// Two chunks depend on the machine: extension memory is left out when its blob is empty, and the
// clock scale when the multiplier is 1. Their tests must precede the range test, which would
// accept their ids whatever the machine holds.
bool state_chunk_written(uint32_t id)
{
    if (id == k_chunk_ext_memory) return bus_ext_state_size() != 0;
    if (id == k_chunk_clock_scale) return timing_clock_multiplier() != 1;
    return id >= 1 && id <= k_chunk_last;
}

// The answer depends on the id alone, not on the content or the length of a particular chunk.
bool state_chunk_always_raw(uint32_t id)
{
    return id == k_chunk_irq || id == k_chunk_timers || id == k_chunk_cycles || id == k_chunk_boot_flag ||
           id == k_chunk_clock_scale || id == k_chunk_cpu_timing;
}

// Device sizes are asked for at each call and can vary, as the CD audio blob does with its frame
// count. The size therefore has to be taken with the machine in the same state as for the save
// that follows. Unknown ids give 0.
uint32_t state_chunk_size(uint32_t id)
{
    if (const DeviceStateBlob* b = state_device_blob(id)) return b->size();
    switch (id) {
    case k_chunk_cpu: return k_cpu_words * 4;
    case k_chunk_ram: return bus_ram_size();
    case k_chunk_scratchpad: return k_scratchpad_bytes;
    case k_chunk_irq: return k_irq_bytes;
    case k_chunk_timers: return k_timers_bytes;
    case k_chunk_cycles: return 8;
    case k_chunk_vram: return k_vram_bytes;
    case k_chunk_spu_ram: return spu_ram_size();
    case k_chunk_dirty_pages: return 4 * bus_dirty_page_word_count();
    case k_chunk_icache: return k_icache_bytes;
    case k_chunk_boot_flag: return 4;
    case k_chunk_clock_scale: return k_clock_scale_bytes;
    case k_chunk_cpu_timing: return k_cpu_timing_bytes;
    default: return 0;
    }
}

// Nothing here checks the output buffer: the caller provides at least state_chunk_size(id) bytes.
void state_chunk_save(uint32_t id, const CpuContext* ctx, uint8_t* out)
{
    if (const DeviceStateBlob* b = state_device_blob(id)) {
        b->save(out);
        return;
    }
    switch (id) {
    case k_chunk_cpu: save_cpu(ctx, out); break;
    case k_chunk_ram: std::memcpy(out, bus_ram_base(), bus_ram_size()); break;
    case k_chunk_scratchpad: std::memcpy(out, bus_scratchpad_base(), k_scratchpad_bytes); break;
    case k_chunk_irq:
        state_put_u32(out, irq_stat_value());
        state_put_u32(out + 4, irq_mask_value());
        state_put_u32(out + 8, vblank_frame_cycles());
        break;
    case k_chunk_timers: save_timers(out); break;
    case k_chunk_cycles: state_put_u64(out, g_timing.counter); break;
    case k_chunk_spu_ram: std::memcpy(out, spu_ram(), spu_ram_size()); break;
    case k_chunk_dirty_pages:
        for (uint32_t i = 0; i < bus_dirty_page_word_count(); ++i) state_put_u32(out + 4 * i, bus_dirty_page_word(i));
        break;
    case k_chunk_icache: {
        // The local array gives the tag function properly aligned words, whatever the alignment of
        // the output position.
        uint32_t tags[k_icache_entries];
        icache_tags_save(tags);
        std::memcpy(out, tags, sizeof tags);
        break;
    }
    case k_chunk_boot_flag:
        // Clears all four bytes first, since the check refuses a flag chunk whose last three bytes
        // are not zero.
        std::memset(out, 0, 4);
        out[0] = probe_boot_reached() ? 1 : 0;
        break;
    case k_chunk_clock_scale: {
        ClockScaleState s;
        timing_scale_state(&s);
        std::memcpy(out, &s, sizeof s);
        break;
    }
    case k_chunk_cpu_timing: save_cpu_timing(ctx, out); break;
    // VRAM ends up here as well: it has a size but no case in this switch, so the output is left
    // untouched for it just as for an unknown id.
    default: break;
    }
}

// Calls no load function, so a chunk can be judged before anything is applied. state_chunk_apply
// copies by the given length with few tests of its own, so a chunk has to pass here first. A
// rejection normally leaves its reason in the caller's buffer.
bool state_chunk_check(uint32_t id, const uint8_t* data, size_t length, char* why, size_t n)
{
    if (const DeviceStateBlob* b = state_device_blob(id)) {
        if (b->check)
            return b->check(data, length) || refused(id, length, "refused by its device", why, n);
        return exact(id, length, b->size(), why, n);
    }
    switch (id) {
    case k_chunk_cpu: return exact(id, length, k_cpu_words * 4, why, n);
    case k_chunk_ram: return exact(id, length, bus_ram_size(), why, n);
    case k_chunk_scratchpad: return exact(id, length, k_scratchpad_bytes, why, n);
    // The 8-byte form is tested first, so that exact writes a reason only when neither length
    // fits.
    case k_chunk_irq: return length == k_irq_bytes_old || exact(id, length, k_irq_bytes, why, n);
    case k_chunk_timers: return exact(id, length, k_timers_bytes, why, n);
    case k_chunk_cycles: return exact(id, length, 8, why, n);
    case k_chunk_vram: return exact(id, length, k_vram_bytes, why, n);
    case k_chunk_spu_ram: return exact(id, length, spu_ram_size(), why, n);
    case k_chunk_dirty_pages:
        // A bitmap shorter than the current RAM needs is accepted, even an empty one, as long as
        // it consists of whole words; a longer one is refused.
        if (length % 4 == 0 && length <= size_t(4) * bus_dirty_page_word_count()) return true;
        return refused(id, length, "is no page bitmap of this RAM size", why, n);
    case k_chunk_icache: return exact(id, length, k_icache_bytes, why, n);
    case k_chunk_boot_flag:
        // The length test stands first because the four bytes may be read only once it holds.
        if (length == 4 && data[0] <= 1 && data[1] == 0 && data[2] == 0 && data[3] == 0) return true;
        return refused(id, length, "is no entry flag", why, n);
    case k_chunk_clock_scale: return exact(id, length, k_clock_scale_bytes, why, n);
    case k_chunk_cpu_timing: return exact(id, length, k_cpu_timing_bytes, why, n);
    // Unknown ids pass here and are ignored by state_chunk_apply, so an extra chunk does not make
    // the image fail.
    default: return true;
    }
}

// Puts one checked chunk into the machine. The order of the calls matters: the CPU timing chunk is
// rebuilt from the cycle counter and so belongs after the cycles chunk. False means the chunk was
// not taken; chunks applied earlier are not undone here.
bool state_chunk_apply(uint32_t id, CpuContext* ctx, const uint8_t* data, size_t length)
{
    if (const DeviceStateBlob* b = state_device_blob(id)) return b->load(data, length);
    switch (id) {
    case k_chunk_cpu:
        if (!ctx) return false;
        std::memcpy(ctx, data, k_cpu_state_chunk_bytes);
        // Has to follow the copy, which has just replaced the GTE registers held in the context.
        gte_state_loaded(ctx);
        return true;
    case k_chunk_ram:
        std::memcpy(bus_ram_base(), data, length);
        // The copy replaced all of RAM without going through the bus, so the call covers the full
        // range.
        bus_kernel_unbless_range(0, bus_ram_size());
        return true;
    case k_chunk_scratchpad: std::memcpy(bus_scratchpad_base(), data, length); return true;
    case k_chunk_irq:
        irq_set_stat_value(state_get_u32(data));
        irq_set_mask_value(state_get_u32(data + 4));
        // An 8-byte chunk ends before offset 8, so the length decides whether the third word may
        // be read.
        vblank_set_frame_cycles(length >= k_irq_bytes ? state_get_u32(data + 8) : 0);
        return true;
    case k_chunk_timers: load_timers(data); return true;
    case k_chunk_cycles:
        g_timing.counter = state_get_u64(data);
        // The chunk carries only the whole counter; clearing the fraction keeps a remainder of the
        // replaced run out of the restored one.
        g_timing.scale_fraction = 0;
        return true;
    case k_chunk_vram: {
        const uint16_t* px = reinterpret_cast<const uint16_t*>(data);
        renderer_upload(0, 0, k_vram_width, k_vram_height, px);
        // With tracking on, the mirror takes the very pixels just uploaded, so no region needs to
        // stay marked; clearing comes last to drop marks set on the way. With tracking off, the
        // mirror is declared invalid so that its earlier pixels are not taken for current ones.
        if (vram_dirty_enabled()) {
            vram_mirror_take(px);
            vram_dirty_clear();
        } else {
            vram_mirror_invalidate();
        }
        return true;
    }
    case k_chunk_spu_ram: std::memcpy(spu_ram(), data, length); return true;
    case k_chunk_dirty_pages: {
        uint32_t words[256];
        const uint32_t count = uint32_t(length / 4);
        // Protects the fixed array of 256 words: a bitmap above 1024 bytes is refused before the
        // copy.
        if (count > 256) return false;
        std::memcpy(words, data, length);
        bus_load_dirty_pages(words, count);
        return true;
    }
    case k_chunk_icache: {
        uint32_t tags[k_icache_entries];
        // Copies the array's size and not the given length; the check has made the two equal.
        std::memcpy(tags, data, sizeof tags);
        icache_tags_load(tags);
        return true;
    }
    case k_chunk_boot_flag: probe_set_boot_reached(data[0] != 0); return true;
    case k_chunk_clock_scale: {
        ClockScaleState s;
        std::memcpy(&s, data, sizeof s);
        timing_load_scale_state(&s);
        return true;
    }
    case k_chunk_cpu_timing:
        if (!ctx) return false;
        load_cpu_timing(ctx, data);
        return true;
    default: return true;
    }
}
