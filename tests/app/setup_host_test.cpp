// Runs the built program as a child process, as a user would.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct RunResult {
    int status;
    std::string output;
};

RunResult run_program(const std::string& args)
{
    std::string cmd = std::string(KORV_TEST_BINARY_DIR) + "/../bin/korvinale " + args + " 2>&1";
    RunResult r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

} // namespace

TEST(SetupHost, RuntimeInfoPrintsOnlyTheBuildMarker)
{
    RunResult r = run_program("--lumivar-runtime-info");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.output.rfind("PS1_LUMIVAR_BUILD:", 0), 0u) << r.output;
    EXPECT_EQ(r.output.size(), std::string("PS1_LUMIVAR_BUILD:").size() + 64 + 1);
}

TEST(SetupHost, WithoutTranslatedCodeExplainsAndExitsWithOne)
{
    RunResult r = run_program("--headless");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("PS1_PGXP_HOOKS:1"), std::string::npos);
    EXPECT_NE(r.output.find("This executable is the first-run setup host"), std::string::npos);
    EXPECT_NE(r.output.find("korvinale: no BIOS selected; exiting."), std::string::npos);
}
