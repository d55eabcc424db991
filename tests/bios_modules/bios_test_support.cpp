#include "bios_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/checksum.h"
#include "platform/process.h"

namespace fs = std::filesystem;

std::string bios_test_read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void bios_test_write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool bios_test_exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

bool bios_test_force_crc(std::string& bytes, uint32_t crc)
{
    if (bytes.size() < 4) return false;
    const size_t n = bytes.size() - 4;
    // The CRC of the last four bytes x, continuing from the prefix, is affine in x over
    // GF(2): f(x) = f(0) ^ L(x). Solve L(x) = crc ^ f(0) by elimination over the 32 bits.
    const uint32_t prefix = crc32_update(0xFFFFFFFFu, bytes.data(), n);
    auto f = [prefix](uint32_t x) {
        uint8_t b[4] = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
        return ~crc32_update(prefix, b, 4);
    };
    const uint32_t f0 = f(0);
    uint32_t basis_value[32] = {}, basis_combo[32] = {};
    for (int i = 0; i < 32; ++i) {
        uint32_t v = f(1u << i) ^ f0, c = 1u << i;
        for (int b = 31; b >= 0 && v; --b) {
            if (!((v >> b) & 1)) continue;
            if (!basis_value[b]) {
                basis_value[b] = v;
                basis_combo[b] = c;
                break;
            }
            v ^= basis_value[b];
            c ^= basis_combo[b];
        }
    }
    uint32_t want = crc ^ f0, x = 0;
    for (int b = 31; b >= 0; --b) {
        if ((want >> b) & 1) {
            want ^= basis_value[b];
            x ^= basis_combo[b];
        }
    }
    for (int i = 0; i < 4; ++i) bytes[n + i] = char(x >> (8 * i));
    return true;
}

std::string bios_test_image_with_crc(uint32_t crc, uint32_t size)
{
    std::string data(size, '\0');
    for (uint32_t i = 0; i + 4 < size; ++i) data[i] = char((i * 131u) >> 3);
    bios_test_force_crc(data, crc);
    return data;
}

std::string bios_test_python()
{
    // The system interpreter first: wrappers found earlier on PATH may need PATH themselves.
    std::string python;
    if (platform_find_program("python3", "/usr/local/bin:/usr/bin:/bin", &python)) return python;
    if (platform_find_program("python3", nullptr, &python)) return python;
    return "python3";
}

std::string bios_test_make_toolchain(const std::string& base, bool with_gcc)
{
    std::string tc = base + "/overlay_toolchain";
    fs::create_directories(tc + "/python");
    fs::create_symlink(bios_test_python(), tc + "/python/python3");
    fs::copy_file(std::string(KORV_SOURCE_DIR) + "/tests/bios_modules/fake_builder.py", tc + "/bios_module_build.py");
    bios_test_write(tc + "/korvinale-bios", "");
    if (with_gcc) {
        bios_test_write(tc + "/gcc", "");
        bios_test_write(tc + "/compiler.txt", tc + "/gcc\r\n");
    }
    bios_test_builder_plan(tc, "nowrite");
    return tc;
}

void bios_test_builder_plan(const std::string& toolchain, const std::string& plan)
{
    bios_test_write(toolchain + "/fake_plan.txt", plan);
}

std::vector<std::string> bios_test_builder_args(const std::string& toolchain)
{
    // The fake builder writes a JSON list of plain strings; read it without a JSON library.
    std::string text = bios_test_read(toolchain + "/last_args.json");
    std::vector<std::string> args;
    size_t i = 0;
    while ((i = text.find('"', i)) != std::string::npos) {
        std::string s;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                ++i;
                s += text[i] == 'n' ? '\n' : text[i];
            } else {
                s += text[i];
            }
        }
        ++i;
        args.push_back(s);
    }
    return args;
}

namespace {
void no_dispatch(CpuContext*, uint32_t) {}
void no_dispatch_until(CpuContext*, uint32_t, uint32_t) {}
const psx_bios_image k_bundled_image = {
    0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 0x0B0B0B0B, 0, "", "OPENBIOS", 1,
};
const BiosModule k_bundled = {&k_bundled_image, no_dispatch, no_dispatch_until, nullptr, 0, nullptr, 0};
} // namespace

const BiosModule* bios_test_bundled_module() { return &k_bundled; }
