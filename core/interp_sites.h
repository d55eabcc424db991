// Inside the interpreter: the widescreen site table and the automatic site tests that
// interp.cpp asks at its instructions (interp_sites.cpp).
#pragma once

#include <cstdint>

#include "core/interp.h"

// The installed site table (null = none), set by interp_set_site_rules.
extern const InterpSiteRules* interp_site_table;

// Automatic screen-x detection is on (the table answers it).
inline bool interp_auto_screen_x_on() {
    const InterpSiteRules* t = interp_site_table;
    return t && t->auto_screen_x_active && t->auto_screen_x_active();
}
// The backdrop idiom scanner runs (the table answers it).
inline bool interp_backdrop_active() {
    const InterpSiteRules* t = interp_site_table;
    return t && t->auto_backdrop_active && t->auto_backdrop_active();
}
// The auto-backdrop hook of ADDU, OR, ADDI and ADDIU at pc: true when pc is a backdrop site
// and the instruction's own operation was replaced (its destination holds the engine's value).
bool interp_backdrop_hook(CpuContext* ctx, uint32_t pc, uint32_t insn);
