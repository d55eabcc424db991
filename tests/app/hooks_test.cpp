// Hooks start-up installs around the guest, the BIOS start decision, path helpers and the
// pieces of the guest run that need no guest.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/bios_select.h"
#include "app/guest_run.h"
#include "app/hooks.h"
#include "app/paths.h"
#include "app/app.h"
#include "app/statics.h"
#include "child_process.h"
#include "config/bios_file_search.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/probe.h"
#include "core/vblank.h"
#include "present/frame_pacing.h"
#include "present/present.h"
#include "state/state.h"
#include "tests/cdrom/disc_fixture.h"
#include "tests/support/test_machine.h"

namespace {

// A 512 KiB image of zeros in a scratch folder, loaded as the ROM with 2 MiB of RAM.
class GuestRamTest : public ::testing::Test {
protected:
    // A member rather than a local of SetUp: GoogleTest destroys the fixture after TearDown, so
    // the folder object outlives the release of the machine.
    ScratchDir dir_;
    void SetUp() override
    {
        const std::string rom = dir_.file("rom.bin");
        // A failed write ends SetUp here and GoogleTest skips the test body, but TearDown still
        // runs, so test_machine_release then follows no bus reset from this fixture.
        ASSERT_TRUE(write_text(rom, std::string(k_bus_rom_size, '\0')));
        test_bus_reset(rom.c_str(), false);
    }
    void TearDown() override { test_machine_release(); }
};

} // namespace

TEST_F(GuestRamTest, ReadsLittleEndianModuloRam)
{
    // From 0x1000 upwards the bytes are 11 22 33 44. The reads start at different bytes of this
    // one word, so a wrong offset or byte order shows in the value: two bytes from 0x1001 are 22
    // 33, read as 0x3322.
    bus_host_write32(0x00001000, 0x44332211);
    EXPECT_EQ(app_guest_ram_read(0x00001000, 4), 0x44332211u);
    EXPECT_EQ(app_guest_ram_read(0x00001001, 2), 0x3322u);
    EXPECT_EQ(app_guest_ram_read(0x80001002, 2), 0x4433u);   // cached segment: upper bits dropped
    EXPECT_EQ(app_guest_ram_read(0x00201000, 1), 0x11u);     // mirror of 2 MiB
    EXPECT_EQ(app_guest_ram_read(0x00001000, 0), 0u);
    EXPECT_EQ(app_guest_ram_read(0x00001000, 8), 0u);        // wider than the result: refused
}

TEST_F(GuestRamTest, NeverReadsPastTheEndOfRam)
{
    // The last two bytes of RAM and the first two: a 4-byte read at the end wraps byte by byte
    // instead of reading the host memory behind guest RAM.
    bus_host_write32(0x001FFFFC, 0xBBAA0000);
    // With the write before it, AA BB are the last two bytes of RAM and CC DD the first two. Four
    // bytes from 0x1FFFFE are therefore AA BB CC DD, which little-endian order makes 0xDDCCBBAA.
    bus_host_write32(0x00000000, 0x0000DDCC);
    EXPECT_EQ(app_guest_ram_read(0x001FFFFE, 4), 0xDDCCBBAAu);
    // The segment bits are dropped and the wrap still happens: 0x801FFFFF is the last byte, BB,
    // and the next one comes from address 0, CC.
    EXPECT_EQ(app_guest_ram_read(0x801FFFFF, 2), 0xCCBBu);
}

TEST(AudioHooks, SpuIdleFollowsTheAudioMode)
{
    // Of the three modes tried, 1 alone reports the SPU as idle. The hook call has no expectation
    // of its own; it only has to return. The test leaves the mode at 0.
    g_app_audio_mode = 1;
    EXPECT_EQ(app_spu_idle(), 1);
    app_vblank_audio_hook();  // silent mode: no pump
    g_app_audio_mode = 2;
    EXPECT_EQ(app_spu_idle(), 0);
    g_app_audio_mode = 0;
    EXPECT_EQ(app_spu_idle(), 0);
}

TEST(Pacing, FollowsAStandardChangeOnce)
{
    vblank_set_pal(0);
    testing::internal::CaptureStdout();
    // Brings the pacing to NTSC whatever standard an earlier test left. It may print a line of its
    // own, so the PAL line is searched for in the output instead of being compared with all of it.
    app_update_pacing_for_standard();
    vblank_set_pal(1);
    app_update_pacing_for_standard();
    // The standard is the same as at the call before, so nothing may be printed here.
    app_update_pacing_for_standard();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvinale: guest video standard PAL: pacing 50.00 Hz\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("PAL", out.find("PAL") + 1), std::string::npos) << "printed twice: " << out;
    EXPECT_DOUBLE_EQ(g_app_pacing_period_ms, 20.0);
    // Tries the way back and leaves NTSC behind for later tests. The state before this change is
    // known, so the whole output can be compared.
    vblank_set_pal(0);
    testing::internal::CaptureStdout();
    app_update_pacing_for_standard();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "korvinale: guest video standard NTSC: pacing 59.94 Hz\n");
}

