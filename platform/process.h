// Child processes: started from an argument vector with an explicit environment (never
// through a shell), standard output and standard error on one pipe, in a process group
// of their own, and ended with the program. A separate, explicitly named call runs a
// command string that the user configured through /bin/sh -c.
#pragma once

#include <string>

// Where the child's standard input comes from.
enum PlatformStdin {
    PLATFORM_STDIN_NULL = 0,    // /dev/null
    PLATFORM_STDIN_INHERIT = 1, // this program's own standard input
};

struct PlatformSpawnRequest {
    // Program and arguments, null-terminated. argv[0] is the program: a path with a '/'
    // is used as it stands; a bare name is looked up on this program's PATH.
    const char* const* argv = nullptr;
    // The child's whole environment, null-terminated "NAME=value" strings. Null gives an
    // empty environment; pass platform_environment() to hand down our own.
    const char* const* envp = nullptr;
    // Working folder of the child; null keeps ours.
    const char* cwd = nullptr;
    PlatformStdin stdin_mode = PLATFORM_STDIN_NULL;
    // Added to our scheduling niceness (e.g. 5 for below-normal priority); 0 keeps ours.
    int nice_increment = 0;
};

// A running (or finished, not yet released) child.
struct PlatformChild {
    int pid = -1;        // also its process group id
    int output_fd = -1;  // read end of the pipe carrying its stdout and stderr
    bool reaped = false; // its exit status has been collected
};

// How a child ended.
struct PlatformExit {
    bool exited = false; // ended by exit(); `code` holds the status
    int code = -1;       // exit status 0..255, or -1 when it did not exit normally
    int signal = 0;      // the signal that killed it, or 0
};

// This program's process id.
int platform_process_id();

// This program's environment, for PlatformSpawnRequest::envp.
const char* const* platform_environment();

// Starts a child as described. The child gets its own process group and is killed when
// this program ends (even by a crash); no other descriptor of ours leaks into it.
// 0 on success with *child filled; -1 with a message (e.g. program not found, not
// executable) and nothing left running.
int platform_spawn(const PlatformSpawnRequest* launch, PlatformChild* child, std::string* error);

// Runs a command string that the user configured, as `/bin/sh -c <command>`, with the
// other settings of `launch` (its argv is ignored). Only for text that came from the
// user's own configuration: never for commands assembled from paths or other input.
int platform_spawn_user_shell_command(const char* command, const PlatformSpawnRequest* launch,
                                      PlatformChild* child, std::string* error);

// Reads the child's combined output: bytes read, 0 at the end (the child and everything
// it started have closed the pipe), -1 on error. Blocks until data arrives.
long platform_child_read(PlatformChild* child, void* buffer, unsigned long size);

// As platform_child_read, but waits at most timeout_ms (0: does not wait) for data:
// PLATFORM_READ_TIMED_OUT when none came in that time.
constexpr long PLATFORM_READ_TIMED_OUT = -2;
long platform_child_read_within(PlatformChild* child, void* buffer, unsigned long size, int timeout_ms);

// Waits for the child to end and reports how. 0 on success, -1 when there is no child.
int platform_child_wait(PlatformChild* child, PlatformExit* result);

// Checks without blocking: 1 when it has ended (*result filled), 0 while it runs, -1 when
// there is no child.
int platform_child_poll(PlatformChild* child, PlatformExit* result);

// Kills the child's whole process group and collects its status (*result may be null).
// 0 on success, -1 when there is no child.
int platform_child_stop(PlatformChild* child, PlatformExit* result);

// Kills the child's whole process group without collecting its status: for a thread other
// than the one that reads and waits for the child (a watchdog, a shutdown). The child stays
// a zombie, so its process group id cannot be reused, until platform_child_wait or
// platform_child_release collects it. 0 on success, -1 when there is no child.
int platform_child_kill(const PlatformChild* child);

// Closes the output pipe and forgets the child. A child still running is stopped first,
// so nothing outlives its record.
void platform_child_release(PlatformChild* child);

// Starts a child, collects all its output into *output (may be null) and waits for it.
// 0 when it ran (its status is in *result, whatever it was); -1 when it could not start.
int platform_run_capture(const PlatformSpawnRequest* launch, std::string* output, PlatformExit* result,
                         std::string* error);

// One line describing how a child ended: "exited with status 3", "killed by signal 9
// (Killed)".
std::string platform_exit_text(const PlatformExit& result);

// Finds a program: a name with a '/' is checked as it stands; otherwise each folder of
// `path_list` (':'-separated; null means this program's PATH, or "/usr/local/bin:/usr/bin:/bin"
// when that is unset) is tried in order. Empty entries are skipped (they would mean the
// current folder). The result must be a regular file we may execute. True with *out set.
bool platform_find_program(const char* name, const char* path_list, std::string* out);
