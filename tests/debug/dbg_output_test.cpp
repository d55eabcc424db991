// The debug server's output folder: which names a command may write, that every file lands in
// the folder itself (never through a link), and that only new files and files the server
// wrote (in this run or an earlier one) are replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "debug/server/dbg_command.h"
#include "debug/server/dbg_server_internal.h"
#include "platform/files.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;

class DebugOutput : public testing::Test {
protected:
    TempFolder dir;
    void SetUp() override
    {
        std::string why;
        fs::create_directories(dir.file("out/sub"));
        ASSERT_TRUE(dbg_output_open(dir.file("out").c_str(), &why)) << why;
    }
    void TearDown() override { dbg_output_close(); }
    // Writes text to the file a command would write as name: null, or the refusal.
    const char* write(const char* name, const std::string& text)
    {
        char path[1024];
        const char* error = dbg_output_path(name, path, sizeof path);
        if (!error) {
            EXPECT_EQ(platform_publish_file(path, text.data(), text.size(), nullptr), 0) << name;
        }
        return error;
    }
};

TEST_F(DebugOutput, NamesAreRelativeVisibleAndStayInTheFolder)
{
    struct Case {
        const char* name;
        const char* lands;  // where the file lands below the folder; null: refused
    } cases[] = {
        {"shot.png", "out/shot.png"},
        {"sub/shot.png", "out/sub/shot.png"},
        {"a..b", "out/a..b"},
        {"..hidden", nullptr},
        {".korvinale_debug_written", nullptr},
        {"sub/.x", nullptr},
        {"/etc/passwd", nullptr},
        {"../x.png", nullptr},
        {"a/../../x", nullptr},
        {"a//b", nullptr},
        {"./a", nullptr},
        {"a/", nullptr},
        {"", nullptr},
        {"a\nb", nullptr},
        {"missing/x.png", nullptr},  // sub-folders must exist
        {"sub", nullptr},            // a folder
    };
    for (const Case& c : cases) {
        const char* error = write(c.name, c.name);
        if (c.lands) {
            EXPECT_EQ(error, nullptr) << c.name;
            EXPECT_EQ(dir.read(c.lands), c.name) << c.name;
        } else {
            EXPECT_NE(error, nullptr) << c.name;
        }
    }
    char small[16];
    EXPECT_NE(dbg_output_path("a-long-file-name.png", small, sizeof small), nullptr);
    EXPECT_EQ(std::string(dbg_output_dir()), fs::canonical(dir.file("out")).string());
}

// The folder is the one checked when it was opened: a link put in a sub-folder's place, or a
// link as the file, never leads a file out of it.
TEST_F(DebugOutput, LinksAreNeverFollowed)
{
    fs::create_directories(dir.file("elsewhere"));
    fs::create_directory_symlink(dir.file("elsewhere"), dir.file("out/linked"));
    EXPECT_NE(write("linked/x.png", "x"), nullptr);
    EXPECT_FALSE(fs::exists(dir.file("elsewhere/x.png")));
    dir.write("elsewhere/victim.ini", "keep");
    fs::create_symlink(dir.file("elsewhere/victim.ini"), dir.file("out/victim.ini"));
    EXPECT_NE(write("victim.ini", "overwritten"), nullptr);
    EXPECT_EQ(dir.read("elsewhere/victim.ini"), "keep");
    // A held sub-folder renamed away and replaced by a link: files still go to the folder that
    // was checked.
    ASSERT_EQ(write("sub/first.png", "1"), nullptr);
    fs::rename(dir.file("out/sub"), dir.file("out/sub_moved"));
    fs::create_directory_symlink(dir.file("elsewhere"), dir.file("out/sub"));
    ASSERT_EQ(write("sub/second.png", "2"), nullptr);
    EXPECT_EQ(dir.read("out/sub_moved/second.png"), "2");
    EXPECT_FALSE(fs::exists(dir.file("elsewhere/second.png")));
}

// A command creates files, or replaces the server's own, never a file that was there.
TEST_F(DebugOutput, OnlyFilesTheServerWroteAreReplaced)
{
    dir.write("out/input.ini", "the user's own");
    EXPECT_STREQ(write("input.ini", "PNG"), "file exists and was not written by the debug server");
    EXPECT_EQ(dir.read("out/input.ini"), "the user's own");
    ASSERT_EQ(write("shot.png", "first"), nullptr);
    ASSERT_EQ(write("shot.png", "second"), nullptr);
    EXPECT_EQ(dir.read("out/shot.png"), "second");
    // A later run of the server replaces it too; the user's file stays refused.
    dbg_output_close();
    std::string why;
    ASSERT_TRUE(dbg_output_open(dir.file("out").c_str(), &why)) << why;
    ASSERT_EQ(write("shot.png", "third"), nullptr);
    EXPECT_EQ(dir.read("out/shot.png"), "third");
    EXPECT_NE(write("input.ini", "PNG"), nullptr);
}

// Folders a command names for files of its own naming are made, below the folder only.
TEST_F(DebugOutput, FoldersForGeneratedFilesAreMadeInside)
{
    char path[1024];
    ASSERT_EQ(dbg_output_folder_path("passes/run1", path, sizeof path), nullptr);
    EXPECT_TRUE(fs::is_directory(dir.file("out/passes/run1")));
    ASSERT_EQ(platform_publish_file((std::string(path) + "/pass_0.png").c_str(), "p", 1, nullptr), 0);
    EXPECT_EQ(dir.read("out/passes/run1/pass_0.png"), "p");
    fs::create_directories(dir.file("elsewhere"));
    fs::create_directory_symlink(dir.file("elsewhere"), dir.file("out/link"));
    EXPECT_NE(dbg_output_folder_path("link/deeper", path, sizeof path), nullptr);
    EXPECT_FALSE(fs::exists(dir.file("elsewhere/deeper")));
    EXPECT_NE(dbg_output_folder_path("../up", path, sizeof path), nullptr);
}

} // namespace
