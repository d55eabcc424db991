// The hook runtime's own operations beyond what the core calls (mods.h): the tables, game
// filters registered by host code, the return request of a before hook and the sandbox reads.
#pragma once

#include "mods/mod_extensions.h"

#include <cstdint>

struct CpuContext;

// Empties the plug-ins' three tables (game filters stay), zeroes the host gate and instruction
// hook counts and recounts the function hooks.
void mod_hook_tables_clear();
// mod_function_hook_count = plug-in function hooks + game filters.
void mod_hook_count_update();

// A before hook asks that the hooked guest function return at once: 1 when accepted (ctx is
// the current context, a plug-in is current and the call is not sandboxed).
int mod_hook_request_return(CpuContext* ctx);

// Function hooks of host code, run after the plug-ins' hooks, only while a netplay session is
// active or PSX_GAME_FILTER_OFFLINE_PROBE is exactly "1". Never removed. 1 added (or already
// there), 0 refused (address 0, no callback).
int mod_game_filter_add(uint32_t address, KorvinaleV4::ModHookCallback before, KorvinaleV4::ModReplaceCallback replace);
int mod_game_filter_before(uint32_t address, KorvinaleV4::ModHookCallback before);
int mod_game_filter_replace(uint32_t address, KorvinaleV4::ModReplaceCallback replace);
// 1 when a replace filter handled the function (pc = ra), else 0.
int mod_game_filters_run(CpuContext* ctx, uint32_t address);

// The read callbacks of a sandboxed context: the aligned word peeked without side effects (0
// where nothing is read), shifted for halfwords and bytes.
uint32_t mod_sandbox_read32(uint32_t address);
uint16_t mod_sandbox_read16(uint32_t address);
uint8_t mod_sandbox_read8(uint32_t address);

// Of the mod services: the guest VBlank count (the counters' frame stamp), which the VBlank
// runner advances, and the guest word as mod code reads it.
extern uint64_t mod_vblank_count;
uint32_t mod_guest_read32(uint32_t address);
