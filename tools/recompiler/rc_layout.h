// The BIOS layout read from the image itself: the reset code is run on a bare model of the
// CPU and main RAM, and the words it copies from the ROM into RAM show the kernel and shell
// copy windows.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/recompiler/rc_types.h"

// Runs the reset code of the 512 KiB image and fills *out with the copies it made: the kernel
// (the copy into the first 64 KiB of RAM) and the shell (the largest copy above it). False
// when the run copied no kernel code (the layout must then be given).
bool rc_derive_layout(const std::vector<uint8_t>& bios, RcBiosLayout* out);
