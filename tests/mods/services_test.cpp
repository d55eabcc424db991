// The services for extension code: options and resources of the current plug-in, guest memory
// through the netplay sandbox's gates, guest allocations, the counters and the texture-pack
// services.
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "core/bus.h"
#include "core/host_window.h"
#include "mods/mod_extensions.h"
#include "mods/mod_services.h"
#include "tests/mods/mod_test_runtime.h"
#include "tests/support/test_machine.h"

#include <cstring>
#include <string>

using namespace modrt;

namespace {

void no_apply() {}

class ModServices : public ::testing::Test {
protected:
    // Runs before each test of the fixture, while the registrations outlast a test, so an id gets
    // the empty function only if it has none yet.
    void SetUp() override
    {
        // The plug-ins of these packages name extensions that exist.
        for (const char* id : {"test.svc", "test.one", "test.two"})
            if (!builtin_ext_entry(id).apply) builtin_ext_register_apply(id, no_apply);
    }
    // The mods state is shared by the whole process; unloading keeps one test's plan from reaching
    // the next.
    void TearDown() override { unload(); }
};

// The plug-in entry of the active plan that names id.
const ModPlanPlugin* plugin_named(const std::string& id)
{
    // The result points into the active plan's vector, so it is good only until that plan is
    // replaced or its list grows.
    for (const ModPlanPlugin& p : mods_state().active_plan.plugins)
        if (p.id == id) return &p;
    return nullptr;
}

TEST_F(ModServices, OptionNeedsRoomForTheTextAndItsNul)
{
    Folder f("svcopt");
    install_package(f, "pkg", manifest("pkg", "feat", {{"mode", "fast"}}, {}, {"test.svc"}));
    ASSERT_TRUE(load_plan(f, {{"pkg", "feat", {}}}));
    char buffer[8];
    // Filled with a visible character, so that the empty text after a refusal proves the service
    // wrote the NUL itself.
    std::memset(buffer, 'x', sizeof buffer);
    // "fast" has 4 characters and needs 5 bytes. A text that does not fit is not cut short: the
    // call answers 0 and leaves an empty text.
    EXPECT_EQ(mod_get_option("pkg", "feat", "mode", buffer, 4), 0) << "exactly the length: no room for the NUL";
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(mod_get_option("pkg", "feat", "mode", buffer, 5), 1);
    EXPECT_STREQ(buffer, "fast");
    // Refusals: unknown option, null arguments, size 0 (the buffer untouched then).
    EXPECT_EQ(mod_get_option("pkg", "feat", "none", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(mod_get_option(nullptr, "feat", "mode", buffer, sizeof buffer), 0);
    buffer[0] = 'q';
    EXPECT_EQ(mod_get_option("pkg", "feat", "mode", buffer, 0), 0);
    EXPECT_EQ(buffer[0], 'q');
    // Without a loaded runtime nothing is answered.
    mods_state().mods_loaded = false;
    EXPECT_EQ(mod_get_option("pkg", "feat", "mode", buffer, sizeof buffer), 0);
}

// Both packages use the same feature, option and resource names with different values, so an
// answer taken from the wrong plug-in would show.
TEST_F(ModServices, CurrentOptionAndResourceActForTheCurrentPlugin)
{
    Folder f("svccur");
    const fs::path a = f.write("a.bin", "a"), b = f.write("b.bin", "b");
    install_package(f, "one", manifest("one", "feat", {{"mode", "first"}}, {{"data", "file"}}, {"test.one"}));
    install_package(f, "two", manifest("two", "feat", {{"mode", "second"}}, {{"data", "file"}}, {"test.two"}));
    ASSERT_TRUE(load_plan(f, {{"one", "feat", {{"data", a}}}, {"two", "feat", {{"data", b}}}}));
    ModsState& s = mods_state();
    char buffer[512];
    EXPECT_EQ(mod_get_current_option("mode", buffer, sizeof buffer), 0) << "no plug-in current";
    EXPECT_EQ(mod_get_resource_path("data", buffer, sizeof buffer), 0);
    s.current_plugin = plugin_named("test.two");
    // Stops the test if the plan lacks the plug-in; a null here would look like having no current
    // plug-in.
    ASSERT_NE(s.current_plugin, nullptr);
    EXPECT_EQ(mod_get_current_option("mode", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "second");
    EXPECT_EQ(mod_get_resource_path("data", buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), b.string());
    EXPECT_EQ(mod_get_resource_path("data", buffer, b.string().size()), 0) << "no room for the NUL";
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(mod_get_resource_path("", buffer, sizeof buffer), 0);
    EXPECT_EQ(mod_get_resource_path("other", buffer, sizeof buffer), 0);
    s.current_plugin = plugin_named("test.one");
    EXPECT_EQ(mod_get_resource_path("data", buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), a.string());
}

// The first entry of that feature and id decides, even when its path is empty.
TEST_F(ModServices, ResourceWithAnEmptyFirstEntryGivesNothing)
{
    // The state is filled in by hand, without packages or files.
    ModsState& s = mods_state();
    s.mods_loaded = true;
    s.active_plan = ModPlan{};
    s.active_plan.valid = true;
    s.active_plan.plugins.push_back({"test.res", "pkg", "feat"});
    s.active_plan.resources.push_back({"pkg", "feat", "art", "", "file", "", nullptr});
    s.active_plan.resources.push_back({"pkg", "feat", "art", "/later/art.png", "file", "", nullptr});
    // Taken after the last push_back to plugins, because growing the vector could move its
    // elements and leave the pointer behind.
    s.current_plugin = &s.active_plan.plugins[0];
    char buffer[64] = "x";
    // The second path would fit into 64 bytes, so the 0 comes from the search stopping at the
    // first match.
    EXPECT_EQ(mod_get_resource_path("art", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

// A bus with a zero ROM and cleared RAM.
class GuestMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time from sharing one file.
        rom_ = fs::temp_directory_path() / ("korv_svc_rom_" + std::to_string(::getpid()) + ".bin");
        {
            // The stream lives in its own block, so the file is flushed and closed before the bus
            // is reset with it.
            std::ofstream out(rom_, std::ios::binary);
            const std::vector<char> zeros(524288, 0);
            out.write(zeros.data(), std::streamsize(zeros.size()));
        }
        test_bus_reset(rom_.c_str());
        unload();
    }
    void TearDown() override
    {
        unload();
        // With an error code, remove does not throw, so a file that cannot be deleted does not
        // fail the test.
        std::error_code ec;
        fs::remove(rom_, ec);
    }
    fs::path rom_;
};

TEST_F(GuestMemory, WritesGoThroughOutsideTheSandbox)
{
    // Guest memory is little-endian: the bytes from 0x80001000 are 44 33 22 11, hence 0x1122 at
    // offset 2 and 0x33 at offset 1.
    mod_guest_write32(0x80001000, 0x11223344);
    EXPECT_EQ(mod_guest_read32(0x80001000), 0x11223344u);
    EXPECT_EQ(mod_guest_read16(0x80001002), 0x1122u);
    EXPECT_EQ(mod_guest_read8(0xA0001001), 0x33u) << "KSEG1 form of the same byte";
    mod_guest_write8(0x80001000, 0xAB);
    mod_guest_write16(0x80001002, 0xCDEF);
    // AB replaces the byte at offset 0, and EF CD the bytes at offsets 2 and 3. The bytes AB 33 EF
    // CD read back as 0xCDEF33AB.
    EXPECT_EQ(bus_read32(0x80001000), 0xCDEF33ABu);
    mod_guest_write32_code(0x80002000, 0x24020001);
    EXPECT_EQ(bus_read32(0x00002000), 0x24020001u);
}

TEST_F(GuestMemory, TheSandboxDropsWritesAndPeeksReads)
{
    ModsState& s = mods_state();
    // Written straight to the bus before the sandbox starts, since the service would drop it
    // afterwards.
    bus_write32(0x80003000, 0xA1B2C3D4);
    s.netplay_sandbox = true;
    // Both fields are needed: with a depth of 0 the sandbox flag alone does not block writes in
    // general, as the next test checks.
    s.sandbox_depth = 1;
    EXPECT_EQ(mod_writes_blocked(), 1);
    mod_guest_write32(0x80003000, 0);
    mod_guest_write8(0x80003000, 0);
    mod_guest_write32_code(0x80003000, 0);
    EXPECT_EQ(mod_guest_read32(0x80003000), 0xA1B2C3D4u);
    EXPECT_EQ(mod_guest_read32(0x80003002), 0xA1B2C3D4u) << "the aligned word";
    // The bytes are D4 C3 B2 A1, so offset 1 gives 0xC3 and the halfword at offset 2 gives 0xA1B2.
    EXPECT_EQ(mod_guest_read8(0x80003001), 0xC3u);
    EXPECT_EQ(mod_guest_read16(0x80003002), 0xA1B2u);
    EXPECT_EQ(mod_guest_read32(0x1F801814), 0u) << "an I/O register reads 0 without touching the GPU";
    // Allocation is refused as well; 0 is the answer for no block, not an address.
    EXPECT_EQ(mod_alloc_exp1(16, 4), 0u);
    EXPECT_EQ(mod_alloc_extra_ram(16, 4), 0u);
    s.sandbox_depth = 0;
    EXPECT_EQ(bus_read32(0x80003000), 0xA1B2C3D4u) << "nothing was written";
}

// Outside a sandboxed callback during a netplay session: a host_output plug-in's writes are
// dropped, another plug-in's go through.
TEST_F(GuestMemory, HostOutputPluginsWriteNothingDuringNetplay)
{
    ModsState& s = mods_state();
    ModPlanPlugin output{"test.out", "pkg", "feat"};
    output.host_output = true;
    ModPlanPlugin plain{"test.plain", "pkg", "feat"};
    s.netplay_sandbox = true;
    s.current_plugin = &output;
    // The general check looks at the sandboxed callback only and says no. The check for the
    // current plug-in adds its role, and it decides the fate of the write below.
    EXPECT_EQ(mod_writes_blocked(), 0);
    EXPECT_EQ(mod_current_writes_blocked(), 1);
    mod_guest_write32(0x80004000, 0x55);
    EXPECT_EQ(bus_read32(0x80004000), 0u);
    s.current_plugin = &plain;
    mod_guest_write32(0x80004000, 0x66);
    EXPECT_EQ(bus_read32(0x80004000), 0x66u);
    s.netplay_sandbox = false;
    s.current_plugin = &output;
    mod_guest_write32(0x80004000, 0x77);
    EXPECT_EQ(bus_read32(0x80004000), 0x77u) << "no session: the role changes nothing";
}

TEST_F(GuestMemory, AllocationsAreZeroedBlocksInTheirWindows)
{
    // The reset before and after keeps blocks of other tests out of this one, and these blocks out
    // of later tests.
    bus_ext_reset();
    const uint32_t a = mod_alloc_exp1(64, 16);
    ASSERT_NE(a, 0u);
    // The mask keeps the top 12 bits, so the block must start within the 1 MiB from 0x9F000000.
    // The mask further down keeps 9 bits, which gives the 8 MiB from 0x80800000.
    EXPECT_EQ(a & 0xFFF00000u, 0x9F000000u);
    EXPECT_EQ(a % 16, 0u);
    const uint32_t b = mod_alloc_extra_ram(256, 256);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(b & 0xFF800000u, 0x80800000u);
    mod_guest_write32(b, 0xFEEDF00D);
    EXPECT_EQ(mod_guest_read32(b), 0xFEEDF00Du);
    // The word next to the written one still reads 0: the block was zeroed and the write did not
    // spill over.
    EXPECT_EQ(mod_guest_read32(b + 4), 0u);
    EXPECT_EQ(mod_alloc_extra_ram(0x1000000, 4), 0u) << "larger than the window";
    bus_ext_reset();
}

// The counters table: 128 names, then the overflow; later additions to a known name still
// count and restamp it.
TEST(ModCounters, TableFillsThenOverflows)
{
    static std::string names[140];
    uint64_t overflow_before = 0;
    // Null arrays with capacity 0 only ask for the size and the overflow. Other tests in this
    // process may have added counters already, so the checks are relative to these two.
    const uint32_t before = mod_counters_read(nullptr, nullptr, nullptr, 0, &overflow_before);
    ASSERT_LE(before, 128u);
    const uint32_t room = 128 - before;
    // One name more than there is room for. The amounts grow with the index: names[0] gets 1 and
    // the last name gets room + 1.
    for (uint32_t i = 0; i < room + 1; ++i) {
        names[i] = "test.counter." + std::to_string(i);
        mod_counter_add(names[i].c_str(), i + 1);
    }
    uint64_t overflow = 0;
    EXPECT_EQ(mod_counters_read(nullptr, nullptr, nullptr, 0, &overflow), 128u);
    // The overflow grows by the amount added, not by one per name: starting from an empty table,
    // the last name adds 129.
    EXPECT_EQ(overflow, overflow_before + room + 1) << "the 129th name adds to the overflow";
    mod_counter_add(nullptr, 5);
    mod_counter_add("", 5);
    // The frames that follow move the count on, so the stamp checked below can only come from the
    // later addition.
    const uint64_t frame = mod_vblank_count;
    for (int i = 0; i < 3; ++i) mod_run_vblank_callbacks();  // every guest VBlank is counted
    EXPECT_EQ(mod_vblank_count, frame + 3);
    const std::string copy = names[0];  // equal text, another pointer
    mod_counter_add(copy.c_str(), 10);
    const char* got_names[128];
    uint64_t totals[128], stamps[128];
    ASSERT_EQ(mod_counters_read(got_names, totals, stamps, 128, nullptr), 128u);
    bool found = false;
    for (uint32_t i = 0; i < 128; ++i) {
        if (std::strcmp(got_names[i], names[0].c_str()) != 0) continue;
        found = true;
        EXPECT_NE(got_names[i], names[0].c_str()) << "the name is kept as a copy";
        // 1 from the filling loop and 10 through the copy: names are matched by text, not by
        // pointer.
        EXPECT_EQ(totals[i], 11u);
        EXPECT_EQ(stamps[i], mod_vblank_count);
        // Counters keep the order in which they were first added, so the first new name follows
        // those already there.
        EXPECT_EQ(i, before);
    }
    EXPECT_TRUE(found);
    // A small capacity copies only that many and still answers the table's size.
    const char* two[2] = {nullptr, nullptr};
    EXPECT_EQ(mod_counters_read(two, nullptr, nullptr, 2, nullptr), 128u);
    EXPECT_NE(two[1], nullptr);
}

// A counter named by a temporary text keeps its name after the text is gone.
TEST(ModCounters, NamesOutliveTheCallersText)
{
    uint64_t overflow = 0;
    // A full table would send the new name to the overflow, and there would be no entry to look
    // for.
    if (mod_counters_read(nullptr, nullptr, nullptr, 0, &overflow) >= 128u) GTEST_SKIP() << "the table is full";
    {
        std::string name = "test.temporary.name";
        mod_counter_add(name.c_str(), 3);
        // The text is overwritten before it is freed, so a table that kept only the pointer could
        // not still show the old name by luck.
        name.assign(name.size(), 'x');
    }
    const char* got[128];
    uint64_t totals[128];
    const uint32_t n = mod_counters_read(got, totals, nullptr, 128, nullptr);
    bool found = false;
    for (uint32_t i = 0; i < n && i < 128; ++i)
        if (std::strcmp(got[i], "test.temporary.name") == 0) found = totals[i] == 3;
    EXPECT_TRUE(found);
}

TEST(ModTexturePackServices, NeedAnOpenPack)
{
    // Starts without a pack, whatever ran before, so that both services have to refuse.
    hd_close_pack();
    EXPECT_EQ(mod_hd_set_dump(1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(mod_hd_reload_pack(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the start, so this checks the prefix of the message
    // and leaves the rest open.
    EXPECT_EQ(err.rfind("korvinale: HD textures: ", 0), 0u) << err;
    const fs::path pack = fs::temp_directory_path() / ("korv_svc_pack_" + std::to_string(::getpid()));
    fs::create_directories(pack);
    char error[512] = {};
    // A new, empty folder is enough to open as a pack.
    ASSERT_TRUE(hd_open_pack(pack.c_str(), true, false, error, sizeof error)) << error;
    EXPECT_EQ(mod_hd_set_dump(1), 1);
    HdDiag d{};
    // The dump state is read back through the diagnostics, because the service's result only says
    // whether the request was accepted: switching off also answers 1.
    hd_diag(&d);
    EXPECT_EQ(d.dump, 1);
    EXPECT_EQ(mod_hd_set_dump(0), 1);
    hd_diag(&d);
    EXPECT_EQ(d.dump, 0);
    EXPECT_NE(mod_hd_reload_pack(), 0);
    // The pack is closed before its folder is deleted.
    hd_close_pack();
    fs::remove_all(pack);
}

}  // namespace
