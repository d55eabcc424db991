// BIOS code shared between trees: several trees of one BIOS (one per test program, say)
// translate most BIOS functions to the same text. A tree translated against the code units of
// a BIOS tree compiled once elsewhere emits only the BIOS functions whose text differs; the
// others it declares and calls under the shared tree's names.
#pragma once

#include <map>
#include <string>

struct RcSharedBios {
    std::string prefix;                          // symbol prefix of the shared tree
    std::string dir;                             // its folder
    std::map<std::string, std::string> functions;  // function name -> its definition's text
};

// Parses "PREFIX:DIR" (--shared-bios) and reads the translated-code units of DIR
// (gen_code_0.cpp, gen_code_1.cpp, ...). Throws RcError when the value is malformed or the
// folder holds no unit.
RcSharedBios rc_read_shared_bios(const std::string& spec);

// The definitions in the text of a translated-code unit, by function name: from the line of
// the signature up to the closing brace, ends of line after it dropped.
std::map<std::string, std::string> rc_unit_functions(const std::string& unit);

// Whether an emitted definition (as rc_emit_function writes it) is the shared tree's own.
bool rc_shared_bios_has(const RcSharedBios& shared, const std::string& name, const std::string& definition);
