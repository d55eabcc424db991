// The port settings writer: text, backup rotation and the restore after a failed swap.
#include "temp_folder.h"

#include "input/port_settings.h"
#include "platform/files.h"
#include "platform/text_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Each test gets its own temporary folder, but the file operations table is set for the whole
// process. TearDown therefore clears it even when an ASSERT ends a test early, so a failing table
// can't leak into the next test.
class PortSettings : public ::testing::Test {
protected:
    void TearDown() override { port_settings_set_file_ops(nullptr); }
    TempFolder dir;
    std::string path() const { return dir.file("lumivar-port.ini"); }
};

TEST_F(PortSettings, TextFormat)
{
    // std::map sorts keys by byte value, so "B" (0x42) comes before "a" (0x61). The empty value
    // must still give a line, "a=".
    const std::map<std::string, std::string> e = {{"b", "2"}, {"a", ""}, {"B", "x y"}};
    EXPECT_EQ(port_settings_format(e), "# Brambleworks native port settings\nB=x y\na=\nb=2\n");
    // With no entries the text is just the header line: 35 characters and the newline.
    EXPECT_EQ(port_settings_format({}).size(), 36u);
}

TEST_F(PortSettings, FirstSaveCreatesTheFileWithoutBackup)
{
    ASSERT_TRUE(port_settings_save(path(), {{"player0.kind", "2"}}));
    EXPECT_EQ(dir.read("lumivar-port.ini"), "# Brambleworks native port settings\nplayer0.kind=2\n");
    EXPECT_FALSE(dir.exists("lumivar-port.ini.bak"));
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir(dir.path.c_str(), nullptr, &names, nullptr));
    EXPECT_EQ(names, std::vector<std::string>{"lumivar-port.ini"});  // no temporary file left
}

TEST_F(PortSettings, SecondSaveKeepsThePreviousVersion)
{
    ASSERT_TRUE(port_settings_save(path(), {{"k", "1"}}));
    ASSERT_TRUE(port_settings_save(path(), {{"k", "2"}}));
    EXPECT_EQ(dir.read("lumivar-port.ini.bak"), "# Brambleworks native port settings\nk=1\n");
    EXPECT_EQ(dir.read("lumivar-port.ini"), "# Brambleworks native port settings\nk=2\n");
    // A third save shows that the backup is replaced each time: it holds k=2, and k=1 is gone.
    ASSERT_TRUE(port_settings_save(path(), {{"k", "3"}}));
    EXPECT_EQ(dir.read("lumivar-port.ini.bak"), "# Brambleworks native port settings\nk=2\n");
}

TEST_F(PortSettings, ReadOnlyFolderFailsAndLeavesTheOldFile)
{
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    dir.write("lumivar-port.ini", "old\n");
    // Without write permission on the folder no entry can be created or renamed in it, although
    // the old file itself stays writable.
    chmod(dir.path.c_str(), 0555);
    EXPECT_FALSE(port_settings_save(path(), {{"k", "1"}}));
    // Restored before the content check so the folder can be changed again; the EXPECT above
    // doesn't end the test, so this line is reached even if the save wrongly succeeds.
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(dir.read("lumivar-port.ini"), "old\n");
}

// Fails the link so the writer moves the file aside, and the final rename, so it must put
// the previous file back and remove its temporary file.
int s_renames;
const PortSettingsFileOps k_failing_ops = {
    platform_write_file_synced,
    platform_remove,
    [](const char* p) { return platform_path_exists(p); },
    [](const char*, const char*) { return -1; },
    [](const char* from, const char* to) {
        // Counts attempts, including the one refused below.
        ++s_renames;
        const std::string f(from);
        // Only a rename from the temporary name fails; moving the old file aside and back uses
        // other source names and really happens.
        if (f.find("lumivar-port.ini.tmp.") != std::string::npos) return -1;
        return platform_rename(from, to);
    },
};

TEST_F(PortSettings, FailedSwapRestoresThePreviousFile)
{
    dir.write("lumivar-port.ini", "old\n");
    port_settings_set_file_ops(&k_failing_ops);
    s_renames = 0;
    EXPECT_FALSE(port_settings_save(path(), {{"k", "1"}}));
    // One rename moves the old file aside, the second is the refused swap, the third moves the old
    // file back.
    EXPECT_EQ(s_renames, 3);
    EXPECT_EQ(dir.read("lumivar-port.ini"), "old\n");
    EXPECT_FALSE(dir.exists("lumivar-port.ini.bak"));
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir(dir.path.c_str(), "*.tmp*", &names, nullptr));
    EXPECT_TRUE(names.empty()) << "the failed save left its temporary file";
}

TEST_F(PortSettings, UnwritableTemporaryFileFailsFirst)
{
    // Static storage keeps the table valid until TearDown, which runs after this body has
    // returned.
    static const PortSettingsFileOps no_write = {
        [](const char*, const void*, size_t) { return -1; }, platform_remove,
        [](const char* p) { return platform_path_exists(p); }, platform_hard_link, platform_rename,
    };
    dir.write("lumivar-port.ini", "old\n");
    dir.write("lumivar-port.ini.bak", "older\n");
    port_settings_set_file_ops(&no_write);
    EXPECT_FALSE(port_settings_save(path(), {{"k", "1"}}));
    EXPECT_EQ(dir.read("lumivar-port.ini"), "old\n");
    // Had the rotation come before the write, the backup would now read "old".
    EXPECT_EQ(dir.read("lumivar-port.ini.bak"), "older\n");
}

TEST_F(PortSettings, FolderWithoutLinksStillRotatesTheBackup)
{
    static const PortSettingsFileOps no_links = {
        platform_write_file_synced, platform_remove, [](const char* p) { return platform_path_exists(p); },
        [](const char*, const char*) { return -1; }, platform_rename,
    };
    dir.write("lumivar-port.ini", "old\n");
    port_settings_set_file_ops(&no_links);
    EXPECT_TRUE(port_settings_save(path(), {{"k", "1"}}));
    EXPECT_EQ(dir.read("lumivar-port.ini.bak"), "old\n");
    EXPECT_EQ(dir.read("lumivar-port.ini"), "# Brambleworks native port settings\nk=1\n");
}

TEST_F(PortSettings, ConcurrentSavesNeverShareATemporaryFile)
{
    // The lengths differ as well as the letters, so a mixed or cut-off file equals neither text,
    // and the size printed on failure hints at what happened.
    const std::map<std::string, std::string> a = {{"k", std::string(5000, 'a')}}, b = {{"k", std::string(7000, 'b')}};
    auto save = [&](const std::map<std::string, std::string>& entries, bool* ok) {
        // The save stands left of &&, so all 50 rounds run even after one has failed.
        for (int n = 0; n < 50; ++n) *ok = port_settings_save(path(), entries) && *ok;
    };
    bool ok_a = true, ok_b = true;
    std::thread first(save, std::cref(a), &ok_a), second(save, std::cref(b), &ok_b);
    first.join();
    second.join();
    const std::string text = dir.read("lumivar-port.ini");
    // Either thread may save last, so both complete texts are accepted.
    EXPECT_TRUE(text == port_settings_format(a) || text == port_settings_format(b)) << text.size();
    std::vector<std::string> names;
    ASSERT_TRUE(platform_list_dir(dir.path.c_str(), "*.tmp*", &names, nullptr));
    EXPECT_TRUE(names.empty());
}

} // namespace
