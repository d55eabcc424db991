// The boundary-crossing probe (xprobe): watches the places where native overlay code calls
// back into translated guest code and returns, for a short list of watched guest targets.
// Each crossing is recorded with the frame, the cycle, the registers that matter and the
// host stack depth; per-frame summaries are kept; and a fatal halt stops the program when a
// frame has too many crossings or the host stack grows past a limit. Emulation thread only.
//
// Thresholds come from xprobe_arm or, at the first recorded crossing, from
// PSX_XPROBE_FRAME_TRIP, PSX_XPROBE_STK_KB and PSX_XPROBE_WARMUP (decimal); the watched list
// from xprobe_watch_set or PSX_XPROBE_WATCH (numbers separated by blanks, tabs, commas or
// semicolons; "0x" hexadecimal, a leading "0" octal).
#pragma once

#include <cstdint>

// One crossing.
struct XprobeCrossing {
    uint32_t f;      // frame (low 32 bits of the host frame count)
    uint64_t cyc;    // guest cycle counter
    uint32_t src;    // the crossing's source argument
    uint32_t tgt;    // target
    uint32_t ds;     // guest r4 on the way in, r2 on the way out
    uint32_t sp;     // guest r29
    uint32_t ra;     // guest r31
    uint32_t stk;    // host stack in use, KiB
    uint32_t ist;    // I_STAT
    uint32_t imk;    // I_MASK
    uint16_t d;      // mixed-frame nesting depth (at most 65535)
    uint8_t op;      // always k_xprobe_op_res for crossings
    uint8_t site;    // 20 on the way in, 21 on the way out
};

// One frame's summary.
struct XprobeSummary {
    uint32_t f;      // frame
    uint32_t cr;     // crossings in the frame
    uint32_t a954;   // of them to 0x8001A954
    int dmax;        // largest nesting depth
    uint32_t stk;    // largest host stack use, KiB
    uint64_t cyc;    // guest cycles spent in the frame
};

constexpr uint32_t k_xprobe_max_watched = 32;
constexpr uint32_t k_xprobe_crossing_capacity = 16384;
constexpr uint32_t k_xprobe_summary_capacity = 512;
constexpr uint8_t k_xprobe_op_res = 6;
constexpr uint32_t k_xprobe_no_frame = 0xFFFFFFFFu;
// The fatal reason of a trip.
extern const char k_xprobe_trip_reason[];

// Records one crossing of a watched target: direction 0 into guest code, 1 back out. Called
// by the native-overlay service that runs a guest function from native code, before and
// after the function. gpr is the CPU's register file r0..r31 (null: registers read as 0). May
// end in fatal_halt.
void xprobe_record_crossing(const uint32_t* gpr, uint32_t target, uint32_t source, uint8_t direction);
// 1 when the physical address (low 29 bits) of addr is watched. The first call loads the
// list from PSX_XPROBE_WATCH unless it was set already.
int xprobe_is_watched(uint32_t addr);
// Stores the thresholds (0 = off) and clears the trip.
void xprobe_arm(int frame_trip, int stk_kb, int warmup);
// Replaces the watched list by the addresses in text (null or empty: none).
void xprobe_watch_set(const char* text);
// 1 and *out when index is within the list, else 0.
int xprobe_watch_at(int index, uint32_t* out);
int xprobe_watch_count();

// The probe's state as a JSON object; returns its length. Appends a summary of the current
// frame (the cycles so far) to the summary ring first, so each call stores one record; this
// is the form of the "xprobe" debug command.
int xprobe_json(char* buf, int size);
// The same text without storing anything: the current frame's summary is listed last but
// not kept. For the last-run report, which may run in a signal handler on any thread and
// must not change what it reports. Safe in signal context.
int xprobe_json_view(char* buf, int size);

// Readers of the rings (tests, the debug server). *_at copy record seq when it is still
// held and return 1, else 0.
uint64_t xprobe_crossing_total();
int xprobe_crossing_at(uint64_t seq, XprobeCrossing* out);
uint64_t xprobe_summary_total();
int xprobe_summary_at(uint64_t seq, XprobeSummary* out);
int xprobe_tripped();
// Back to the state at start: empty rings, no list loaded, thresholds unread (tests).
void xprobe_reset();
