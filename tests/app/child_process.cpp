// Child processes and scratch folders for the start-up tests (see child_process.h).
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Runs programs for the tests in two ways. run_child blocks until its child has ended: the output
// goes to two files in the working folder, which the parent can search while it polls and which it
// reads back and removes at the end. BackgroundChild returns at once and leaves a reader thread
// gathering output under mutex_ and a watchdog bounding the run time; the watchdog and the test's
// polls take turns on the child through child_mutex_. The other functions prepare scratch folders,
// files and text for those runs.
extern char** environ;

namespace {

// Monotonic time, so a change of the system clock cannot shorten or stretch a timeout. 5 s and
// 250000000 ns give 5250.
long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

} // namespace

ChildRun run_child(const ChildCommand& given)
{
    // A test run never blocks on a message box (a command may still say otherwise).
    ChildCommand cmd = given;
    // Goes to the front because the merge below lets the later of two same-named entries win, so
    // the command's own value replaces this one.
    cmd.env.insert(cmd.env.begin(), "KORVINALE_NO_MESSAGE_BOXES=1");
    ChildRun r;
    const std::string out_path = cmd.cwd + "/.child_stdout", err_path = cmd.cwd + "/.child_stderr";
    // The environment: ours, with the command's entries replacing same-named ones.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // The comparison includes the '=', so an entry for FOO does not displace FOOBAR. "FOO="
        // replaces ours with an empty value; it does not unset it.
        for (const std::string& x : cmd.env) replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) env.push_back(entry);
    }
    // A later entry replaces an earlier one of the same name.
    for (size_t i = 0; i < cmd.env.size(); ++i) {
        const std::string& x = cmd.env[i];
        const std::string prefix = x.substr(0, x.find('=') + 1);
        bool later = false;
        for (size_t j = i + 1; j < cmd.env.size(); ++j) later = later || cmd.env[j].compare(0, prefix.size(), prefix) == 0;
        if (!later) env.push_back(x);
    }
    // These arrays point into env, program and args, which must not change from here to execve.
    // They are built before the fork so that the child need not allocate memory.
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = cmd.args;
    std::string program = cmd.program;
    argv.push_back(&program[0]);
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    const pid_t pid = fork();
    // The child leaves with _exit, so the test program's exit handlers and unflushed stdio buffers
    // do not run a second time. 126 means the set-up failed, 127 that execve did; both reach the
    // caller as an ordinary exit status.
    if (pid == 0) {
        if (chdir(cmd.cwd.c_str()) != 0) _exit(126);
        const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) return r;
    const long long start = now_ms();
    bool signalled = false;
    long long event_at = -1;  // when signal_after_event first held
    int st = 0;
    for (;;) {
        const pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) break;
        const long long t = now_ms() - start;
        // Latches the first time the event holds; it is not asked again. With signal_after_ms 200
        // and the event seen at 1500, the signal is due from 1700.
        if (cmd.signal_after_event && event_at < 0 && !signalled && cmd.signal_after_event()) event_at = t;
        bool due = false;
        // One condition applies, in this order: text, event, plain delay. With a text set,
        // signal_after_ms has no effect. Until the child has created its output file, read_text
        // gives "" and nothing is due.
        if (!cmd.signal_after_output.empty())
            due = read_text(out_path).find(cmd.signal_after_output) != std::string::npos;
        else if (cmd.signal_after_event)
            due = event_at >= 0 && t - event_at >= cmd.signal_after_ms;
        else
            due = cmd.signal_after_ms > 0 && t >= cmd.signal_after_ms;
        // Sent once, and the loop goes on, because the child may handle the signal and take time
        // to end. The timeout still counts from the start.
        if (cmd.signal_number != 0 && !signalled && due) {
            kill(pid, cmd.signal_number);
            signalled = true;
        }
        if (t > cmd.timeout_ms) {
            // SIGKILL cannot be caught, so the blocking waitpid collects the child. The failure is
            // recorded without leaving the function, and the output so far is still returned.
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            ADD_FAILURE() << cmd.program << " did not end within " << cmd.timeout_ms << " ms";
            break;
        }
        usleep(2000);
    }
    // A child ended by a signal keeps status -1, and one that exited keeps signal 0.
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
    r.out = read_text(out_path);
    r.err = read_text(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return r;
}

ScratchDir::ScratchDir()
{
    static int s_count = 0;  // several folders in one test are distinct
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test programs running side by side apart, and the counter keeps folders
    // within one process apart. Outside a running test there is no TestInfo, and "x" stands in for
    // both names.
    path = std::string(KORV_TEST_BINARY_DIR) + "/app_runs/" + (t ? t->test_suite_name() : "x") + "." +
           (t ? t->name() : "x") + "." + std::to_string(getpid()) + "." + std::to_string(s_count++);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path, ec);
}

