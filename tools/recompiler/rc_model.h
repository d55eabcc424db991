// The read-absorb load model of translated code (core/gen_cycles.h) on a known state, so that
// the translator can follow it through straight-line code: the steps and RAM loads of a fast
// copy whose loop brings the model back to the same state every iteration then cost no model
// work at run time (see rc_emit.cpp, the static fast copy).
#pragma once

#include <cstdint>

struct RcModel {
    uint8_t credit[33] = {};  // read_absorb; 32 is the "no register" sink
    uint8_t selected = 0;     // absorb_which
    uint8_t last = 32;        // last_load_reg
    uint8_t pending = 32;     // pending_load_reg
    uint32_t pending_credit = 0;
};

// Slot bits of an RcModel's fields for the sets the translator tests and writes: bits 0..32
// the credits, then the four fields after them.
enum : uint64_t {
    k_rc_model_selected = 1ull << 33,
    k_rc_model_last = 1ull << 34,
    k_rc_model_pending = 1ull << 35,
    k_rc_model_pending_credit = 1ull << 36,
    k_rc_model_fields = k_rc_model_selected | k_rc_model_last | k_rc_model_pending | k_rc_model_pending_credit,
};

// The fields a stretch of the model reads before it writes them, and the ones it writes.
struct RcModelUse {
    uint64_t read = 0;
    uint64_t written = 0;
};

// gen_step with registers mask (bit 0 ignored): returns the cycles it charges (0 or 1).
uint32_t rc_model_step(RcModel* m, uint32_t mask, RcModelUse* use);
// A RAM load of register target with the credits of cleared (bit 0 clear) gone: gen_load_model
// with the step's cycle; returns the step's and the access's cycles.
uint32_t rc_model_load(RcModel* m, uint32_t target, uint32_t cleared, RcModelUse* use);
// Whether a and b agree on every field in the set.
bool rc_model_same(const RcModel& a, const RcModel& b, uint64_t fields);