// Start-up's reset of the frame pump's per-run state reaches the state the pump and the
// presentation read: the blank frame to restore, the smoothing's stored frame, the pacing
// deadline and the reports' FPS window.
TEST(FrameState, ResetClearsWhatThePumpReads)
{
    host_present_reset_after_load();  // a restore armed, as after a state load
    g_present_settings.smooth_60fps = 1;
    std::vector<uint32_t> frame(16 * 8, 0x00FF00FFu);
    host_smooth_60fps(frame.data(), 16, 8, true);
    // The state has to be dirty before the reset, or the zeros checked afterwards would prove
    // nothing. The 16 x 8 frame gives 128 stored pixels.
    ASSERT_EQ(host_present_resync_state().smooth_pixels, frame.size());
    ASSERT_TRUE(host_present_resync_state().blank_restore);
    host_pacer_deadline()->tick = 12345;
    app_reset_frame_state();
    const PresentResyncState p = host_present_resync_state();
    EXPECT_FALSE(p.blank_shown);
    EXPECT_FALSE(p.blank_restore);
    EXPECT_FALSE(p.fmv_armed);
    EXPECT_FALSE(p.fmv_was_active);
    EXPECT_EQ(p.fmv_black_frames, 0);
    EXPECT_EQ(p.smooth_pixels, 0u);
    EXPECT_EQ(host_pacer_deadline()->tick, 0u);
    // The setting is a global that outlives the test, so it is switched off again by hand.
    g_present_settings.smooth_60fps = 0;
}

