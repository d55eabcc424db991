#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/app.h"
#include "bios_test_support.h"
#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "core/bus.h"
#include "core/dispatch.h"
#include "core/irq_delivery.h"
#include "core/trap.h"
#include "mods/mods.h"
#include "module/test_bios_module.h"
#include "platform/dynlib.h"

namespace {

class BiosModuleLoadTest : public ::testing::Test {
protected:
    char error[256];
    void SetUp() override
    {
        bios_backend_reset();
        std::memset(error, 0, sizeof error);
    }
    void TearDown() override { bios_backend_reset(); }
};

TEST_F(BiosModuleLoadTest, GoodModuleIsCheckedInitialisedAndRegistered)
{
    const BiosModule* m = bios_module_load(KORV_TEST_BIOS_MODULE_GOOD, error, sizeof error);
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(m->image->crc32, k_test_crc_scph1001);
    EXPECT_EQ(m->image->bundled, 0u);
    EXPECT_EQ(bios_backend_count(), 1);
    EXPECT_EQ(bios_backend_any_external(), 1);
    EXPECT_EQ(bios_backend_find("TESTMOD"), m);
    EXPECT_EQ(std::string(bios_module_last_message()),
              std::string("loaded ") + KORV_TEST_BIOS_MODULE_GOOD + " (TESTMOD, CRC 37157331)");

    // Dispatch through the module once it is active.
    ASSERT_EQ(bios_backend_activate(m), 1);
    CpuContext ctx{};
    bios_dispatch_until(&ctx, 0xA0, 0x80001234);
    EXPECT_EQ(ctx.gpr[2], 0xB10500A0u);
    EXPECT_EQ(ctx.gpr[3], 0x80001234u);
}

TEST_F(BiosModuleLoadTest, ModuleReceivesTheFilledHostTable)
{
    ASSERT_NE(bios_module_load(KORV_TEST_BIOS_MODULE_GOOD, error, sizeof error), nullptr) << error;
    // The library stays loaded: opening it again finds the same instance and its record.
    std::string why;
    PlatformLibrary* lib = platform_lib_open(KORV_TEST_BIOS_MODULE_GOOD, &why);
    ASSERT_NE(lib, nullptr) << why;
    auto seen_fn = reinterpret_cast<TestModuleSeenFn>(platform_lib_symbol(lib, "test_module_seen"));
    ASSERT_NE(seen_fn, nullptr);
    const TestModuleSeen* seen = seen_fn();
    EXPECT_EQ(seen->init_calls, 1);
    const BiosModuleHostTable& t = seen->table;
    EXPECT_EQ(t.size, 192u);
    EXPECT_EQ(t.reserved, 0u);
    // Every slot after the size word is filled.
    const void* const* slots = reinterpret_cast<const void* const*>(&t);
    for (int i = 1; i < 24; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(t.trap_overflow, &trap_overflow);
    EXPECT_EQ(t.trap_break, &trap_break);
    EXPECT_EQ(t.trap_address_error, &trap_address_error);
    EXPECT_EQ(t.irq_handler_exit_check, &irq_handler_exit_check);
    EXPECT_EQ(t.dispatch_address, &dispatch_address);
    EXPECT_EQ(t.guest_run_depth, &guest_run_depth);
    EXPECT_EQ(t.ram_mirror_mask, &bus_ram_view.mask);
    EXPECT_EQ(t.frame_number, &host_frame_count);
    EXPECT_EQ(t.host_gates_present, &mod_host_gates_present);
    EXPECT_EQ(t.mod_hook_run_host_gate, &mod_hook_run_host_gate);
    platform_lib_close(lib);
}

TEST_F(BiosModuleLoadTest, FaultyModulesAreRefusedWithTheirReason)
{
    std::string dir = BiosTempDir().path;  // removed at once: a path that does not exist
    BiosTempDir tmp;
    std::string text_file = tmp / "not_a_library.so";
    bios_test_write(text_file, "this is not an ELF file\n");
    struct Case {
        std::string path;
        std::string message;  // exact text, or the start of it when prefix
        bool prefix;
    } cases[] = {
        {KORV_TEST_BIOS_MODULE_MISSING_EXPORT, "not a BIOS module (exports missing)", false},
        {KORV_TEST_BIOS_MODULE_WRONG_ABI, "ABI tag 00020001 != host 00020002", false},
        {KORV_TEST_BIOS_MODULE_WRONG_HASH, "codegen hash 0bea7896 != host 0bea7895", false},
        {KORV_TEST_BIOS_MODULE_INIT_REFUSES, "module init refused the callback tables", false},
        {KORV_TEST_BIOS_MODULE_INCOMPLETE, "module descriptor incomplete", false},
        {dir + "/absent.so", "module file missing", false},
        {tmp.path, "module file missing", false},  // a folder
        {text_file, "dlopen failed (", true},
    };
    for (const Case& c : cases) {
        std::memset(error, 0, sizeof error);
        EXPECT_EQ(bios_module_load(c.path.c_str(), error, sizeof error), nullptr) << c.path;
        if (c.prefix) EXPECT_EQ(std::string(error).rfind(c.message, 0), 0u) << error;
        else EXPECT_STREQ(error, c.message.c_str()) << c.path;
        EXPECT_EQ(bios_backend_count(), 0) << c.path;
    }
}

TEST_F(BiosModuleLoadTest, ExpectedImageMustMatch)
{
    EXPECT_EQ(bios_module_load_expecting(KORV_TEST_BIOS_MODULE_OTHER_IMAGE, k_test_crc_scph1001, 0x80000, error,
                                         sizeof error),
              nullptr);
    EXPECT_STREQ(error, "module built for another image (CRC 8D8CB7E4, 524288 bytes; wanted CRC 37157331, 524288 bytes)");
    EXPECT_EQ(bios_backend_count(), 0);
    // The right CRC but another size is refused too.
    EXPECT_EQ(bios_module_load_expecting(KORV_TEST_BIOS_MODULE_GOOD, k_test_crc_scph1001, 0x40000, error, sizeof error),
              nullptr);
    EXPECT_EQ(bios_backend_count(), 0);
    EXPECT_NE(bios_module_load_expecting(KORV_TEST_BIOS_MODULE_GOOD, k_test_crc_scph1001, 0x80000, error, sizeof error),
              nullptr);
}

TEST_F(BiosModuleLoadTest, FullRegistryRefusesTheModule)
{
    static psx_bios_image images[8];
    static BiosModule modules[8];
    for (int i = 0; i < 8; ++i) {
        images[i] = psx_bios_image{};
        images[i].crc32 = uint32_t(i);
        modules[i] = BiosModule{&images[i], nullptr, nullptr, nullptr, 0, nullptr, 0};
        ASSERT_EQ(bios_backend_register(&modules[i]), 1);
    }
    EXPECT_EQ(bios_module_load(KORV_TEST_BIOS_MODULE_GOOD, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "backend registry full");
}

TEST_F(BiosModuleLoadTest, ErrorTextIsCutToTheBuffer)
{
    char small[10];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(bios_module_load("/nonexistent/module.so", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "module fi");
    // A zero-length buffer is left alone.
    small[0] = 'q';
    EXPECT_EQ(bios_module_load("/nonexistent/module.so", small, 0), nullptr);
    EXPECT_EQ(small[0], 'q');
}

TEST(BiosModuleLog, KeepsLastMessageAndPrintsIt)
{
    testing::internal::CaptureStdout();
    bios_module_log("value %d and %s", 42, "text");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "psx_bios_module: value 42 and text\n");
    EXPECT_STREQ(bios_module_last_message(), "value 42 and text");
    // Long messages are kept cut to the 512-byte buffer.
    testing::internal::CaptureStdout();
    bios_module_log("%s", std::string(600, 'a').c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::strlen(bios_module_last_message()), 511u);
}

} // namespace
