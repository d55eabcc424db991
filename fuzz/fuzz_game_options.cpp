// The game options: game_options.toml (a refused file is a std::exception with a message) and
// the persistent "<id>.options" values file read against a registered list of fields. Input:
// the options list, a zero byte, then the values file.
#include "config/game_options.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t list_size = zero ? size_t(zero - data) : size;
    const std::string list_path = fuzz_write_file("game_options.toml", data, list_size);
    const size_t rest = zero ? size - list_size - 1 : 0;
    const std::string values_path = fuzz_write_file("game.options", zero ? zero + 1 : data, rest);

    std::vector<GameOption> options;
    try {
        options = cfg_load_game_options(list_path);
    } catch (const std::exception&) {
    }
    if (options.empty()) {
        // A fixed list, so that the values file is read whatever the first part held.
        options.push_back({"volume", 0x80010000u, 1, 0, true, 0, 10});
        options.push_back({"speed", 0x80010002u, 2, 0, false, 0, 0});
    }
    game_options_register(options, values_path);
    char json[512];
    game_options_status_json(json, sizeof json);
    return 0;
}
