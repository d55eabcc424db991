// Shared pieces of the BIOS module tests: temporary folders, files, BIOS images with a chosen
// CRC-32, and a builder toolchain folder whose builder is the fake_builder.py script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "tests/support/temp_env.h"

// A private temporary folder, removed with everything in it afterwards.
// A private temporary folder, removed with its contents (the shared test helper).
using BiosTempDir = TempFolder;

std::string bios_test_read(const std::string& path);
void bios_test_write(const std::string& path, const std::string& bytes);
bool bios_test_exists(const std::string& path);

// Replaces the last four of `bytes` so that their CRC-32 becomes `crc`. False, and the bytes
// unchanged, when there are fewer than four.
bool bios_test_force_crc(std::string& bytes, uint32_t crc);

// Bytes of `size` whose CRC-32 is `crc` (the last four bytes are chosen to make it so).
std::string bios_test_image_with_crc(uint32_t crc, uint32_t size);

// CRC-32s of the known images the test modules are built for.
constexpr uint32_t k_test_crc_scph1001 = 0x37157331;
constexpr uint32_t k_test_crc_scph5501 = 0x8D8CB7E4;

// Path of a python3 interpreter that runs without PATH.
std::string bios_test_python();

// Makes base/overlay_toolchain with the interpreter (a link to python3), the fake builder as
// bios_module_build.py, the builder program file and, when with_gcc, compiler.txt naming a
// gcc file there. Returns the toolchain folder.
std::string bios_test_make_toolchain(const std::string& base, bool with_gcc);
// Tells the fake builder what to do: "copy <path>", "exit <n>" or "nowrite".
void bios_test_builder_plan(const std::string& toolchain, const std::string& plan);
// The argument vector the fake builder received last (empty when it did not run).
std::vector<std::string> bios_test_builder_args(const std::string& toolchain);

// A built-in backend for the registry, so that ensure has something bundled.
const BiosModule* bios_test_bundled_module();
