// Death tests of halts: the child writes psx_crash.txt and its last-run report into a
// folder of its own, and the parent reads the halt text from there afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/trap.h"
#include "diag/crash.h"

class HaltReport {
public:
    explicit HaltReport(const char* name)
        : dir_(std::string(KORV_TEST_BINARY_DIR) + "/halt_" + name + "_" + std::to_string(getpid()))
    {
        mkdir(dir_.c_str(), 0700);
        crash_set_report_dir(dir_.c_str());
        exec_set_crash_dir(dir_.c_str());
    }
    ~HaltReport()
    {
        crash_set_report_dir(nullptr);
        exec_set_crash_dir(nullptr);
        std::remove(file("psx_crash.txt").c_str());
        std::remove(file("psx_last_run_report.json").c_str());
        remove_freeze_dumps(dir_);
        rmdir(dir_.c_str());
    }
    // The one line of the last halt ("" when none), without its newline.
    std::string crash_line() const
    {
        std::string t = read(file("psx_crash.txt"));
        if (!t.empty() && t.back() == '\n') t.pop_back();
        return t;
    }
    // The last report written there ("" when none).
    std::string text() const { return read(file("psx_last_run_report.json")); }

    // The fatal path also leaves a freeze dump (and the watchdog a heartbeat) beside the report.
    static void remove_freeze_dumps(const std::string& dir)
    {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.path().filename().string().rfind("psx_freeze_", 0) == 0) std::filesystem::remove(e.path(), ec);
    }

private:
    std::string file(const char* name) const { return dir_ + "/" + name; }
    static std::string read(const std::string& path)
    {
        std::string out;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
            std::fclose(f);
        }
        return out;
    }
    std::string dir_;
};
