// The one-time build of a BIOS module library: finding the builder toolchain beside the
// program, running the builder script as a child process (started from an argument vector,
// never through a shell) and turning its output lines into progress reports.
//
// The toolchain folder "<base>/overlay_toolchain" holds python/python3 (the interpreter),
// bios_module_build.py (the builder script), korvinale-bios (the builder program),
// optionally tcc/tcc, and optionally compiler.txt whose first line names a gcc to use.
#pragma once

#include <cstddef>
#include <cstdint>

// Result of toolchain discovery (fixed-size text buffers).
struct BiosToolchain {
    char folder[1024];    // the toolchain folder
    char python[1100];    // the interpreter
    char script[1100];    // bios_module_build.py
    char builder[1100];   // the builder program
    char tcc[1100];       // tcc inside the toolchain
    char gcc[1100];       // the gcc named by compiler.txt; empty when none
    uint32_t has_tcc;
    uint32_t has_gcc;     // gcc from compiler.txt or a compiler on the PATH
};

// Fills the record from base_dir: 1 when the interpreter, script and builder program exist
// and a compiler is available (compiler.txt's gcc, one on the PATH, or the bundled tcc);
// else 0.
int bios_toolchain_discover(const char* base_dir, BiosToolchain* out);

// Runs the builder for one image: writes the library to output_path. 1 on success; 0 with a
// one-line reason in the error buffer (cut to length - 1 characters).
int bios_backend_build(const BiosToolchain* tc, const char* image_path, const char* model_key,
                       const char* output_path, char* error, size_t length);

// The longest a BIOS build may take before it is stopped (a compiler that hangs, or waits for
// an answer it will never get): well beyond the few minutes a slow machine needs.
constexpr uint32_t k_bios_build_time_limit_s = 900;
// What bios_builder_run returns for a builder stopped at its time limit.
constexpr int k_bios_build_timed_out = -2;

// Runs a program (argv[0], null-terminated vector) with standard output and standard error
// on one pipe and standard input from /dev/null (nothing can wait for an answer), echoing
// everything to our standard output and handing each line to bios_builder_progress. Returns
// its exit status; -1 (0xFFFFFFFF) when it cannot be started, 128 + the signal number when a
// signal ended it, and k_bios_build_timed_out when it still ran after time_limit_s seconds
// (it is then stopped, with everything it started).
int bios_builder_run(const char* const* argv, uint32_t time_limit_s = k_bios_build_time_limit_s);

// Interprets one builder output line as progress and reports it to the installed callback.
void bios_builder_progress(const char* line);

// Receives build progress: fraction 0..1, or -1 for a line without one; the text to show.
typedef void (*BiosProgressFn)(void* user, float fraction, const char* text);
// Installs (or with null removes) the progress callback.
void bios_set_progress_callback(BiosProgressFn fn, void* user);
