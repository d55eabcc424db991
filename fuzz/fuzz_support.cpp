/*
 * Creates one randomly named folder per process on first use and puts the files written here
 * inside it, the zero-filled ROM among them, which is built once and then reused by path. The
 * folder's path is shared state: an empty string means it does not exist yet, and an exit handler
 * deletes the tree.
 */
#include "fuzz/fuzz_support.h"

#include "core/bus.h"
#include "platform/files.h"
#include "state/state_format.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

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
        // An existing name returns false with no error and tries another number; a real error
        // would fail on every try, so it throws.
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

const std::string& fuzz_blank_rom_path()
{
    static const std::string path = [] {
        std::vector<uint8_t> rom(k_bus_rom_size, 0);
        return fuzz_write_file("rom.bin", rom.data(), rom.size());
    }();
    return path;
}

// The index is the selector byte in saved inputs, so reordering changes which chunk they pick.
const uint32_t k_fuzz_state_chunks[] = {
    k_chunk_irq,  k_chunk_timers,     k_chunk_cycles,    k_chunk_gpu,         k_chunk_spu,
    k_chunk_cdrom, k_chunk_dma,       k_chunk_sio,       k_chunk_mdec,        k_chunk_ext_memory,
    k_chunk_boot_flag, k_chunk_clock_scale, k_chunk_cpu_timing, k_chunk_cd_audio, k_chunk_cpu};
const size_t k_fuzz_state_chunk_count = sizeof k_fuzz_state_chunks / sizeof k_fuzz_state_chunks[0];
