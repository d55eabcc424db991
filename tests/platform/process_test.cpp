/*
 * Starts real child processes and checks what comes back: output, exit status or signal,
 * environment, folder and process group. Many tests go through run, which hands an argument vector
 * straight to the program, or run_shell, which lets a shell interpret the text; both gather the
 * outcome in a RunResult. Others hold a PlatformChild themselves and go from spawn through reading
 * and wait or stop to release. Signal actions, the subreaper flag and the set of uncollected
 * children belong to the whole test process, so what one test leaves behind can change the result
 * of another.
 */
#include "platform/process.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// rc starts at -1, so a result that was never filled in reads as a failure. Tests assert rc first,
// since the output and exit status describe a run only when it started.
struct RunResult {
    int rc = -1;
    std::string output;
    std::string error;
    PlatformExit exit;
};

// The launch request needs a null-terminated vector, hence the extra entry. The request only
// points at the caller's strings, which is enough because the child has ended when the call
// returns its exit status. A null envp gives the child an empty environment, not ours.
RunResult run(std::initializer_list<const char*> args, const char* const* envp = nullptr, const char* cwd = nullptr)
{
    std::vector<const char*> argv(args);
    argv.push_back(nullptr);
    PlatformSpawnRequest launch;
    launch.argv = argv.data();
    launch.envp = envp;
    launch.cwd = cwd;
    RunResult r;
    r.rc = platform_run_capture(&launch, &r.output, &r.exit, &r.error);
    return r;
}

// Leaves argv unset, since the command text takes its place, and passes on our environment so that
// the shell has a PATH. The pipe is read to its end before the wait: a child blocked on a full
// pipe would never exit.
RunResult run_shell(const char* command)
{
    PlatformSpawnRequest launch;
    launch.envp = platform_environment();
    PlatformChild child;
    RunResult r;
    r.rc = platform_spawn_user_shell_command(command, &launch, &child, &r.error);
    if (r.rc != 0) return r;
    char buf[256];
    long n;
    while ((n = platform_child_read(&child, buf, sizeof buf)) > 0) r.output.append(buf, size_t(n));
    EXPECT_EQ(platform_child_wait(&child, &r.exit), 0);
    platform_child_release(&child);
    return r;
}

// Reads until end of file, giving up after `ms` of silence (so a bug fails, not hangs).
bool read_to_eof(PlatformChild* child, std::string* out, int ms)
{
    for (;;) {
        pollfd p = {child->output_fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char buf[256];
        long n = platform_child_read(child, buf, sizeof buf);
        // Zero is end of file and counts as success; a negative result is a read error.
        if (n <= 0) return n == 0;
        out->append(buf, size_t(n));
    }
}

TEST(PlatformProcess, RunsArgumentVectorWithoutAShell)
{
    // Shell syntax in an argument stays literal text.
    RunResult r = run({"/bin/echo", "a b", "$HOME", "; rm -rf x"});
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.output, "a b $HOME ; rm -rf x\n");
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.code, 0);
    EXPECT_EQ(r.exit.signal, 0);
}

TEST(PlatformProcess, ChildGetsExactlyTheGivenEnvironment)
{
    const char* env[] = {"KORV_A=1", "KORV_B=two", nullptr};
    RunResult r = run({"/usr/bin/env"}, env);
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.output, "KORV_A=1\nKORV_B=two\n");
    // With no envp the child must see nothing at all, rather than inherit our variables.
    RunResult empty = run({"/usr/bin/env"});
    ASSERT_EQ(empty.rc, 0) << empty.error;
    EXPECT_EQ(empty.output, "");
}

TEST(PlatformProcess, StdoutAndStderrShareOnePipeInOrder)
{
    RunResult r = run_shell("echo out1; echo err1 1>&2; echo out2");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.output, "out1\nerr1\nout2\n");
}

// Expected outcome of one shell command. A normal exit has signal 0, and death by signal has code
// -1. The text is only the start of the full message, so anything that follows it is accepted.
struct ExitCase {
    const char* command;
    bool exited;
    int code;
    int signal;
    const char* text;
};

