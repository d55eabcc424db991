// State and helpers shared by the capture side of the overlay subsystem: the capture store
// (capture_store.cpp), the snapshot text (capture_snapshot.cpp), autocapture with the seeds
// and the preserve hook (autocapture.cpp) and the autocompile (autocompile*.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "overlay/capture.h"

// ---- Evidence ----
// Word bitmaps cover an 8 MiB RAM space: RAM offset o is bit (o >> 2) & 31 of the u32 at index
// o >> 7. The page bitmap has one bit per 4 KiB page.
constexpr uint32_t k_capture_word_words = 0x800000u / 128u;  // 65536 u32 = 262,144 bytes
constexpr uint32_t k_capture_page_words = 64;                // 2048 pages
constexpr uint32_t k_capture_max_ram = 0x800000u;

// One set of evidence and the RAM it describes: the live bitmaps or a job's copies.
struct CaptureEvidence {
    const uint8_t* ram;
    uint32_t ram_size;             // 2 or 8 MiB
    uint32_t ram_mask;
    const uint32_t* entries;       // plane 0: every address the dispatcher entered
    const uint32_t* segments[3];   // planes 1..3: entries through KUSEG, KSEG0, KSEG1
    const uint32_t* executed;      // the executed-word bitmap
    uint32_t region_floor;         // end of the game's static text (physical)
};

// One snapshot to write: copies of RAM and of the evidence taken on the emulation thread, so
// that the writer threads never read live guest memory.
struct CaptureJob {
    uint8_t* ram;
    uint32_t ram_size;
    uint32_t ram_mask;
    uint32_t region_floor;
    uint32_t* entries;      // plane 0 (k_capture_word_words)
    uint32_t* segments;     // planes 1..3, one after the other
    uint32_t* executed;
    uint32_t page_mask[k_capture_page_words];
    uint32_t page_words;    // RAM pages / 32
    uint64_t result;        // the snapshot's hash once written, 0 when not (yet)
    uint64_t sequence;
    uint64_t retry_frame;   // a failed periodic write is not retried before this frame
    uint32_t retries;
    CaptureJob* next;       // the preserve queue
    uint32_t preserve_retries;
};

// The live evidence of the guest machine.
void capture_live_evidence(CaptureEvidence* out);
// A job's evidence.
void capture_job_evidence(const CaptureJob* job, CaptureEvidence* out);

// ---- Snapshot text (capture_snapshot.cpp) ----
// Pages [start, end) with evidence as a page mask: a page is set when any of its 32 executed
// bitmap words is non-zero; with the margin, one page more at each end where that page exists.
void capture_page_mask(uint32_t* mask, uint32_t page_words, uint32_t start, uint32_t end, bool margin,
                       const uint32_t* executed, uint32_t ram_size);
// The snapshot document of the pages of the mask ("korvinale overlay capture v3").
void capture_snapshot_text(const CaptureEvidence* ev, const uint32_t* mask, uint32_t page_words, std::string* out);
// FNV-1a 64 with the program's own basis.
uint64_t capture_fnv64(const void* data, size_t size);
// The document without white space outside strings.
std::string capture_minify(const std::string& text);
// RFC 4648 Base64 with "=" padding.
void capture_base64(const uint8_t* data, size_t size, std::string* out);
// A JSON string's contents: characters below 0x20 as \u%04X, '"' and '\' escaped.
void capture_json_string(const char* text, std::string* out);

// ---- Store state shared with autocapture ----
bool capture_enabled();
bool capture_armed();
void capture_arm();
// Hands a job to the preserve writer; false when it cannot take it (no writer).
bool capture_preserve_enqueue(CaptureJob* job);
// Stops the preserve writer after it has drained its queue (with its shutdown retries).
void capture_preserve_writer_stop();

// ---- Seeds (capture_store.cpp) ----
constexpr int k_capture_seed_cap = 4096;
// Adds or updates the seed of a RAM offset (the rules of the seed intake); nothing reported.
void capture_seed_store(uint32_t offset, uint32_t length, const uint8_t* bytes);

// ---- Autocompile (autocompile_config.cpp, autocompile.cpp) ----
constexpr size_t k_autocompile_path_cap = 512;
constexpr size_t k_autocompile_degraded_cap = 600;

// The configured command and where its child runs (written by the set-up worker before any
// run; read by the emulation thread).
struct AutocompileCommand {
    char text[k_autocompile_command_max + 1];  // empty: not configured
    bool from_argv;                            // run `argv` directly, else `/bin/sh -c text`
    std::vector<std::string> argv;
    char working_dir[k_autocompile_path_cap];
    char cache_root[k_autocompile_path_cap];
    char captures[k_autocompile_path_cap];
};
extern AutocompileCommand g_autocompile_command;

// Creates the lock and condition variable of the runs once.
void autocompile_sync_create();
// Records why autocompile cannot work; the first reason stays for the process.
void autocompile_report_degraded(const char* text);
// Forgets the degraded reason, the backend and the command (tests).
void autocompile_config_reset();
