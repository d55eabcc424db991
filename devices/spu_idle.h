// The SPU's idle test: start-up installs a function that the SPU asks before it produces sound
// (non-zero: it may stay idle). Answered by spu_idle_inert.cpp until the SPU asks it.
#pragma once

// Installs the idle test (null removes it).
void spu_set_sample_callback(int (*idle)());
// The installed idle test, or null.
int (*spu_sample_callback())();