TEST(PlatformProcess, ReportsExitStatusAndTerminatingSignal)
{
    // In the kill commands $$ is the shell's own process number, so the shell itself dies by the
    // signal instead of reporting the death of a child as an exit status.
    const ExitCase cases[] = {
        {"exit 0", true, 0, 0, "exited with status 0"},
        {"exit 3", true, 3, 0, "exited with status 3"},
        {"exit 255", true, 255, 0, "exited with status 255"},
        {"kill -TERM $$", false, -1, SIGTERM, "killed by signal 15"},
        {"kill -SEGV $$", false, -1, SIGSEGV, "killed by signal 11"},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.command);
        RunResult r = run_shell(c.command);
        ASSERT_EQ(r.rc, 0) << r.error;
        EXPECT_EQ(r.exit.exited, c.exited);
        EXPECT_EQ(r.exit.code, c.code);
        EXPECT_EQ(r.exit.signal, c.signal);
        EXPECT_EQ(platform_exit_text(r.exit).rfind(c.text, 0), 0u) << platform_exit_text(r.exit);
    }
}

TEST(PlatformProcess, SignalHandlersAndIgnoresOfOursAreNotInherited)
{
    // An ignored SIGPIPE here must not make the child immune to SIGPIPE.
    struct sigaction ign = {}, old = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    // An ignored signal stays ignored across exec, unlike a handler. Were it inherited here, the
    // shell's kill would have no effect and the shell would exit normally with signal 0.
    RunResult r = run_shell("kill -PIPE $$");
    sigaction(SIGPIPE, &old, nullptr);
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.exit.signal, SIGPIPE);
}

TEST(PlatformProcess, StopKillsTheWholeProcessGroup)
{
    // The group holds two processes, the shell and its background sleep. The word "started" is
    // printed after the sleep is launched, so once it has been read there is a whole group to
    // stop.
    const char* argv[] = {"/bin/sh", "-c", "sleep 60 & echo started; wait", nullptr};
    PlatformSpawnRequest launch;
    launch.argv = argv;
    launch.envp = platform_environment();
    PlatformChild child;
    std::string error;
    ASSERT_EQ(platform_spawn(&launch, &child, &error), 0) << error;
    EXPECT_EQ(getpgid(child.pid), child.pid); // its own group
    char buf[16];
    ASSERT_GT(platform_child_read(&child, buf, sizeof buf), 0);
    PlatformExit result;
    EXPECT_EQ(platform_child_poll(&child, &result), 0); // still running
    ASSERT_EQ(platform_child_stop(&child, &result), 0);
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.signal, SIGKILL);
    // The background sleep held the pipe too; it died with the group, so the pipe ends.
    std::string rest;
    EXPECT_TRUE(read_to_eof(&child, &rest, 10000));
    EXPECT_EQ(platform_child_stop(&child, &result), -1); // already collected
    platform_child_release(&child);
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(child.output_fd, -1);
}

TEST(PlatformProcess, ReleaseStopsARunningChild)
{
    const char* argv[] = {"/bin/sleep", "60", nullptr};
    PlatformSpawnRequest launch;
    launch.argv = argv;
    PlatformChild child;
    ASSERT_EQ(platform_spawn(&launch, &child, nullptr), 0);
    const int pid = child.pid;
    platform_child_release(&child);
    // Signal 0 only asks whether the process exists. A killed but uncollected child would still be
    // found, so ESRCH proves that release also waited for it.
    errno = 0;
    EXPECT_EQ(kill(pid, 0), -1); // reaped, so gone entirely
    EXPECT_EQ(errno, ESRCH);
}

