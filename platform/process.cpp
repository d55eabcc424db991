// Child processes on fork/execve, started from one long-lived spawner thread.
//
// The child asks the kernel to kill it when its parent dies (PR_SET_PDEATHSIG). That
// request is tied to the *thread* that forked it, so a child forked by a short-lived
// worker thread would be killed when that worker ends. All forks therefore happen on one
// spawner thread that lives for the whole run; callers hand their request over and wait.
// posix_spawn cannot set the death signal, hence fork + execve; between the two the child
// only makes async-signal-safe calls.
#include "platform/process.h"

#include "platform/files.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// One start request, prepared by the caller and forked by the spawner thread.
struct SpawnJob {
    const char* path;
    char* const* argv;
    char* const* envp;
    const char* cwd;
    int stdin_fd;      // -1 keeps ours
    int out_write;     // becomes the child's stdout and stderr
    int report_write;  // close-on-exec pipe; a failed chdir/exec reports through it
    bool set_priority;
    int priority;
    pid_t parent;
    pid_t pid;         // result: the child, or -1
    int fork_errno;    // result: errno of a failed fork
    bool done;
};

// Failure report written by the child before exec: which step failed and its errno.
struct ChildReport {
    int step; // 1 = chdir, 2 = execve
    int err;
};

pthread_mutex_t g_spawn_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_spawn_cond = PTHREAD_COND_INITIALIZER;
SpawnJob* g_spawn_job = nullptr;   // request waiting for (or being run by) the spawner
bool g_spawner_tried = false;      // the spawner thread was started (or failed to start)
bool g_spawner_running = false;
bool g_atfork_registered = false;  // survives forks: the handler stays registered

[[noreturn]] void child_fail(int fd, int step)
{
    ChildReport r = {step, errno};
    ssize_t ignored = write(fd, &r, sizeof r);
    (void)ignored;
    _exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void child_main(const SpawnJob* job)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != job->parent) _exit(127); // the parent died before the request took hold

    // Signals: defaults and an empty mask, whatever the program or the spawner set.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    if (job->stdin_fd >= 0 && dup2(job->stdin_fd, 0) < 0) child_fail(job->report_write, 2);
    if (dup2(job->out_write, 1) < 0 || dup2(job->out_write, 2) < 0) child_fail(job->report_write, 2);
    // Close everything else of ours except the report pipe (which closes on exec).
    const unsigned rep = unsigned(job->report_write);
    if (rep > 3) close_range(3, rep - 1, 0);
    close_range(rep + 1, ~0u, 0);

    if (job->cwd != nullptr && chdir(job->cwd) != 0) child_fail(job->report_write, 1);
    if (job->set_priority) setpriority(PRIO_PROCESS, 0, job->priority);
    execve(job->path, job->argv, job->envp);
    child_fail(job->report_write, 2);
}

void run_job(SpawnJob* job)
{
    pid_t pid = fork();
    if (pid == 0) child_main(job);
    job->pid = pid;
    job->fork_errno = pid < 0 ? errno : 0;
    // Also set the group from this side so that a stop right after the start finds it.
    if (pid > 0) setpgid(pid, pid);
}

void* spawner_main(void*)
{
    // Signals meant for the program must not land on this thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_mutex_lock(&g_spawn_mutex);
    for (;;) {
        while (g_spawn_job == nullptr || g_spawn_job->done) pthread_cond_wait(&g_spawn_cond, &g_spawn_mutex);
        SpawnJob* job = g_spawn_job;
        pthread_mutex_unlock(&g_spawn_mutex);
        run_job(job);
        pthread_mutex_lock(&g_spawn_mutex);
        job->done = true;
        pthread_cond_broadcast(&g_spawn_cond);
    }
    return nullptr;
}

// A forked copy of this program has no spawner thread (fork copies only the calling
// thread): start afresh there, or its first spawn would wait forever.
void reset_after_fork()
{
    pthread_mutex_init(&g_spawn_mutex, nullptr);
    pthread_cond_init(&g_spawn_cond, nullptr);
    g_spawn_job = nullptr;
    g_spawner_tried = false;
    g_spawner_running = false;
}

