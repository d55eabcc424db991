// The settings writer's round trip: byte 0 picks the key and its value, the rest is the text of
// settings.toml. The writer either publishes a file that parses and holds the key with its new
// value, or refuses and leaves the file as it was.
#include "config/toml_read.h"
#include "config/user_settings.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const char* key = (data[0] & 2) ? "multitap_analog" : "multitap";
    const bool value = (data[0] & 1) != 0;
    const std::string path = fuzz_write_file("settings.toml", data + 1, size - 1);
    const std::string before = file_text(path);
    if (!cfg_settings_set_controller_flag(path, key, value)) {
        if (file_text(path) != before) std::abort();
        return 0;
    }
    try {
        const toml::value root = cfgtoml::parse_file(path);
        if (toml::find<bool>(root, "controller", key) != value) std::abort();
    } catch (const std::exception&) {
        std::abort();  // a published file that does not parse
    }
    return 0;
}
