// The store gate of the bus: what the inline RAM store of translated code tests instead of
// every rare condition of the RAM store path, and the status word it tests for isolation.
#pragma once

#include <cstdint>

// The registered status word, or a zero word while none is registered: never null.
extern const uint32_t* bus_sr_view;

// The store gate: zero while a CPU store to RAM can be a plain store as far as the rare
// conditions go (lockstep engine idle, no data-shard capture, no render pass, no store
// watcher or debug watchpoint armed, no DMA or host write in progress, no runner holding it).
// The inline RAM store of translated code tests it as one word; whoever changes one of those
// conditions calls bus_store_gate_refresh.
extern uint32_t bus_store_gate;
void bus_store_gate_refresh();
// A runner that gives the context other write callbacks (a sandboxed hook) holds the gate
// raised, so that every store goes through the callbacks.
void bus_store_gate_hold();
void bus_store_gate_release();
