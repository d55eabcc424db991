// A whole guest machine for end-to-end tests of the test BIOS and the guest programs: the
// real bus with the test BIOS as ROM and a PS-X EXE in the expansion 1 window, the real
// devices (timers, DMA, VBLANK, GPU with the software renderer), and a loop that runs the
// CPU from the reset vector with the interpreter. The readers at the end work on guest
// memory only, so any run over the same bus (interpreted or translated) can use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CpuContext;

// Path of an image built into the guest folder of the build tree (e.g. "testbios.rom").
std::string guest_image_path(const std::string& file);
// Whole file, empty when it cannot be read.
std::vector<uint8_t> guest_read_file(const std::string& path);

// Puts the machine into its power-on state: RAM cleared, the ROM file loaded, exe copied to
// the expansion 1 window (an empty exe leaves the window unmapped), devices reset, the CPU
// at 0xBFC00000 with BEV set. False with *error set when the ROM file is missing or not
// 524,288 bytes, or the exe does not fit the window.
bool guest_machine_boot(const std::string& rom_path, const std::vector<uint8_t>& exe, std::string* error);
// The same power-on state with an empty expansion window and the disc image (CUE/BIN, ISO,
// ...) mounted in the CD-ROM drive: the test BIOS boots the program SYSTEM.CNF names.
bool guest_machine_boot_disc(const std::string& rom_path, const std::string& disc_path, std::string* error);
// Detaches the machine's cells from the bus and the timing core (call at the end of a test).
void guest_machine_shutdown();
CpuContext* guest_machine_context();

// What the CPU loop does besides interp_step, as the R3000A would: exception entry for
// interrupts (SR.IEc, SR.IM and Cause.IP), SYSCALL, BREAK and arithmetic overflow; the
// interpreter raises address errors itself.
struct GuestRunStats {
    uint64_t instructions = 0;  // instructions executed or trapped (delay slots included)
    uint64_t interrupts = 0;    // exception entries by cause code 0, 8, 9, 12
    uint64_t syscalls = 0;
    uint64_t breaks = 0;
    uint64_t overflows = 0;
    uint64_t cycles = 0;        // guest cycles that passed
    bool finished = false;      // the BIOS wrote its FINISHED marker
    uint32_t pc = 0;            // where the loop stopped
    std::string error;          // why the loop stopped when not finished
};
// Runs until the FINISHED marker appears or max_instructions have been started, or the
// interpreter refuses an instruction (then error names it).
GuestRunStats guest_machine_run(uint64_t max_instructions);

// Guest memory readers (RAM, scratchpad or ROM; 0 for anything else).
uint32_t guest_read32(uint32_t address);
uint16_t guest_read16(uint32_t address);
// The TTY ring of guest.h: everything written so far (at most the ring's size, oldest first).
std::string guest_tty_text();
bool guest_finished();
uint32_t guest_result(uint32_t slot);
// Exception record i (0 = oldest kept) of the kernel state: Cause, EPC, BadVaddr, SR.
struct GuestExceptionRecord {
    uint32_t cause, epc, badvaddr, sr;
};
GuestExceptionRecord guest_exception_record(uint32_t i);
