// The demo saving to a memory card whose folder cannot be written: the run says so at start and
// at the save (on screen and on standard error, naming the file and the reason), leaves the card
// file as it was, and at its end keeps the unsaved card where standard error says.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "devices/memcard.h"

#ifdef KORV_DEMO_PROGRAM

namespace {

// Start leaves the title, Left turns the cube for 20 frames, and its release saves.
const char* const k_save_script = "60:pad+start;62:pad-start;80:pad+dpleft;100:pad-dpleft";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text after `lead` up to the next quote ("" when absent).
std::string quoted_after(const std::string& text, const std::string& lead)
{
    const size_t at = text.find(lead);
    if (at == std::string::npos) return "";
    const size_t from = at + lead.size(), to = text.find('\'', from);
    return to == std::string::npos ? "" : text.substr(from, to - from);
}

// The demo run with `folder` made read-only for it alone: a read-only bind mount in a mount
// namespace of its own for root (who writes into any folder), the folder's mode for anyone
// else.
ChildRun run_with_read_only_cards(const ScratchDir& dir, const std::string& folder)
{
    ChildCommand c;
    const std::vector<std::string> demo = {KORV_DEMO_PROGRAM, "--headless", "--memcard-dir", folder};
    if (geteuid() == 0) {
        c.program = "/usr/bin/unshare";
        c.args = {"-m", "--propagation", "private", "--", "/bin/sh", "-c",
                  "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"", folder};
        c.args.insert(c.args.end(), demo.begin(), demo.end());
    } else {
        chmod(folder.c_str(), 0555);
        c.program = demo[0];
        c.args.assign(demo.begin() + 1, demo.end());
    }
    c.cwd = dir.path;
    c.env = {"KORVINALE_DEMO_FRAMES=160", "KORVINALE_DEMO_OUT=" + dir.file("out"),
             std::string("KORVINALE_TEST_INPUT=") + k_save_script, "SDL_AUDIODRIVER=dummy",
             "XDG_DATA_HOME=" + dir.file("data")};
    c.timeout_ms = 120000;
    ChildRun r = run_child(c);
    chmod(folder.c_str(), 0755);
    return r;
}

TEST(DemoCards, ReadOnlyCardFolderIsReportedAndTheSaveIsKept)
{
    ScratchDir dir;
    const std::string folder = dir.file("cards"), card = folder + "/card1.mcd";
    static MemoryCardImage formatted;
    memcard_format(&formatted);
    const std::string before(reinterpret_cast<const char*>(formatted.bytes), k_memcard_bytes);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(write_text(card, before));

    const ChildRun r = run_with_read_only_cards(dir, folder);
    if (geteuid() == 0 && r.status != 0 && has(r.err, "mount"))
        GTEST_SKIP() << "no read-only bind mount here: " << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "tty: demo: saved rotation 32 60")) << "the game believes it saved\n" << r.err;

    // At start, at the save (once, also as the on-screen notice) and at the end.
    EXPECT_TRUE(has(r.err, "korvinale: memory card 1: '" + card + "' cannot be written; saves stay in memory only ("))
        << r.err;
    // The reason is the folder's: a read-only mount for root, the folder's mode for anyone else.
    const std::string reason = geteuid() == 0 ? "its folder is on a read-only file system" : "its folder is not writable";
    EXPECT_TRUE(has(r.err, "korvinale: Memory card 1 cannot be saved: " + reason + "\n")) << r.err;
    const std::string at_save = "korvinale: memory card 1: the save did not reach '" + card + "' and stays in memory only: ";
    EXPECT_TRUE(has(r.err, at_save)) << r.err;
    EXPECT_EQ(r.err.find(at_save), r.err.rfind(at_save)) << "reported more than once\n" << r.err;
    EXPECT_TRUE(has(r.err, "Read-only file system") || has(r.err, "Permission denied")) << "no reason given\n" << r.err;
    EXPECT_TRUE(has(r.err, "korvinale: Memory card 1 NOT saved: " + reason + "\n")) << r.err;
    const std::string lead = "korvinale: memory card 1: unsaved card data could not be written to '" + card +
                             "'; it was kept in '";
    const std::string kept = quoted_after(r.err, lead);
    ASSERT_FALSE(kept.empty()) << r.err;
    EXPECT_EQ(kept.rfind(dir.file("data/korvinale/unsaved-cards/card1-"), 0), 0u) << kept;

    // The card file is as it was; the kept image holds the save the game made.
    EXPECT_TRUE(read_text(card) == before) << "the read-only card file changed";
    const std::string saved = read_text(kept);
    ASSERT_EQ(saved.size(), size_t(k_memcard_bytes));
    EXPECT_EQ(saved.substr(65 * 128, 8), "KORVDEMO");
    EXPECT_EQ(uint8_t(saved[65 * 128 + 9]), 60);  // the yaw the script turned to
}

}  // namespace

#endif