// Hands the job to the spawner thread and waits for it; forks here if that thread
// cannot be started.
void submit_job(SpawnJob* job)
{
    pthread_mutex_lock(&g_spawn_mutex);
    if (!g_spawner_tried) {
        if (!g_atfork_registered) {
            g_atfork_registered = true;
            pthread_atfork(nullptr, nullptr, reset_after_fork);
        }
        g_spawner_tried = true;
        pthread_t thread;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        g_spawner_running = pthread_create(&thread, &attr, spawner_main, nullptr) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!g_spawner_running) {
        pthread_mutex_unlock(&g_spawn_mutex);
        run_job(job);
        return;
    }
    while (g_spawn_job != nullptr) pthread_cond_wait(&g_spawn_cond, &g_spawn_mutex);
    g_spawn_job = job;
    pthread_cond_broadcast(&g_spawn_cond);
    while (!job->done) pthread_cond_wait(&g_spawn_cond, &g_spawn_mutex);
    g_spawn_job = nullptr;
    pthread_cond_broadcast(&g_spawn_cond);
    pthread_mutex_unlock(&g_spawn_mutex);
}

void set_error(std::string* error, const std::string& text)
{
    if (error != nullptr) *error = text;
}

void close_fd(int* fd)
{
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

bool is_executable_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

void fill_exit(int status, PlatformExit* result)
{
    if (result == nullptr) return;
    *result = PlatformExit();
    if (WIFEXITED(status)) {
        result->exited = true;
        result->code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result->signal = WTERMSIG(status);
    }
}

// Waits for the child (blocking or not); 1 ended, 0 running, -1 error.
int reap(PlatformChild* child, PlatformExit* result, bool block)
{
    if (child->pid <= 0 || child->reaped) return -1;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child->pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return 0;
    if (r < 0) return -1;
    child->reaped = true;
    fill_exit(status, result);
    return 1;
}

} // namespace

const char* const* platform_environment()
{
    return environ;
}

bool platform_find_program(const char* name, const char* path_list, std::string* out)
{
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strchr(name, '/') != nullptr) {
        if (!is_executable_file(name)) return false;
        *out = name;
        return true;
    }
    if (path_list == nullptr) path_list = std::getenv("PATH");
    if (path_list == nullptr) path_list = "/usr/local/bin:/usr/bin:/bin";
    const char* p = path_list;
    for (;;) {
        const char* end = std::strchr(p, ':');
        const size_t len = end != nullptr ? size_t(end - p) : std::strlen(p);
        if (len > 0) {
            std::string candidate(p, len);
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            if (is_executable_file(candidate)) {
                *out = candidate;
                return true;
            }
        }
        if (end == nullptr) return false;
        p = end + 1;
    }
}

int platform_spawn(const PlatformSpawnRequest* launch, PlatformChild* child, std::string* error)
{
    *child = PlatformChild();
    if (launch == nullptr || launch->argv == nullptr || launch->argv[0] == nullptr || launch->argv[0][0] == '\0') {
        set_error(error, "cannot start a program: no program given");
        return -1;
    }
    std::string path;
    if (std::strchr(launch->argv[0], '/') != nullptr) {
        path = launch->argv[0];
    } else if (!platform_find_program(launch->argv[0], nullptr, &path)) {
        set_error(error, std::string("cannot start '") + launch->argv[0] + "': not found on PATH");
        return -1;
    }

    static const char* const k_empty_env[] = {nullptr};
    int out_pipe[2] = {-1, -1};
    int report_pipe[2] = {-1, -1};
    int stdin_fd = -1;
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(report_pipe, O_CLOEXEC) != 0) {
        set_error(error, "cannot start '" + path + "': cannot create a pipe: " + platform_error_text(errno));
        close_fd(&out_pipe[0]);
        close_fd(&out_pipe[1]);
        return -1;
    }
    if (launch->stdin_mode == PLATFORM_STDIN_NULL) {
        stdin_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (stdin_fd < 0) {
            set_error(error, "cannot start '" + path + "': cannot open /dev/null: " + platform_error_text(errno));
            for (int* fd : {&out_pipe[0], &out_pipe[1], &report_pipe[0], &report_pipe[1]}) close_fd(fd);
            return -1;
        }
    }

    SpawnJob job;
    std::memset(&job, 0, sizeof job);
    job.path = path.c_str();
    job.argv = const_cast<char* const*>(launch->argv);
    job.envp = const_cast<char* const*>(launch->envp != nullptr ? launch->envp : k_empty_env);
    job.cwd = launch->cwd;
    job.stdin_fd = stdin_fd;
    job.out_write = out_pipe[1];
    job.report_write = report_pipe[1];
    if (launch->nice_increment != 0) {
        errno = 0;
        int current = getpriority(PRIO_PROCESS, 0);
        if (errno == 0) {
            long want = long(current) + launch->nice_increment;
            job.priority = int(want < -20 ? -20 : want > 19 ? 19 : want);
            job.set_priority = true;
        }
    }
    job.parent = getpid();
    job.pid = -1;
    submit_job(&job);

    close_fd(&out_pipe[1]);
    close_fd(&report_pipe[1]);
    close_fd(&stdin_fd);
    if (job.pid < 0) {
        set_error(error, "cannot start '" + path + "': " + platform_error_text(job.fork_errno));
        close_fd(&out_pipe[0]);
        close_fd(&report_pipe[0]);
        return -1;
    }

    // The report pipe closes on a successful exec: end of file means the program runs.
    ChildReport report;
    ssize_t n;
    do {
        n = read(report_pipe[0], &report, sizeof report);
    } while (n < 0 && errno == EINTR);
    close_fd(&report_pipe[0]);
    if (n == ssize_t(sizeof report)) {
        int status = 0;
        while (waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
        }
        close_fd(&out_pipe[0]);
        if (report.step == 1)
            set_error(error, "cannot start '" + path + "': cannot enter folder '" +
                                 (launch->cwd ? launch->cwd : "") + "': " + platform_error_text(report.err));
        else
            set_error(error, "cannot start '" + path + "': " + platform_error_text(report.err));
        return -1;
    }
    child->pid = job.pid;
    child->output_fd = out_pipe[0];
    return 0;
}

