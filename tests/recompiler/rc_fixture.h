// Shared helpers of the translator tests: fixture symbols, files in a private work folder,
// and running the translator program.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/bounded_run.h"

// Addresses of the symbols of a fixture (nm output written at build time).
inline std::map<std::string, uint32_t> rc_symbols(const char* path)
{
    std::map<std::string, uint32_t> out;
    std::ifstream f(path);
    std::string addr, kind, name;
    while (f >> addr >> kind >> name) out[name] = uint32_t(std::stoul(addr, nullptr, 16));
    return out;
}

inline const std::map<std::string, uint32_t>& rc_game_syms()
{
    static std::map<std::string, uint32_t> s = rc_symbols(RC_FIXTURE_GAME_SYMS);
    return s;
}
inline const std::map<std::string, uint32_t>& rc_rom_syms()
{
    static std::map<std::string, uint32_t> s = rc_symbols(RC_FIXTURE_ROM_SYMS);
    return s;
}
inline uint32_t rc_game_sym(const std::string& n) { return rc_game_syms().at(n); }
inline uint32_t rc_rom_sym(const std::string& n) { return rc_rom_syms().at(n); }

// A work folder of this test process, removed at the end of the test.
struct RcWorkDir {
    std::filesystem::path path;
    RcWorkDir()
    {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::path(RC_WORK_DIR) /
               ("work_" + std::to_string(getpid()) + "_" + (t ? std::string(t->name()) : std::string("x")));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~RcWorkDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline void rc_write(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline std::string rc_read(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs the translator program with the arguments; returns its exit status and its standard
// error text.
inline int rc_run_tool(const std::vector<std::string>& args, std::string* err)
{
    std::string cmd = "'" + std::string(RC_TRANSLATOR) + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    char tmpl[] = "/tmp/rc_err_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    cmd += " >/dev/null 2>'" + std::string(tmpl) + "'";
    int status = test_system(cmd);
    if (err) *err = rc_read(tmpl);
    std::remove(tmpl);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Formats a guest word as eight upper-case hex digits, as the translated tree names it.
inline std::string rc_hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

