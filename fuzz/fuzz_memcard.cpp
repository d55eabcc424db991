// Memory-card files: the probe of a card file and the mount of card 1 from it, then reads of
// every frame and a write published back to the file for a card that mounted.
#include "devices/memcard.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz_write_file("card1.mcd", data, size);
    MemcardFileInfo info;
    memcard_probe_file(path.c_str(), &info);
    if (memcard_set_path(0, path.c_str())) {
        uint8_t frame[128];
        for (uint32_t f = 0; f < k_memcard_frames; f += 37) memcard_read_frame(0, f, frame);
        memcard_read_bytes(0, 0x1FF80, 512, frame);
        frame[0] ^= 0xFF;
        memcard_write_frame(0, 1, frame);
        memcard_flush(0);
    }
    memcard_set_path(0, nullptr);
    return 0;
}
