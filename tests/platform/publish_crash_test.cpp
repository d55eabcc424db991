// Publishing under stress: writers killed at random moments, writers racing for one path,
// trees swapped under a reader, and the clean-up of what killed writers leave behind.
#include "platform/clock.h"
#include "platform/files.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Uses lstat, so a symbolic link counts as present even when it points nowhere.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Two versions of a file, large enough that a publish takes many writes.
std::string version(char fill)
{
    // 256 KiB makes 64 writes of 4096 bytes in publish_in_pieces. The end marks are the same in
    // both versions, so the second byte is the one that tells them apart in a failure message.
    std::string text(256 * 1024, fill);
    text.front() = '<';
    text.back() = '>';
    return text;
}

// Publishes the buffer in small writes through one of the two publishers.
bool publish_in_pieces(const std::string& path, const std::string& text, bool raw)
{
    constexpr size_t k_piece = 4096;
    if (raw) {
        // One static object serves all raw calls in a process, so two threads must not publish raw
        // through this function at once. Forked writers are fine, as each has its own copy.
        static PlatformRawPublish pub;
        if (platform_raw_publish_begin(&pub, path.c_str()) != 0) return false;
        for (size_t at = 0; at < text.size(); at += k_piece)
            platform_raw_publish_write(&pub, text.data() + at, std::min(k_piece, text.size() - at));
        return platform_raw_publish_commit(&pub, true) == 0;
    }
    PlatformPublish pub;
    if (platform_publish_begin(&pub, path.c_str(), nullptr) != 0) return false;
    for (size_t at = 0; at < text.size(); at += k_piece)
        platform_publish_write(&pub, text.data() + at, std::min(k_piece, text.size() - at));
    return platform_publish_commit(&pub, nullptr) == 0;
}

// Publishes the two versions in turn forever (a child process).
[[noreturn]] void publish_forever(const std::string& path, const std::string& a, const std::string& b, bool raw)
{
    // The child has just published b, so starting with a at n = 0 makes each publish change the
    // content. Wrapping of n does no harm, because the parity keeps alternating.
    for (unsigned n = 0;; ++n)
        if (!publish_in_pieces(path, (n & 1) ? b : a, raw)) _exit(3);
}

// Each round forks a writer, waits until it is publishing, kills it after a random delay and
// checks that the target holds a whole version. The target is published once beforehand, so there
// is a complete file from the first kill on.
void kill_at_random_moments(bool raw)
{
    TempDir dir;
    const std::string target = dir / "card.mcd";
    const std::string a = version('a'), b = version('b');
    ASSERT_TRUE(publish_in_pieces(target, a, raw));
    // The fixed seed gives each publisher the same list of delays on every run, though where a
    // kill lands still depends on scheduling.
    std::mt19937 random(12345u + (raw ? 1u : 0u));
    std::uniform_int_distribution<uint64_t> delay_us(0, 4000);
    // A slow machine may stop here before 60 kills; the test then still demands at least 10.
    const uint64_t give_up = platform_time_ms() + 8000;
    int kills = 0;
    for (; kills < 60 && platform_time_ms() < give_up; ++kills) {
        // The delay counts from the moment the child runs: forking a large process (a
        // sanitizer build) can take longer than the whole window otherwise.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            // Ready once the publishing loop runs: on a loaded machine a child killed before
            // its first publish began would leave no trace of the kill.
            if (!publish_in_pieces(target, b, raw)) _exit(3);
            const char byte = 1;
            if (write(ready[1], &byte, 1) != 1) _exit(4);
            publish_forever(target, a, b, raw);
        }
        // With our write end closed, a child that exits before it is ready makes the read return
        // 0, which fails the test instead of blocking it.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // The delay is drawn in microseconds and the sleep takes nanoseconds: 4000 becomes
        // 4,000,000, which is 4 ms, the longest wait.
        platform_sleep_ns(delay_us(random) * 1000);
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the publishing child stopped on its own: " << status;
        // The writer has been collected by now, so nothing changes the file during the read and it
        // shows exactly what the kill left.
        const std::string now = read_file(target);
        ASSERT_TRUE(now == a || now == b) << "after kill " << kills << " the file holds " << now.size()
                                          << " bytes starting '" << now.substr(0, 8) << "'";
    }
    EXPECT_GE(kills, 10);
    // Killed writers leave their temporary files: proof that kills landed inside publishes.
    std::vector<std::string> left;
    // Later publishes to the same target do not clear these files away, because a temporary file
    // of a gone writer is kept while it is fresh, and the loop lasts only seconds.
    ASSERT_TRUE(platform_list_dir(dir.path.c_str(), ".card.mcd.tmp.*", &left, nullptr));
    EXPECT_GE(left.size(), 1u);
}

