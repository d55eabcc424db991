// The BIOS profile: the loader with every check. A refused file is a std::exception with a
// message; anything else escaping is a fault.
#include "config/bios_profile.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz_write_file("bios.toml", data, size);
    try {
        cfg_load_bios_profile(path);
    } catch (const std::exception&) {
    }
    return 0;
}
