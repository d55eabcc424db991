// A fresh guest machine for bus tests: a generated BIOS image of 524,288 bytes, 2 MiB or
// 8 MiB of RAM, empty windows, no boot point, no BIOS backend, no cache isolation.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/host_window.h"
#include "core/load_timing.h"
#include "core/probe.h"
#include "tests/support/test_machine.h"

// Word i of the generated BIOS image: distinct, non-zero, and not a simple ramp.
inline uint32_t test_rom_word(uint32_t i) { return (i * 0x9E3779B1u) ^ 0x5A000000u; }

// Removes the files a test wrote when the process ends (not when a death test's child ends).
struct TestFileCleanup {
    std::vector<std::string> paths;
    pid_t owner = getpid();
    ~TestFileCleanup()
    {
        if (getpid() != owner) return;
        for (const std::string& p : paths) std::remove(p.c_str());
    }
};
inline TestFileCleanup& test_file_cleanup()
{
    static TestFileCleanup cleanup;
    return cleanup;
}

inline std::string test_write_file(const std::string& name, const std::vector<uint8_t>& bytes)
{
    // Test cases run as parallel processes: each writes its own files.
    std::string path = std::string(KORV_TEST_BINARY_DIR) + "/" + std::to_string(getpid()) + "_" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    test_file_cleanup().paths.push_back(path);
    return path;
}

inline std::string test_bios_file()
{
    static std::string written;  // one image per test process
    if (!written.empty()) return written;
    std::vector<uint8_t> rom(k_bus_rom_size);
    for (uint32_t i = 0; i < k_bus_rom_size / 4; ++i) {
        const uint32_t w = test_rom_word(i);
        for (int b = 0; b < 4; ++b) rom[i * 4 + b] = uint8_t(w >> (8 * b));
    }
    written = test_write_file("test_bios.bin", rom);
    return written;
}

class BusTest : public ::testing::Test {
protected:
    void boot(bool eight_mb) { test_bus_reset(test_bios_file().c_str(), eight_mb); }
    void SetUp() override { boot(false); }

    static uint8_t* ram() { return bus_ram_base(); }
    static void poke32(uint32_t offset, uint32_t v)
    {
        for (int b = 0; b < 4; ++b) ram()[offset + b] = uint8_t(v >> (8 * b));
    }
    static uint32_t peek_ram32(uint32_t offset)
    {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= uint32_t(ram()[offset + b]) << (8 * b);
        return v;
    }
};