TEST(PublishUnderKill, FileIsAlwaysTheOldOrTheNewWhole) { kill_at_random_moments(false); }

TEST(PublishUnderKill, SignalSafePublisherLikewise) { kill_at_random_moments(true); }

TEST(PublishRace, TwoWritersOfOnePathNeverMixTheirFiles)
{
    TempDir dir;
    const std::string target = dir / "settings.toml";
    const std::string a = version('a'), b = version('b');
    ASSERT_TRUE(publish_in_pieces(target, a, false));
    // Each writer publishes its own text; a shared temporary file would mix the two.
    auto writer = [&](const std::string& text, bool raw) -> pid_t {
        // A failed fork returns a negative number, which the caller's checks catch. A child never
        // returns from here: it exits with 0 after 150 publishes or with 3 at the first failure.
        pid_t pid = fork();
        if (pid == 0) {
            for (int n = 0; n < 150; ++n)
                if (!publish_in_pieces(target, text, raw)) _exit(3);
            _exit(0);
        }
        return pid;
    };
    // One writer uses the ordinary publisher and the other the raw one, so the race also covers
    // the two kinds against each other.
    pid_t first = writer(a, false), second = writer(b, true);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    int running = 2, reads = 0;
    while (running > 0) {
        const std::string now = read_file(target);
        ASSERT_TRUE(now == a || now == b) << "a reader saw " << now.size() << " bytes";
        ++reads;
        for (pid_t* pid : {&first, &second}) {
            int status = 0;
            // WNOHANG lets the reading go on while the writers run. A collected writer is set to 0
            // and must be skipped, since waitpid with 0 would wait for any child in our process
            // group.
            if (*pid > 0 && waitpid(*pid, &status, WNOHANG) == *pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
                *pid = 0;
                --running;
            }
        }
    }
    EXPECT_GT(reads, 0);
    std::vector<std::string> left;
    ASSERT_TRUE(platform_list_dir(dir.path.c_str(), nullptr, &left, nullptr));
    // Both writers ended normally, so unlike after a kill no temporary file may remain.
    EXPECT_EQ(left, std::vector<std::string>{"settings.toml"});
}

