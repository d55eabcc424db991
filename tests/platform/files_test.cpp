/*
 * Tests file publishing and the smaller file helpers against real files in a temporary folder.
 * Publishing writes to a temporary file beside the target and moves it into place on commit, so
 * the tests break it at different stages and check that the old target survives and no temporary
 * is left. The others cover exclusive creation, folder creation, the user and temporary folders,
 * path resolution, directory listing and raw descriptor writes. Some tests change the environment
 * or the working folder, which the whole process shares, and put them back before they end.
 */
#include "platform/files.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// lstat looks at the link itself, so a dangling symbolic link counts as existing.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// True when no temporary file of `target` is left in its folder.
bool no_temporaries(const std::string& target)
{
    // The target must contain a slash, as the folder and the name are cut apart there.
    const size_t slash = target.find_last_of('/');
    const std::string folder = target.substr(0, slash), name = target.substr(slash + 1);
    std::vector<std::string> names;
    // The leading star admits the dot that hides a temporary's name, and the trailing one its
    // unique ending. The name becomes part of a pattern, so it must hold no wildcard characters. A
    // failed listing returns false, so a folder that cannot be read does not pass as having no
    // leftovers.
    if (!platform_list_dir(folder.c_str(), ("*" + name + ".tmp*").c_str(), &names, nullptr)) return false;
    return names.empty();
}

TEST(PlatformPublish, WritesNewFileAndReplacesOldOne)
{
    TempDir dir;
    const std::string target = dir / "settings.toml";
    std::string error;
    ASSERT_EQ(platform_publish_file(target.c_str(), "first", 5, &error), 0) << error;
    EXPECT_EQ(read_file(target), "first");
    ASSERT_EQ(platform_publish_file(target.c_str(), "second!", 7, &error), 0) << error;
    EXPECT_EQ(read_file(target), "second!");
    EXPECT_TRUE(no_temporaries(target));
}

TEST(PlatformPublish, StreamedWritesArriveInOrder)
{
    TempDir dir;
    const std::string target = dir / "state.bin";
    PlatformPublish pub;
    ASSERT_EQ(platform_publish_begin(&pub, target.c_str(), nullptr), 0);
    // The temporary file sits beside the target under a hidden name of its own.
    EXPECT_EQ(pub.tmp_path.rfind(dir / ".state.bin.tmp.", 0), 0u) << pub.tmp_path;
    EXPECT_TRUE(exists(pub.tmp_path));
    EXPECT_FALSE(exists(target)); // nothing visible under the real name before commit
    ASSERT_EQ(platform_publish_write(&pub, "abc", 3), 0);
    // An empty write succeeds and adds nothing between "abc" and "def".
    ASSERT_EQ(platform_publish_write(&pub, "", 0), 0);
    ASSERT_EQ(platform_publish_write(&pub, "def", 3), 0);
    ASSERT_EQ(platform_publish_commit(&pub, nullptr), 0);
    EXPECT_EQ(read_file(target), "abcdef");
    EXPECT_TRUE(no_temporaries(target));
}

TEST(PlatformPublish, FailedWriteKeepsOldFileAndRemovesTemporary)
{
    TempDir dir;
    const std::string target = dir / "card.mcd";
    write_file(target, "old contents");

    // Eight times the limit set below, so the write cannot fit.
    std::string big(8192, 'x');
    std::string error;
    // Declared outside the block because the limit object is gone by the time the result and the
    // files are checked.
    int rc;
    {
        // Limit file size so the write really fails (EFBIG) part way through.
        ScopedFileSizeLimit limit(1024);
        // Without an active limit the write would succeed and the test would prove nothing.
        ASSERT_TRUE(limit.active());
        rc = platform_publish_file(target.c_str(), big.data(), big.size(), &error);
    }

    EXPECT_EQ(rc, -1);
    // The message names the temporary file, which is where the write failed.
    EXPECT_NE(error.find("card.mcd.tmp"), std::string::npos) << error;
    EXPECT_EQ(read_file(target), "old contents");
    EXPECT_TRUE(no_temporaries(target));
}

