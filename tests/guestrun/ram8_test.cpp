// The psx.8mb-ram built-in extension as a guest program sees it: started by the mod runtime
// for a plan whose plug-in names it, the RAM the guest addresses above 2 MiB is its own
// instead of a mirror of the first 2 MiB.
#include "guest_fixture.h"

#include "core/bus.h"
#include "mods/mod_builtin_features.h"
#include "mods/mods.h"
#include "mods/mods_state.h"

namespace {

using namespace KorvinaleV4;

class EightMegabyteRam : public GuestRunTest {
protected:
    void TearDown() override
    {
        ModsState& s = mods_state();
        s.active_plan = ModPlan{};
        s.mods_loaded = false;
        mods_start_plugins();  // the option back to 2 MiB
        GuestRunTest::TearDown();
    }
    // A plan with one plug-in naming the extension (or none), started as start-up does.
    static void start_plan(bool with_ram_plugin)
    {
        mod_builtin_features_register();
        ModsState& s = mods_state();
        s.mods_loaded = true;
        s.active_plan = ModPlan{};
        s.active_plan.valid = true;
        if (with_ram_plugin) s.active_plan.plugins.push_back({"psx.8mb-ram", "my.ram", "ram"});
        mods_start_plugins();
    }
};

TEST_F(EightMegabyteRam, GuestSeesRamOfItsOwnAboveTwoMegabytes)
{
    struct Case {
        bool plugin;
        uint32_t slot_after_high_store;  // slot 200 after the store at 0x807F0320
    } cases[] = {{false, 0x22222222u}, {true, 0x11111111u}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> exe = guest_read_file(guest_image_path("ram8.exe"));
        ASSERT_FALSE(exe.empty());
        std::string error;
        ASSERT_TRUE(guest_machine_boot(guest_image_path("testbios.rom"), exe, &error)) << error;
        // Start-up starts the plug-ins before the bus settles its RAM size.
        start_plan(c.plugin);
        bus_apply_ram_size();
        const GuestRunStats st = guest_machine_run(20000000);
        expect_completed(st);
        EXPECT_EQ(guest_result(1), c.slot_after_high_store) << (c.plugin ? "8 MiB" : "2 MiB");
        EXPECT_EQ(guest_result(2), 0x22222222u);
        EXPECT_EQ(guest_result(3), 0x33333333u);
        EXPECT_EQ(bus_has_8mb_ram(), c.plugin);
        guest_machine_shutdown();
    }
}

}  // namespace
