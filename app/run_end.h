// How a run ends: the frame limit (--frames), the picture written when it ends
// (--screenshot), and the report of a run that the guest ended by failing. Emulation thread.
#pragma once

#include <cstdint>
#include <string>

// Stops the run (exit status 0) after `frames` guest frames; 0 sets no limit. Call once,
// before the guest runs.
void app_arm_frame_limit(int64_t frames);
// The frame limit armed (--frames), 0 when none: a frame hook that ends runs of its own (a
// demo's headless run) ends them there instead.
int64_t app_frame_limit();

// Writes the picture the GPU displays now (its display area, read from VRAM) as a PNG file
// published at path. False when there is no picture or the file cannot be written.
bool app_write_display_png(const std::string& path);

// The last-run report's path as the user can find it (absolute).
std::string app_last_run_report_path();

// The fatal notice of a windowed run (crash_set_fatal_notice): the reason and where the
// last-run report is, in a message box when boxes are allowed.
void app_show_fatal_notice(const char* reason, const char* report_path);

// Asked by a fatal stop that keeps the debug server serving (crash_set_fatal_idle): takes the
// window's waiting events and answers true when one of them asks to close it. False in a
// headless run.
bool app_fatal_idle();

// A run that the guest ended by failing: records the reason as the run's fatal reason,
// writes the last-run report with it, prints on standard error
//   "korvinale: the guest failed: <reason>"
//   "korvinale: the last-run report is <path>"
// and shows the same in a message box when boxes are allowed. Returns the exit status (1).
int app_report_guest_failure(const char* reason);
