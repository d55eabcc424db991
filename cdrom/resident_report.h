// Resident disc cache diagnostics: the JSON report of the status table, the ring of the last
// 8192 resident read events with its JSON report, and a digest check of guest-memory ranges.
// The debug commands resident_status and resident_events call the two reports.
//
// The ring takes no lock: a writer stores a slot's fields one after another and a reader may
// see a slot being rewritten (its seq tells which event it holds). Both reports run on the
// emulation thread; the status report must not run during a preparation.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t k_resident_event_capacity = 8192;

struct ResidentEvent {
    uint64_t seq;     // 0, 1, 2, ...
    uint64_t frame;   // probe_frame_index() when recorded
    uint64_t cycle;   // timing_now() when recorded
    const char* op;   // not copied: a text that lives for the whole run; "?" for null or ""
    int32_t file;     // file record index
    uint32_t lba;
    uint32_t bytes;
    uint32_t served;  // 1 = answered from the resident pack
};

// Writes "[{...},...]" (one object per status entry) into out with its terminating zero.
// False, writing nothing, for a null out or when the text and its zero exceed capacity.
bool resident_status_json(char* out, uint32_t capacity);

// Appends one event; returns 1 when served is non-zero, else 0.
int resident_record_event(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served);
// Writes {"total":..,"capacity":8192,"entries":[...]} for the newest events (at most
// max_count) whose frame lies in [frame_lo, frame_hi], oldest first. Same return rule as
// resident_status_json.
bool resident_events_json(char* out, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_count);
// Forgets every event (tests).
void resident_events_reset();

// Appends text to target as a JSON string literal (bytes below 0x20 as \u00xx).
void resident_json_escape(const char* text, std::string& target);

struct ResidentGuestRange {
    uint32_t start;  // inclusive
    uint32_t end;    // exclusive
};
// Whether the SHA-256 of the guest bytes of every range, in order, written as 64 lower-case
// hex digits, equals `expected` exactly. False for no ranges, a null text or end < start.
bool resident_guest_ranges_match(const ResidentGuestRange* ranges, uint32_t count, const char* expected);
