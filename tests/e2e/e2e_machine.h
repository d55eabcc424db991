// Translated runs of the guest test programs: the interpreter harness's machine (test BIOS as
// ROM, the program in the expansion 1 window, real devices) with a translated tree installed
// and its BIOS module active, run from the reset vector through run_guest_scheduler until the
// BIOS writes its FINISHED marker. The readers of tests/guestrun/guest_machine.h read the
// results of either kind of run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/guestrun/guest_machine.h"

struct GenCodeTree;
struct BiosModule;

// One translated tree of the test BIOS and one program.
struct E2eProgram {
    const char* exe;            // file name in the guest build folder, or an absolute path
    const GenCodeTree* tree;    // <prefix>_tree
    const BiosModule* module;   // <prefix>_bios_module
};

// What a scheduled run did.
struct E2eRunStats {
    bool finished = false;          // the FINISHED marker appeared
    bool returned = false;          // run_guest_scheduler returned on its own (guest ended)
    bool halted = false;            // the runtime halted (a CPU trap, a fatal scheduler state)
    std::string halt_text;          // the halt's one line, as psx_crash.txt holds it
    uint64_t cycles = 0;            // guest cycles that passed
    uint64_t interpreted = 0;       // instructions the interpreter ran on the way
};

// Boots the machine with the program's tree installed and its BIOS module active. exe is the
// PS-X EXE placed in the expansion window (the program's file, or a modified copy); the
// program's own file is always the reference image of the code-integrity tracker, so a
// modified copy makes the code the BIOS loads no longer pristine. False with *error set.
bool e2e_boot(const E2eProgram& program, const std::vector<uint8_t>& exe, std::string* error);
// The same with an empty expansion window and the disc image mounted in the CD-ROM drive:
// the test BIOS loads the program from the disc.
bool e2e_boot_disc(const E2eProgram& program, const std::string& disc_path, std::string* error);
// Runs run_guest_scheduler until the FINISHED marker or max_cycles guest cycles. A halt ends
// the run instead of the process (the crash file goes to a folder of this test process).
E2eRunStats e2e_run(uint64_t max_cycles);
// Chooses the thread scheduler of the next e2e_boot: true the deterministic one (the
// default), false host fibers.
void e2e_use_hle_scheduler(bool on);
// Detaches the tree, the module and the machine (call at the end of a test).
void e2e_shutdown();

// The program's file with instructions inside the translated code ranges rewritten as other
// encodings of the same operation (a NOP as `or $zero, $zero, $zero`, commutative sources
// swapped, ADDIU from $zero as ORI): the same program, but its bytes no longer equal the
// translated image. *rewritten counts the words changed.
std::vector<uint8_t> e2e_exe_rewritten(const E2eProgram& program, uint32_t* rewritten);

// Game rows (function entries) of the tree whose code ranges are pristine right now.
uint32_t e2e_pristine_functions(const GenCodeTree* tree);

// Everything a run leaves that the interpreter harness's expectations look at: the TTY text,
// the result block, the kernel state words and the exception records.
struct E2eOutcome {
    std::string tty;
    std::vector<uint32_t> results;
    std::vector<uint32_t> kernel_state;
};
E2eOutcome e2e_outcome();

// The target of the first JAL of the program's start-up code (crt0's call of main) and the
// address that call returns to; false when the first 64 words hold no JAL.
bool e2e_main_call(const E2eProgram& program, uint32_t* main_pc, uint32_t* return_pc);