TEST(PublishStaleTemporaries, OnlyThoseOfGoneWritersThatSettledAreRemoved)
{
    TempDir dir;
    const std::string target = dir / "game.options";
    // A child that has exited and been collected supplies a process number whose writer is known
    // to be gone.
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    // The name carries the target, the writer's process number and a counter: writer 4242 would
    // give .game.options.tmp.4242.7.
    const std::string dead = ".game.options.tmp." + std::to_string(gone) + ".7";
    const std::string dead_fresh = ".game.options.tmp." + std::to_string(gone) + ".8";
    const std::string alive = ".game.options.tmp." + std::to_string(getpid()) + ".900000";
    const std::string other = ".other.options.tmp." + std::to_string(gone) + ".1";
    for (const std::string* name : {&dead, &dead_fresh, &alive, &other}) write_file(dir / *name, "partial");
    // Age every one but dead_fresh by ten minutes.
    struct timeval old_times[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
    // Now only dead meets all three conditions for removal: this target, a gone writer and an old
    // file. Each of the others misses exactly one.
    for (const std::string* name : {&dead, &alive, &other}) ASSERT_EQ(utimes((dir / *name).c_str(), old_times), 0);

    // The clean-up has no call of its own here; it happens as part of an ordinary publish to the
    // target.
    ASSERT_EQ(platform_publish_file(target.c_str(), "x", 1, nullptr), 0);
    std::vector<std::string> left;
    ASSERT_TRUE(platform_list_dir(dir.path.c_str(), nullptr, &left, nullptr));
    std::vector<std::string> expected = {"game.options", dead_fresh, alive, other};
    // The vectors are compared in order, so the listing has to come back sorted by name as well.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

TEST(PublishRawFile, ReplacesWholeAndRefusesBadPaths)
{
    TempDir dir;
    const std::string target = dir / "psx_last_run_report.json";
    write_file(target, "an older and longer report");
    static PlatformRawPublish pub;
    ASSERT_EQ(platform_raw_publish_begin(&pub, target.c_str()), 0);
    // A position of 0 means that the path starts with this text: the temporary file is a hidden
    // one in the target's own folder. Staying in that folder keeps a rename within one file
    // system.
    EXPECT_EQ(std::string(pub.tmp_path).rfind(dir / ".psx_last_run_report.json.tmp.", 0), 0u) << pub.tmp_path;
    EXPECT_EQ(read_file(target), "an older and longer report");
    ASSERT_EQ(platform_raw_publish_write(&pub, "{}\n", 3), 0);
    ASSERT_EQ(platform_raw_publish_commit(&pub, true), 0);
    EXPECT_EQ(read_file(target), "{}\n");

    // A failed publish leaves the previous file and no temporary file.
    ASSERT_EQ(platform_raw_publish_begin(&pub, target.c_str()), 0);
    ASSERT_EQ(platform_raw_publish_write(&pub, "half", 4), 0);
    // Setting the flag by hand stands for a write that went wrong, and the commit must then refuse
    // to replace the target.
    pub.failed = true;
    EXPECT_EQ(platform_raw_publish_commit(&pub, false), -1);
    ASSERT_EQ(platform_raw_publish_begin(&pub, target.c_str()), 0);
    platform_raw_publish_abort(&pub);
    EXPECT_EQ(read_file(target), "{}\n");
    std::vector<std::string> left;
    ASSERT_TRUE(platform_list_dir(dir.path.c_str(), nullptr, &left, nullptr));
    EXPECT_EQ(left, std::vector<std::string>{"psx_last_run_report.json"});

    EXPECT_EQ(platform_raw_publish_begin(&pub, ""), -1);
    EXPECT_EQ(platform_raw_publish_begin(&pub, nullptr), -1);
    EXPECT_EQ(platform_raw_publish_begin(&pub, (dir / "missing/x.json").c_str()), -1);
    // This path is ten characters longer than the whole buffer in the object. It must be refused,
    // as a shortened path would name a different file.
    EXPECT_EQ(platform_raw_publish_begin(&pub, std::string(sizeof pub.path + 10, 'x').c_str()), -1);
    // After a refused begin no publish is open, so write and commit must fail too.
    EXPECT_EQ(platform_raw_publish_write(&pub, "x", 1), -1);
    EXPECT_EQ(platform_raw_publish_commit(&pub, true), -1);
}

TEST(PublishTree, ReplaceDirNeverLeavesTheTargetMissing)
{
    TempDir dir;
    const std::string target = dir / "generated", fresh = dir / ".generated.new";
    std::string error;
    // Starts as true so that the false expected below can only have been written by the call.
    bool had_old = true;
    ASSERT_EQ(mkdir(fresh.c_str(), 0755), 0);
    write_file(fresh + "/marker", "0");
    ASSERT_EQ(platform_replace_dir(fresh.c_str(), target.c_str(), &had_old, &error), 0) << error;
    EXPECT_FALSE(had_old);
    EXPECT_FALSE(exists(fresh));
    EXPECT_EQ(read_file(target + "/marker"), "0");

    std::atomic<bool> stop{false};
    std::atomic<int> missing{0};
    // The reader looks up the marker without pause while the main thread swaps trees. Moving the
    // old tree away and the new one in as two steps would leave a gap in which this lookup fails
    // and is counted.
    std::thread reader([&] {
        struct stat st;
        while (!stop.load())
            if (stat((target + "/marker").c_str(), &st) != 0) missing.fetch_add(1);
    });
    for (int n = 1; n <= 200; ++n) {
        ASSERT_EQ(mkdir(fresh.c_str(), 0755), 0);
        write_file(fresh + "/marker", std::to_string(n));
        ASSERT_EQ(platform_replace_dir(fresh.c_str(), target.c_str(), &had_old, &error), 0) << error;
        ASSERT_TRUE(had_old);
        EXPECT_EQ(read_file(fresh + "/marker"), std::to_string(n - 1)); // the old tree, to remove
        // The swap left the old tree under the fresh name. It has to go before the next round, or
        // mkdir would fail.
        ASSERT_EQ(unlink((fresh + "/marker").c_str()), 0);
        ASSERT_EQ(rmdir(fresh.c_str()), 0);
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(read_file(target + "/marker"), "200");
    EXPECT_EQ(missing.load(), 0);

    // Nothing to move: an error that names the target, and nothing changes.
    EXPECT_EQ(platform_replace_dir(fresh.c_str(), target.c_str(), &had_old, &error), -1);
    EXPECT_NE(error.find(target), std::string::npos) << error;
    EXPECT_EQ(read_file(target + "/marker"), "200");
}

// Runs that publish the same tree at the same moment, with no tree there yet: each one
// succeeds, exactly one of them moves its tree in, every other one gets a whole tree back to
// remove, and the target holds one whole tree.
TEST(PublishTree, RunsRacingForAMissingTargetAllSucceed)
{
    TempDir dir;
    const std::string target = dir / "generated";
    constexpr int k_runs = 6;
    for (int round = 0; round < 60; ++round) {
        // Each thread has its own slot in these arrays, so they need no lock and are read only
        // after the joins.
        std::string fresh[k_runs], error[k_runs];
        bool had_old[k_runs] = {};
        int rc[k_runs] = {};
        for (int i = 0; i < k_runs; ++i) {
            fresh[i] = dir / (".generated.new." + std::to_string(i));
            ASSERT_EQ(mkdir(fresh[i].c_str(), 0755), 0);
            // Both files carry the number of the run, so a tree mixed from two runs shows up as a
            // differing from b.
            write_file(fresh[i] + "/a", std::to_string(i));
            write_file(fresh[i] + "/b", std::to_string(i));
        }
        std::atomic<int> ready{0};
        std::vector<std::thread> runs;
        for (int i = 0; i < k_runs; ++i)
            runs.emplace_back([&, i] {
                // The threads spin until all six have arrived, so that their calls overlap as
                // closely as possible.
                ready.fetch_add(1);
                while (ready.load() < k_runs) {
                }
                rc[i] = platform_replace_dir(fresh[i].c_str(), target.c_str(), &had_old[i], &error[i]);
            });
        for (std::thread& t : runs) t.join();
        int moved_in = 0;
        for (int i = 0; i < k_runs; ++i) {
            ASSERT_EQ(rc[i], 0) << error[i];
            // False means that this run found no target and its tree went straight in, leaving
            // nothing under the fresh name. The others get back the tree they displaced: if run 2
            // is first and run 4 next, run 4 finds the files of run 2 in its folder.
            if (!had_old[i]) {
                moved_in++;
                EXPECT_FALSE(exists(fresh[i]));
                continue;
            }
            const std::string back = read_file(fresh[i] + "/a");
            EXPECT_EQ(read_file(fresh[i] + "/b"), back);
            ASSERT_EQ(unlink((fresh[i] + "/a").c_str()), 0);
            ASSERT_EQ(unlink((fresh[i] + "/b").c_str()), 0);
            ASSERT_EQ(rmdir(fresh[i].c_str()), 0);
        }
        EXPECT_EQ(moved_in, 1);
        const std::string kept = read_file(target + "/a");
        EXPECT_EQ(read_file(target + "/b"), kept);
        // Removes the winning tree so that the next round again starts with no target.
        ASSERT_EQ(unlink((target + "/a").c_str()), 0);
        ASSERT_EQ(unlink((target + "/b").c_str()), 0);
        ASSERT_EQ(rmdir(target.c_str()), 0);
    }
}

} // namespace
