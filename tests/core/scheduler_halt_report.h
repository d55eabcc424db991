// Death tests of halts: the child writes its last-run report into a folder of its own,
// and the parent reads the reason from it afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "debug/crash.h"

class HaltReport {
public:
    explicit HaltReport(const char* name)
        : dir_(std::string(KORV_TEST_BINARY_DIR) + "/halt_" + name + "_" + std::to_string(getpid()))
    {
        mkdir(dir_.c_str(), 0700);
        crash_set_report_dir(dir_.c_str());
    }
    ~HaltReport()
    {
        crash_set_report_dir(nullptr);
        std::remove(path().c_str());
        rmdir(dir_.c_str());
    }
    // The last report written there ("" when none).
    std::string text() const
    {
        std::string out;
        if (std::FILE* f = std::fopen(path().c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
            std::fclose(f);
        }
        return out;
    }

private:
    std::string path() const { return dir_ + "/psx_last_run_report.json"; }
    std::string dir_;
};
