// Per-part state digests (see state_digest.h).
#include "state/state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cdrom/cdrom.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/irq.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "platform/checksum.h"
#include "platform/env.h"
#include "state/state.h"
#include "state/state_internal.h"

namespace {

// A blob buffer that grows to the largest blob it held and is reused.
struct Scratch {
    // Grown with realloc and kept for the life of the program; the contents last only until the
    // next blob is written into the same buffer.
    uint8_t* data = nullptr;
    // Bytes allocated, not bytes in use; the size of the current blob is returned separately by
    // blob_into.
    size_t capacity = 0;
};
// g_shared serves the SPU, MDEC and DMA in turn, so each CRC must be finished before the next blob
// is fetched. The two serial-port buffers keep the sectioned digest and the single-word digest
// apart.
Scratch g_cd_buf, g_gpu_buf, g_sio_buf[2], g_shared;

// The device's blob in the scratch buffer; null when it cannot grow (size 0 gives null too).
const uint8_t* blob_into(Scratch* s, uint32_t id, size_t* size)
{
    const DeviceStateBlob* b = state_device_blob(id);
    *size = b ? b->size() : 0;
    if (*size == 0) return nullptr;
    if (s->capacity < *size) {
        uint8_t* p = static_cast<uint8_t*>(std::realloc(s->data, *size));
        // The result goes through a temporary so that the former buffer stays owned when growth
        // fails. The size is then still non-zero, so callers must test the pointer and not the
        // size.
        if (!p) return nullptr;
        s->data = p;
        s->capacity = *size;
    }
    b->save(s->data);
    return s->data;
}

// A digest of 0 stands for a part without a blob, which lets two runs that both lack the part
// compare equal.
uint32_t blob_crc(Scratch* s, uint32_t id)
{
    size_t n = 0;
    const uint8_t* p = blob_into(s, id, &n);
    return p ? crc32(p, n) : 0;
}

// Works on the running CRC register: callers start it at 0xFFFFFFFF and invert it once at the end,
// so several pieces hash like one continuous block.
uint32_t feed32(uint32_t reg, uint32_t v) { return crc32_update(reg, &v, 4); }

// -1 means not read yet; afterwards the answer is kept, and a changed environment has no effect
// until state_digest_forget_switches.
int g_spu_regs_only = -1;
bool spu_regs_only()
{
    if (g_spu_regs_only < 0) {
        const char* v = platform_env_get("PSX_RB_SPU_DIG_REGS_ONLY");
        // Only the exact text "1" turns the switch on; unset, "01" or "yes" leave SPU RAM in the
        // digest.
        g_spu_regs_only = v && std::strcmp(v, "1") == 0 ? 1 : 0;
        if (g_spu_regs_only)
            std::fprintf(stderr, "korvinale: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xe2\x80\x94 skip SPU RAM in spu/aux)\n");
    }
    return g_spu_regs_only == 1;
}

// The serial-port blob and its summary; false when the sizes disagree.
const uint8_t* sio_blob(Scratch* s, size_t* size, SioStateSummary* sum)
{
    // Only a null blob is reported from here; both callers compare the blob's size with the
    // summary's extras_end themselves.
    sio_card_state_summary(sum);
    return blob_into(s, k_chunk_sio, size);
}

}  // namespace

void state_digest_forget_switches() { g_spu_regs_only = -1; }

