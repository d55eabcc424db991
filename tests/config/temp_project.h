// A throw-away project folder for configuration tests: created under the temporary folder,
// removed with everything in it when the test ends.
#pragma once

#include "platform/files.h"
#include "tests/support/temp_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class TempProject {
public:
    TempProject() = default;
    TempProject(const TempProject&) = delete;
    TempProject& operator=(const TempProject&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Writes `content` to root/rel, creating folders; returns the full path.
    std::filesystem::path write(const std::string& rel, const std::string& content) const
    {
        return write_bytes(rel, std::vector<std::uint8_t>(content.begin(), content.end()));
    }

    std::filesystem::path write_bytes(const std::string& rel, const std::vector<std::uint8_t>& bytes) const
    {
        std::filesystem::path p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }

    std::filesystem::path mkdir(const std::string& rel) const
    {
        std::filesystem::path p = root_ / rel;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    TempFolder folder_{"korv-config-"};
    std::filesystem::path root_{folder_.path};
};

// A PS-X EXE image built field by field for tests.
struct ExeFields {
    std::uint32_t entry = 0x80010000;
    std::uint32_t load = 0x80010000;
    std::uint32_t text_size = 0x1000;
    std::uint32_t bss_start = 0;
    std::uint32_t bss_size = 0;
    std::uint32_t stack_word_30 = 0;
    std::uint32_t word_38 = 0;
    std::uint32_t guard_size = 0;  // written with the guard magic when not 0
    std::uint8_t fill = 0x11;      // payload bytes
};

inline void put_le32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v)
{
    b[off] = std::uint8_t(v);
    b[off + 1] = std::uint8_t(v >> 8);
    b[off + 2] = std::uint8_t(v >> 16);
    b[off + 3] = std::uint8_t(v >> 24);
}

// Header plus exactly text_size payload bytes.
inline std::vector<std::uint8_t> make_exe(const ExeFields& s)
{
    std::vector<std::uint8_t> b(2048 + std::size_t(s.text_size), s.fill);
    std::fill(b.begin(), b.begin() + 2048, std::uint8_t(0));
    const char magic[] = "PS-X EXE";
    std::copy(magic, magic + 8, b.begin());
    put_le32(b, 0x10, s.entry);
    put_le32(b, 0x18, s.load);
    put_le32(b, 0x1C, s.text_size);
    put_le32(b, 0x28, s.bss_start);
    put_le32(b, 0x2C, s.bss_size);
    put_le32(b, 0x30, s.stack_word_30);
    put_le32(b, 0x38, s.word_38);
    if (s.guard_size != 0) {
        const char guard[] = "KORVGRD1";
        std::copy(guard, guard + 8, b.begin() + 0x7E0);
        put_le32(b, 0x7E8, s.guard_size);
    }
    return b;
}
