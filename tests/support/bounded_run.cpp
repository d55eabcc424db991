// Bounded child runs for the tests (see bounded_run.h).
#include "tests/support/bounded_run.h"

#include <cstdlib>
#include <vector>

namespace {

std::string bound_words(int seconds) { return "-k 10 " + std::to_string(seconds); }

}  // namespace

int test_system(const std::string& command, int seconds)
{
    // timeout runs the program with the command's redirections, which the shell applies to it.
    return std::system(("timeout " + bound_words(seconds) + " " + command).c_str());
}

int test_run_capture(const PlatformSpawnRequest* launch, std::string* output, PlatformExit* result,
                     std::string* error, int seconds)
{
    const std::string limit = std::to_string(seconds);
    std::vector<const char*> argv = {"timeout", "-k", "10", limit.c_str()};
    for (const char* const* a = launch->argv; a && *a; ++a) argv.push_back(*a);
    argv.push_back(nullptr);
    PlatformSpawnRequest bounded = *launch;
    bounded.argv = argv.data();
    return platform_run_capture(&bounded, output, result, error);
}
