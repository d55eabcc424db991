// Inert SPU idle hook: the test is kept for the SPU, which does not ask it yet.
#include "devices/spu_idle.h"

namespace {
int (*g_idle)() = nullptr;
}

void spu_set_sample_callback(int (*idle)()) { g_idle = idle; }
int (*spu_sample_callback())() { return g_idle; }
