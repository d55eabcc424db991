// The machine and the shard cache the native overlay runtime's tests work on: the real bus
// with 2 MiB of RAM (a zero-filled ROM), no timing devices, the runtime reset, a private cache
// root, and helpers that place guest code, write manifests and install shard libraries under
// the names the runtime looks for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "core/gen_tables.h"
#include "overlay/overlay_abi.h"
#include "tests/support/temp_env.h"

namespace overlay_test {

constexpr uint32_t k_config_hash = 0x12345678u;
constexpr const char* k_game_id = "TESTGAME";

// Encoders.
inline uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0)
{
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
inline uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }
constexpr uint32_t k_jr_ra = 0x03E00008u;

// One manifest record for the text of a manifest.
struct Record {
    uint32_t entry;
    uint32_t crc;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};
std::string manifest_text(const std::vector<Record>& records, const char* extra = "");

class OverlayTest : public ::testing::Test {
protected:
    CpuContext ctx{};
    std::unique_ptr<TempFolder> folder;
    EnvChanges env;
    std::string root;  // the cache root

    void SetUp() override;
    void TearDown() override;

    // The directory of a backend ("gcc", "tcc") and segment subdirectory ("" for KSEG0,
    // "seg-kuseg", "seg-kseg1").
    std::string shard_dir(const char* backend = "gcc", const char* sub = "") const;
    // Copies the library to dir/name (creating dir) and, when manifest is not empty, writes
    // it beside it with the stamp its publisher adds (the ABI tag abi and the library's
    // SHA-256); returns the library's path.
    std::string install(const std::string& library, const std::string& dir, const std::string& name,
                        const std::string& manifest, uint32_t abi = k_overlay_abi_tag) const;
    void init_runtime();
    // Guest RAM.
    void put32(uint32_t address, uint32_t value);
    uint32_t get32(uint32_t address);
    void program(uint32_t address, std::initializer_list<uint32_t> words);
    // CRC-32 of RAM under the range.
    uint32_t ram_crc(uint32_t address, uint32_t length);
    // The stub shard's two entries with their guest code in RAM: 0x80100000 (v0 = 0x600D) and
    // 0x80100010 (v0 = a0 + 1), and their manifest records.
    std::vector<Record> stub_code();
    // Runs overlay_try_native at pc with ra set; true when native code ran.
    bool call(uint32_t pc, uint32_t ra = 0x80020000u);
    // Installs a translated tree with one game row (translated code present) whose code region
    // is [0x10000, 0x20000); remove_tree puts the built-in one back.
    void install_tree();
};

}  // namespace overlay_test
