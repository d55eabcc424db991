// Runs a built program as a child process in a folder of its own, with extra environment
// values, and collects its exit status, standard output and standard error separately.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

struct ChildRun {
    int status = -1;      // exit status; -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, 0 when it exited
    std::string out;      // standard output
    std::string err;      // standard error
};

struct ChildCommand {
    std::string program;                 // path of the executable
    std::vector<std::string> args;       // arguments after the program name
    std::string cwd;                     // working folder (must exist)
    std::vector<std::string> env;        // "NAME=value" entries added to (or replacing) ours; a later
                                         // entry replaces an earlier one of the same name
    int signal_after_ms = 0;             // send signal_number this long after the start (0: never)
    std::string signal_after_output;     // or once standard output holds this text ("": unused)
    std::function<bool()> signal_after_event;  // or signal_after_ms after this first holds (polled;
                                               // null: unused)
    int signal_number = 0;
    int timeout_ms = 120000;             // killed (SIGKILL) after this long
};

ChildRun run_child(const ChildCommand& cmd);

// A program left running while the test talks to it: started in cwd with our environment plus
// extra_env ("NAME=value", replacing ours of the same name), its combined output collected by
// a thread. The destructor stops it, and so does a watchdog once it has run for max_ms: a
// child that hangs never outlives its bound, whatever the test waits for.
class BackgroundChild {
public:
    BackgroundChild(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                    const std::string& cwd, int max_ms = 300000);
    ~BackgroundChild();
    BackgroundChild(const BackgroundChild&) = delete;
    BackgroundChild& operator=(const BackgroundChild&) = delete;
    bool started() const { return started_; }
    // Whether it was started and has not ended yet.
    bool running();
    // Waits for its end; its exit status, or -1 after timeout_ms or when it did not exit normally.
    int wait_for_exit(int timeout_ms);
    // Its output so far.
    std::string output();
    // Its process id (-1 when not started).
    int pid() const { return started_ ? child_.pid : -1; }
    std::string spawn_error;
    // Whether the watchdog ended it.
    bool expired();

private:
    std::vector<std::string> env_, args_;
    std::vector<const char*> envp_, argv_;
    PlatformChild child_;
    bool started_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::string output_;
    std::thread watchdog_;
    std::mutex child_mutex_;  // the child record, shared by the test's thread and the watchdog
    std::condition_variable stop_;
    bool stopping_ = false, expired_ = false;
};

// Whether an executable of this name is in a folder of PATH.
bool on_path(const char* name);

// A fresh, empty folder under the test build folder named after the running test; removed by
// the destructor.
struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Copies a file (false when it cannot be read or written); mode 0755 when executable. An
// executable is a hard link to `from` where the file system allows one: never write to it.
bool copy_file(const std::string& from, const std::string& to, bool executable = false);
std::string read_text(const std::string& path);
bool write_text(const std::string& path, const std::string& text);
// The lines of a text (without line ends).
std::vector<std::string> lines_of(const std::string& text);
