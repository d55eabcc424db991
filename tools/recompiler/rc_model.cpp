// The load model of core/gen_cycles.h, step for step: gen_step (gen_consume_or_charge,
// gen_clear_credits, gen_retire_pending) and gen_load_model.
#include "tools/recompiler/rc_model.h"

namespace {

// Two operations advance a load-timing state and return the cycles charged, while recording in
// RcModelUse which fields they read and wrote. Bits 0 to 32 of those masks stand for the credit
// slots, higher bits for the other fields. Slot 32 stands for no register, and larger numbers are
// clamped to it. rc_model_same compares two states on such a mask.
uint32_t slot(uint32_t r) { return r <= 32 ? r : 32; }

// A field already written no longer depends on the entry state, so read collects only true inputs.
// Reads must therefore be noted before the writes that follow them.
void note_read(RcModelUse* use, uint64_t fields) { use->read |= fields & ~use->written; }
void note_write(RcModelUse* use, uint64_t fields) { use->written |= fields; }

void clear(RcModel* m, uint32_t mask, RcModelUse* use) {
    for (uint32_t r = 1; r < 32; r++) {
        if (!((mask >> r) & 1)) continue;
        m->credit[r] = 0;
        note_write(use, 1ull << r);
    }
}

}  // namespace

// Costs one cycle unless the selected slot has credit: credit 2 becomes 1 and costs 0, credit 0
// costs 1.
uint32_t rc_model_step(RcModel* m, uint32_t mask, RcModelUse* use) {
    note_read(use, k_rc_model_selected);
    const uint32_t w = slot(m->selected);
    note_read(use, 1ull << w);
    uint32_t cycles = 0;
    if (m->credit[w] != 0) {
        m->credit[w]--;
        note_write(use, 1ull << w);
    } else {
        cycles = 1;
    }
    clear(m, mask & ~1u, use);
    note_read(use, k_rc_model_pending | k_rc_model_pending_credit);
    const uint32_t r = slot(m->pending);
    // Comes after the clearing, so a pending register that is also in mask keeps its new credit.
    m->credit[r] = uint8_t(m->pending_credit);
    m->last = uint8_t(r);
    // A load leaves selected at 0, so the OR takes the pending register; 32 & 0x1F is 0 and
    // changes nothing.
    m->selected = uint8_t(m->selected | (r & 0x1F));
    m->pending = 32;
    note_write(use, (1ull << r) | k_rc_model_last | k_rc_model_selected | k_rc_model_pending);
    return cycles;
}

uint32_t rc_model_load(RcModel* m, uint32_t target, uint32_t cleared, RcModelUse* use) {
    note_read(use, k_rc_model_selected);
    const uint32_t w = slot(m->selected);
    note_read(use, (1ull << w) | k_rc_model_pending | k_rc_model_pending_credit);
    const uint32_t step = m->credit[w] == 0;
    // Shortcut for nothing pending: the general path would reach the same state and cost, with i =
    // 32.
    if (m->pending == 32 && target != 32) {
        clear(m, cleared, use);
        m->credit[32] = uint8_t(m->pending_credit);
        m->last = 32;
        m->credit[w] = 0;
        m->selected = 0;
        m->pending_credit = 5;
        m->pending = uint8_t(target & 0x1F);
        note_write(use, k_rc_model_fields | (1ull << w) | (1ull << 32));
        return step + 7;
    }
    // Takes one credit only if there is one: 3 becomes 2 with step 0, 0 stays 0 with step 1.
    m->credit[w] = uint8_t(m->credit[w] - (1 - step));
    note_write(use, 1ull << w);
    clear(m, cleared, use);
    const uint32_t pending = slot(m->pending);
    // Reloading the register still pending sends its credit to slot 0.
    const uint32_t i = pending == target ? 0 : pending;
    m->credit[i] = uint8_t(m->pending_credit);
    m->last = uint8_t(i);
    note_write(use, (1ull << i) | k_rc_model_last);
    const uint32_t wiped = slot(m->selected | (i & 0x1F));
    m->credit[wiped] = 0;
    m->selected = 0;
    m->pending_credit = 5;
    m->pending = uint8_t(target & 0x1F);
    note_write(use, k_rc_model_fields | (1ull << wiped));
    // The last term is 2 for i = 32 and 0 for registers 0 to 31.
    return step + 5 + ((i >> 4) & 2);
}

// Fields outside the mask may differ; an empty mask gives true.
bool rc_model_same(const RcModel& a, const RcModel& b, uint64_t fields) {
    for (uint32_t r = 0; r <= 32; r++)
        if (((fields >> r) & 1) && a.credit[r] != b.credit[r]) return false;
    if ((fields & k_rc_model_selected) && a.selected != b.selected) return false;
    if ((fields & k_rc_model_last) && a.last != b.last) return false;
    if ((fields & k_rc_model_pending) && a.pending != b.pending) return false;
    if ((fields & k_rc_model_pending_credit) && a.pending_credit != b.pending_credit) return false;
    return true;
}
