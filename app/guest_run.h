// The guest run and shutdown: builds the one CpuContext, decides how much of the BIOS runs at
// high level, hands control to the guest scheduler and, when guest execution ends, writes the
// exit trace, prints the completion lines and shuts the runtime down. Main thread, which is
// the emulation thread from the scheduler call on.
#pragma once

#include <cstdint>
#include <string>

struct CpuContext;

// What the guest run needs of the configuration that start-up gathered.
struct GuestRunConfig {
    bool hle_requested = true;    // [runtime] bios_hle (PSX_BIOS_HLE overrides)
    bool keep_intro = false;      // [runtime] bios_hle_keep_intro (PSX_BIOS_HLE_KEEP_INTRO overrides)
    bool fast_boot = false;       // [runtime] fast_boot
    uint32_t entry_pc = 0;        // [game] entry_pc; 0 = none
    int32_t disc_count = 0;       // discs the game lists
    int32_t disc_index = 0;       // 0-based index of the running disc
    std::string state_dir;        // the writable-state directory
    std::string base_dir;         // the base directory (for config.ini)
    int64_t frame_limit = 0;      // --frames: stop after this many guest frames (0: none)
    std::string screenshot_path;  // --screenshot: the displayed picture written when the run ends
};

// Runs the guest from the reset vector until guest execution ends, then reports and shuts
// down. Returns the process exit status: 0 when the host stopped the run, 1 when the guest's
// code returned (after app_report_guest_failure); PSX_EXIT_HALT ends the process with status
// 1 through fatal_halt instead.
int app_run_guest(const GuestRunConfig& config);

// Writes the exit trace of ctx (final PC, RA, SP, the tail of the call-trace ring and the
// stack words around SP) as JSON text.
std::string app_exit_trace_json(const CpuContext* ctx);
// The run's one guest CPU context (the diagnostics read it between guest frames).
const CpuContext* app_guest_context();
// Publishes app_exit_trace_json as path; false (silently) when it cannot be written.
bool app_write_exit_trace(const CpuContext* ctx, const char* path);
// The config.ini the host key map is read from: beside the executable, else in the working
// folder ("config.ini"); empty when neither exists.
std::string app_keymap_path(const std::string& base_dir);
// The save-state slot PSX_LOAD_SLOT stages (its decimal value, 0..11), or -1.
int32_t app_load_slot_from_env();
// The parity-trace watch list of PSX_PARITY_WATCH ("" or unset: the six defaults): up to six
// comma-separated numbers with base prefix, empty items skipped. Returns the count.
int app_parity_watch_list(const char* text, uint32_t out[6]);