TEST(TextImageGuard, SystemCnfBootName)
{
    // The rows fix the parsing rules: key and device match in either case, spaces around the
    // equals sign are optional, both kinds of slash separate folders, and the version after the
    // semicolon is cut off. The name keeps its own case. A device other than cdrom gives an empty
    // name.
    static const struct {
        const char* cnf;
        const char* name;
    } cases[] = {
        {"BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\n", "MAIN.EXE"},
        {"BOOT=CDROM:\\\\GAME\\SLUS_123.45;1", "SLUS_123.45"},
        {"boot = CdRom:/dir/Prog.Exe", "Prog.Exe"},
        {"BOOT = disk:\\MAIN.EXE", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(app_boot_file_from_system_cnf(c.cnf), c.name) << c.cnf;
}

TEST(TextImageGuard, LocalExecutableOfExactly2048BytesIsNotUsed)
{
    ScratchDir dir;
    const std::string exe = dir.file("x.exe");
    // The first 2048 bytes of an executable are its header, so a file of just that length has no
    // text to guard. The empty disc path leaves nothing to fall back on.
    ASSERT_TRUE(write_text(exe, std::string(2048, 'a')));
    testing::internal::CaptureStdout();
    app_arm_text_image_guard(exe.c_str(), 0x80010000, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "korvinale: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
              "dispatch will be conservative\n");
    // Sixteen bytes of text follow the header, so the guarded range ends 0x10 above the load
    // address. The filler bytes also show that the guard asks for no signature in the header.
    ASSERT_TRUE(write_text(exe, std::string(2048, 'a') + std::string(16, 'b')));
    testing::internal::CaptureStdout();
    app_arm_text_image_guard(exe.c_str(), 0x80010000, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "korvinale: text image guard armed (0x80010000..0x80010010, local EXE)\n");
}

TEST(TextImageGuard, DiscBootFileNamedBySystemCnf)
{
    ScratchDir dir;
    // 32 bytes of text after the header make the range end at 0x80010020.
    std::vector<uint8_t> exe(2048 + 32, 0x11);
    fixture::IsoPlan params;
    // The case differs from the MAIN.EXE stored on the disc: the lookup has to ignore it, and the
    // message repeats the spelling of SYSTEM.CNF.
    params.files.push_back({"", "SYSTEM.CNF", fixture::bytes_of(fixture::system_cnf("Main.Exe;1"))});
    params.files.push_back({"", "MAIN.EXE", exe});
    // Only 8 bytes of text, so the printed end of the range tells which of the two files was read.
    params.files.push_back({"", "OTHER.EXE", std::vector<uint8_t>(2048 + 8, 0x22)});
    const std::string iso = dir.file("game.iso");
    fixture::write_file(iso, fixture::build_iso(params));
    // No local executable: SYSTEM.CNF names the boot file.
    testing::internal::CaptureStdout();
    app_arm_text_image_guard("", 0x80010000, iso.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "korvinale: text image guard armed (0x80010000..0x80010020, disc Main.Exe)\n");
    // A local executable that does not exist here but whose name the disc has: that file.
    testing::internal::CaptureStdout();
    app_arm_text_image_guard("/nowhere/OTHER.EXE", 0x80020000, iso.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "korvinale: text image guard armed (0x80020000..0x80020008, disc OTHER.EXE)\n");
    // A disc that cannot be opened leaves the guard unarmed.
    testing::internal::CaptureStdout();
    app_arm_text_image_guard("", 0x80010000, dir.file("absent.cue").c_str());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("text image guard NOT armed"), std::string::npos);
}

TEST(BiosStart, Decision)
{
    // In these rows a boot skip comes from hle without keep, or from fast alone. The second row
    // lacks both deliver and shell: kernel calls and skip are refused with a warning each. A
    // missing entry drops the skip without a warning, as in the fifth and sixth rows.
    static const struct {
        int hle, keep, fast, deliver, shell, entry;
        int kernel, skip, kernel_warn, skip_warn;
    } cases[] = {
        {1, 0, 0, 1, 1, 1, 1, 1, 0, 0}, {1, 0, 0, 0, 0, 1, 0, 0, 1, 1}, {1, 1, 0, 1, 1, 1, 1, 0, 0, 0},
        {0, 0, 1, 0, 1, 1, 0, 1, 0, 0}, {0, 0, 1, 0, 1, 0, 0, 0, 0, 0}, {1, 0, 0, 1, 1, 0, 1, 0, 0, 0},
        {0, 0, 0, 1, 1, 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const BiosStartDecision d = bios_start_decision(c.hle, c.keep, c.fast, c.deliver, c.shell, c.entry);
        EXPECT_EQ(d.kernel_calls, c.kernel);
        EXPECT_EQ(d.boot_skip, c.skip);
        EXPECT_EQ(d.kernel_calls_warning, c.kernel_warn);
        EXPECT_EQ(d.boot_skip_warning, c.skip_warn);
    }
}

TEST(GuestRun, ParityWatchList)
{
    // Six is the most the function stores, so the caller's array needs six places. A null or empty
    // text selects the built-in list, which fills them all.
    uint32_t w[6];
    EXPECT_EQ(app_parity_watch_list(nullptr, w), 6);
    EXPECT_EQ(w[0], 0x801FEB78u);
    EXPECT_EQ(app_parity_watch_list("", w), 6);
    // Empty fields between commas are passed over and take no place in the result.
    EXPECT_EQ(app_parity_watch_list("0x80010000,,0x80020000", w), 2);
    EXPECT_EQ(w[0], 0x80010000u);
    EXPECT_EQ(w[1], 0x80020000u);
    // The list stops at the sixth number; storing the seventh would write behind the array.
    EXPECT_EQ(app_parity_watch_list("1,2,3,4,5,6,7,8", w), 6);
    EXPECT_EQ(w[5], 6u);
    // This text is not empty, so the built-in list is not used, and it holds no number either: the
    // count is 0.
    EXPECT_EQ(app_parity_watch_list(",", w), 0);
}

TEST(Paths, BiosNameKeys)
{
    // The key leaves out folder, extension and a leading "ps-" and is in upper case, so
    // differently named copies of one BIOS compare equal.
    EXPECT_EQ(cfg_bios_name_key("scph1001.bin"), "SCPH1001");
    EXPECT_EQ(cfg_bios_name_key("bios/ps-scph1001.bin"), "SCPH1001");
    EXPECT_EQ(cfg_bios_name_key("OpenBIOS.BIN"), "OPENBIOS");
}

TEST(Paths, BiosFileFoundByNameKey)
{
    ScratchDir dir;
    const std::string wanted = dir.file("SCPH1001.BIN");
    EXPECT_EQ(cfg_locate_bios_file(wanted), wanted);  // nothing found: unchanged
    ASSERT_TRUE(std::filesystem::create_directories(dir.file("bios")));
    // Folder, prefix and extension all differ from the wanted path; only the name key is the same.
    ASSERT_TRUE(write_text(dir.file("bios/PS-SCPH1001.ROM"), "x"));
    EXPECT_EQ(cfg_locate_bios_file(wanted), dir.file("bios/PS-SCPH1001.ROM"));
    ASSERT_TRUE(write_text(dir.file("scph1001.bin"), "x"));
    EXPECT_EQ(cfg_locate_bios_file(wanted), dir.file("scph1001.bin"));  // the folder itself first
    EXPECT_EQ(cfg_locate_bios_file(""), "");
}

TEST(Paths, AncestorSearch)
{
    ScratchDir dir;
    ASSERT_TRUE(std::filesystem::create_directories(dir.file("a/b/c")));
    ASSERT_TRUE(write_text(dir.file("game.toml"), "x"));
    // The search climbs three levels from a/b/c to the scratch folder.
    EXPECT_EQ(app_find_ancestor_with(dir.file("a/b/c"), "game.toml"), std::filesystem::path(dir.path));
    EXPECT_EQ(app_find_ancestor_with(dir.file("a/b/c"), "no-such-file-anywhere.toml"), std::filesystem::path());
    EXPECT_EQ(app_resolve_path("/base", "x/y"), std::filesystem::path("/base/x/y"));
    // An absolute path replaces the base instead of being appended to it.
    EXPECT_EQ(app_resolve_path("/base", "/abs"), std::filesystem::path("/abs"));
    EXPECT_TRUE(app_resolve_from_base(nullptr, "").empty());
    // The base directory is the test program's own folder, whatever APPIMAGE or argv0 say.
    setenv("APPIMAGE", "/elsewhere/app.AppImage", 1);
    const std::filesystem::path base = app_base_dir("/elsewhere/prog");
    unsetenv("APPIMAGE");
    EXPECT_EQ(base, std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST(BiosSelection, SetupHostAcceptsNothingButItsOwnBios)
{
    // This test program links the empty tree: no backend is registered.
    g_app_tool_root.clear();
    EXPECT_EQ(app_bios_accepted_list(), "(this build ships its own BIOS)");
    ScratchDir dir;
    const std::string path = dir.file("some.bin");
    // 524288 bytes is the full 512 KiB of a BIOS ROM, so the size gives no ground for the refusal.
    ASSERT_TRUE(write_text(path, std::string(524288, '\x5A')));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(app_verify_bios(path));
    const std::string err = testing::internal::GetCapturedStderr();
    // A search limited to position 0 tests how the text begins. The checksum digits that follow
    // are left open.
    EXPECT_EQ(err.rfind("BIOS Mismatch: That BIOS (524288 bytes, CRC32 ", 0), 0u) << err;
    EXPECT_NE(err.find("This build accepts: (this build ships its own BIOS)"), std::string::npos) << err;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(app_verify_bios(dir.file("absent.bin")));
    // An unreadable file is reported like an empty one, and the CRC32 of no bytes is 0.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(0 bytes, CRC32 00000000)"), std::string::npos);
}

TEST(Statics, PadControlTable)
{
    // The checks go by index, so reordering the table breaks them even when every entry is still
    // there.
    EXPECT_STREQ(g_app_pad_controls[0].name, "up");
    EXPECT_EQ(g_app_pad_controls[0].button_mask, 0x0010);
    EXPECT_STREQ(g_app_pad_controls[4].name, "cross");
    EXPECT_EQ(g_app_pad_controls[4].button_mask, 0x4000);
    EXPECT_STREQ(g_app_pad_controls[19].name, "ls_right");
    EXPECT_EQ(g_app_pad_controls[19].stick_mask, 0x0020);
    EXPECT_EQ(g_app_pad_controls[23].stick_mask, 0);
    // A missing button would leave its bit clear: without cross the result would be 0xBFFF.
    uint32_t buttons = 0;
    for (const AppPadControl& c : g_app_pad_controls) buttons |= c.button_mask;
    EXPECT_EQ(buttons, 0xFFFFu);  // the 16 buttons, each once
    EXPECT_EQ(g_app_game_title, "Korvinale");
}

TEST(GuestRun, KeymapPrefersTheBaseDirectory)
{
    ScratchDir base, work;
    // The working directory belongs to the whole process, so it is kept here and put back at the
    // end, before the scratch folder it points to goes away.
    const std::string old = std::filesystem::current_path().string();
    std::filesystem::current_path(work.path);
    EXPECT_EQ(app_keymap_path(base.path), "");
    ASSERT_TRUE(write_text(work.file("config.ini"), "[KeyMap]\n"));
    EXPECT_EQ(app_keymap_path(base.path), "config.ini");
    ASSERT_TRUE(write_text(base.file("config.ini"), "[KeyMap]\n"));
    // Both folders now have a config.ini, and the one in the base directory wins.
    EXPECT_EQ(app_keymap_path(base.path), base.file("config.ini"));
    std::filesystem::current_path(old);
}

TEST(GuestRun, LoadSlotFromTheEnvironment)
{
    // Slots run from 0 to 11. A number outside that range, a text that is no number and an empty
    // value all give -1, the same answer as an unset variable.
    static const struct {
        const char* value;
        int32_t slot;
    } cases[] = {{"0", 0}, {"11", 11}, {"12", -1}, {"-1", -1}, {"abc", -1}, {"", -1}, {"7", 7}};
    for (const auto& c : cases) {
        setenv("PSX_LOAD_SLOT", c.value, 1);
        EXPECT_EQ(app_load_slot_from_env(), c.slot) << c.value;
    }
    unsetenv("PSX_LOAD_SLOT");
    EXPECT_EQ(app_load_slot_from_env(), -1);
}
