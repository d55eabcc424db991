// Runs the translator inside the test process: parses a command line (after the program
// name) and, for rc_translate_in_process, translates quietly. Returns "" or the error text.
#pragma once

#include <string>
#include <vector>

#include "tools/recompiler/rc_input.h"
#include "tools/recompiler/rc_run.h"

inline std::string rc_parse_in_process(std::vector<std::string> args, RcOptions* opt)
{
    std::vector<char*> argv;
    static char name[] = "korv_recompiler";
    argv.push_back(name);
    for (std::string& a : args) argv.push_back(&a[0]);
    try {
        rc_parse_args(int(argv.size()), argv.data(), opt);
    } catch (const RcError& e) {
        return e.what();
    }
    return "";
}

inline std::string rc_translate_in_process(std::vector<std::string> args)
{
    RcOptions opt;
    std::string error = rc_parse_in_process(std::move(args), &opt);
    if (!error.empty()) return error;
    opt.quiet = true;
    try {
        rc_run(opt);
    } catch (const RcError& e) {
        return e.what();
    }
    return "";
}
