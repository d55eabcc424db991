#include "platform/dynlib.h"
#include "platform/files.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace {


void collect(const char* name, void* address, void* user)
{
    (*static_cast<std::map<std::string, void*>*>(user))[name] = address;
}

// Parameter: the hash table style the library was linked with.
class PlatformLibraryTest : public ::testing::TestWithParam<std::string> {
protected:
    const char* path() const { return GetParam() == "gnu" ? KORV_TEST_PLUGIN_GNU : KORV_TEST_PLUGIN_SYSV; }
};

TEST_P(PlatformLibraryTest, LoadsLooksUpAndCalls)
{
    std::string error;
    PlatformLibrary* lib = platform_lib_open(path(), &error);
    ASSERT_NE(lib, nullptr) << error;
    auto add = reinterpret_cast<int (*)(int, int)>(platform_lib_symbol(lib, "korv_plugin_add"));
    ASSERT_NE(add, nullptr);
    int* value = static_cast<int*>(platform_lib_symbol(lib, "korv_plugin_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(add(1, 2), 44);
    *value = 0;
    EXPECT_EQ(add(1, 2), 3);
    EXPECT_EQ(platform_lib_symbol(lib, "korv_plugin_hidden"), nullptr);
    EXPECT_EQ(platform_lib_symbol(lib, "korv_plugin_missing"), nullptr);
    EXPECT_EQ(platform_lib_symbol(lib, nullptr), nullptr);
    EXPECT_EQ(platform_lib_close(lib), 0);
}

TEST_P(PlatformLibraryTest, ListsExactlyTheExportedNamesWithTheirAddresses)
{
    PlatformLibrary* lib = platform_lib_open(path(), nullptr);
    ASSERT_NE(lib, nullptr);
    std::map<std::string, void*> found;
    std::string error;
    const int n = platform_lib_exports(lib, collect, &found, &error);
    ASSERT_GE(n, 0) << error;
    // Exactly our public names: hidden, file-local and thread-local ones are absent, and
    // so are the names the library only imports.
    std::map<std::string, void*> ours;
    for (const auto& kv : found)
        if (kv.first.rfind("korv_plugin_", 0) == 0) ours.insert(kv);
    std::vector<std::string> names;
    for (const auto& kv : ours) names.push_back(kv.first);
    EXPECT_EQ(names, (std::vector<std::string>{"korv_plugin_add", "korv_plugin_name", "korv_plugin_uses_local",
                                               "korv_plugin_value", "korv_plugin_weak"}));
    EXPECT_EQ(size_t(n), found.size());
    for (const auto& kv : ours) EXPECT_EQ(kv.second, platform_lib_symbol(lib, kv.first.c_str())) << kv.first;
    EXPECT_STREQ(static_cast<const char*>(ours["korv_plugin_name"]), "test plugin");
    platform_lib_close(lib);
}

INSTANTIATE_TEST_SUITE_P(HashStyles, PlatformLibraryTest,
                         ::testing::Values("gnu", "sysv"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A library loaded from a descriptor is the descriptor's file, also when an earlier library
// was loaded from a descriptor of the same number (closed since, the number handed out again)
// and is still loaded under that "/proc/self/fd/<n>" name.
TEST(PlatformLibrary, ADescriptorLoadsItsOwnFileWhateverWasLoadedUnderItsNumber)
{
    std::string error;
    const int first = platform_file_pin(KORV_TEST_PLUGIN_GNU, nullptr, &error);
    ASSERT_GE(first, 0) << error;
    PlatformLibrary* gnu = platform_lib_open_fd(first, &error);
    ASSERT_NE(gnu, nullptr) << error;
    platform_file_unpin(first);
    const int second = platform_file_pin(KORV_TEST_PLUGIN_SYSV, nullptr, &error);
    ASSERT_EQ(second, first) << "the descriptor number was not handed out again";
    PlatformLibrary* sysv = platform_lib_open_fd(second, &error);
    ASSERT_NE(sysv, nullptr) << error;
    platform_file_unpin(second);
    EXPECT_NE(sysv, gnu);
    // The two are separate objects: a change of one's variable does not reach the other.
    int* a = static_cast<int*>(platform_lib_symbol(gnu, "korv_plugin_value"));
    int* b = static_cast<int*>(platform_lib_symbol(sysv, "korv_plugin_value"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    platform_lib_close(sysv);
    platform_lib_close(gnu);
}

TEST(PlatformLibrary, FailuresNameTheFileAndTheReason)
{
    TempDir dir;
    write_file(dir / "fake.so", "this is not an ELF file");
    std::string error;
    EXPECT_EQ(platform_lib_open((dir / "missing.so").c_str(), &error), nullptr);
    EXPECT_NE(error.find("missing.so"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    EXPECT_EQ(platform_lib_open((dir / "fake.so").c_str(), &error), nullptr);
    EXPECT_NE(error.find("fake.so"), std::string::npos) << error;
    EXPECT_EQ(platform_lib_open("", &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(platform_lib_close(nullptr), 0);
    EXPECT_EQ(platform_lib_exports(nullptr, collect, nullptr, &error), -1);
}

} // namespace
