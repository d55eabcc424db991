// The BIOS layout read from the image itself: the reset code is run on a bare model of the
// CPU and main RAM, and the bytes it copies from the ROM into RAM show the kernel and shell
// copy windows; the words it leaves at the exception and call vectors show its stubs. The
// translator prints what it found, so that a BIOS profile can be checked against the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/recompiler/rc_types.h"

// One run of RAM bytes the reset code copied from consecutive ROM bytes.
struct RcCopy {
    uint32_t ram;   // physical RAM address
    uint32_t rom;   // physical ROM address of its source (0x1FCxxxxx)
    uint32_t size;  // bytes
};
// Code the reset code left at a vector (0x80, 0xA0, 0xB0, 0xC0).
struct RcStub {
    uint32_t vector;
    uint32_t target;  // where it jumps, 0 when it is no plain jump
};
struct RcResetReport {
    std::vector<RcCopy> copies;   // in RAM order, each at least 256 bytes
    uint32_t kernel_segment = 0x80000000u;  // segment the first code run from low RAM ran in
    std::vector<RcStub> stubs;
    uint64_t steps = 0;           // instructions run
};

// Runs the reset code of the 512 KiB image (at most four million instructions, device reads
// answering zero) and reports its copies and stubs. False for an image of another size.
bool rc_inspect_reset(const std::vector<uint8_t>& bios, RcResetReport* out);
// Fills *out with the copies the reset code made: the kernel (the largest copy into the first
// 64 KiB of RAM) and the shell (the largest copy above it). False when the run copied no
// kernel code (the layout must then be given).
bool rc_derive_layout(const std::vector<uint8_t>& bios, RcBiosLayout* out);
// The report as "found: ..." lines; with layout_given (a profile or options named the layout
// in use) also "note: ..." lines where that layout is no copy the reset code made, or runs the
// kernel in another segment.
std::string rc_reset_report_text(const RcResetReport& report, const RcBiosLayout& used, bool layout_given);
