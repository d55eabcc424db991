// A single-file disc image of any content: sector-size detection, the sector map, the
// subchannel records and the ISO 9660 walk. The first byte picks the file name's extension
// (a .bin that may be raw, or an .iso), the rest is the file.
#include "cdrom/disc.h"
#include "fuzz/disc_walk.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const char* name = (data[0] & 1) ? "image.iso" : "image.bin";
    const std::string path = fuzz_write_file(name, data + 1, size - 1);
    DiscImage* disc = disc_open(path.c_str());
    if (disc) {
        fuzz_walk_disc(disc);
        disc_close(disc);
    }
    return 0;
}
