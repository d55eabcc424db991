// Disc image selection: disc keys and the per-disc ID table, the multi-disc choice, the
// identity check with its messages, disc.cfg (read and published), and the selection order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/bios_select.h"
#include "app/cli.h"
#include "app/disc_select.h"
#include "app/statics.h"
#include "child_process.h"
#include "config/game_config.h"
#include "mods/mods_state.h"

namespace {

namespace fs = std::filesystem;

const std::string k_disc = std::string(KORV_TEST_BINARY_DIR) + "/guest/alu_disc.cue";

class DiscSelect : public ::testing::Test {
protected:
    ScratchDir dir;
    bool headless_before = false;
    void SetUp() override
    {
        headless_before = g_app_headless;
        g_app_headless = true;  // no message boxes
        app_disc_ids_clear();
    }
    void TearDown() override
    {
        g_app_headless = headless_before;
        app_disc_ids_clear();
    }
};

TEST_F(DiscSelect, DiscKeysAndExpectedIds)
{
    EXPECT_EQ(app_disc_key("/g/Disc 1.cue"), "DISC 1");
    EXPECT_EQ(app_disc_key("games/disc 2.bin"), "DISC 2");
    EXPECT_EQ(app_disc_key("x.tar.gz"), "X.TAR");
    // No per-disc IDs: every image is checked against the game's own ID.
    EXPECT_EQ(app_disc_expected_id("/any/thing.cue", "SLUS-00001"), "SLUS-00001");
    GameConfig g;
    g.discs = {"/g/Disc 1.cue", "/g/Disc 2.cue"};
    g.disc_serials = {"SLUS-00001", "SLUS-00002"};
    app_disc_ids_from_config(g);
    EXPECT_EQ(app_disc_expected_id("/elsewhere/disc 2.bin", "SLUS-00001"), "SLUS-00002");
    EXPECT_EQ(app_disc_expected_id("/g/DISC 1.img", "X"), "SLUS-00001");
    EXPECT_EQ(app_disc_expected_id("/g/other.cue", "SLUS-00001"), "");  // not listed: no check
}

TEST_F(DiscSelect, MultiDiscChoiceAndIndex)
{
    const std::vector<fs::path> two = {"/g/Disc 1.cue", "/g/Disc 2.cue"};
    const std::vector<fs::path> one = {"/g/Disc 1.cue"};
    const struct {
        const std::vector<fs::path>* list;
        int n;
        const char* current;
        const char* want;
    } choose[] = {
        {&two, 2, "/mine/disc 2.bin", "/mine/disc 2.bin"},  // the user's own copy of disc 2 wins
        {&two, 2, "/mine/disc 1.bin", "/g/Disc 2.cue"},
        {&two, 1, "", "/g/Disc 1.cue"},
        {&two, 3, "/cur.cue", "/cur.cue"},  // out of range
        {&two, 0, "/cur.cue", "/cur.cue"},
        {&one, 1, "/cur.cue", "/cur.cue"},  // a single disc: no choice
    };
    for (const auto& c : choose) EXPECT_EQ(app_disc_list_choose(*c.list, c.n, c.current), c.want) << c.n << c.current;
    EXPECT_EQ(app_disc_list_index(two, "/x/DISC 2.img"), 1);
    EXPECT_EQ(app_disc_list_index(two, "/g/Disc 1.cue"), 0);
    EXPECT_EQ(app_disc_list_index(two, "/g/other.cue"), -1);
    EXPECT_EQ(app_disc_list_index(two, ""), -1);
}

TEST_F(DiscSelect, IdentityCheckMessages)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(app_check_disc_image(dir.file("missing.iso"), "KORV-ALU"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Disc Image Not Found: ", 0), 0u) << err;
    EXPECT_NE(err.find("\n\nSelected path:\n" + dir.file("missing.iso") + "\n"), std::string::npos) << err;
    // A readable image that names another game: warned about, accepted.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(app_check_disc_image(k_disc, "SLUS-99999"));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Disc Image Warning: The disc header is readable, but it does not contain the expected game ID "
                       "SLUS-99999 in the early disc metadata.\n\nThis may be the wrong game or a corrupt image. The "
                       "runtime will try to run it anyway.\n"),
              std::string::npos)
        << err;
    // No ID to check: accepted without a word.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(app_check_disc_image(k_disc, ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DiscSelect, RememberedPathsArePublishedRelativeToTheBase)
{
    fs::create_directories(dir.file("games"));
    fs::create_directories(dir.file("ro"));
    ASSERT_TRUE(write_text(dir.file("games/disc1.cue"), ""));
    app_remember_path(dir.path, "disc.cfg", dir.file("games/disc1.cue"));
    EXPECT_EQ(read_text(dir.file("disc.cfg")), "games/disc1.cue\n");
    app_remember_path(dir.path, "bios.cfg", "/other/place/bios.bin");
    EXPECT_EQ(read_text(dir.file("bios.cfg")), "/other/place/bios.bin\n");
    EXPECT_EQ(app_read_remembered_path(dir.path, "disc.cfg"), dir.file("games/disc1.cue"));
    // A CRLF line end and trailing lines are not part of the path.
    ASSERT_TRUE(write_text(dir.file("disc.cfg"), "games/disc1.cue\r\nignored\n"));
    EXPECT_EQ(app_read_remembered_path(dir.path, "disc.cfg"), dir.file("games/disc1.cue"));
    ASSERT_TRUE(write_text(dir.file("disc.cfg"), "\n"));
    EXPECT_EQ(app_read_remembered_path(dir.path, "disc.cfg"), "");
    EXPECT_EQ(app_read_remembered_path(dir.path, "absent.cfg"), "");
    // A folder that cannot be written keeps the previous file; no temporary is left behind.
    ASSERT_TRUE(write_text(dir.file("ro/disc.cfg"), "old.cue\n"));
    ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
    if (access(dir.file("ro/x").c_str(), F_OK) != 0 && geteuid() != 0) {
        app_remember_path(dir.file("ro"), "disc.cfg", dir.file("ro/new.cue"));
        EXPECT_EQ(read_text(dir.file("ro/disc.cfg")), "old.cue\n");
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir.file("ro"))) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u);
    }
    chmod(dir.file("ro").c_str(), 0755);
}

