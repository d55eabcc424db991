// The platform tests' temporary folder is the shared one; plus whole-file helpers.
#pragma once

#include "tests/support/temp_env.h"

#include <fstream>
#include <iterator>
#include <string>

using TempDir = TempFolder;

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}
