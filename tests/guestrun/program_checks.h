// What each guest test program leaves in guest memory (result block, kernel state, TTY ring,
// VRAM) when it ran correctly to its end, as the comment at the top of its source states.
// Shared by the interpreted runs of tests/guestrun and the translated runs of tests/e2e: the
// checks read guest memory and the GPU only, so they hold for any run over the same machine.
// They leave out the kernel's SYSCALL and thread-switch counters: the runtime serves the
// critical-section and ChangeThread SYSCALLs natively, without entering the guest kernel.
#pragma once

// Checks one finished program with GoogleTest assertions (failures name the program).
using GuestProgramCheck = void (*)();

// The check of a program by its file name ("timers.exe"), or null when there is none.
GuestProgramCheck guest_program_check(const char* exe);
