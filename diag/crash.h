// Fatal halt, the last-run report and the crash, signal and exit handlers. Every way the
// process ends leaves psx_last_run_report.json in the working directory; abnormal ends also
// ask for a fatal freeze dump. Crash-time writing is async-signal-safe: static buffers,
// write(2), no allocation, no stdio; concurrent fatal events are written one at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct PlatformFault;

// The first fatal reason, null until the first fatal event. Read by the exit handler and
// the watchdog (any thread).
extern std::atomic<const char*> crash_fatal_reason;
// The exit origin printed in the report, "unknown" until an exit path names itself.
extern std::atomic<const char*> crash_exit_origin;

// Records the first reason (null: "(fatal)"), writes the report, asks for the fatal freeze
// dump, prints "korvinale: fatal: <reason>" and where the report is on standard error, calls
// the fatal notice (when one is set) and ends the process with status 1; while the debug
// server runs it says so once on standard error (with how to end the program) and serves
// debug commands instead, until the quit command, a closed window (crash_set_fatal_idle),
// SIGINT or SIGTERM ends the process (status 1). Never returns.
[[noreturn]] void fatal_halt(const char* reason);

// Records reason as the run's first fatal reason (unless one is recorded already) and writes
// the report with it, without ending the process: for a run that ends in order although the
// guest failed. The exit handler then leaves that report in place.
void crash_record_failure(const char* reason);

// Called by fatal_halt with the reason and the report's path before the process ends, on the
// thread that halts (a windowed program shows it to the user). Null: none.
void crash_set_fatal_notice(void (*notice)(const char* reason, const char* report_path));
// Called about every 20 ms by a fatal stop that keeps the debug server serving: true when the
// user asked to end the program meanwhile (closed its window). Null: nothing to ask.
void crash_set_fatal_idle(bool (*idle)());

// The path the report is written to (relative to the working directory unless a report
// directory was set), and the same made absolute for messages to the user.
const char* crash_report_path();
std::string crash_report_path_shown();

// Writes psx_last_run_report.json (twice: a complete first file before the native stack
// scan, then the full one; each write replaces the file atomically). fault is the fault
// being reported, null outside the fault handler. Safe in signal context. Returns when the
// file is complete (or could not be written).
void write_last_run_report(const char* reason, const PlatformFault* fault);

// Appends formatted text at *pos of the report buffer; *pos advances only when the whole
// text fit. Safe in signal context (see diag/safe_format.h for the conversions).
void crash_report_printf(size_t* pos, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends one guest-memory peek member {"addr","len","hex"} at *pos; comma non-zero puts a
// comma before it.
void crash_report_peek(size_t* pos, const char* name, uint32_t addr, int len, int comma);
// The report buffer and the length of the last report written (for tests).
const char* crash_report_buffer(size_t* length);

// Points the exit origin at a static text (null is ignored).
void crash_set_exit_origin(const char* origin);

// Installs the fault, abort and exit-signal handlers on an alternate signal stack and
// registers crash_atexit_report with atexit. Call once, early in main; returns normally.
void crash_handlers_install();
// The process exit handler: writes the report with reason "atexit" unless a fatal reason
// is recorded.
void crash_atexit_report();

// SIGINT, SIGTERM, SIGHUP and SIGQUIT only set a request; the frame pump acts on it at its next pass so the
// process ends in order (exit handlers flush memory cards and options). A second signal
// ends the process at once. Returns the pending signal number, 0 when none.
int crash_exit_requested();
// Called by the frame pump once per pass: when an exit signal is pending, exits with
// status 0 (the exit origin is already recorded). Returns otherwise.
void crash_service_exit_request();

// Directory the report is written into ("" or null: the working directory), and with it the
// watchdog's heartbeat and freeze dumps. For tests and for a launcher that runs elsewhere;
// not thread-safe, call before anything can fault and before the watchdog starts.
void crash_set_report_dir(const char* dir);
