// Save-state slots and deferred requests: slot paths, the one-time sorting of legacy files,
// request refusals, saves carried out at a safe point, loads that fail (and leave the machine
// as it was) and the status fragment.
#include "state_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "gpu/gpu_state.h"
#include "input/osd.h"
#include "platform/clock.h"
#include "state/savestate.h"
#include "state/state.h"
#include "state/state_format.h"

namespace {

// The BIOS id written into the test headers and passed as the last argument of configure(), so a
// root file carrying it is sorted into the "openbios" folder. It is separate from k_test_bios_id,
// the id under which this machine's own states are saved and loaded.
constexpr uint32_t k_openbios = 0x600DB105u;

// Builds only the 36-byte file header: magic at offset 0, version at 4 and BIOS id at 8, with the
// rest zero. That includes the chunk count at offset 28, so the result can be sorted or moved by
// its id but holds no machine state.
std::string header(uint32_t magic, uint32_t version, uint32_t bios)
{
    std::string h(36, '\0');
    std::memcpy(&h[0], &magic, 4);
    std::memcpy(&h[4], &version, 4);
    std::memcpy(&h[8], &bios, 4);
    return h;
}

// Each test calls configure() itself, because several first check the unconfigured answers or must
// put files on disk before configuring sorts them.
class Slots : public StateMachineTest {
protected:
    std::string base;
    void SetUp() override
    {
        StateMachineTest::SetUp();
        base = dir.file("states");
        // Clears toasts left by an earlier test, since the assertions below read the text and the
        // count of the last toast.
        osd_reset();
    }
    void configure() { savestate_configure(base.c_str(), k_test_bios_id, k_test_entry, "openbios", k_openbios); }
    // Needs an earlier configure call; without one the path function returns 0 and the expectation
    // here fails.
    std::string slot_path(int slot)
    {
        char p[600];
        EXPECT_EQ(savestate_slot_path(slot, p, sizeof p), 1);
        return p;
    }
    std::string status()
    {
        char s[200];
        savestate_status_json(s, sizeof s);
        return s;
    }
};

TEST_F(Slots, PathsCarryEntryDiscAndSlot)
{
    char p[600];
    // Must come before configure(): this is the one point in the test where a valid slot number is
    // refused for lack of a folder.
    EXPECT_EQ(savestate_slot_path(0, p, sizeof p), 0) << "not configured";
    configure();
    EXPECT_EQ(slot_path(3), base + "/openbios/state_80010000_slot03.pst");
    // The folder exists once the path has been asked for, although nothing has been saved yet.
    EXPECT_TRUE(std::filesystem::is_directory(base + "/openbios"));
    savestate_set_disc_token(2);
    EXPECT_EQ(slot_path(11), base + "/openbios/state_80010000_disc2_slot11.pst");
    savestate_set_disc_token(0);
    // Slots run from 0 to 11, so 12 and -1 are the nearest values outside the range on either
    // side.
    EXPECT_EQ(savestate_slot_path(12, p, sizeof p), 0);
    EXPECT_EQ(savestate_slot_path(-1, p, sizeof p), 0);
    // Both trailing slashes are dropped: the path expected next has a single separator after the
    // base.
    savestate_configure((base + "//").c_str(), k_test_bios_id, k_test_entry, nullptr, 0);
    EXPECT_EQ(slot_path(0), base + "/state_80010000_slot00.pst") << "no BIOS folder: the base itself";
    savestate_configure("", k_test_bios_id, k_test_entry, "openbios", 0);
    EXPECT_EQ(slot_path(1), "state_80010000_slot01.pst");
}

TEST_F(Slots, LegacyFilesAreSortedIntoBiosFoldersOnce)
{
    // The id in the header picks the folder: k_openbios leads to openbios, while 0x11112222 on the
    // next line leads to scph1001. A file too short for a header is also bound for scph1001, where
    // the name is already taken.
    dir.write("states/state_80010000_slot00.pst", header(k_state_magic, 9, k_openbios));
    dir.write("states/state_80010000_slot01.pst", header(k_state_magic, 9, 0x11112222u));
    dir.write("states/state_ABC_slot02.pst", "short");
    dir.write("states/state_80010000_disc2_slot00.pst", header(k_state_magic, 9, k_openbios));
    dir.write("states/scph1001/state_ABC_slot02.pst", "already there");
    // A directory named like a state must be neither moved nor counted; the totals in the marker
    // below would show it.
    std::filesystem::create_directories(base + "/state_1_slot03.pst");
    configure();
    EXPECT_TRUE(dir.exists("states/openbios/state_80010000_slot00.pst"));
    EXPECT_TRUE(dir.exists("states/scph1001/state_80010000_slot01.pst"));
    EXPECT_TRUE(dir.exists("states/state_ABC_slot02.pst")) << "a file of that name was already there";
    EXPECT_EQ(dir.read("states/scph1001/state_ABC_slot02.pst"), "already there");
    EXPECT_TRUE(dir.exists("states/state_80010000_disc2_slot00.pst")) << "names with a disc token stay";
    // The two moves are slot00 and slot01 and the one skip is state_ABC_slot02. The disc-token
    // file and the directory appear in neither count.
    EXPECT_EQ(dir.read("states/.pst_bios_isolated"), "korvinale-pst-bios-isolated-v1\nmoved=2\nskipped=1\n");
    // With the marker present, a legacy file stays where it is.
    dir.write("states/state_80010000_slot05.pst", header(k_state_magic, 9, k_openbios));
    configure();
    EXPECT_TRUE(dir.exists("states/state_80010000_slot05.pst"));
    EXPECT_FALSE(dir.exists("states/openbios/state_80010000_slot05.pst"));
}

// States an earlier version kept in the folder shared by every image of a kind move into this
// image's own folder, with their pictures; another image's states and files that are no state
// stay, and a state already in the new folder is never overwritten.
TEST_F(Slots, StatesOfThisImageMoveOutOfTheSharedFolder)
{
    // With the marker already there, configuring sorts nothing, so the moves seen below come from
    // savestate_adopt_folder alone.
    dir.write("states/.pst_bios_isolated", "korvinale-pst-bios-isolated-v1\nmoved=0\nskipped=0\n");
    // Ownership is decided by the id in the header, not by the file name: this one carries the id
    // given to savestate_configure, while slot01 below carries another and must stay.
    dir.write("states/openbios/state_80010000_slot00.pst", header(k_state_magic, 9, k_test_bios_id));
    dir.write("states/openbios/state_80010000_slot00.thumb", "picture");
    dir.write("states/openbios/state_80010000_disc2_slot04.pst", header(k_state_magic, 9, k_test_bios_id));
    dir.write("states/openbios/state_80010000_slot01.pst", header(k_state_magic, 9, 0x11112222u));
    dir.write("states/openbios/state_80010000_slot02.pst", "not a state");
    dir.write("states/openbios/state_80010000_slot03.pst", header(k_state_magic, 9, k_test_bios_id));
    // The occupant of the target name is not a valid state either, which shows that the name alone
    // is enough to block the move.
    dir.write("states/openbios-0123456789abcdef/state_80010000_slot03.pst", "newer");
    savestate_configure(base.c_str(), k_test_bios_id, k_test_entry, "openbios-0123456789abcdef", k_openbios);
    testing::internal::CaptureStdout();
    // Counts slot00 and disc2_slot04. The picture travels with its state without being counted,
    // and a name with a disc token is moved here, unlike in the sorting of legacy files.
    EXPECT_EQ(savestate_adopt_folder("openbios"), 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("korvinale: 2 savestate(s) of this BIOS moved from " + base +
                                                          "/openbios to " + base + "/openbios-0123456789abcdef\n"),
              std::string::npos);
    const std::string own = "states/openbios-0123456789abcdef/";
    EXPECT_TRUE(dir.exists(own + "state_80010000_slot00.pst"));
    EXPECT_EQ(dir.read(own + "state_80010000_slot00.thumb"), "picture");
    EXPECT_TRUE(dir.exists(own + "state_80010000_disc2_slot04.pst"));
    EXPECT_FALSE(dir.exists("states/openbios/state_80010000_slot00.pst"));
    EXPECT_TRUE(dir.exists("states/openbios/state_80010000_slot01.pst")) << "another image's state stays";
    EXPECT_TRUE(dir.exists("states/openbios/state_80010000_slot02.pst")) << "no state: stays";
    EXPECT_TRUE(dir.exists("states/openbios/state_80010000_slot03.pst")) << "the name is taken: stays";
    EXPECT_EQ(dir.read(own + "state_80010000_slot03.pst"), "newer");
    // Slots 01, 02 and 03 are still in the shared folder, so a repeated call has to pass over them
    // again and report 0.
    EXPECT_EQ(savestate_adopt_folder("openbios"), 0) << "nothing more to move";
    EXPECT_EQ(savestate_adopt_folder("openbios-0123456789abcdef"), 0) << "the slot folder itself";
}

TEST_F(Slots, RequestsAreRefusedWithAReason)
{
    EXPECT_EQ(savestate_request_save(0), 0);
    EXPECT_STREQ(osd_last_toast()->text, "Save states are not available yet");
    configure();
    // The count is compared rather than the text, because a repeated toast with the same wording
    // would otherwise go unnoticed.
    const uint32_t toasts = osd_last_toast()->count;
    EXPECT_EQ(savestate_request_save(12), 0);
    EXPECT_EQ(savestate_request_load(-1), 0);
    EXPECT_EQ(osd_last_toast()->count, toasts) << "a bad slot is refused silently";
    savestate_set_disabled(1);
    EXPECT_EQ(savestate_request_load(0), 0);
    EXPECT_STREQ(osd_last_toast()->text, "Save states are unavailable in this game mode");
    savestate_set_disabled(0);
    // Switching the game mode on drops pending requests and marks them failed.
    EXPECT_EQ(savestate_request_save(1), 1);
    // A load is accepted while a save is still waiting, so both are pending when the mode changes
    // and each must raise its own failure flag.
    EXPECT_EQ(savestate_request_load(2), 1);
    EXPECT_TRUE(savestate_request_pending());
    savestate_set_disabled(1);
    EXPECT_FALSE(savestate_request_pending());
    EXPECT_TRUE(savestate_take_save_failed());
    EXPECT_TRUE(savestate_take_load_failed());
    // Taking a flag also clears it, so the same failure is reported once.
    EXPECT_FALSE(savestate_take_save_failed());
}

TEST_F(Slots, SaveAtASafePointWritesSlotThumbnailAndStatus)
{
    configure();
    // Marks the menu as up to date so that the check after the save can see the save itself clear
    // the mark.
    savestate_menu_mark_current();
    const std::vector<uint8_t> before = snapshot();
    ASSERT_EQ(savestate_request_save(2), 1);
    // The request alone already sets the operation and slot; the generation moves from 0 to 1 only
    // when the request is serviced. Slots count from 0 here but from 1 in toasts, so slot 2 is
    // announced as "Saved slot 3".
    EXPECT_EQ(status(), "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":2");
    savestate_service_requests(&ctx, ctx.pc);
    EXPECT_FALSE(savestate_request_pending());
    EXPECT_EQ(status(), "\"generation\":1,\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":2");
    EXPECT_EQ(savestate_last_save_pc(), ctx.pc);
    EXPECT_STREQ(osd_last_toast()->text, "Saved slot 3");
    EXPECT_FALSE(savestate_menu_current()) << "the menu reads its slots again";
    EXPECT_TRUE(savestate_slot_exists(2));
    EXPECT_FALSE(savestate_slot_exists(3));
    char reason[256];
    EXPECT_EQ(savestate_slot_check(2, reason, sizeof reason), 1) << reason;
    EXPECT_EQ(savestate_slot_check(3, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");
    std::vector<uint32_t> thumb(128 * 96);
    EXPECT_EQ(savestate_read_thumbnail(2, thumb.data(), 128, 96), 1);
    // The buffer is large enough for 64 by 96, so the refusal comes from the size not matching the
    // stored picture.
    EXPECT_EQ(savestate_read_thumbnail(2, thumb.data(), 64, 96), 0);
    // Twelve bytes precede the pixels, which take four bytes each: 12 + 128 * 96 * 4 = 49164.
    EXPECT_EQ(std::filesystem::file_size(base + "/openbios/state_80010000_slot02.thumb"), 12u + 128 * 96 * 4);
    // The file holds the machine as it was when the request was serviced.
    fill(3);
    // Loads the file directly instead of through a request, after the machine has been
    // overwritten, so a match with the first snapshot can only come from the file.
    ASSERT_EQ(state_load_file(slot_path(2).c_str(), k_test_bios_id, k_test_entry, &ctx, nullptr), 1);
    EXPECT_TRUE(snapshot() == before);
}

TEST_F(Slots, SaveWithoutAHintUsesTheCpuPc)
{
    configure();
    ASSERT_EQ(savestate_request_save(0), 1);
    // A hint of 0 means no PC was supplied, and the service falls back to ctx.pc.
    savestate_service_requests(&ctx, 0);
    EXPECT_EQ(savestate_last_save_pc(), ctx.pc);
    EXPECT_TRUE(savestate_slot_exists(0));
}

TEST_F(Slots, SaveWithoutAResumePcDefersThenFails)
{
    configure();
    // Existing content in the slot shows whether a save that never succeeds still truncates or
    // replaces the file.
    dir.write("states/openbios/state_80010000_slot04.pst", "the previous state");
    // Together with the zero hint and the exception vector in register 31, this leaves the service
    // no PC to resume from.
    ctx.pc = 0;
    ctx.gpr[31] = 0x80000080u;  // an exception vector is never a resume PC
    ASSERT_EQ(savestate_request_save(4), 1);
    savestate_service_requests(&ctx, 0);
    EXPECT_TRUE(savestate_request_pending()) << "deferred";
    // The clock starts after the first service call, so the two-second wait is already running;
    // the lower bound below is therefore 1900 ms rather than 2000.
    const double start = state_now_ms();
    // The request is given up only inside a service call, so the loop has to keep calling it. The
    // 4000 ms cap ends the test if the request never expires.
    while (savestate_request_pending() && state_now_ms() - start < 4000.0) {
        platform_sleep_ns(50000000);
        savestate_service_requests(&ctx, 0);
    }
    EXPECT_FALSE(savestate_request_pending());
    EXPECT_GE(state_now_ms() - start, 1900.0) << "gave up before its two seconds";
    EXPECT_TRUE(savestate_take_save_failed());
    EXPECT_EQ(savestate_last_save_pc(), 0u);
    EXPECT_STREQ(osd_last_toast()->text, "Save failed slot 5");
    EXPECT_EQ(dir.read("states/openbios/state_80010000_slot04.pst"), "the previous state");
}

// Loads that fail change nothing, whatever stage they fail at.
TEST_F(Slots, FailedLoadsLeaveTheMachineAsItWas)
{
    configure();
    const std::vector<uint8_t> good = compressed();
    // A GPU register block of the right size that the GPU refuses only when applying it.
    std::vector<uint8_t> bad_gpu(gpu_state_size(), 0xFF);
    {
        std::vector<uint8_t> regs(gpu_state_size());
        gpu_state_save(regs.data());
        // Proves the premise of the late-refusal case: the GPU rejects this block, and its
        // registers read back the same afterwards.
        ASSERT_FALSE(gpu_state_load(bad_gpu.data(), bad_gpu.size()));
        std::vector<uint8_t> again(gpu_state_size());
        gpu_state_save(again.data());
        ASSERT_TRUE(regs == again);
    }
    // Splice it into the image in place of chunk 7 (a raw chunk).
    std::vector<uint8_t> refused_late;
    {
        // Chunks start right after the 36-byte header, and their count is read from offset 28.
        size_t at = 36;
        uint32_t count;
        std::memcpy(&count, good.data() + 28, 4);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t id;
            uint64_t len;
            std::memcpy(&id, good.data() + at, 4);
            // Each chunk has a 16-byte head with the id at 0 and the 64-bit payload length at 8. A
            // chunk at 36 with 100 payload bytes puts the next one at 36 + 16 + 100 = 152.
            std::memcpy(&len, good.data() + at + 8, 8);
            if (id == 7) {
                // Copies everything before the chunk, then a new head and the bad block, then
                // everything after the old payload. The new head carries its own length, so the
                // block need not be as long as the one it replaces.
                refused_late.assign(good.begin(), good.begin() + long(at));
                std::vector<uint8_t> head(16, 0);
                head[0] = 7;
                const uint64_t n = bad_gpu.size();
                std::memcpy(head.data() + 8, &n, 8);
                refused_late.insert(refused_late.end(), head.begin(), head.end());
                refused_late.insert(refused_late.end(), bad_gpu.begin(), bad_gpu.end());
                refused_late.insert(refused_late.end(), good.begin() + long(at + 16 + len), good.end());
                break;
            }
            at += 16 + len;
        }
    }
    // Stays empty if the image has no chunk 7, and the case would then not test a refusal during
    // applying.
    ASSERT_FALSE(refused_late.empty());
    std::vector<uint8_t> other_bios = good;
    const uint32_t bios = 0x0BADB105u;
    // Changes only the four id bytes at offset 8, leaving the rest of the image valid.
    std::memcpy(other_bios.data() + 8, &bios, 4);

    struct Case {
        const char* name;
        const std::vector<uint8_t>* image;  // null: no slot file
    };
    const Case cases[] = {{"missing slot", nullptr}, {"another BIOS", &other_bios}, {"refused while applying", &refused_late}};
    // Refills the machine after the good image was taken, so chunks applied before the refusal and
    // not undone would show in the snapshot.
    fill(11);
    for (const Case& c : cases) {
        if (c.image) ASSERT_EQ(write_slot(6, c.image->data(), c.image->size()), 1) << c.name;
        else std::filesystem::remove(slot_path(6));
        const std::vector<uint8_t> before = snapshot();
        const CpuContext ctx_before = ctx;
        ASSERT_EQ(savestate_request_load(6), 1) << c.name;
        savestate_service_requests(&ctx, ctx.pc);  // a failed load returns
        EXPECT_TRUE(savestate_take_load_failed()) << c.name;
        EXPECT_FALSE(savestate_take_load_completed()) << c.name;
        EXPECT_STREQ(osd_last_toast()->text, "Load failed slot 7") << c.name;
        // Compares only the leading bytes of the context that belong to the saved CPU chunk, not
        // the whole struct.
        EXPECT_EQ(std::memcmp(&ctx, &ctx_before, k_cpu_state_chunk_bytes), 0) << c.name;
        EXPECT_TRUE(snapshot() == before) << c.name << " changed the machine";
        // Failed operations advance the generation too: the index in the table plus one gives 1, 2
        // and 3 for the three cases.
        EXPECT_EQ(status(), "\"generation\":" + std::to_string(&c - cases + 1) +
                                ",\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":6");
    }
}

TEST_F(Slots, BlobLoadsAreCheckedLikeFiles)
{
    EXPECT_EQ(load_blob(nullptr, 0), 0) << "not configured";
    configure();
    // Longer than the 36-byte header, so it is not turned away for being too short to hold one.
    const uint8_t junk[40] = {};
    EXPECT_EQ(load_blob(junk, 0), 0);
    const std::vector<uint8_t> before = snapshot();
    // The request is accepted without looking at the content; the bad image is found only when the
    // request is serviced, and the machine must then be unchanged.
    ASSERT_EQ(load_blob(junk, sizeof junk), 1);
    savestate_service_requests(&ctx, ctx.pc);
    EXPECT_TRUE(savestate_take_load_failed());
    EXPECT_TRUE(snapshot() == before);
}

TEST_F(Slots, MenuStateFollowsOpenSlotAndSaves)
{
    // The slot is clamped to the valid range and the clamped value returned: 15 gives 11, and -3
    // further down gives 0.
    EXPECT_EQ(savestate_menu_set(1, 15), 11);
    EXPECT_TRUE(savestate_menu_is_open());
    EXPECT_EQ(savestate_menu_selected(), 11);
    savestate_menu_mark_current();
    // Setting the same open state and slot keeps the menu current; the next call moves from slot
    // 11 to 0 and clears the mark.
    EXPECT_EQ(savestate_menu_set(1, 11), 11);
    EXPECT_TRUE(savestate_menu_current()) << "nothing changed";
    EXPECT_EQ(savestate_menu_set(1, -3), 0);
    EXPECT_FALSE(savestate_menu_current());
    savestate_menu_mark_current();
    savestate_menu_invalidate();
    EXPECT_FALSE(savestate_menu_current());
    savestate_menu_set(0, 0);
    EXPECT_FALSE(savestate_menu_is_open());
    EXPECT_EQ(savestate_menu_button_clamp(3), 3);
    // An index past the last button falls back to 0, not to the nearest valid value 3.
    EXPECT_EQ(savestate_menu_button_clamp(4), 0);
}

}  // namespace
