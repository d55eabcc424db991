#include "fuzz/fuzz_support.h"

#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace {

std::string g_dir;

void remove_dir()
{
    std::error_code ec;
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
}

}  // namespace

const std::string& fuzz_temp_dir()
{
    if (!g_dir.empty()) return g_dir;
    std::random_device rd;
    for (;;) {
        const std::string candidate = platform_temp_dir() + "/korv-fuzz-" + std::to_string(rd());
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            g_dir = candidate;
            break;
        }
        if (ec) throw std::runtime_error("cannot create a fuzz folder under " + platform_temp_dir());
    }
    std::atexit(remove_dir);
    return g_dir;
}

std::string fuzz_write_file(const char* name, const uint8_t* data, size_t size)
{
    const std::string path = fuzz_temp_dir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    if (size > 0 && std::fwrite(data, 1, size, f) != size) {
        std::fclose(f);
        throw std::runtime_error("cannot write " + path);
    }
    std::fclose(f);
    return path;
}
