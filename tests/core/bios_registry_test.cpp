/*
 * Checks the registry of BIOS backends and the dispatch that goes through the active one. Stub
 * backends write what they received into one shared note, from which a test reads which stub ran.
 * The last fixture instead installs the hand-written code tree and runs its boot chain on the bus.
 * The registry is global, so both fixtures reset it before and after each test.
 */
#include <gtest/gtest.h>

#include "core/bios_backend.h"
#include "core/bios_shortcut.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/gen_tables.h"
#include "tests/core/bios_fixture_module.h"
#include "tests/core/bus_fixture.h"
#include "tests/core/fixture_tree.h"

namespace {

// Recording backends: each call notes which backend ran and with what.
struct DispatchNote {
    // The stub's template number: 1 for modules[0] and 0 for the other nine, which it therefore
    // cannot tell apart.
    int backend;
    uint32_t address, return_pc;
    int calls;
};
DispatchNote g_note;

template <int N>
void note_dispatch(CpuContext* ctx, uint32_t address)
{
    // The old count is read before the note is replaced, so calls keeps growing while the other
    // fields describe just the latest call.
    g_note = DispatchNote{N, address, 0, g_note.calls + 1};
    ctx->pc = 0;
}
template <int N>
void note_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t return_pc)
{
    g_note = DispatchNote{N, address, return_pc, g_note.calls + 1};
    ctx->pc = 0;
}

// Stores the id pointer, not the text, so the string must outlive the image; SetUp passes
// literals.
psx_bios_image make_image(uint32_t crc, const char* id, uint32_t bundled)
{
    psx_bios_image im{};
    im.kbless_ram_lo = 0x500;
    im.kbless_ram_hi = 0x4BA0;
    im.kbless_rom_off = 0x1E4D4;
    im.shell_entry_phys = 0x30000;
    im.deliver_event_ret = 0x1234;
    im.size = 0x80000;
    im.crc32 = crc;
    im.image_id = id;
    im.bundled = bundled;
    return im;
}

const KernelEntry k_kernel_a[] = {{0x548, 0x540, 0x560}, {0x600, 0x5F0, 0x640}};
const KernelPatchRange k_patch_a[] = {{0x27B4, 0x27E4}};

// Provides ten descriptors, two more than the registry accepts, with ids A to J and CRCs 0x1000 to
// 0x1009. Only B, at index 1, is bundled. The registry hands back the addresses it was given, so
// the descriptors are members that live as long as the test.
class BiosRegistryTest : public ::testing::Test {
protected:
    psx_bios_image images[10];
    BiosModule modules[10];

    void SetUp() override
    {
        bios_backend_reset();
        hle_reset();
        g_note = DispatchNote{};
        static const char* ids[10] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
        for (int i = 0; i < 10; ++i) {
            images[i] = make_image(0x1000u + uint32_t(i), ids[i], i == 1 ? 1u : 0u);
            modules[i] = BiosModule{&images[i], note_dispatch<0>, note_dispatch_until<0>, nullptr, 0, nullptr, 0};
        }
        // Replaces the plain descriptor from the loop with the one that has stub number 1 and
        // kernel tables. The counts 2 and 1 are written by hand and must follow the arrays above.
        modules[0] = BiosModule{&images[0], note_dispatch<1>, note_dispatch_until<1>, k_kernel_a, 2, k_patch_a, 1};
    }
    void TearDown() override
    {
        // The modules are destroyed with the test object, so the registry has to let go of their
        // addresses here.
        bios_backend_reset();
        hle_reset();
    }
};

TEST_F(BiosRegistryTest, SetupHostHasNoBuiltInBackend)
{
    // Tests link the generated unit of a build without translated code.
    EXPECT_EQ(gen_builtin_bios_module_count, 0u);
    EXPECT_EQ(bios_backend_count(), 0);
    EXPECT_EQ(bios_backend_first_bundled(), nullptr);
    EXPECT_EQ(bios_backend_any_external(), 0);
}

