// Emission of translated functions as C++ source, one guest instruction at a time, following
// the translated-code protocol: the entry and resume-key switch, the fetch hook, the
// read-absorb step, the operation with its precision report, block ends with the batch flush
// and branch hook after the delay slot, and one exit.
#pragma once

#include <map>
#include <string>

#include "tools/recompiler/rc_types.h"

// Names and settings shared by every emitted unit of one tree.
struct RcEmitNames {
    std::string fn_prefix;  // prefix of every emitted function
    // BIOS functions (keys) that a shared BIOS tree defines, under its prefix (see
    // rc_shared_bios.h): named, not emitted.
    std::set<uint32_t> shared_bios_keys;
    std::string shared_bios_prefix;
    std::set<uint32_t> exception_returns;  // JR sites of the BIOS's exception return
    const RcBiosLayout* layout = nullptr;
    const RcProgram* prog = nullptr;
    std::map<uint32_t, const RcFunction*> game_entries;  // game functions by entry PC
    // Mod hooks (physical addresses): game instructions that call the mod instruction hooks
    // before they execute, and game functions that are always entered through the dispatcher
    // (which runs the mod function hooks), never by a direct fall-through call.
    std::set<uint32_t> mod_instruction_sites;
    std::set<uint32_t> mod_function_entries;
    // Widescreen cull sites (physical addresses): ALU results and branch outcomes that the
    // runtime's site rules rewrite.
    std::set<uint32_t> ws_sites;
    // Game functions by entry (physical address): in the hot unit, and with every RAM load's
    // cycles held in the run (see RcOptions).
    std::set<uint32_t> hot_funcs;
    std::set<uint32_t> load_charge_batch_funcs;
    // A native shard's functions: no precise-slice block checks, and a PC field that is
    // neither 0, the entry nor a resume point is handed back (rc_shard_refuse_name).
    bool shard = false;
    // Short loops get a fast copy (core/gen_fast.h): only in a tree linked into the program.
    bool fast_copies = false;
};

// Entries (physical addresses) of the listed game functions. An address that is no game
// function's entry is an RcError naming `what` when strict, else a warning and skipped.
std::set<uint32_t> rc_listed_game_functions(const RcProgram& prog, const std::vector<uint32_t>& list,
                                            const char* what, bool strict, std::vector<std::string>* warnings);

std::string rc_function_name(const RcEmitNames& n, const RcFunction& f);
std::string rc_reentry_name(const RcEmitNames& n, uint32_t key);
std::string rc_missing_name(const RcEmitNames& n, uint32_t key);
// The shard's function that hands a PC it cannot resume at back to the runtime.
std::string rc_shard_refuse_name(const RcEmitNames& n);

// The resume key of a resume point: the guest PC for game code; the KSEG1 address of the
// instruction's ROM source for BIOS code.
uint32_t rc_resume_key(const RcFunction& f, uint32_t run_address);

// Appends the definition of one translated function.
void rc_emit_function(const RcEmitNames& n, const RcFunction& f, std::string* out);
