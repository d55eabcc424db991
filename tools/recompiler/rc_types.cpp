// What the translator's modules share beyond the records of rc_types.h.
#include "tools/recompiler/rc_types.h"

#include <cstdio>

std::string rc_hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}