TEST_F(DiscSelect, SelectionOrder)
{
    DiscSelectRequest req;
    req.game_config = true;
    req.game_title = "ALU";
    // A failed --disc is not replaced by the other sources.
    ASSERT_TRUE(write_text(dir.file("disc.cfg"), k_disc + "\n"));
    const std::string missing = dir.file("missing.cue");
    req.cli_disc = missing.c_str();
    testing::internal::CaptureStderr();
    EXPECT_EQ(app_select_disc(req, dir.path, nullptr), "");
    testing::internal::GetCapturedStderr();
    // Without --disc: the configured path when usable, else the remembered one.
    req.cli_disc = nullptr;
    req.configured = k_disc;
    EXPECT_EQ(app_select_disc(req, dir.path, nullptr), k_disc);
    req.configured = missing;
    testing::internal::CaptureStderr();
    EXPECT_EQ(app_select_disc(req, dir.path, nullptr), k_disc);
    testing::internal::GetCapturedStderr();
    // Nothing usable: the dialog this platform lacks says what to give instead.
    ASSERT_TRUE(write_text(dir.file("disc.cfg"), "nothing-here.cue\n"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(app_select_disc(req, dir.path, nullptr), "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("korvinale: headless \xE2\x80\x94 cannot prompt for 'Select ALU disc image (.cue / .bin / .img / "
                       ".iso / .car / .chd)'.\n  Supply it on the command line:  --disc <path>   (or set it in "
                       "game.toml).\n"),
              std::string::npos)
        << err;
    // No game configuration and nothing configured: no disc, and no prompt.
    DiscSelectRequest bare;
    testing::internal::CaptureStderr();
    EXPECT_EQ(app_select_disc(bare, dir.path, nullptr), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The drive opens the accepted image, unless the mods built a private disc for it.
TEST_F(DiscSelect, PrivateModDiscIsMountedInsteadOfTheStockDisc)
{
    const struct {
        std::string private_disc;
        std::string mounted;
        std::string line;
    } cases[] = {
        {"", k_disc, ""},
        {"/cache/mods/derived.cue", "/cache/mods/derived.cue",
         "korvinale: stock disc remains " + k_disc + "; mounting private mod cache /cache/mods/derived.cue\n"},
    };
    for (const auto& c : cases) {
        KorvinaleV4::mods_state().derived_disc_path = c.private_disc;
        testing::internal::CaptureStdout();
        EXPECT_EQ(app_disc_path_to_mount(k_disc), c.mounted);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    KorvinaleV4::mods_state().derived_disc_path.clear();
}

}  // namespace
