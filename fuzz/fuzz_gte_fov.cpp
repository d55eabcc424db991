// The field-of-view scale of the game configuration file: whatever the file holds, the scale
// read is a finite number in 0 < scale <= 8.
#include "fuzz/fuzz_support.h"
#include "geometry/gte.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz_write_file("game.toml", data, size);
    const double scale = gte_read_fov_scale(path.c_str());
    if (!std::isfinite(scale) || !(scale > 0.0) || scale > 8.0) std::abort();
    return 0;
}
