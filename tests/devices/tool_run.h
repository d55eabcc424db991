// Runs one of the build's host tools as a child process (a test of its command line).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/bounded_run.h"

struct ToolRun {
    int code;           // exit status; -1 when it did not exit normally or could not start
    std::string output; // standard output and standard error together
};

inline ToolRun run_tool(const char* program, const std::vector<std::string>& args)
{
    std::vector<const char*> argv;
    argv.push_back(program);
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    PlatformSpawnRequest req;
    req.argv = argv.data();
    req.envp = platform_environment();
    ToolRun r{-1, ""};
    PlatformExit ex;
    std::string err;
    if (test_run_capture(&req, &r.output, &ex, &err) != 0) {
        ADD_FAILURE() << program << ": " << err;
        return r;
    }
    r.code = ex.exited ? ex.code : -1;
    return r;
}