ScratchDir::~ScratchDir()
{
    // The error_code form reports failure without throwing; an exception leaving a destructor
    // would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

bool copy_file(const std::string& from, const std::string& to, bool executable)
{
    std::error_code ec;
    // A program is linked, not copied, where the folders share a file system: the sanitizer
    // tree's programs are about 80 MB, and the suites place one in a scratch folder for most of
    // their runs. The program finds its folder by the path it was started from, which is the link.
    if (executable) {
        // A hard link cannot be made over an existing name. Removing it first also keeps the
        // fallback copy from writing through an old link into the original program.
        std::filesystem::remove(to, ec);
        std::filesystem::create_hard_link(from, to, ec);
        if (!ec) return true;
    }
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
    if (executable) chmod(to.c_str(), 0755);
    return true;
}

std::string read_text(const std::string& path)
{
    // A file that cannot be opened reads as "", which run_child relies on while it polls.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool write_text(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
    return bool(f);
}

// "a\n\nb\n" gives "a", "" and "b": empty lines are kept, and the final line end adds none.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream s(text);
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

BackgroundChild::BackgroundChild(const std::vector<std::string>& argv, const std::vector<std::string>& given_env,
                                 const std::string& cwd, int max_ms)
    : args_(argv)
{
    // A test run never blocks on a message box (the given entries may still say otherwise).
    std::vector<std::string> extra_env = given_env;
    extra_env.insert(extra_env.begin(), "KORVINALE_NO_MESSAGE_BOXES=1");
    for (const char* const* e = platform_environment(); *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extra_env) replaced = replaced || x.compare(0, name.size(), name) == 0;
        if (!replaced) env_.push_back(entry);
    }
    env_.insert(env_.end(), extra_env.begin(), extra_env.end());
    // The pointers refer to strings held by env_ and args_, so both vectors must be complete
    // before this point; growing them later could move the strings.
    for (const std::string& x : env_) envp_.push_back(x.c_str());
    envp_.push_back(nullptr);
    for (const std::string& a : args_) argv_.push_back(a.c_str());
    argv_.push_back(nullptr);
    PlatformSpawnRequest req;
    req.argv = argv_.data();
    req.envp = envp_.data();
    req.cwd = cwd.c_str();
    started_ = platform_spawn(&req, &child_, &spawn_error) == 0;
    if (!started_) return;
    reader_ = std::thread([this] {
        char buf[4096];
        long n;
        while ((n = platform_child_read(&child_, buf, sizeof buf)) > 0) {
            // Locked for the append alone, so output() never waits for a blocked read.
            std::lock_guard<std::mutex> lock(mutex_);
            output_.append(buf, size_t(n));
        }
    });
    watchdog_ = std::thread([this, max_ms] {
        std::unique_lock<std::mutex> lock(child_mutex_);
        // The wait releases child_mutex_ while it sleeps, so running() and wait_for_exit() can
        // poll meanwhile. It returns true once the destructor sets stopping_, and then nothing is
        // killed.
        if (stop_.wait_for(lock, std::chrono::milliseconds(max_ms), [this] { return stopping_; })) return;
        if (platform_child_kill(&child_) == 0) {
            expired_ = true;
            std::fprintf(stderr, "%s: still running after %d ms, killed\n", args_[0].c_str(), max_ms);
        }
    });
}

BackgroundChild::~BackgroundChild()
{
    {
        std::lock_guard<std::mutex> lock(child_mutex_);
        // Set under the lock: otherwise the notification could fall between the watchdog's check
        // and its sleep, and the join would last until max_ms.
        stopping_ = true;
    }
    stop_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    // The watchdog is joined by now, so the stop needs no lock. The reader is joined after the
    // stop, as its loop runs until a read yields nothing, and the release comes last because the
    // reader uses child_.
    if (started_) platform_child_stop(&child_, nullptr);
    if (reader_.joinable()) reader_.join();
    platform_child_release(&child_);
}

bool BackgroundChild::running()
{
    std::lock_guard<std::mutex> lock(child_mutex_);
    PlatformExit gone;
    return started_ && platform_child_poll(&child_, &gone) == 0;
}

bool BackgroundChild::expired()
{
    std::lock_guard<std::mutex> lock(child_mutex_);
    return expired_;
}

int BackgroundChild::wait_for_exit(int timeout_ms)
{
    // Counts the sleeps, not the clock: a timeout of 25 polls at 0, 10 and 20. A timeout of 0
    // still polls once, and a child that never started gives -1 at once.
    for (int waited = 0; started_ && waited <= timeout_ms; waited += 10) {
        PlatformExit result;
        int polled;
        {
            std::lock_guard<std::mutex> lock(child_mutex_);
            polled = platform_child_poll(&child_, &result);
        }
        if (polled == 1) {
            // Joining the reader first means that output() is complete once an exit status has
            // been returned.
            if (reader_.joinable()) reader_.join();
            return result.exited ? result.code : -1;
        }
        usleep(10000);
    }
    return -1;
}

std::string BackgroundChild::output()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

bool on_path(const char* name)
{
    const char* path = std::getenv("PATH");
    if (!path) return false;
    const std::string p(path);
    size_t at = 0;
    for (;;) {
        const size_t end = p.find(':', at);
        // "/usr/bin:/bin" yields "/usr/bin" with end at 8, then "/bin" from 9 with no further
        // colon, which makes it the last folder tried. Empty entries are skipped.
        const std::string dir = p.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) return false;
        at = end + 1;
    }
}
