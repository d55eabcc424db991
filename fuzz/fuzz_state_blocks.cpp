// Save-state blocks of the GPU registers, the DMA controller, the expansion windows, the serial
// port with its pads and cards, and the motion decoder. Byte 0
// picks the loader; the rest is the block. A block a loader accepts must come back through its
// own save and load unchanged in meaning: the saved form is accepted again and saves the same.
#include "core/dma.h"
#include "core/host_window.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "gpu/gpu_state.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A saved block must load and save to the same bytes again.
template <typename Save, typename Load>
void check_round_trip(size_t size, Save save, Load load)
{
    std::vector<uint8_t> first(size), second(size);
    save(first.data());
    if (!load(first.data(), first.size())) std::abort();
    save(second.data());
    if (first != second) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t* block = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 6) {
    case 0:
        if (gpu_state_load(block, n)) {
            check_round_trip(gpu_state_size(), gpu_state_save,
                             [](const uint8_t* b, size_t s) { return gpu_state_load(b, s); });
        }
        break;
    case 1: {
        GpuRegisters regs;
        std::memset(&regs, 0, sizeof regs);
        gpu_state_read(&regs, block, uint32_t(n));
        break;
    }
    case 2:
        if (dma_load_state(block, n)) {
            check_round_trip(dma_state_size(), dma_save_state,
                             [](const uint8_t* b, size_t s) { return dma_load_state(b, s); });
        }
        break;
    case 3:
        bus_ext_state_valid(block, uint32_t(n));
        if (bus_ext_load_state(block, uint32_t(n)) && bus_ext_state_size() > 0) {
            check_round_trip(bus_ext_state_size(), [](uint8_t* out) { bus_ext_save_state(out); },
                             [](const uint8_t* b, size_t s) { return bus_ext_load_state(b, uint32_t(s)); });
        }
        break;
    case 4:
        sio_card_state_check(block, n);
        if (sio_card_load_state(block, n)) {
            check_round_trip(sio_card_state_size(), sio_card_save_state,
                             [](const uint8_t* b, size_t s) { return sio_card_load_state(b, s) == 1; });
        }
        break;
    case 5:
        mdec_state_valid(block, n);
        if (mdec_load_state(block, n)) {
            check_round_trip(mdec_state_size(), mdec_save_state,
                             [](const uint8_t* b, size_t s) { return mdec_load_state(b, s) == 1; });
        }
        break;
    }
    return 0;
}