void state_digest_core(const CpuContext* ctx, CoreDigest* out)
{
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    // Without a context every word stays 0, including those that do not need one.
    if (!ctx) return;
    uint32_t r = crc32_update(0xFFFFFFFFu, ctx->gpr, sizeof ctx->gpr);
    r = feed32(r, ctx->pc);
    r = feed32(r, ctx->hi);
    r = feed32(r, ctx->lo);
    r = feed32(r, ctx->cop0[12]);
    r = feed32(r, ctx->cop0[13]);
    r = feed32(r, ctx->cop0[14]);
    r = crc32_update(r, ctx->gte_data, sizeof ctx->gte_data);
    r = crc32_update(r, ctx->gte_ctrl, sizeof ctx->gte_ctrl);
    out->cpu = ~r;

    const uint64_t counter = g_timing.counter;
    r = crc32_update(0xFFFFFFFFu, &counter, 8);
    r = feed32(r, irq_stat_value());
    r = feed32(r, irq_mask_value());
    r = feed32(r, vblank_frame_cycles());
    uint32_t tags[k_icache_entries];
    icache_tags_save(tags);
    out->clk = ~crc32_update(r, tags, sizeof tags);

    // The buffer has to match the 48 bytes that state_chunk_save writes for the timers chunk.
    uint8_t timers[48];
    state_chunk_save(k_chunk_timers, ctx, timers);
    out->tim = crc32(timers, sizeof timers);

    out->ram = bus_ram_base() ? crc32(bus_ram_base(), bus_ram_size()) : 0;
    const uint32_t words = bus_dirty_page_word_count();
    r = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < words; ++i) r = feed32(r, bus_dirty_page_word(i));
    out->dirty = words ? ~r : 0;

    const bool hook = title_profile_has_digest_hook();
    out->hook = hook ? title_profile_call_digest_hook() : 0;
    r = 0xFFFFFFFFu;
    for (uint32_t w : {out->cpu, out->clk, out->tim, out->ram, out->dirty}) r = feed32(r, w);
    // The hook is fed only when the profile has one, so a hook returning 0 still gives a different
    // combined word than no hook at all.
    if (hook) r = feed32(r, out->hook);
    out->combined = ~r;
}

uint32_t state_digest_core_combined(const CpuContext* ctx)
{
    CoreDigest d;
    state_digest_core(ctx, &d);
    return d.combined;
}

uint32_t state_digest_gpu()
{
    size_t n = 0;
    // Dropping const is legitimate because the blob lies in g_gpu_buf; the edit below changes this
    // copy and not the GPU.
    uint8_t* p = const_cast<uint8_t*>(blob_into(&g_gpu_buf, k_chunk_gpu, &n));
    uint32_t r = 0xFFFFFFFFu;
    if (p) {
        // The last 12 bytes are blanked before hashing, so two states that differ only there get
        // the same digest.
        if (n >= 12) std::memset(p + n - 12, 0, 12);
        r = crc32_update(r, p, n);
    }
    // VRAM is not taken from the blob but continues the same CRC; without an image the digest
    // covers the blob alone.
    if (const VramImage* v = gpu_vram()) r = crc32_update(r, v->px, k_vram_bytes);
    return ~r;
}

uint32_t state_digest_spu_regs() { return blob_crc(&g_shared, k_chunk_spu); }

uint32_t state_digest_spu()
{
    uint32_t r = feed32(0xFFFFFFFFu, state_digest_spu_regs());
    // Register blob first, then sample RAM, unless the switch leaves the RAM out; aux inherits
    // that choice.
    if (!spu_regs_only() && spu_ram()) r = crc32_update(r, spu_ram(), spu_ram_size());
    return ~r;
}

uint32_t state_digest_mdec() { return blob_crc(&g_shared, k_chunk_mdec); }

uint32_t state_digest_aux()
{
    // The SPU digest is reduced to a number first, because the MDEC blob then overwrites the same
    // shared buffer.
    const uint32_t spu = state_digest_spu();
    return ~feed32(feed32(0xFFFFFFFFu, spu), state_digest_mdec());
}

uint32_t state_digest_cdrom() { return blob_crc(&g_cd_buf, k_chunk_cdrom); }
uint32_t state_digest_dma() { return blob_crc(&g_shared, k_chunk_dma); }

uint32_t state_digest_scratchpad()
{
    const uint8_t* p = bus_scratchpad_base();
    return p ? crc32(p, 1024) : 0;
}

