// The fuzz targets run over their seed corpus and over every input kept from an earlier find:
// none may crash, trip a sanitizer or break a target's own checks.
#include "fuzz/seeds.h"
#include "platform/files.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define FUZZ_TARGET(name) extern "C" int fuzz_one_##name(const uint8_t* data, size_t size);
#include "fuzz_targets.inc"
#undef FUZZ_TARGET

namespace {

namespace fs = std::filesystem;

struct FuzzTarget {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

const FuzzTarget k_targets[] = {
#define FUZZ_TARGET(name) {#name, fuzz_one_##name},
#include "fuzz_targets.inc"
#undef FUZZ_TARGET
};

// The seed corpus, written once per test program under its own folder and removed at exit.
struct SeedCorpus {
    TempFolder folder{"korv-fuzz-seeds-"};
    fs::path dir{folder.path};
    SeedCorpus() { fuzz_write_seeds((dir / "corpus").string(), KORV_SOURCE_DIR); }
};

fs::path seed_corpus()
{
    static SeedCorpus corpus;
    return corpus.dir / "corpus";
}

std::vector<fs::path> files_in(const fs::path& dir)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.is_regular_file()) out.push_back(e.path());
    }
    return out;
}

std::vector<uint8_t> read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzReplay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzReplay, SeedsAndKeptInputsRunCleanly)
{
    const FuzzTarget& t = GetParam();
    const std::vector<fs::path> seeds = files_in(seed_corpus() / t.name);
    ASSERT_FALSE(seeds.empty()) << "no seed for fuzz target " << t.name;
    std::vector<fs::path> inputs = seeds;
    for (const fs::path& p : files_in(fs::path(KORV_SOURCE_DIR) / "fuzz" / "regressions" / t.name)) inputs.push_back(p);
    for (const fs::path& p : inputs) {
        SCOPED_TRACE(p.string());
        const std::vector<uint8_t> bytes = read_bytes(p);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(t.run(bytes.data(), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(k_targets),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) { return std::string(info.param.name); });

}  // namespace
