// The shared test helpers on the platform layer: private temporary folders that go away
// with everything in them, and environment changes that are put back.
#include "platform/env.h"
#include "platform/files.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

// The inner block ends the folders' lifetime, and kept carries the path out so that the removal
// can be checked afterwards.
TEST(TempFolder, IsPrivateUniqueAndRemovedWithReadOnlyContents)
{
    std::string kept;
    {
        TempFolder a("korv_helper_"), b("korv_helper_");
        EXPECT_NE(a.path, b.path);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(a.path.rfind(platform_temp_dir() + "/korv_helper_", 0), 0u) << a.path;
        struct stat st;
        ASSERT_EQ(stat(a.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(a.write("deep/er/file.txt", "bytes"), a.path + "/deep/er/file.txt");
        EXPECT_EQ(a.read("deep/er/file.txt"), "bytes");
        EXPECT_TRUE(a.exists("deep/er/file.txt"));
        EXPECT_FALSE(a.exists("deep/none"));
        // The link's target does not exist, so exists() must look at the link itself rather than
        // follow it.
        ASSERT_EQ(symlink("nowhere", a.file("dangling").c_str()), 0);
        EXPECT_TRUE(a.exists("dangling"));
        // The inner folder goes first: once deep has mode 0, an ordinary user can no longer reach
        // anything below it.
        ASSERT_EQ(chmod(a.file("deep/er").c_str(), 0500), 0);
        ASSERT_EQ(chmod(a.file("deep").c_str(), 0), 0);
        kept = a.path;
    }
    struct stat st;
    EXPECT_NE(lstat(kept.c_str(), &st), 0) << kept << " was not removed";
    std::string error;
    // Removing a path that is already gone counts as success, while an empty path is refused.
    EXPECT_TRUE(platform_remove_tree((kept + "/missing").c_str(), &error)) << error;
    EXPECT_FALSE(platform_remove_tree("", &error));
}

TEST(TempFolder, PublishTemporariesAreSeen)
{
    TempFolder dir;
    dir.write("card.mcd", "x");
    dir.write("card.mcd.bak", "x");
    EXPECT_TRUE(no_publish_temporaries(dir.path));
    dir.write(".card.mcd.tmp.12.3", "x");
    EXPECT_FALSE(no_publish_temporaries(dir.path));
    // A fresh folder is needed because dir already holds a temporary and would give false whatever
    // was added.
    TempFolder old;
    old.write("card.mcd.tmp", "x");
    EXPECT_FALSE(no_publish_temporaries(old.path));
    EXPECT_FALSE(no_publish_temporaries(dir.file("missing")));
}

TEST(ScopedEnv, PutsBackTheEarlierValueOrAbsence)
{
    const char* name = "KORV_TEST_SCOPED_ENV";
    platform_env_set(name, nullptr);
    {
        ScopedEnv set(name, "one");
        EXPECT_STREQ(platform_env_get(name), "one");
        {
            ScopedEnv removed(name, nullptr);
            EXPECT_EQ(platform_env_get(name), nullptr);
            // Destroyed before removed, being declared after it: the variable goes from "" to
            // unset, then back to "one".
            ScopedEnv empty(name, "");
            EXPECT_STREQ(platform_env_get(name), "");
        }
        EXPECT_STREQ(platform_env_get(name), "one");
    }
    EXPECT_EQ(platform_env_get(name), nullptr);
}

TEST(EnvChanges, RestoreGivesEachVariableItsValueFromBeforeTheFirstChange)
{
    const char* a = "KORV_TEST_ENV_A";
    const char* b = "KORV_TEST_ENV_B";
    ScopedEnv start_a(a, "before");
    ScopedEnv start_b(b, nullptr);
    {
        EnvChanges env;
        env.set(a, "1");
        // The second change must not replace the remembered value: restore() has to give "before",
        // not "1".
        env.set(a, "2");
        env.set(b, "x");
        env.set(b, nullptr);
        EXPECT_STREQ(platform_env_get(a), "2");
        EXPECT_EQ(platform_env_get(b), nullptr);
        env.restore();
        EXPECT_STREQ(platform_env_get(a), "before");
        EXPECT_EQ(platform_env_get(b), nullptr);
        // A change made after restore() has to be recorded afresh, or b would keep "again" past
        // the block.
        env.set(b, "again");  // restored by the destructor
    }
    EXPECT_EQ(platform_env_get(b), nullptr);
    EXPECT_STREQ(platform_env_get(a), "before");
}

} // namespace