TEST_F(BiosRegistryTest, RefusesNullAndImagelessDescriptors)
{
    BiosModule no_image = modules[2];
    no_image.image = nullptr;
    EXPECT_EQ(bios_backend_register(nullptr), 0);
    EXPECT_EQ(bios_backend_register(&no_image), 0);
    EXPECT_EQ(bios_backend_count(), 0);
}

TEST_F(BiosRegistryTest, RegisteringTwiceKeepsOneEntry)
{
    EXPECT_EQ(bios_backend_register(&modules[0]), 1);
    EXPECT_EQ(bios_backend_register(&modules[0]), 1);
    EXPECT_EQ(bios_backend_count(), 1);
}

TEST_F(BiosRegistryTest, NinthBackendIsRefused)
{
    for (int i = 0; i < 8; ++i) ASSERT_EQ(bios_backend_register(&modules[i]), 1) << i;
    EXPECT_EQ(bios_backend_register(&modules[8]), 0);
    EXPECT_EQ(bios_backend_count(), 8);
    // Already registered ones are still answered with 1 when full.
    EXPECT_EQ(bios_backend_register(&modules[3]), 1);
    // "I" is modules[8], the refused one; "H" is modules[7], the eighth and last to get in.
    EXPECT_EQ(bios_backend_find("I"), nullptr);
    EXPECT_EQ(bios_backend_find("H"), &modules[7]);
}

TEST_F(BiosRegistryTest, BundledExternalAndFind)
{
    bios_backend_register(&modules[0]);  // external
    EXPECT_EQ(bios_backend_first_bundled(), nullptr);
    EXPECT_EQ(bios_backend_any_external(), 1);
    bios_backend_register(&modules[2]);  // external
    bios_backend_register(&modules[1]);  // bundled
    // B was registered third, so the search has to pass over two external entries to reach it.
    EXPECT_EQ(bios_backend_first_bundled(), &modules[1]);
    EXPECT_EQ(bios_backend_find("C"), &modules[2]);
    EXPECT_EQ(bios_backend_find("Z"), nullptr);
    EXPECT_EQ(bios_backend_find(nullptr), nullptr);
}

TEST_F(BiosRegistryTest, DispatchBeforeActivationDoesNothing)
{
    bios_backend_register(&modules[0]);
    CpuContext ctx{};
    // The stubs set pc to 0, so a surviving 0xDEADBEEF shows that none ran, although modules[0] is
    // registered.
    ctx.pc = 0xDEADBEEF;
    bios_dispatch(&ctx, 0xBFC00000);
    bios_dispatch_until(&ctx, 0xBFC00000, 0x80001000);
    EXPECT_EQ(g_note.calls, 0);
    EXPECT_EQ(ctx.pc, 0xDEADBEEFu);
    EXPECT_EQ(bios_active_module(), nullptr);
    EXPECT_EQ(bios_active_image(), nullptr);
}

TEST_F(BiosRegistryTest, ActivationCopiesImageAndTables)
{
    // Activation does not depend on registration: modules[0] was never registered in this test.
    EXPECT_EQ(bios_backend_activate(&modules[0]), 1);
    const psx_bios_image* im = bios_active_image();
    ASSERT_NE(im, nullptr);
    EXPECT_NE(im, &images[0]);  // a copy, not the module's record
    EXPECT_EQ(im->crc32, 0x1000u);
    EXPECT_STREQ(im->image_id, "A");
    uint32_t n = 0;
    EXPECT_EQ(bios_active_kernel_entries(&n), k_kernel_a);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(bios_active_patch_ranges(&n), k_patch_a);
    EXPECT_EQ(n, 1u);

    // Switching replaces every copy at once.
    EXPECT_EQ(bios_backend_activate(&modules[2]), 1);
    EXPECT_EQ(bios_active_image()->crc32, 0x1002u);
    EXPECT_EQ(bios_active_kernel_entries(&n), nullptr);
    // n still held 1 from the patch range query, so the getter must write the count even when the
    // table is null.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bios_active_module(), &modules[2]);
}

