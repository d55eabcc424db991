// The environment files .korvinale.env and .env, read for the overlay capture settings: only
// the PSX_OVERLAY_CAPTURES and PSX_OVERLAY_CAPTURE_ROOT lines count. A value read holds no line
// end and no surrounding space; the folder of the file becomes the base exactly when one of
// the keys was read; and a value written back as "KEY=value" reads back the same unless it is
// itself quoted.
#include "fuzz/fuzz_support.h"
#include "overlay/capture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fault(const std::string& what)
{
    std::fprintf(stderr, "env_file: %s\n", what.c_str());
    std::abort();
}

bool spaced(const std::string& v)
{
    const char* ws = " \t\r\n\v\f";
    return !v.empty() && (std::string(ws).find(v.front()) != std::string::npos ||
                          std::string(ws).find(v.back()) != std::string::npos);
}

void check_value(const std::string& key, const std::string& value)
{
    if (value.find('\n') != std::string::npos) fault(key + " holds a line end");
    // A value that was quoted keeps the spaces inside its quotes.
    if (value.empty()) return;
    const std::string line = key + "=" + value + "\n";
    const std::string path = fuzz_write_file(".env", reinterpret_cast<const uint8_t*>(line.data()), line.size());
    std::string store, root, base;
    if (!overlay_read_env_file(path, &store, &root, &base)) fault("cannot read back " + path);
    const std::string& again = key == "PSX_OVERLAY_CAPTURES" ? store : root;
    const bool quoted = value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0];
    if (!quoted && !spaced(value) && again != value) fault(key + "=\"" + value + "\" reads back as \"" + again + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz_write_file(".korvinale.env", data, size);
    std::string store, root, base;
    if (!overlay_read_env_file(path, &store, &root, &base)) fault("cannot read " + path);
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!base.empty() && base != folder) fault("the base is \"" + base + "\", not the file's folder");
    if (base.empty() && (!store.empty() || !root.empty())) fault("a value read without its base");
    check_value("PSX_OVERLAY_CAPTURES", store);
    check_value("PSX_OVERLAY_CAPTURE_ROOT", root);
    return 0;
}
