// settings.toml: the lenient reader never throws; a broken file only sets its flag.
#include "config/user_settings.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz_write_file("settings.toml", data, size);
    cfg_apply_settings_file(path);
    return 0;
}
