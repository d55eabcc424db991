// A reverb setting for SPU tests and benchmarks: the register values of a common room
// preset, written through the register interface with the given input volumes.
#pragma once

#include <cstdint>

#include "devices/spu.h"

// Writes the 32 reverb registers (0x1F801DC0..0x1F801DFF): the preset's delays and
// coefficients, then vLIN and vRIN as given.
inline void spu_write_reverb_preset(uint16_t vlin, uint16_t vrin)
{
    const uint16_t preset[30] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0,
                                 0x5280, 0x4EC0, 0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616,
                                 0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305, 0x0462, 0x02B7,
                                 0x042F, 0x0265, 0x01EE, 0x01C0, 0x0192, 0x0160};
    for (int i = 0; i < 30; ++i) spu_write_register(0x1F801DC0 + 2 * i, preset[i]);
    spu_write_register(0x1F801DFC, vlin);
    spu_write_register(0x1F801DFE, vrin);
}
