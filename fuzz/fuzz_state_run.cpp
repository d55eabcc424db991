// A save-state chunk checked, applied and then run, then the GPU driven and the machine saved
// and loaded twice. Byte 0 picks the chunk (the small chunks of the devices and the core); the
// chunk's payload follows (its fixed size, or the whole rest for the chunks of variable size);
// the bytes after a fixed-size payload are GP0/GP1 words, five bytes each: a selector (odd:
// GP1) and the word, least significant byte first.
//
// What the check accepts the loader must apply, and the machine's devices must then run a frame
// inside their defined behaviour (no overflow, no access out of bounds, no stall: a stall is a
// timeout of the fuzzer). Whatever state the commands leave, the machine's own save must pass
// the loader's check and apply; after part of a frame on the loaded state, the second save
// must load as well. A save the loader refuses is a state the user cannot get back.
#include "cdrom/cdrom.h"
#include "core/bus.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "devices/spu.h"
#include "fuzz/fuzz_support.h"
#include "gpu/gpu.h"
#include "state/state_format.h"
#include "tests/support/test_machine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t k_max_words = 2048;
constexpr size_t k_words_per_slice = 64;

void power_on(CpuContext* ctx)
{
    test_machine_reset(ctx, fuzz_blank_rom_path().c_str(), timing_default_devices());
    test_machine_devices_on();
}

// The chunks whose payload size varies with what they hold.
bool variable_size(uint32_t id) { return id == k_chunk_cd_audio || id == k_chunk_ext_memory; }

// Devices run for `cycles` in slices, as the catch-up scheduler runs them between the CPU's
// accesses; each device also takes a few register reads.
void run_devices(uint32_t cycles)
{
    for (uint32_t done = 0; done < cycles; done += 4096) {
        timing_add_cycles(4096);
        spu_run();
        spu_read_register(0x1F801DAE);
        cdrom_read_register(0x1F801800);
    }
}

struct SavedChunk {
    uint32_t id;
    std::vector<uint8_t> payload;
};

std::vector<SavedChunk> save_machine(const CpuContext* ctx)
{
    std::vector<SavedChunk> saved;
    for (size_t i = 0; i < k_fuzz_state_chunk_count; ++i) {
        // The chunks a save of this machine holds (no enhancement memory chunk without
        // windows, no clock chunk at the normal clock).
        if (!state_chunk_written(k_fuzz_state_chunks[i])) continue;
        SavedChunk c{k_fuzz_state_chunks[i], {}};
        c.payload.resize(state_chunk_size(c.id));
        if (!c.payload.empty()) state_chunk_save(c.id, ctx, c.payload.data());
        saved.push_back(std::move(c));
    }
    return saved;
}

// Loads a save on a fresh machine as the save-state service does: every chunk checked, then
// applied, then the devices placed at the loaded counter. A refusal ends the process.
void load_machine(CpuContext* ctx, const std::vector<SavedChunk>& saved, const char* which)
{
    char why[256];
    for (const SavedChunk& c : saved) {
        if (!state_chunk_check(c.id, c.payload.data(), c.payload.size(), why, sizeof why)) {
            std::fprintf(stderr, "state_run: the %s save's chunk %u is refused on load: %s\n", which, c.id, why);
            std::abort();
        }
    }
    power_on(ctx);
    for (const SavedChunk& c : saved) {
        if (!state_chunk_apply(c.id, ctx, c.payload.data(), c.payload.size())) {
            std::fprintf(stderr, "state_run: the %s save's chunk %u passed its check but was not applied\n", which,
                         c.id);
            std::abort();
        }
    }
    timing_reset(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint32_t id = k_fuzz_state_chunks[data[0] % k_fuzz_state_chunk_count];
    const uint8_t* payload = data + 1;
    size_t n = size - 1;
    const uint8_t* words = payload + n;
    size_t word_bytes = 0;
    const size_t fixed = state_chunk_size(id);
    if (!variable_size(id) && n > fixed) {
        word_bytes = n - fixed;
        words = payload + fixed;
        n = fixed;
    }
    static CpuContext ctx;
    power_on(&ctx);
    char why[256];
    if (state_chunk_check(id, payload, n, why, sizeof why)) {
        // Accepted by the check, so the loader must take it whole.
        if (!state_chunk_apply(id, &ctx, payload, n)) std::abort();
        // Every load ends as the save-state service's does: devices placed at the loaded
        // counter, not run up to it from power-on.
        timing_reset(&ctx);
        run_devices(k_vblank_pal_frame);
    }
    // The commands, with the devices running between groups of them.
    const size_t count = word_bytes / 5 < k_max_words ? word_bytes / 5 : k_max_words;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* w = words + 5 * i;
        const uint32_t word = uint32_t(w[1]) | uint32_t(w[2]) << 8 | uint32_t(w[3]) << 16 | uint32_t(w[4]) << 24;
        if (w[0] & 1) gpu_write_gp1(word);
        else gpu_write_gp0(word);
        if ((i + 1) % k_words_per_slice == 0) run_devices(4096);
    }
    // Save, load, run, save again, load again.
    const std::vector<SavedChunk> first = save_machine(&ctx);
    load_machine(&ctx, first, "first");
    // An eighth of a frame on the loaded state: enough for every device to step from it.
    run_devices(k_vblank_pal_frame / 8);
    const std::vector<SavedChunk> second = save_machine(&ctx);
    load_machine(&ctx, second, "second");
    test_machine_release();
    return 0;
}
