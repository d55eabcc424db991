/*
 * Gives each overlay test a private temporary folder, a zero-filled BIOS image, a freshly reset
 * machine and an empty cache directory. A test writes guest code into RAM, turns it into manifest
 * records with CRCs of those bytes, and installs a stub library with its stamped manifest. SetUp
 * does not start the runtime: a test calls init_runtime() itself, after installing whatever the
 * start-up scan should find.
 */
#include "overlay_fixture.h"


#include <cstring>

#include "core/bus.h"
#include "core/bios_backend.h"
#include "core/cache_check.h"
#include "overlay/overlay.h"
#include "platform/checksum.h"
#include "platform/files.h"
#include "tests/support/test_machine.h"

namespace overlay_test {

namespace {

void dummy_function(CpuContext*) {}

const GameCodeRow k_rows[1] = {{0x80010000u, 0, 0, 1, dummy_function}};
const GameCodeRange k_ranges[1] = {{0x80010000u, 4}};
GenCodeTree g_tree;

char hex_digit(uint32_t v) { return "0123456789ABCDEF"[v & 15]; }

// Digits are filled from the right, four bits at a time, so 0x1F becomes 0000001F.
std::string hex8(uint32_t v)
{
    std::string s(8, '0');
    for (int i = 7; i >= 0; --i, v >>= 4) s[size_t(i)] = hex_digit(v);
    return s;
}

}  // namespace

std::string manifest_text(const std::vector<Record>& records, const char* extra)
{
    // The extra text goes first because a segment line is rejected once a record has been read.
    std::string t = extra;
    for (const Record& r : records) {
        t += "F " + hex8(r.entry) + " " + hex8(r.crc) + "\n";
        for (const auto& range : r.ranges) t += "R " + hex8(range.first) + " " + hex8(range.second) + "\n";
    }
    return t;
}

void OverlayTest::SetUp()
{
    folder = std::make_unique<TempFolder>("korv_overlay_");
    const std::string rom = folder->write("bios.bin", std::string(k_bus_rom_size, '\0'));
    test_machine_reset(&ctx, rom.c_str(), nullptr);
    overlay_runtime_reset();
    // Background warm-up stays off unless a test turns it on itself.
    env.set("PSX_OVERLAY_IMAGE_WARM", "0");
    root = folder->file("cache");
    platform_make_dirs(root.c_str(), 0700, nullptr);
}

void OverlayTest::TearDown()
{
    // The runtime is reset while the machine and the cache files still exist; the folder goes
    // last.
    overlay_runtime_reset();
    gen_tree_install(nullptr);
    test_machine_release();
    env.restore();
    folder.reset();
}

std::string OverlayTest::shard_dir(const char* backend, const char* sub) const
{
    char b[256];
    std::snprintf(b, sizeof b, "/%s/%s/linux-x64/cg18_0bea7895_gc%08x_f2", k_game_id, backend, k_config_hash);
    std::string d = root + b;
    if (*sub) d += std::string("/") + sub;
    return d;
}

std::string OverlayTest::install(const std::string& library, const std::string& dir, const std::string& name,
                                 const std::string& manifest, uint32_t abi) const
{
    platform_make_dirs(dir.c_str(), 0700, nullptr);
    std::FILE* in = std::fopen(library.c_str(), "rb");
    EXPECT_NE(in, nullptr) << library;
    std::string bytes;
    if (in) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, n);
        std::fclose(in);
    }
    const std::string path = dir + "/" + name;
    // The library must be in place before its manifest, since the stamp is computed from the
    // installed file.
    EXPECT_EQ(platform_publish_file(path.c_str(), bytes.data(), bytes.size(), nullptr), 0);
    // Cuts the three characters of .so, so the name must end in that suffix. An empty manifest
    // leaves the library without a companion file.
    const std::string stem = path.substr(0, path.size() - 3);
    if (!manifest.empty()) {
        // The publisher's stamp of the library as installed.
        std::string stamp, why;
        EXPECT_TRUE(cache_stamp_line(path.c_str(), abi, &stamp, &why)) << why;
        const std::string text = manifest + (manifest.back() == '\n' ? "" : "\n") + stamp + "\n";
        EXPECT_EQ(platform_publish_file((stem + ".ranges").c_str(), text.data(), text.size(), nullptr), 0);
    }
    return path;
}

void OverlayTest::init_runtime() { overlay_runtime_init(root.c_str(), k_game_id, k_config_hash); }

void OverlayTest::put32(uint32_t address, uint32_t value)
{
    // The first mask drops the segment bits and the second wraps into RAM, so 0x80100004 and
    // 0x00100004 reach the same word. This writes memory directly, not through the context's
    // write32().
    std::memcpy(bus_ram_base() + ((address & 0x1FFFFFFFu) & bus_ram_view.mask), &value, 4);
}

uint32_t OverlayTest::get32(uint32_t address)
{
    uint32_t v;
    std::memcpy(&v, bus_ram_base() + ((address & 0x1FFFFFFFu) & bus_ram_view.mask), 4);
    return v;
}

void OverlayTest::program(uint32_t address, std::initializer_list<uint32_t> words)
{
    for (uint32_t w : words) {
        put32(address, w);
        address += 4;
    }
}

uint32_t OverlayTest::ram_crc(uint32_t address, uint32_t length)
{
    // Only the start address is wrapped; the range itself must not run past the end of RAM.
    return crc32(bus_ram_base() + ((address & 0x1FFFFFFFu) & bus_ram_view.mask), length);
}

std::vector<Record> OverlayTest::stub_code()
{
    // The return jump comes first and its delay slot does the work: this function sets register 2
    // to 0x600D, the next sets it to register 4 plus 1. Both CRCs are taken from RAM after the
    // code is written, so a later change to those bytes makes the record stale.
    program(0x80100000u, {k_jr_ra, I(9, 0, 2, 0x600D), 0, 0});
    program(0x80100010u, {k_jr_ra, I(9, 4, 2, 1)});
    return {{0x80100000u, ram_crc(0x80100000u, 8), {{0x80100000u, 8}}},
            {0x80100010u, ram_crc(0x80100010u, 8), {{0x80100010u, 8}}}};
}

bool OverlayTest::call(uint32_t pc, uint32_t ra)
{
    ctx.gpr[31] = ra;
    ctx.pc = 0;
    return overlay_try_native(&ctx, pc);
}

void OverlayTest::install_tree()
{
    // Starts from the current tree and replaces only the game rows, ranges and region, which spans
    // 0x10000 to 0x1FFFF.
    g_tree = *gen_tree();
    g_tree.game_rows = k_rows;
    g_tree.game_row_count = 1;
    g_tree.game_ranges = k_ranges;
    g_tree.game_range_count = 1;
    g_tree.region_low = 0x10000;
    g_tree.region_span = 0x10000;
    gen_tree_install(&g_tree);
}

}  // namespace overlay_test