TEST(PlatformPublish, CommitAfterFailedWriteRefuses)
{
    TempDir dir;
    const std::string target = dir / "x.bin";
    write_file(target, "keep");
    PlatformPublish pub;
    ASSERT_EQ(platform_publish_begin(&pub, target.c_str(), nullptr), 0);
    ASSERT_EQ(platform_publish_write(&pub, "new", 3), 0);
    // The data written so far is sound, so the flag alone must make commit refuse and remove the
    // temporary.
    pub.failed = true; // as a failed write marks it
    std::string error;
    EXPECT_EQ(platform_publish_commit(&pub, &error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_TRUE(no_temporaries(target));
}

TEST(PlatformPublish, FailedRenameKeepsTargetAndRemovesTemporary)
{
    TempDir dir;
    // The target is a non-empty folder: the final move must fail.
    const std::string target = dir / "busy";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    // A plain file cannot be renamed over a folder. The file inside shows afterwards that the
    // folder was neither emptied nor replaced.
    write_file(target + "/inside", "data");
    std::string error;
    EXPECT_EQ(platform_publish_file(target.c_str(), "x", 1, &error), -1);
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    EXPECT_EQ(read_file(target + "/inside"), "data");
    EXPECT_TRUE(no_temporaries(target));
}

TEST(PlatformPublish, LinkAtTheOldTemporaryNameIsNotFollowed)
{
    TempDir dir;
    const std::string target = dir / "out.txt";
    const std::string victim = dir / "victim.txt";
    write_file(victim, "untouched");
    // The link sits at the target's name plus ".tmp". A writer that opened that fixed name would
    // overwrite the victim. The link stays after the publish and would match the pattern of
    // no_temporaries, so that check is not made here.
    ASSERT_EQ(symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
    ASSERT_EQ(platform_publish_file(target.c_str(), "new", 3, nullptr), 0);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(victim), "untouched");
}

TEST(PlatformPublish, UncreatableTemporaryReportsAndKeepsOldFile)
{
    TempDir dir;
    // The target's folder is a file: no temporary file can be made beside it.
    write_file(dir / "folder", "old");
    const std::string target = dir / "folder/a.cfg";
    std::string error;
    EXPECT_EQ(platform_publish_file(target.c_str(), "new", 3, &error), -1);
    // The message has to name both the target the caller asked for and the temporary file that
    // could not be made.
    EXPECT_NE(error.find("cannot publish '" + target + "'"), std::string::npos) << error;
    EXPECT_NE(error.find("a.cfg.tmp."), std::string::npos) << error;
    EXPECT_EQ(read_file(dir / "folder"), "old");
}

TEST(PlatformPublish, AbortLeavesTargetAlone)
{
    TempDir dir;
    const std::string target = dir / "b.cfg";
    write_file(target, "old");
    PlatformPublish pub;
    ASSERT_EQ(platform_publish_begin(&pub, target.c_str(), nullptr), 0);
    ASSERT_EQ(platform_publish_write(&pub, "partial", 7), 0);
    platform_publish_abort(&pub);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_TRUE(no_temporaries(target));
    // The same object can be handed to begin again after an abort; the call fails because the
    // target name is empty.
    EXPECT_EQ(platform_publish_begin(&pub, "", nullptr), -1);
}

TEST(PlatformFiles, ModificationTimeInEpochSeconds)
{
    TempDir dir;
    const std::string path = dir / "card.mcd";
    write_file(path, "x");
    // utimes takes the access time first and the modification time second. They differ, so reading
    // the wrong one would give 1600000000.
    struct timeval times[2] = {{1600000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
    int64_t mtime = 0;
    ASSERT_TRUE(platform_file_mtime_s(path.c_str(), &mtime));
    EXPECT_EQ(mtime, 1700000000);
    EXPECT_FALSE(platform_file_mtime_s((dir / "missing").c_str(), &mtime));
    EXPECT_EQ(mtime, 1700000000);  // untouched on failure
}

TEST(PlatformFiles, ExclusiveCreateRefusesExistingFilesAndLinks)
{
    TempDir dir;
    const std::string path = dir / "lock";
    int fd = platform_create_exclusive(path.c_str(), 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);
    // Cleared so that EEXIST below must come from this call; callers can use errno to tell
    // "already there" from other failures.
    errno = 0;
    EXPECT_EQ(platform_create_exclusive(path.c_str(), 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    const std::string link = dir / "link";
    // The link points to a file that does not exist. A create that followed it would succeed and
    // make "nowhere", so the link itself has to count as an existing file.
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), link.c_str()), 0);
    EXPECT_EQ(platform_create_exclusive(link.c_str(), 0600), -1);
    EXPECT_FALSE(exists(dir / "nowhere"));
}

TEST(PlatformFiles, MakeDirsCreatesEveryPart)
{
    TempDir dir;
    // The doubled and the trailing slash must not produce empty path parts.
    const std::string deep = dir / "a/b//c/d/";
    std::string error;
    ASSERT_EQ(platform_make_dirs(deep.c_str(), 0755, &error), 0) << error;
    struct stat st;
    ASSERT_EQ(stat((dir / "a/b/c/d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Existing folders are no error.
    EXPECT_EQ(platform_make_dirs(deep.c_str(), 0755, &error), 0) << error;
    // Relative paths work too.
    std::string cwd = std::filesystem::current_path().string();
    // The working folder belongs to the whole process, so it is changed just around the relative
    // call and restored before the result is checked.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    EXPECT_EQ(platform_make_dirs("rel/one", 0700, &error), 0) << error;
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_TRUE(exists(dir / "rel/one"));
}

TEST(PlatformFiles, MakeDirsFailsClearlyOnFileInTheWay)
{
    TempDir dir;
    write_file(dir / "file", "x");
    std::string error;
    // "file" exists but cannot hold "sub"; the message must say so, since an existing path is
    // otherwise accepted.
    EXPECT_EQ(platform_make_dirs((dir / "file/sub").c_str(), 0755, &error), -1);
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
    EXPECT_EQ(platform_make_dirs("", 0755, &error), -1);
    EXPECT_FALSE(error.empty());
}

TEST(PlatformFiles, MakeDirsReportsPermissionFailure)
{
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    TempDir dir;
    // Mode 0500 lets the owner list and enter the folder but not create in it, so the failure
    // comes at "ro/x", the first missing part, before "y" is reached.
    ASSERT_EQ(mkdir((dir / "ro").c_str(), 0500), 0);
    std::string error;
    EXPECT_EQ(platform_make_dirs((dir / "ro/x/y").c_str(), 0755, &error), -1);
    EXPECT_NE(error.find("ro/x"), std::string::npos) << error;
}

TEST(PlatformFiles, UserFoldersFollowXdgThenHome)
{
    TempDir dir;
    // Copied into a string because later setenv calls may invalidate the pointer getenv returned.
    std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
    std::string out, error;

    setenv("XDG_DATA_HOME", (dir / "xdg-data").c_str(), 1);
    ASSERT_TRUE(platform_user_data_dir(&out, &error)) << error;
    EXPECT_EQ(out, dir / "xdg-data");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The folder did not exist before the call, so the call created it, open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A relative XDG value is ignored (as the XDG rules say); HOME decides.
    setenv("XDG_DATA_HOME", "relative/path", 1);
    setenv("HOME", dir.path.c_str(), 1);
    ASSERT_TRUE(platform_user_data_dir(&out, &error)) << error;
    EXPECT_EQ(out, dir / ".local/share");

    // HOME still points at the temporary folder, so the cache folder is made there and not in the
    // real home.
    unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(platform_user_cache_dir(&out, &error)) << error;
    EXPECT_EQ(out, dir / ".cache");
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    setenv("HOME", saved_home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
}

TEST(PlatformFiles, TempDirHonoursAbsoluteTmpdir)
{
    std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    // Remembers whether the variable was set at all, since an empty saved string could mean either
    // case.
    bool had = getenv("TMPDIR") != nullptr;
    setenv("TMPDIR", "/var/tmp/", 1);
    // The trailing slash is dropped, so callers can append "/name" without doubling it.
    EXPECT_EQ(platform_temp_dir(), "/var/tmp");
    setenv("TMPDIR", "rel", 1);
    EXPECT_EQ(platform_temp_dir(), "/tmp");
    if (had) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST(PlatformFiles, ExecutableFolderHoldsThisTest)
{
    std::string exe, dir;
    ASSERT_TRUE(platform_exe_path(&exe));
    ASSERT_TRUE(platform_exe_dir(&dir));
    // rfind with position 0 tests for a prefix: the executable's path must start with the folder
    // and a slash.
    EXPECT_EQ(exe.rfind(dir + "/", 0), 0u) << exe << " vs " << dir;
    // Tied to the name of the test binary; renaming that program means changing this line.
    EXPECT_EQ(exe.substr(dir.size() + 1), "test_platform");
}

TEST(PlatformFiles, FinalPathResolvesLinksAndRejectsPipes)
{
    TempDir dir;
    std::string real_dir;
    // The temporary folder may itself lie behind a link, so the expected paths are built from its
    // resolved form.
    ASSERT_TRUE(platform_final_path(dir.path.c_str(), &real_dir));
    write_file(dir / "real.bin", "x");
    ASSERT_EQ(symlink((dir / "real.bin").c_str(), (dir / "alias.bin").c_str()), 0);
    std::string out;
    ASSERT_TRUE(platform_final_path((dir / "alias.bin").c_str(), &out));
    EXPECT_EQ(out, real_dir + "/real.bin");

    int fd = open((dir / "alias.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform_fd_final_path(fd, &out));
    EXPECT_EQ(out, real_dir + "/real.bin");
    unlink((dir / "real.bin").c_str());
    // The descriptor is still open and valid, but its file no longer has a name to report.
    EXPECT_FALSE(platform_fd_final_path(fd, &out)); // deleted while open
    close(fd);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A pipe has a descriptor but no place in the file system.
    EXPECT_FALSE(platform_fd_final_path(fds[0], &out));
    close(fds[0]);
    close(fds[1]);
    EXPECT_FALSE(platform_final_path((dir / "missing").c_str(), &out));
    EXPECT_FALSE(platform_fd_final_path(-1, &out));
}

} // namespace

namespace {

TEST(PlatformFiles, ListDirMatchesPatternsAndSorts)
{
    TempDir dir;
    for (const char* name : {"b.toml", "a.toml", ".hidden.toml", "c.ini", "sub.toml.bak"})
        write_file(dir / name, "x");
    // Matches "*.toml" by name, which shows that folders are listed along with files.
    mkdir((dir / "folder.toml").c_str(), 0700);
    struct Case {
        const char* pattern;
        std::vector<std::string> expect;
    };
    // Unlike in a shell, a leading star also matches a dot, so ".hidden.toml" is found. The
    // pattern must cover the whole name: "sub.toml.bak" does not match "*.toml". No match is a
    // success with an empty list, and a null pattern lists everything.
    const Case cases[] = {
        {"*.toml", {".hidden.toml", "a.toml", "b.toml", "folder.toml"}},
        {"?.ini", {"c.ini"}},
        {"[ab].*", {"a.toml", "b.toml"}},
        {"none*", {}},
        {nullptr, {".hidden.toml", "a.toml", "b.toml", "c.ini", "folder.toml", "sub.toml.bak"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern ? c.pattern : "(all)");
        // The old entry must vanish: the listing replaces the vector's contents and does not
        // append to them.
        std::vector<std::string> names = {"stale"};
        std::string error;
        ASSERT_TRUE(platform_list_dir(dir.path.c_str(), c.pattern, &names, &error)) << error;
        EXPECT_EQ(names, c.expect);
    }
    std::vector<std::string> names = {"stale"};
    std::string error;
    EXPECT_FALSE(platform_list_dir((dir / "missing").c_str(), "*", &names, &error));
    // A failed listing empties the vector too, so the caller cannot mistake old names for results.
    EXPECT_TRUE(names.empty());
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(platform_list_dir((dir / "c.ini").c_str(), "*", &names, &error));
}

} // namespace

namespace {

TEST(PlatformPublish, UnsyncedCommitStillReplacesAtomically)
{
    TempDir dir;
    const std::string target = dir / "heartbeat.json";
    // The first round creates the file and the second replaces it.
    for (const char* text : {"{\"n\":1}", "{\"n\":22}"}) {
        PlatformPublish pub;
        // Set before begin. Turning it off must change neither the replacement nor the removal of
        // the temporary.
        pub.sync = false;
        ASSERT_EQ(platform_publish_begin(&pub, target.c_str(), nullptr), 0);
        ASSERT_EQ(platform_publish_write(&pub, text, std::strlen(text)), 0);
        ASSERT_EQ(platform_publish_commit(&pub, nullptr), 0);
        EXPECT_EQ(read_file(target), text);
        EXPECT_TRUE(no_temporaries(target));
    }
}

TEST(PlatformRawFiles, CreateWriteSyncCloseRemove)
{
    TempDir dir;
    const std::string path = dir / "dump.json";
    // Longer than the three bytes written later, so without truncation its tail would still show
    // after them.
    write_file(path, "an older and longer text");
    int fd = platform_raw_create(path.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform_raw_write(fd, "{}", 2), 0);
    EXPECT_EQ(platform_raw_write(fd, "\n", 1), 0);
    EXPECT_EQ(platform_raw_sync_close(fd), 0);
    EXPECT_EQ(read_file(path), "{}\n");  // truncated, then written
    EXPECT_EQ(platform_raw_remove(path.c_str()), 0);
    EXPECT_FALSE(exists(path));
    // The file is already gone, and removing a missing file is reported as a failure.
    EXPECT_EQ(platform_raw_remove(path.c_str()), -1);
    EXPECT_EQ(platform_raw_create(""), -1);
    // Missing parent folders are not created; the call fails instead.
    EXPECT_EQ(platform_raw_create((dir / "missing/x").c_str()), -1);
    EXPECT_EQ(platform_raw_sync_close(-1), -1);
    // A link at the path is not followed.
    const std::string real = dir / "real", link = dir / "link";
    write_file(real, "keep");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    // Refusing the link matters because creation truncates: following it would have emptied
    // "real".
    EXPECT_EQ(platform_raw_create(link.c_str()), -1);
    EXPECT_EQ(read_file(real), "keep");
}

} // namespace
