// A save-state chunk checked, applied and then run: byte 0 picks the chunk (the small chunks of
// the devices and the core), the rest is its payload. What the check accepts the loader must
// apply, and the machine's devices must then run a frame inside their defined behaviour
// (no overflow, no access out of bounds, no stall: a stall is a timeout of the fuzzer).
#include "cdrom/cdrom.h"
#include "core/bus.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "devices/spu.h"
#include "fuzz/fuzz_support.h"
#include "state/state_format.h"
#include "tests/support/test_machine.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void power_on(CpuContext* ctx)
{
    test_machine_reset(ctx, fuzz_blank_rom_path().c_str(), timing_default_devices());
    test_machine_devices_on();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint32_t id = k_fuzz_state_chunks[data[0] % k_fuzz_state_chunk_count];
    const uint8_t* payload = data + 1;
    const size_t n = size - 1;
    static CpuContext ctx;
    power_on(&ctx);
    char why[256];
    if (state_chunk_check(id, payload, n, why, sizeof why)) {
        // Accepted by the check, so the loader must take it whole.
        if (!state_chunk_apply(id, &ctx, payload, n)) std::abort();
        // Every load ends as the save-state service's does: devices placed at the loaded
        // counter, not run up to it from power-on.
        timing_reset(&ctx);
        // One frame of every device in slices, as the catch-up scheduler runs them between
        // the CPU's accesses; each device also takes a few register reads.
        for (uint32_t done = 0; done < k_vblank_pal_frame; done += 4096) {
            timing_add_cycles(4096);
            spu_run();
            spu_read_register(0x1F801DAE);
            cdrom_read_register(0x1F801800);
        }
    }
    test_machine_release();
    return 0;
}
