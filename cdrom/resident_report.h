// The resident disc cache's two diagnostics: the status report of prepared packs and the ring
// of the last 8192 resident read events. Nothing prepares packs or records events in this
// configuration, so both reports are empty when asked for.
#pragma once

#include <cstdint>

// The status report, a JSON array with one object per prepared pack. False, writing nothing,
// when out is null or the report and its terminating zero do not fit in capacity.
bool resident_status_json(char* out, uint32_t capacity);
// Appends one event (op must live for the whole run; "?" when null or empty). Returns 1 when
// served is non-zero, else 0.
int resident_record_event(const char* op, int32_t file, uint32_t lba, uint32_t bytes, int served);
// The event report {"total":..,"capacity":8192,"entries":[...]}: the newest max_count events
// whose frame lies in [frame_lo, frame_hi], oldest first. Same return rule as the status.
bool resident_events_json(char* out, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi, uint32_t max_count);