int platform_spawn_user_shell_command(const char* command, const PlatformSpawnRequest* launch,
                                      PlatformChild* child, std::string* error)
{
    if (command == nullptr) {
        *child = PlatformChild();
        set_error(error, "cannot run an empty command");
        return -1;
    }
    const char* argv[] = {"/bin/sh", "-c", command, nullptr};
    PlatformSpawnRequest shell;
    if (launch != nullptr) shell = *launch;
    shell.argv = argv;
    return platform_spawn(&shell, child, error);
}

long platform_child_read(PlatformChild* child, void* buffer, unsigned long size)
{
    if (child->output_fd < 0) return -1;
    ssize_t n;
    do {
        n = read(child->output_fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return long(n);
}

long platform_child_read_within(PlatformChild* child, void* buffer, unsigned long size, int timeout_ms)
{
    if (child->output_fd < 0) return -1;
    struct pollfd p = {child->output_fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    if (ready == 0) return PLATFORM_READ_TIMED_OUT;
    return platform_child_read(child, buffer, size);
}

int platform_child_wait(PlatformChild* child, PlatformExit* result)
{
    return reap(child, result, true) == 1 ? 0 : -1;
}

int platform_child_poll(PlatformChild* child, PlatformExit* result)
{
    return reap(child, result, false);
}

int platform_child_stop(PlatformChild* child, PlatformExit* result)
{
    if (child->pid <= 0 || child->reaped) return -1;
    // The whole group: helpers the child started die with it and release the pipe.
    killpg(child->pid, SIGKILL);
    return reap(child, result, true) == 1 ? 0 : -1;
}

int platform_child_kill(const PlatformChild* child)
{
    if (child->pid <= 0 || child->reaped) return -1;
    return killpg(child->pid, SIGKILL) == 0 ? 0 : -1;
}

int platform_process_id() { return int(getpid()); }

void platform_child_release(PlatformChild* child)
{
    if (child->pid > 0 && !child->reaped) platform_child_stop(child, nullptr);
    close_fd(&child->output_fd);
    *child = PlatformChild();
}

int platform_run_capture(const PlatformSpawnRequest* launch, std::string* output, PlatformExit* result,
                         std::string* error)
{
    PlatformChild child;
    if (platform_spawn(launch, &child, error) != 0) return -1;
    char buf[4096];
    long n;
    while ((n = platform_child_read(&child, buf, sizeof buf)) > 0)
        if (output != nullptr) output->append(buf, size_t(n));
    PlatformExit exit_result;
    platform_child_wait(&child, &exit_result);
    platform_child_release(&child);
    if (result != nullptr) *result = exit_result;
    return 0;
}

std::string platform_exit_text(const PlatformExit& result)
{
    if (result.exited) return "exited with status " + std::to_string(result.code);
    if (result.signal != 0) {
        const char* name = strsignal(result.signal);
        return "killed by signal " + std::to_string(result.signal) + " (" + (name ? name : "unknown") + ")";
    }
    return "ended in an unknown way";
}