void state_digest_sio_parts(uint32_t out[5])
{
    // Every early return below leaves these zeros, so a blob that does not fit its summary yields
    // no partial sections.
    for (int i = 0; i < 5; ++i) out[i] = 0;
    SioStateSummary sum;
    size_t n = 0;
    const uint8_t* p = sio_blob(&g_sio_buf[0], &n, &sum);
    if (!p || n != sum.extras_end) return;
    // The first section is the ten register bytes; the summary's three ends follow.
    const size_t first = 10;
    const size_t ends[3] = {sum.controllers_end, sum.cards_end, sum.timing_end};
    // The ends must ascend and stay inside the blob; otherwise the unsigned subtractions below
    // would wrap to huge lengths.
    if (first > ends[0] || ends[0] > ends[1] || ends[1] > ends[2] || ends[2] > n) return;
    out[0] = crc32(p, first);
    size_t from = first;
    // With ends at 40, 60 and 70 in a 90-byte blob, the register bytes 0 to 9 are followed by
    // sections 10 to 39, 40 to 59 and 60 to 69, and the rest is 70 to 89.
    for (int i = 0; i < 3; ++i) {
        out[1 + i] = crc32(p + from, ends[i] - from);
        from = ends[i];
    }
    out[4] = crc32(p + from, n - from);
}

uint32_t state_digest_sio()
{
    SioStateSummary sum;
    size_t n = 0;
    const uint8_t* p = sio_blob(&g_sio_buf[1], &n, &sum);
    if (!p) return 0;
    // When blob and summary disagree, the whole blob is hashed; normally the hash stops at
    // timing_end, so the bytes after it do not affect this digest.
    if (n != sum.extras_end || sum.timing_end > n) return crc32(p, n);
    return crc32(p, sum.timing_end);
}

uint32_t state_digest_devices()
{
    uint32_t r = 0xFFFFFFFFu;
    // A braced list is evaluated from left to right, and each digest is already a number when the
    // next one reuses the shared buffer. The order of the words is part of the result.
    for (uint32_t w : {state_digest_aux(), state_digest_cdrom(), state_digest_scratchpad(), state_digest_dma(),
                       state_digest_sio()})
        r = feed32(r, w);
    return ~r;
}

uint32_t state_digest_core_cd(const CpuContext* ctx)
{
    if (!ctx) return 0;
    const uint32_t core = state_digest_core_combined(ctx);
    return ~feed32(feed32(0xFFFFFFFFu, core), state_digest_cdrom());
}

void state_digest_record(const CpuContext* ctx, StateDigestRecord* out)
{
    std::memset(out, 0, sizeof *out);
    if (ctx) {
        CpuContext copy = *ctx;
        // Two runs that stop at different PCs but agree otherwise then get the same cpu word; the
        // caller's context keeps its PC.
        copy.pc = 0;
        state_digest_core(&copy, &out->core);
    }
    out->av = state_digest_gpu();
    out->aux = state_digest_aux();
    out->cd = state_digest_cdrom();
    out->spad = state_digest_scratchpad();
    out->dma = state_digest_dma();
    state_digest_sio_parts(out->sio);
}

int state_digest_compare(const StateDigestRecord* a, const StateDigestRecord* b, char* labels, size_t size)
{
    struct Word {
        const char* label;
        uint32_t x, y;
    };
    const Word words[] = {
        {"cpu", a->core.cpu, b->core.cpu}, {"clk", a->core.clk, b->core.clk}, {"tim", a->core.tim, b->core.tim},
        {"ram", a->core.ram, b->core.ram}, {"dirty", a->core.dirty, b->core.dirty}, {"av", a->av, b->av},
        {"aux", a->aux, b->aux},           {"cd", a->cd, b->cd},             {"spad", a->spad, b->spad},
        {"dma", a->dma, b->dma},           {"sioR", a->sio[0], b->sio[0]},   {"sioP", a->sio[1], b->sio[1]},
        {"sioM", a->sio[2], b->sio[2]},    {"sioT", a->sio[3], b->sio[3]},
    };
    if (labels && size) labels[0] = '\0';
    int count = 0;
    size_t used = 0;
    for (const Word& w : words) {
        if (w.x == w.y) continue;
        if (labels && size) {
            const int n = std::snprintf(labels + used, size - used, "%s%s", count ? "," : "", w.label);
            // The position moves on only when the label fitted whole. With 8 bytes, "cpu,ram" fits
            // and a following ",av" is cut off, yet it still counts, so the returned number can
            // exceed the labels shown.
            if (n > 0 && used + size_t(n) < size) used += size_t(n);
        }
        ++count;
    }
    return count;
}