TEST(PlatformProcess, ChildEndsWhenTheProgramEnds)
{
    // Become the reaper of orphans so the grandchild's fate can be collected here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // A copy of "the program": starts a long child, reports its pid, then dies.
        const char* argv[] = {"/bin/sleep", "60", nullptr};
        PlatformSpawnRequest launch;
        launch.argv = argv;
        PlatformChild child;
        int pid = platform_spawn(&launch, &child, nullptr) == 0 ? child.pid : -1;
        ssize_t w = write(fds[1], &pid, sizeof pid);
        _exit(w == sizeof pid ? 0 : 1);
    }
    // Our own copy of the write end would keep the read below waiting if the program died before
    // it wrote the number.
    close(fds[1]);
    int sleeper = -1;
    ASSERT_EQ(read(fds[0], &sleeper, sizeof sleeper), ssize_t(sizeof sleeper));
    close(fds[0]);
    ASSERT_GT(sleeper, 0);
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    // This wait works only because the orphan was handed to us as subreaper. If the sleep were not
    // killed with its parent, it would end normally after 60 seconds and fail the signal check
    // below.
    ASSERT_EQ(waitpid(sleeper, &status, 0), sleeper);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(PlatformProcess, ChildStartedByAShortLivedThreadOutlivesIt)
{
    PlatformChild child;
    // Linux sends a parent-death signal when the thread that created the child ends, not when the
    // whole process does. The shell sleeps for 0.2 seconds so that it is normally still running
    // when this thread has gone; a child tied to the thread would die before printing.
    std::thread t([&] {
        const char* argv[] = {"/bin/sh", "-c", "sleep 0.2; echo alive", nullptr};
        PlatformSpawnRequest launch;
        launch.argv = argv;
        launch.envp = platform_environment();
        platform_spawn(&launch, &child, nullptr);
    });
    t.join();
    ASSERT_GT(child.pid, 0);
    std::string out;
    EXPECT_TRUE(read_to_eof(&child, &out, 10000));
    PlatformExit result;
    ASSERT_EQ(platform_child_wait(&child, &result), 0);
    EXPECT_EQ(out, "alive\n");
    EXPECT_EQ(platform_exit_text(result), "exited with status 0");
    platform_child_release(&child);
}

TEST(PlatformProcess, WorkingFolderAndStandardInput)
{
    TempDir dir;
    std::string real;
    char resolved[4096];
    // The temporary folder may be reached through a symbolic link, while pwd -P prints the
    // physical path, so the expected text has to be resolved too.
    ASSERT_NE(realpath(dir.path.c_str(), resolved), nullptr);
    real = resolved;
    RunResult pwd = run({"/bin/pwd", "-P"}, nullptr, dir.path.c_str());
    ASSERT_EQ(pwd.rc, 0) << pwd.error;
    EXPECT_EQ(pwd.output, real + "\n");
    // Standard input defaults to /dev/null: cat ends at once with nothing.
    RunResult cat = run({"/bin/cat"});
    ASSERT_EQ(cat.rc, 0) << cat.error;
    EXPECT_EQ(cat.output, "");
    EXPECT_EQ(cat.exit.code, 0);
}

