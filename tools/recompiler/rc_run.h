// One translation run: inputs, patches, discovery, emission and publishing.
#pragma once

#include <string>

#include "tools/recompiler/rc_types.h"

struct RcSummary {
    uint32_t bios_functions = 0;
    uint32_t game_functions = 0;
    uint32_t resume_points = 0;
    uint32_t missing = 0;
    std::string out_dir;
};

// Everything up to the published tree; throws RcError (nothing is published then).
RcSummary rc_run(RcOptions opt);

// Parses the command line into options; throws RcError for a bad argument. Returns false
// when only the usage text was asked for.
bool rc_parse_args(int argc, char** argv, RcOptions* opt);
const char* rc_usage();
// The file beside the tree's code that lists every warning with all its addresses (the lines
// printed while translating show the first eight of a list).
constexpr const char k_rc_warnings_file[] = "translation_warnings.txt";
// Its text for a discovered program.
std::string rc_warnings_text(const RcProgram& prog);
// The BIOS layout of the options in words (printed by every run that is not quiet).
std::string rc_layout_text(const RcOptions& opt);
