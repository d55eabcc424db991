// CPU traps and dispatch targets for which no translated code exists.
#pragma once

#include <cstdint>

struct CpuContext;

// A dispatch target with no translated code; canonical is the form the code tables list it
// under.
void fail_fast_unknown_dispatch(CpuContext* ctx, uint32_t address, uint32_t canonical);
