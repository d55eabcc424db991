// KORV_FLOOR_TABLE marks the declaration of a table that a hot path of a lower floor calls
// through (the dispatcher, the interpreter, the bus, DMA). Every floor links into the one
// program, so the table is reached PC-relative: a call through one of its slots costs the one
// instruction a direct call costs, rather than a load from the global offset table first.
#pragma once

#define KORV_FLOOR_TABLE __attribute__((visibility("hidden")))