TEST(PlatformProcess, StartFailuresAreReportedAndLeaveNothingRunning)
{
    TempDir dir;
    write_file(dir / "not_exec.sh", "#!/bin/sh\necho hi\n");
    chmod((dir / "not_exec.sh").c_str(), 0644);
    // The program is an owning string because dir / "missing" yields a temporary, whose characters
    // would be gone by the time the loop runs.
    struct Case {
        std::string program;
        const char* cwd;
        const char* expect;
    };
    // The bare name goes through the PATH search, while names with a slash skip it and bring back
    // the system's own error text. In the last case the program exists, so only the folder can be
    // at fault.
    const Case cases[] = {
        {"korv-no-such-program-xyz", nullptr, "not found on PATH"},
        {dir / "missing", nullptr, "No such file"},
        {dir / "not_exec.sh", nullptr, "Permission denied"},
        {"/bin/true", "/korv/no/such/folder", "cannot enter folder '/korv/no/such/folder'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        RunResult r = run({c.program.c_str()}, nullptr, c.cwd);
        EXPECT_EQ(r.rc, -1);
        EXPECT_NE(r.error.find(c.expect), std::string::npos) << r.error;
    }
    errno = 0;
    // ECHILD means that this process has no children of any kind, running or ended. The check
    // therefore also depends on earlier tests in the same process having collected theirs.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1); // no child left behind
    EXPECT_EQ(errno, ECHILD);
    PlatformChild child;
    std::string error;
    EXPECT_EQ(platform_spawn(nullptr, &child, &error), -1);
    EXPECT_EQ(platform_spawn_user_shell_command(nullptr, nullptr, &child, &error), -1);
    // The refused spawns left no process in child, so waiting and reading must fail instead of
    // blocking or touching some other process.
    EXPECT_EQ(platform_child_wait(&child, nullptr), -1);
    EXPECT_EQ(platform_child_read(&child, nullptr, 0), -1);
}

TEST(PlatformProcess, UserShellCommandUsesTheShell)
{
    // Only a shell can turn this into Z: it needs the variable, the arithmetic (4 * 2 = 8) and the
    // pipe into tr.
    RunResult r = run_shell("x=4; echo $((x * 2)) | tr 8 Z");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.output, "Z\n");
}

TEST(PlatformProcess, FindProgramSearchesPathInOrder)
{
    TempDir dir;
    mkdir((dir / "a").c_str(), 0755);
    mkdir((dir / "b").c_str(), 0755);
    mkdir((dir / "b/tool").c_str(), 0755); // a folder of that name is not a program
    write_file(dir / "a/tool", "#!/bin/sh\n");
    chmod((dir / "a/tool").c_str(), 0644); // not executable
    write_file(dir / "c/tool", "");
    mkdir((dir / "c").c_str(), 0755);
    write_file(dir / "c/tool", "#!/bin/sh\n");
    chmod((dir / "c/tool").c_str(), 0755);
    write_file(dir / "d_tool", "#!/bin/sh\n");
    chmod((dir / "d_tool").c_str(), 0755);

    // The search has to pass over two empty entries, a missing folder, a file without execute
    // permission and a folder named tool before it reaches c/tool. Stopping at the first matching
    // name would give a/tool.
    const std::string list = "::" + dir / "missing" + ":" + dir / "a" + ":" + dir / "b/" + ":" + dir / "c" + ":";
    std::string out;
    ASSERT_TRUE(platform_find_program("tool", list.c_str(), &out));
    EXPECT_EQ(out, dir / "c/tool");
    EXPECT_FALSE(platform_find_program("tool", (dir / "a").c_str(), &out));
    EXPECT_FALSE(platform_find_program("tool", "", &out));
    EXPECT_FALSE(platform_find_program("", list.c_str(), &out));
    // A name with a slash is taken as it stands.
    ASSERT_TRUE(platform_find_program((dir / "d_tool").c_str(), "/nowhere", &out));
    EXPECT_EQ(out, dir / "d_tool");
    // A slash skips the search but not the check for execute permission.
    EXPECT_FALSE(platform_find_program((dir / "a/tool").c_str(), nullptr, &out));
    // The program's PATH by default.
    ASSERT_TRUE(platform_find_program("sh", nullptr, &out));
    // Only the ending is compared, since the folder that holds sh differs between systems.
    EXPECT_EQ(out.substr(out.size() - 3), "/sh");
}

TEST(PlatformProcess, ManyThreadsSpawnAtOnce)
{
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the elements never move. Each thread writes only its own
    // element, and the joins come before the results are read, so no lock is needed.
    std::vector<std::string> outputs(6);
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&outputs, i] {
            std::string arg = std::to_string(i);
            const char* argv[] = {"/bin/echo", arg.c_str(), nullptr};
            PlatformSpawnRequest launch;
            launch.argv = argv;
            PlatformExit result;
            platform_run_capture(&launch, &outputs[size_t(i)], &result, nullptr);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(outputs[size_t(i)], std::to_string(i) + "\n");
}

} // namespace
