// PS-X EXE files: loading from disk or memory, header and BSS validation, the configured
// code-size check and copying a validated image into a host copy of guest RAM.
// Validators write their message into `error` (replacing its content) and return false on a
// defect; a true result may still carry a warning text. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : std::uint32_t {
    EXE_HEADER_SIZE = 2048,
    EXE_MIN_FILE_SIZE = 2052,        // header plus one instruction
    EXE_RAM_WINDOW = 0x800000,       // main-RAM window in physical addresses (8 MiB)
    EXE_GUARD_MAX = 4096,
};

// Header offsets used by the program (little-endian words).
enum : std::uint32_t {
    EXE_OFF_INITIAL_PC = 0x010,
    EXE_OFF_LOAD_ADDRESS = 0x018,
    EXE_OFF_TEXT_SIZE = 0x01C,
    EXE_OFF_BSS_START = 0x028,
    EXE_OFF_BSS_SIZE = 0x02C,
    EXE_OFF_STACK_WORD = 0x038,
    EXE_OFF_GUARD_MAGIC = 0x7E0,
    EXE_OFF_GUARD_SIZE = 0x7E8,
};

struct PsxExe {
    std::uint8_t header[EXE_HEADER_SIZE] = {};
    std::vector<std::uint8_t> payload;  // exactly the header's text size in bytes
    std::uint32_t guard_size = 0;       // 0 when the header holds no valid guard record
    bool valid = false;
};

// Little-endian header word at `offset` (offset + 4 <= EXE_HEADER_SIZE).
std::uint32_t exe_header_word(const PsxExe& exe, std::uint32_t offset);

// Reads the file at `path` and parses it with exe_load_buffer; `valid` is false on failure.
PsxExe exe_load_file(const std::string& path, std::string& error);

// Parses a whole PS-X EXE file image held in [begin, end).
PsxExe exe_load_buffer(const std::uint8_t* begin, const std::uint8_t* end, std::string& error);

// Magic, load address, text size, load region and entry point. An entry point outside the
// loaded range passes with a warning in `error`.
bool exe_check_header(const PsxExe& exe, std::string& error);

// exe_check_header, then payload length and BSS placement; the BSS must lie inside the
// main-RAM window before anything may zero it.
bool exe_check_bss(const PsxExe& exe, std::string& error);

// Whether a configured code size `text_size` fits the EXE. A page-aligned size below the
// header's text size shortens the record (header, payload) and clears its guard size.
bool exe_check_text_size(PsxExe& exe, std::uint32_t text_size, std::string& error);

// Guard record size of a header of `length` bytes: the size word when the guard magic is
// present and the size is 1..4096, a multiple of 4 and at most the text size minus 4; else 0.
std::uint32_t exe_guard_record_valid(const std::uint8_t* header, std::uint32_t length);

// Copies a validated image into `ram` (a host copy of guest main RAM of `ram_size` bytes,
// indexed by physical address) and zeroes its BSS. Everything is checked first (exe_check_bss
// and that the code and BSS end within `ram_size`); on failure nothing is written.
bool exe_copy_to_ram(const PsxExe& exe, std::uint8_t* ram, std::size_t ram_size, std::string& error);
