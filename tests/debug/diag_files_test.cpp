// Diagnostic output files appear whole or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "diag/diag_file.h"
#include "diag/diag_stream.h"
#include "platform/files.h"
#include "test_util.h"

namespace {

// Counts everything in the folder, so a leftover work file shows up as well as the result.
size_t entries_in(const std::string& dir)
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) n += entry.exists() ? 1 : 0;
    return n;
}

TEST(DiagStream, FileAppearsOnlyWhenComplete)
{
    static PlatformRawPublish pub;
    // Shorter than the first text, so that text has to be passed on in several parts before the
    // stream is closed.
    static char buf[16];
    std::string dir = test_temp_dir();
    std::string path = dir + "/psx_freeze_dump_x.json";
    DiagStream s;
    ASSERT_TRUE(diag_stream_open(&s, &pub, path.c_str(), buf, sizeof buf));
    diag_stream_puts(&s, "{\"long text spanning several buffers\":");
    diag_stream_printf(&s, "%d}\n", 42);
    EXPECT_FALSE(file_exists(path));  // nothing under the name while it is written
    ASSERT_TRUE(diag_stream_close(&s));
    EXPECT_EQ(read_file(path), "{\"long text spanning several buffers\":42}\n");
    // One entry means that the work file was renamed or removed, not left beside the result.
    EXPECT_EQ(entries_in(dir), 1u);
}

TEST(DiagStream, FailedStreamLeavesNothing)
{
    static PlatformRawPublish pub;
    static char buf[8];
    std::string dir = test_temp_dir();
    std::string path = dir + "/dump.json";
    DiagStream s;
    ASSERT_TRUE(diag_stream_open(&s, &pub, path.c_str(), buf, sizeof buf));
    diag_stream_puts(&s, "partial ");
    // Formatted output must fit the buffer in one go, whereas diag_stream_puts may split its text.
    // The failure is remembered and reported by diag_stream_close.
    diag_stream_printf(&s, "%s", "a text longer than the whole buffer");  // marks the stream failed
    EXPECT_FALSE(diag_stream_close(&s));
    EXPECT_FALSE(file_exists(path));
    EXPECT_EQ(entries_in(dir), 0u);
    EXPECT_FALSE(diag_stream_open(&s, &pub, (dir + "/missing/dump.json").c_str(), buf, sizeof buf));
    // Closing a stream whose open failed is allowed and reports failure again.
    EXPECT_FALSE(diag_stream_close(&s));
}

TEST(DiagFile, ReplacesThePreviousFileWhole)
{
    std::string dir = test_temp_dir();
    std::string path = dir + "/event_ring.json";
    // The long text comes first: overwriting in place would leave some of its 20000 characters
    // behind the three of the second.
    for (const std::string& text : {std::string(20000, 'a'), std::string("[]\n")}) {
        DiagFile file;
        ASSERT_TRUE(diag_file_open(&file, path.c_str()));
        diag_file_write(&file, text.data(), text.size());
        ASSERT_TRUE(diag_file_commit(&file));
        EXPECT_EQ(read_file(path), text);
        EXPECT_EQ(entries_in(dir), 1u);
    }
    DiagFile file;
    EXPECT_FALSE(diag_file_open(&file, (dir + "/missing/x.json").c_str()));
}

} // namespace
