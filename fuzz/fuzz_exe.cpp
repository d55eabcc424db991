// PS-X EXE files: the loader and every validator, then the copy into a host copy of guest RAM
// (2 MiB) for images the validators accept. The last four bytes of the input, when present,
// also serve as a configured code size.
#include "core/exe.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<uint8_t> ram(2 * 1024 * 1024);
    std::string error;
    PsxExe exe = exe_load_buffer(data, data + size, error);
    exe_guard_record_valid(data, uint32_t(size < size_t(EXE_HEADER_SIZE) ? size : size_t(EXE_HEADER_SIZE)));
    if (!exe.valid) return 0;
    exe_check_header(exe, error);
    if (exe_check_bss(exe, error)) exe_copy_to_ram(exe, ram.data(), ram.size(), error);
    if (size >= 4) {
        const uint32_t text_size = uint32_t(data[size - 4]) | uint32_t(data[size - 3]) << 8 |
                                   uint32_t(data[size - 2]) << 16 | uint32_t(data[size - 1]) << 24;
        if (exe_check_text_size(exe, text_size, error) && exe_check_bss(exe, error)) {
            exe_copy_to_ram(exe, ram.data(), ram.size(), error);
        }
    }
    return 0;
}
