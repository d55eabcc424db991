// BIOS module libraries made by the real builder (python3, bios_module_build.py, the
// translator as korvinale-bios and the system's C++ compiler) from our own test BIOS, forged
// to the CRC-32 of a known image: bios_backend_ensure builds and loads it, the guest programs
// boot through it under the guest scheduler exactly as under the interpreter harness, a
// library made for another image is replaced in the cache, the cache serves later runs, and
// a failing build reports its reason. The suite builds one library (the slow part).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "core/bios_module_links.h"
#include "core/gen_tables.h"
#include "platform/checksum.h"
#include "module_machine.h"
#include "core/cache_check.h"
#include "platform/dynlib.h"
#include "tests/support/temp_env.h"
#include "tests/bios_modules/bios_test_support.h"
#include "tests/guestrun/guest_machine.h"
#include "testbios_layout.h"

namespace fs = std::filesystem;

// The test BIOS translated for the runtime's own run loop (tests/module_build/CMakeLists.txt).
extern const GenCodeTree mbloop_tree;
extern const BiosModule mbloop_bios_module;

namespace {

constexpr uint32_t k_crc_scph5552 = 0xD786F0B9;

// The test BIOS image, whose last four bytes are padding.
std::string testbios_bytes()
{
    std::vector<uint8_t> rom = guest_read_file(guest_image_path("testbios.rom"));
    return std::string(rom.begin(), rom.end());
}

// The bytes with their last four replaced so that their CRC-32 is crc.
std::string with_crc(std::string bytes, uint32_t crc)
{
    bios_test_force_crc(bytes, crc);
    return bytes;
}

// A toolchain folder for base: the build tree's builder parts, the interpreter, the runtime
// headers unless left out, and a layout file (translator options) for each test model key.
std::string make_toolchain(const std::string& base, const std::string& layout, bool with_headers = true)
{
    const std::string built = KORV_BIOS_TOOLCHAIN_DIR;
    const std::string tc = base + "/overlay_toolchain";
    fs::create_directories(tc + "/python");
    fs::create_directories(tc + "/bios_layouts");
    fs::create_symlink(bios_test_python(), tc + "/python/python3");
    fs::create_symlink(built + "/bios_module_build.py", tc + "/bios_module_build.py");
    fs::create_symlink(built + "/korvinale-bios", tc + "/korvinale-bios");
    if (with_headers) fs::create_symlink(KORV_SOURCE_DIR, tc + "/include");
    for (const char* key : {"SCPH1001", "SCPH5501", "SCPH5552"}) bios_test_write(tc + "/bios_layouts/" + key + ".txt", layout + "\n");
    return tc;
}

std::string cache_file(const std::string& base, const char* key, uint32_t crc)
{
    char path[1400];
    EXPECT_EQ(bios_module_cache_path(base.c_str(), key, crc, path, sizeof path), 1);
    return path;
}

// Entries of a folder (none when it does not exist).
std::vector<std::string> folder_entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Ensured {
    const BiosModule* module = nullptr;
    std::string error;
    std::string log;
};

Ensured ensure(const std::string& image, const std::string& base, int may_build)
{
    Ensured e;
    char error[512] = "";
    testing::internal::CaptureStdout();
    e.module = bios_backend_ensure(image.c_str(), base.c_str(), may_build, error, sizeof error);
    e.log = testing::internal::GetCapturedStdout();
    e.error = error;
    return e;
}

// The programs booted through the module leave what the interpreter harness's runs leave.
void check_programs(const std::string& image, const BiosModule* module)
{
    for (const char* program : {"alu.exe", "gpu.exe"}) {
        SCOPED_TRACE(program);
        const ModuleRunOutcome want = module_machine_interpreted(image, program);
        ASSERT_TRUE(want.finished) << want.error;
        const ModuleRunOutcome got = module_machine_scheduled(image, program, module);
        ASSERT_TRUE(got.finished) << got.error << "\n" << got.tty;
        EXPECT_GT(got.static_hits, 0u) << "the module's tables served no address";
        EXPECT_EQ(got.tty, want.tty);
        EXPECT_EQ(got.results, want.results);
        EXPECT_EQ(got.kernel_state, want.kernel_state);
        EXPECT_EQ(got.vram_crc, want.vram_crc);
    }
}

// The same BIOS translated into a tree the runtime's own loop runs (linked into this test) and
// into the module: a recorded run of a program through each gives the same bus trace, so the
// two loops charge, fetch and record alike (the call-vector trampolines included).
void check_same_trace(const std::string& image, const BiosModule* module)
{
    const ModuleRunOutcome builtin = module_machine_recorded(image, "alu.exe", &mbloop_bios_module, &mbloop_tree);
    ASSERT_TRUE(builtin.finished) << builtin.error;
    const ModuleRunOutcome mod = module_machine_recorded(image, "alu.exe", module, nullptr);
    ASSERT_TRUE(mod.finished) << mod.error;
    EXPECT_GT(builtin.static_hits, 0u);
    EXPECT_GT(mod.static_hits, 0u);
    ASSERT_GT(builtin.trace.size(), 1000u);
    size_t first = 0;
    while (first < builtin.trace.size() && first < mod.trace.size() && builtin.trace[first] == mod.trace[first]) first++;
    EXPECT_EQ(first, builtin.trace.size()) << "first difference at operation " << first << ": built-in "
                                           << (first < builtin.trace.size() ? builtin.trace[first] : "end")
                                           << ", module " << (first < mod.trace.size() ? mod.trace[first] : "end");
    EXPECT_EQ(builtin.trace.size(), mod.trace.size());
    EXPECT_EQ(builtin.results, mod.results);
}

// The module refuses runtime links made for other headers, a host table before them, and one
// of another size or with an empty slot (checked on a private copy of the library).
void check_tables_refused(const std::string& library)
{
    BiosTempDir tmp;
    const std::string copy = tmp / "module.so";
    fs::copy_file(library, copy);
    std::string why;
    PlatformLibrary* lib = platform_lib_open(copy.c_str(), &why);
    ASSERT_NE(lib, nullptr) << why;
    auto link = reinterpret_cast<BiosModuleLinkFn>(platform_lib_symbol(lib, BIOS_MODULE_EXPORT_LINK));
    auto init = reinterpret_cast<BiosModuleInitFn>(platform_lib_symbol(lib, BIOS_MODULE_EXPORT_INIT));
    ASSERT_NE(link, nullptr);
    ASSERT_NE(init, nullptr);

    BiosModuleHostTable host;
    bios_module_fill_host_table(&host);
    EXPECT_EQ(init(nullptr, &host), 0) << "init before the links";

    struct BadLinks {
        const char* what;
        void (*spoil)(BiosModuleRuntimeLinks*);
    };
    const BadLinks bad[] = {
        {"size", [](BiosModuleRuntimeLinks* l) { l->size += 8; }},
        {"version", [](BiosModuleRuntimeLinks* l) { l->version += 1; }},
        {"context size", [](BiosModuleRuntimeLinks* l) { l->context_size -= 4; }},
        {"timing size", [](BiosModuleRuntimeLinks* l) { l->timing_size += 4; }},
        {"empty entry", [](BiosModuleRuntimeLinks* l) { l->cpu_branch_hook = nullptr; }},
        {"empty datum", [](BiosModuleRuntimeLinks* l) { l->timing = nullptr; }},
    };
    for (const BadLinks& b : bad) {
        BiosModuleRuntimeLinks links;
        bios_module_fill_runtime_links(&links);
        b.spoil(&links);
        EXPECT_EQ(link(&links), 0) << b.what;
    }
    EXPECT_EQ(init(nullptr, &host), 0) << "init after refused links";
    BiosModuleRuntimeLinks links;
    bios_module_fill_runtime_links(&links);
    EXPECT_EQ(link(&links), 1);
    BiosModuleHostTable short_table = host;
    short_table.size = 184;
    EXPECT_EQ(init(nullptr, &short_table), 0) << "host table of another size";
    BiosModuleHostTable empty_slot = host;
    empty_slot.dispatch_address = nullptr;
    EXPECT_EQ(init(nullptr, &empty_slot), 0) << "host table with an empty slot";
    EXPECT_EQ(init(nullptr, &host), 1);
    platform_lib_close(lib);
}

// One build (the slow part) through bios_backend_ensure, with a library of another image in
// the cache where this image's library belongs: that one is refused and replaced; the new
// library describes the image, boots the programs, checks its tables, and serves a later run
// from the cache without a build.
TEST(ModuleBuild, EnsureBuildsLoadsAndCachesTheModule)
{
    ScopedEnv quick("KORV_BIOS_MODULE_OPT", "O0");  // the quickest build
    BiosTempDir tmp;
    const std::string base = tmp / "base";
    const std::string image = tmp / "scph1001.bin";
    bios_test_write(image, with_crc(testbios_bytes(), k_test_crc_scph1001));
    make_toolchain(base, k_testbios_layout_options);
    const std::string cached = cache_file(base, "SCPH1001", k_test_crc_scph1001);
    fs::create_directories(fs::path(cached).parent_path());
    fs::copy_file(KORV_TEST_BIOS_MODULE_OTHER_IMAGE, cached);
    // With the manifest its builder would have written, so that the library is loaded and
    // refused for what it is.
    std::string stamp, why;
    ASSERT_TRUE(cache_stamp_line(cached.c_str(), k_bios_module_abi, &stamp, &why)) << why;
    bios_test_write(cached.substr(0, cached.size() - 3) + ".manifest", stamp + "\n");
    bios_backend_reset();
    bios_backend_register(bios_test_bundled_module());

    const Ensured built = ensure(image, base, 1);
    ASSERT_NE(built.module, nullptr) << built.error << "\n" << built.log;
    const psx_bios_image* img = built.module->image;
    EXPECT_EQ(img->crc32, k_test_crc_scph1001);
    EXPECT_EQ(img->size, 0x80000u);
    EXPECT_EQ(img->bundled, 0u);
    EXPECT_STREQ(img->image_id, "SCPH1001");
    EXPECT_EQ(img->kbless_ram_lo, k_testbios_kernel_ram_lo);
    EXPECT_EQ(img->kbless_ram_hi, k_testbios_kernel_ram_hi);
    EXPECT_EQ(img->kbless_rom_off, k_testbios_kernel_rom_off);
    EXPECT_GT(built.module->kernel_entry_count, 0u);

    // The stale library was refused before the build, and every step reported in order.
    size_t at = built.log.find("rejected: module built for another image (CRC 8D8CB7E4");
    EXPECT_NE(at, std::string::npos) << built.log;
    for (const char* step : {"building SCPH1001 backend", "dump:", "emit:", "compile:", "self-check:",
                             "PSX_BIOS_MODULE_PUBLISHED"}) {
        const size_t found = built.log.find(step, at == std::string::npos ? 0 : at);
        EXPECT_NE(found, std::string::npos) << step << "\n" << built.log;
        if (found != std::string::npos) at = found;
    }
    // Only the new library and the manifest its builder wrote are left in the cache folder.
    EXPECT_EQ(folder_entries(fs::path(cached).parent_path().string()),
              (std::vector<std::string>{"SCPH1001_37157331.manifest", "SCPH1001_37157331.so"}));
    const std::string manifest = bios_test_read(cached.substr(0, cached.size() - 3) + ".manifest");
    std::string expected;
    ASSERT_TRUE(cache_stamp_line(cached.c_str(), k_bios_module_abi, &expected, &why)) << why;
    EXPECT_NE(manifest.find(expected + "\n"), std::string::npos) << manifest;
    EXPECT_NE(bios_test_read(cached), bios_test_read(KORV_TEST_BIOS_MODULE_OTHER_IMAGE));

    check_programs(image, built.module);
    check_same_trace(image, built.module);
    check_tables_refused(cached);

    bios_backend_reset();
    bios_backend_register(bios_test_bundled_module());
    const Ensured again = ensure(image, base, 0);  // 0: a needed build would fail with "not built yet"
    ASSERT_NE(again.module, nullptr) << again.error << "\n" << again.log;
    EXPECT_EQ(again.module->image->crc32, k_test_crc_scph1001);
    EXPECT_EQ(again.log.find("building"), std::string::npos) << again.log;
    bios_backend_reset();
}

// A build that fails leaves its reason in the log, no library and nothing else in the cache.
TEST(ModuleBuild, FailedBuildsReportTheirReason)
{
    struct Case {
        const char* what;
        const char* layout;
        bool headers;
        const char* reason;  // the builder's line in the log
    };
    const Case cases[] = {
        {"a layout option that is not one", "--out /tmp/elsewhere", true, "'--out' is not a layout option"},
        {"a layout the translator refuses", "--kernel-copy 0x2d0:0x3000:0x1000", true,
         "--kernel-copy needs a RAM window RAMLO < RAMHI"},
        {"no runtime headers", k_testbios_layout_options, false, "the runtime headers are missing"},
    };
    bios_backend_reset();
    bios_backend_register(bios_test_bundled_module());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BiosTempDir tmp;
        const std::string base = tmp / "base";
        const std::string image = tmp / "scph5552.bin";
        bios_test_write(image, with_crc(testbios_bytes(), k_crc_scph5552));
        make_toolchain(base, c.layout, c.headers);
        const Ensured e = ensure(image, base, 1);
        EXPECT_EQ(e.module, nullptr);
        EXPECT_EQ(e.error, "bios_module_build.py exited 1 (see log above)");
        EXPECT_NE(e.log.find(c.reason), std::string::npos) << e.log;
        const std::string cached = cache_file(base, "SCPH5552", k_crc_scph5552);
        EXPECT_FALSE(fs::exists(cached));
        EXPECT_TRUE(folder_entries(fs::path(cached).parent_path().string()).empty());
    }
    bios_backend_reset();
}

} // namespace