// The two refusals differ. A descriptor without an image returns 0 and leaves the active backend
// alone, while a null pointer also returns 0 but clears it.
TEST_F(BiosRegistryTest, ActivationRefusesImagelessDescriptorAndKeepsActive)
{
    bios_backend_activate(&modules[0]);
    BiosModule no_image = modules[2];
    no_image.image = nullptr;
    EXPECT_EQ(bios_backend_activate(&no_image), 0);
    EXPECT_EQ(bios_active_module(), &modules[0]);
    EXPECT_EQ(bios_backend_activate(nullptr), 0);
    EXPECT_EQ(bios_active_module(), nullptr);
}

TEST_F(BiosRegistryTest, ActivationRemovesShortcutHook)
{
    bios_backend_activate(&modules[0]);
    // Has to come after activation, because the shortcuts need the active image's addresses.
    // make_image fills in nonzero ones, so the hook is really installed before the switch is
    // tested.
    hle_configure(true, true);
    ASSERT_NE(g_hle_bios_call_hook, nullptr);
    bios_backend_activate(&modules[2]);
    EXPECT_EQ(g_hle_bios_call_hook, nullptr);
    EXPECT_FALSE(hle_kernel_calls_enabled());
    EXPECT_FALSE(hle_boot_skip_enabled());
}

TEST_F(BiosRegistryTest, DispatchGoesToActiveBackend)
{
    bios_backend_activate(&modules[0]);
    CpuContext ctx{};
    bios_dispatch(&ctx, 0x80001234);
    EXPECT_EQ(g_note.backend, 1);
    EXPECT_EQ(g_note.address, 0x80001234u);
    bios_dispatch_until(&ctx, 0xA0, 0x80005678);
    // The count reaches 2 because both entry points write to the same note.
    EXPECT_EQ(g_note.calls, 2);
    EXPECT_EQ(g_note.address, 0xA0u);
    EXPECT_EQ(g_note.return_pc, 0x80005678u);
    bios_backend_activate(&modules[2]);
    bios_dispatch(&ctx, 0x80001234);
    EXPECT_EQ(g_note.backend, 0);
}

// Runs the fixture tree on a booted bus instead of the stubs. The tree must be installed before
// anything is dispatched, and it is taken out again in TearDown so that later tests do not find
// it.
class BiosFixtureBootTest : public BusTest {
protected:
    void SetUp() override
    {
        boot(false);
        bios_backend_reset();
        gen_tree_install(&g_fixture_tree);
        g_fixture_log = FixtureLog{};
        // Run depth and the unwind flag are globals that outlive a test; the boot test relies on
        // depth starting at 0 when it checks that it ends there.
        guest_run_depth = 0;
        guest_unwind_pending = 0;
    }
    void TearDown() override
    {
        gen_tree_install(nullptr);
        bios_backend_reset();
    }
};

TEST_F(BiosFixtureBootTest, DispatchRunsFixtureBootChainThroughActiveBackend)
{
    ASSERT_EQ(bios_backend_register(fixture_bios_module()), 1);
    // Each call returns the same static descriptor, so comparing pointers works, but each also
    // clears the backend log.
    EXPECT_EQ(bios_backend_first_bundled(), fixture_bios_module());
    ASSERT_EQ(bios_backend_activate(fixture_bios_module()), 1);
    uint32_t n = 0;
    EXPECT_EQ(bios_active_kernel_entries(&n), g_fixture_tree.kernel_entries);
    EXPECT_EQ(n, 1u);
    CpuContext ctx{};
    // The context starts zeroed, so the guest code needs a read handler and a stack pointer, which
    // is register 29 on MIPS.
    ctx.read32 = bus_read32;
    ctx.gpr[29] = 0x801FFF00;
    bios_dispatch(&ctx, k_fx_boot_pc);
    // A single dispatch runs both functions in order, first the ROM boot code and then the one it
    // continues to, and returns with pc at 0.
    ASSERT_EQ(g_fixture_log.calls, 2u);
    EXPECT_EQ(g_fixture_log.order[0], k_fx_rom_boot);
    EXPECT_EQ(g_fixture_log.order[1], k_fx_rom_next);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(guest_run_depth, 0u);
}

} // namespace
