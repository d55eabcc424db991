// game.toml: the loader with every section reader. A refused file is a std::exception with a
// message (the loader's own or the TOML library's); anything else escaping is a fault.
#include "config/game_config.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz_write_file("game.toml", data, size);
    try {
        GameConfig config = cfg_load_game_config(path);
        game_config_destroy(config);
    } catch (const std::exception&) {
    }
    return 0;
}
