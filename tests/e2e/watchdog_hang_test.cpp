// The watchdog over a translated guest that hangs on purpose: hang.exe runs under the test
// BIOS through the guest scheduler while a VBlank callback counts host frames (as the frame
// pump does), and the watchdog thread samples the machine's own counters. Frames keep
// coming, but the guest's code position and stores stand still: a freeze dump appears.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "core/gen_tables.h"
#include "diag/watchdog.h"
#include "e2e_machine.h"
#include "e2e_trees.h"
#include "gpu/gpu.h"
#include "platform/clock.h"

namespace {

void count_host_frame() { __atomic_store_n(&host_frame_count, host_frame_count + 1, __ATOMIC_RELAXED); }

std::string first_dump(const std::string& dir)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) return e.path().string();
    return "";
}

std::string read_all(const std::string& path)
{
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

class E2eWatchdog : public ::testing::Test {
protected:
    const std::string dir = std::string(KORV_TEST_BINARY_DIR) + "/e2e_watchdog_" + std::to_string(getpid());
    void SetUp() override
    {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        watchdog_stop();
        watchdog_set_output_dir("");
        gpu_set_host_vblank_callback(nullptr);
        e2e_shutdown();
        std::filesystem::remove_all(dir);
    }
};

TEST_F(E2eWatchdog, TranslatedGuestThatHangsLeavesASpinFreezeDump)
{
    const E2eProgram program = {"hang.exe", &e2ehang_tree, &e2ehang_bios_module};
    std::string error;
    ASSERT_TRUE(e2e_boot(program, guest_read_file(guest_image_path(program.exe)), &error)) << error;
    gpu_set_host_vblank_callback(count_host_frame);
    watchdog_set_output_dir(dir.c_str());
    ASSERT_EQ(watchdog_start("e2e-hang"), 1);

    // Run the guest in slices (about nine frames each) until a dump appears.
    std::string dump_path;
    const uint64_t give_up = platform_time_ns() + 20000000000ull;
    bool finished = false;
    while (dump_path.empty() && platform_time_ns() < give_up) {
        E2eRunStats st = e2e_run(5000000);
        finished |= st.finished || st.halted;
        dump_path = first_dump(dir);
    }
    watchdog_stop();
    const E2eOutcome outcome = e2e_outcome();

    EXPECT_FALSE(finished);
    EXPECT_NE(outcome.tty.find("hang: spinning at "), std::string::npos) << outcome.tty;
    ASSERT_FALSE(dump_path.empty()) << "no freeze dump within 20 s";
    const std::string dump = read_all(dump_path);
    EXPECT_NE(dump.find("\"backend\":\"e2e-hang\""), std::string::npos);
    EXPECT_NE(dump.find("\"wedge_kind_name\":\"spin_freeze\""), std::string::npos) << dump.substr(0, 1500);
    EXPECT_EQ(dump.find("\"frame_count\":0,"), std::string::npos);
}

}  // namespace
