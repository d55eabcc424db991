// The precision shadow engine: shadow tables, generations, arming and suspension, the
// load, store and coprocessor-move hooks, the screen-vertex FIFO, the precision test and
// the precise winding. The arithmetic rules are in pgxp_arith.cpp.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "geometry/gte_work.h"
#include "geometry/pgxp_internal.h"
#include "platform/memory.h"

PgxpEngine g_pgxp;

namespace {

// Null selects calloc.
PgxpAllocFn g_alloc = nullptr;

// CPU checkpoint: copies of the register tables and a journal of the memory shadows that
// were touched while it was open.
struct JournalEntry {
    // The bit number is the record's place in the bitmap, and it also tells whether the record
    // lies in the arena or in the scratchpad table.
    PgxpShadow* record;
    uint32_t bit;
    PgxpShadow old;
};
// One bit per arena record, followed by 256 for the words of the 1 KiB scratchpad.
constexpr uint32_t k_journal_bits = k_pgxp_arena_records + 256;
struct CpuCheckpoint {
    uint32_t nesting = 0;
    bool overflow = false;
    uint32_t arena_epoch = 0;
    uint8_t* bitmap = nullptr;
    JournalEntry* journal = nullptr;
    uint32_t count = 0, capacity = 0;
    // These arrays carry the same names as in the engine, because copy_register_state copies by
    // member name in both directions.
    PgxpShadow reg[34], data[32], ctrl[32];
    PgxpDouble reg_d[34], data_d[32], ctrl_d[32];
    uint32_t generation = 0, suspension = 0;
    bool deferred = false;
};
CpuCheckpoint g_cp;

// Saves a record once per checkpoint, before it can change. pgxp_shadow_word calls this on every
// access, reads included, since it hands out a pointer through which the caller may write.
void journal(PgxpShadow* s, uint32_t bit) {
    if (g_cp.nesting == 0) return;
    if (!g_cp.bitmap || g_cp.arena_epoch != g_pgxp.arena_epoch) {
        g_cp.overflow = true;
        return;
    }
    uint8_t& byte = g_cp.bitmap[bit >> 3];
    const uint8_t mask = uint8_t(1u << (bit & 7));
    if (byte & mask) return;
    if (g_cp.count == g_cp.capacity) {
        const uint32_t cap = g_cp.capacity ? g_cp.capacity * 2 : 0x10000;
        void* grown = std::realloc(g_cp.journal, size_t(cap) * sizeof(JournalEntry));
        if (!grown) {
            // The journal so far stays valid, but this record cannot be restored; the rollback
            // then makes a new generation.
            g_cp.overflow = true;
            return;
        }
        g_cp.journal = static_cast<JournalEntry*>(grown);
        g_cp.capacity = cap;
    }
    g_cp.journal[g_cp.count++] = {s, bit, *s};
    byte |= mask;
}

// Called after the shadow of the stored word has been updated, so m shows the outcome of the store
// while the register fields show its source. Without a ring nothing is logged.
void ring_append(uint32_t address, uint32_t value, uint8_t opcode, uint32_t reg, const PgxpShadow* m) {
    if (!g_pgxp.ring) return;
    const uint64_t seq = g_pgxp.ring_count++;
    PgxpStoreRingEntry& e = g_pgxp.ring[seq & (k_pgxp_ring_entries - 1)];
    e = PgxpStoreRingEntry{};
    e.sequence = seq;
    e.context_a = g_pgxp.ring_context_a ? *g_pgxp.ring_context_a : 0;
    e.context_b = g_pgxp.ring_context_b ? *g_pgxp.ring_context_b : 0;
    e.address = address;
    e.value = value;
    e.opcode = opcode;
    e.reg = uint8_t(reg);
    if (reg < 34) {
        e.reg_live = pgxp_live(g_pgxp.reg[reg]) ? 1 : 0;
        e.reg_flags = g_pgxp.reg[reg].flags;
    }
    if (pgxp_live(*m)) {
        e.mem_flags = m->flags;
        e.x16 = m->x16;
        e.y16 = m->y16;
    }
}

// Shadow of register rt rebound to v and copied into dst, or dst plain (r0 never has one).
void copy_register(PgxpShadow& dst, uint32_t rt, uint32_t v) {
    PgxpShadow& s = g_pgxp.reg[rt];
    if (rt != 0 && pgxp_live(s)) {
        // The rebind works on the register's own shadow as well: a half that no longer matches v
        // loses its precision in the source too, not just in the copy.
        pgxp_rebind_shadow(s, v);
        dst = s;
    } else {
        pgxp_plain(dst, v);
    }
}

// The live source rebound to v and copied into dst, else dst plain.
void copy_live(PgxpShadow& dst, PgxpShadow& src, uint32_t v) {
    if (pgxp_live(src)) {
        pgxp_rebind_shadow(src, v);
        dst = src;
    } else {
        pgxp_plain(dst, v);
    }
}

// Registers 14 and 15 both show the newest screen vertex, so a write to either is mirrored. The
// queue is not shifted here; pgxp_on_sxy_write does that.
void sxy_bookkeeping(uint32_t n) {
    if (n == 15) g_pgxp.data[14] = g_pgxp.data[15];
    else if (n == 14) g_pgxp.data[15] = g_pgxp.data[14];
}

// Raising the epoch tells an open checkpoint that its journal entries point into freed memory.
void free_memory() {
    std::free(g_pgxp.arena);
    std::free(g_pgxp.ring);
    g_pgxp.arena = nullptr;
    g_pgxp.ring = nullptr;
    g_pgxp.ring_count = 0;
    g_pgxp.arena_epoch++;
}

// Flags of one half of a word: the high half holds y, the low half x.
uint16_t half_flags(uint32_t h) { return h ? uint16_t(k_pgxp_y | k_pgxp_y_frac) : uint16_t(k_pgxp_x | k_pgxp_x_frac); }

// Takes the register's shadow first. In CPU mode a double bound to the stored value replaces it,
// as long as the value fits in signed 16 bits and the double lies close to it.
void on_store_word(uint32_t insn, uint32_t address, uint32_t value, PgxpShadow* m) {
    const uint32_t rt = (insn >> 16) & 31;
    copy_register(*m, rt, value);
    const PgxpDouble& d = g_pgxp.reg_d[rt];
    if (g_pgxp.cpu_mode && rt != 0 && pgxp_double_bound(d, value) && pgxp_fits_s16(value)) {
        const double diff = d.value - double(int32_t(value));
        // For a stored 100, a double of 100.75 is taken and gives x16 = 6602752. So is 101.25, but
        // its floor is not 100, so the x fraction flag is set and the precision test later allows
        // the wider distance. 102 is refused.
        if (diff > -1.0 && diff < 2.0) {
            pgxp_plain(*m, value);
            m->x16 = int32_t(std::floor(d.value * 65536.0));
            // The high half is only the sign extension of the small value, so y is exact: 0 for a
            // positive value, -1.0 for a negative one.
            m->y16 = int32_t(value & 0xFFFF0000u);
            m->flags = k_pgxp_x | k_pgxp_y;
            if (std::floor(d.value) != double(int32_t(value))) m->flags |= k_pgxp_x_frac;
        }
    }
    ring_append(address, value, 43, rt, m);
}

// Replaces one half and leaves the precision of the other alone. Depth and projection describe the
// vertex as a whole and are dropped.
void on_store_half(uint32_t insn, uint32_t address, uint32_t value, PgxpShadow* m) {
    const uint32_t rt = (insn >> 16) & 31;
    const uint32_t h = (address >> 1) & 1;
    const uint32_t half = value & 0xFFFF;
    // A dead word first becomes a plain one that holds just this half, so that flags from an old
    // generation cannot show through.
    if (!pgxp_live(*m)) pgxp_plain(*m, half << (16 * h));
    m->value = h ? ((m->value & 0xFFFFu) | (half << 16)) : ((m->value & 0xFFFF0000u) | half);
    m->flags &= uint16_t(~(k_pgxp_z | k_pgxp_proj | half_flags(h)));
    m->z = 0;
    int32_t& target = h ? m->y16 : m->x16;
    const uint16_t valid = h ? k_pgxp_y : k_pgxp_x;
    const uint16_t frac = h ? k_pgxp_y_frac : k_pgxp_x_frac;
    if (rt != 0) {
        const PgxpDouble& d = g_pgxp.reg_d[rt];
        const PgxpShadow& r = g_pgxp.reg[rt];
        const double hv = double(int16_t(half));
        bool done = false;
        // Only the low 16 bits need to match, because the store drops the rest of the register. A
        // double too far from the half falls through to the register's shadow below.
        if (g_pgxp.cpu_mode && d.generation == g_pgxp.generation && (d.bound & 0xFFFF) == half) {
            const double diff = d.value - hv;
            if (diff > -1.0 && diff < 2.0) {
                target = int32_t(std::floor(d.value * 65536.0));
                m->flags |= valid;
                if (std::floor(d.value) != hv) m->flags |= frac;
                done = true;
            }
        }
        // A register keeps a halfword's precise value on its x side, wherever it came from. Stored
        // at an address ending in 2, it therefore lands in y16. If no source fits, the valid flag
        // stays off and the old number in target does not count.
        if (!done && pgxp_live(r) && (r.flags & k_pgxp_x) && (r.value & 0xFFFF) == half) {
            target = r.x16;
            m->flags |= valid;
            if (r.flags & k_pgxp_x_frac) m->flags |= frac;
        }
    }
    ring_append(address, half, 41, rt, m);
}

}  // namespace

// ---- Memory and generations ----

void pgxp_set_alloc_for_tests(PgxpAllocFn fn) {
    g_alloc = fn;
    // What the engine holds unarmed came from the allocator before: the next arming takes
    // its memory from the new one.
    if (!g_pgxp.armed) free_memory();
}
// A replacement allocator must return zeroed memory, as calloc does, and the memory must be one
// that std::free can release.
void* pgxp_alloc_zeroed(size_t count, size_t size) {
    return g_alloc ? g_alloc(count, size) : std::calloc(count, size);
}

// Adapts a shadow to the value actually seen. A half that changed loses its precision and the
// depth, and any change drops the projection. From 0x00640032 to 0x00640033 only x is lost and y
// stays precise. The coordinates themselves are not altered, only their flags.
void pgxp_rebind_shadow(PgxpShadow& s, uint32_t v) {
    if (v != s.value) s.flags &= uint16_t(~k_pgxp_proj);
    if (((v ^ s.value) & 0xFFFF) && (s.flags & k_pgxp_x)) s.flags &= uint16_t(~(k_pgxp_x | k_pgxp_z | k_pgxp_x_frac));
    if (((v ^ s.value) >> 16) && (s.flags & k_pgxp_y)) s.flags &= uint16_t(~(k_pgxp_y | k_pgxp_z | k_pgxp_y_frac));
    s.value = v;
}

// Every shadow and double of the old generation goes stale with one increment. At the end of the
// counter's range the tables are wiped and it restarts at 1, so old numbers cannot match again.
void pgxp_new_generation() {
    if (g_pgxp.generation == 0xFFFFFFFFu) {
        if (g_pgxp.arena) platform_zero_memory(g_pgxp.arena, size_t(k_pgxp_arena_records) * sizeof(PgxpShadow));
        std::memset(g_pgxp.reg, 0, sizeof g_pgxp.reg);
        std::memset(g_pgxp.data, 0, sizeof g_pgxp.data);
        std::memset(g_pgxp.ctrl, 0, sizeof g_pgxp.ctrl);
        std::memset(g_pgxp.scratch, 0, sizeof g_pgxp.scratch);
        std::memset(g_pgxp.reg_d, 0, sizeof g_pgxp.reg_d);
        std::memset(g_pgxp.data_d, 0, sizeof g_pgxp.data_d);
        std::memset(g_pgxp.ctrl_d, 0, sizeof g_pgxp.ctrl_d);
        g_pgxp.generation = 1;
        // The wipe bypasses the journal, so an open checkpoint can no longer restore everything.
        if (g_cp.nesting > 0) g_cp.overflow = true;
    } else {
        g_pgxp.generation++;
    }
}

// During a suspension the reset is only noted; the last pgxp_resume carries it out.
void pgxp_reset_shadows() {
    if (g_pgxp.suspension > 0) g_pgxp.deferred = true;
    else pgxp_new_generation();
}

uint32_t pgxp_generation() { return g_pgxp.generation; }
void pgxp_set_generation(uint32_t generation) { g_pgxp.generation = generation; }

// Must run after each change of armed or suspension, as active and the hook switch are derived
// from them here.
void pgxp_update_active() {
    g_pgxp.active = g_pgxp.armed && g_pgxp.suspension == 0;
    pgxp_cpu_hooks_live = g_pgxp.active;
    gte_refresh_projection_route();
}

// ---- Arming and suspension ----

bool pgxp_arm_shadow_engine(bool on) {
    bool allocated = false;
    // The store ring is optional: without it the engine runs and just logs nothing. Without the
    // arena, arming fails.
    if (on && !g_pgxp.ring) {
        g_pgxp.ring = static_cast<PgxpStoreRingEntry*>(pgxp_alloc_zeroed(k_pgxp_ring_entries, sizeof(PgxpStoreRingEntry)));
        g_pgxp.ring_count = 0;
        allocated = g_pgxp.ring != nullptr;
    }
    if (on && !g_pgxp.arena) {
        g_pgxp.arena = static_cast<PgxpShadow*>(pgxp_alloc_zeroed(k_pgxp_arena_records, sizeof(PgxpShadow)));
        if (g_pgxp.arena) {
            g_pgxp.arena_epoch++;
            allocated = true;
        } else {
            on = false;
        }
    }
    // A repeated request leaves the live shadows alone. If memory was just allocated, such as a
    // ring that could not be had earlier, the function goes on and starts a new generation. The
    // result can be false although the engine is armed, while it is suspended.
    if (!allocated && g_pgxp.armed == on) return g_pgxp.active;
    // Disarming keeps the memory: a new generation makes every record in it stale, and a
    // setting switched on and off again does not take and clear 160 MB each time.
    g_pgxp.armed = on;
    pgxp_reset_shadows();
    pgxp_update_active();
    return g_pgxp.active;
}

bool pgxp_shadow_engine_armed() { return g_pgxp.armed; }
bool pgxp_shadow_engine_active() { return g_pgxp.active; }
bool pgxp_recording() { return g_pgxp.active; }
uint32_t pgxp_suspension_depth() { return g_pgxp.suspension; }
bool pgxp_native_suspended() { return g_pgxp.native != 0; }

void pgxp_suspend() {
    g_pgxp.suspension++;
    pgxp_update_active();
}

void pgxp_resume() {
    if (g_pgxp.suspension == 0) return;
    // The pending reset comes before the hooks go live again, so they do not see the shadows from
    // before the suspension.
    if (--g_pgxp.suspension == 0 && g_pgxp.deferred) {
        g_pgxp.deferred = false;
        pgxp_new_generation();
    }
    pgxp_update_active();
}

// Holds at most one suspension, however often it is called. True tells the caller that it took the
// suspension.
bool pgxp_suspend_for_native() {
    if (g_pgxp.native) return false;
    g_pgxp.native = 1;
    pgxp_suspend();
    return true;
}

void pgxp_resume_after_native() {
    if (!g_pgxp.native) return;
    pgxp_resume();
    g_pgxp.native = 0;
    // The refresh inside pgxp_resume ran while native was still set, so the route is worked out
    // once more.
    gte_refresh_projection_route();
}

bool pgxp_set_cpu_mode(bool on) { return g_pgxp.cpu_mode = on; }
bool pgxp_cpu_mode_enabled() { return g_pgxp.cpu_mode; }
bool pgxp_set_projection_records(bool on) {
    if (g_pgxp.projection_records != on) {
        g_pgxp.projection_records = on;
        // Shadows made under the other setting are discarded.
        pgxp_reset_shadows();
    }
    return on;
}
bool pgxp_projection_records() { return g_pgxp.projection_records; }
float pgxp_set_tolerance(float t) { return g_pgxp.tolerance = t; }
float pgxp_tolerance() { return g_pgxp.tolerance; }
bool pgxp_set_position_fallback(bool on) { return g_pgxp.position_fallback = on; }
bool pgxp_position_fallback() { return g_pgxp.position_fallback; }
bool pgxp_set_preserve_projection(bool on) { return g_pgxp.preserve_projection = on; }
bool pgxp_preserve_projection() { return g_pgxp.preserve_projection; }
bool pgxp_set_culling(bool on) { return g_pgxp.culling = on; }
bool pgxp_culling() { return g_pgxp.culling; }

// ---- Memory shadows ----

PgxpShadow* pgxp_shadow_word(uint32_t address) {
    // Drops the segment bits, so 0x80010004 and 0xA0010004 share the record of 0x00010004.
    const uint32_t a = address & 0x1FFFFFFFu;
    if (a >= 0x1F800000u && a < 0x1F800400u) {
        const uint32_t i = (a >> 2) & 255;
        PgxpShadow* s = &g_pgxp.scratch[i];
        // Journaled before the pointer leaves the function, because the caller may write through
        // it.
        journal(s, k_pgxp_arena_records + i);
        return s;
    }
    if (!g_pgxp.arena) return nullptr;
    uint32_t index;
    // The arena holds three regions one after the other: main RAM from record 0, with mirrors
    // folded by the mask, then the range from 0x800000, then the 1 MiB from 0x1F000000. Address
    // 0x80010004 gives record 0x4001. Addresses elsewhere have no record, and callers must handle
    // null.
    if (a < 0x800000u) index = (a & bus_ram_mask()) >> 2;
    else if (a < 0x1000000u) index = 0x200000u + ((a - 0x800000u) >> 2);
    else if (a >= 0x1F000000u && a < 0x1F100000u) index = 0x400000u + ((a - 0x1F000000u) >> 2);
    else return nullptr;
    PgxpShadow* s = &g_pgxp.arena[index];
    journal(s, index);
    return s;
}

void pgxp_invalidate_word(uint32_t address) {
    if (!g_pgxp.active) return;
    // The counter restarts at 1 and so does not hand out 0, which makes the record dead in any
    // generation.
    if (PgxpShadow* s = pgxp_shadow_word(address)) s->generation = 0;
}

// ---- CPU hooks ----

void pgxp_on_load(CpuContext*, uint32_t insn, uint32_t address, uint32_t value) {
    if (!g_pgxp.active) return;
    const uint32_t rt = (insn >> 16) & 31;
    // Register 0 cannot be loaded and keeps no shadow.
    if (rt == 0) return;
    pgxp_double_kill(g_pgxp.reg_d[rt]);
    PgxpShadow& r = g_pgxp.reg[rt];
    const uint32_t op = insn >> 26;
    const uint32_t offset = address & 3;
    // LW, and the LWL or LWR offsets at which those replace the whole register, carry the shadow
    // of the complete word.
    if (op == 35 || (op == 34 && offset == 3) || (op == 38 && offset == 0)) {
        PgxpShadow* m = pgxp_shadow_word(address & ~3u);
        if (m && pgxp_live(*m)) {
            // The rebind works on the memory record, so a word changed without a hook loses its
            // outdated halves there too.
            pgxp_rebind_shadow(*m, value);
            r = *m;
        } else {
            pgxp_plain(r, value);
        }
    } else if (op == 33 || op == 37) {
        // For LH and LHU the upper half is only an extension and therefore exact, so y is valid
        // from the start. x becomes precise only if the loaded half has a valid coordinate and
        // still equals the value.
        pgxp_plain(r, value);
        r.y16 = int32_t(value & 0xFFFF0000u);
        r.flags = k_pgxp_y;
        const PgxpShadow* m = pgxp_shadow_word(address & ~3u);
        const uint32_t h = (address >> 1) & 1;
        if (m && pgxp_live(*m) && (m->flags & (h ? k_pgxp_y : k_pgxp_x)) &&
            ((m->value >> (16 * h)) & 0xFFFF) == (value & 0xFFFF)) {
            // At an address ending in 2 the half is the word's y, and it moves into the register's
            // x.
            r.x16 = h ? m->y16 : m->x16;
            r.flags = k_pgxp_x | k_pgxp_y;
            if (m->flags & (h ? k_pgxp_y_frac : k_pgxp_x_frac)) r.flags |= k_pgxp_x_frac;
        }
    } else {
        // Byte loads and partial LWL or LWR results carry no precision.
        pgxp_plain(r, value);
    }
}

void pgxp_on_store(CpuContext*, uint32_t insn, uint32_t address, uint32_t value) {
    if (!g_pgxp.active) return;
    PgxpShadow* m = pgxp_shadow_word(address & ~3u);
    if (!m) return;
    const uint32_t op = insn >> 26;
    const uint32_t offset = address & 3;
    // SW, and the SWL or SWR offsets that write the whole word.
    if (op == 43 || (op == 42 && offset == 3) || (op == 46 && offset == 0)) {
        on_store_word(insn, address, value, m);
    } else if (op == 41) {
        on_store_half(insn, address, value, m);
    } else if (op == 40) {
        // A byte store keeps the half it does not touch. At offset 2 it replaces bits 16 to 23 and
        // takes the precision from y, while x stays. A dead word stays dead.
        if (!pgxp_live(*m)) return;
        const uint32_t shift = 8 * offset;
        m->value = (m->value & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
        m->flags &= uint16_t(~(k_pgxp_z | k_pgxp_proj | half_flags((address >> 1) & 1)));
        m->z = 0;
    } else {
        // A partial SWL or SWR mixes old and new bytes, so the record is dropped.
        m->generation = 0;
    }
}

void pgxp_on_cop2(CpuContext*, uint32_t insn, uint32_t value, uint32_t address) {
    if (!g_pgxp.active) return;
    const uint32_t op = insn >> 26;
    const uint32_t rt = (insn >> 16) & 31;
    if (op == 50) {  // LWC2
        PgxpShadow* m = pgxp_shadow_word(address & ~3u);
        if (m) copy_live(g_pgxp.data[rt], *m, value);
        else pgxp_plain(g_pgxp.data[rt], value);
        pgxp_double_kill(g_pgxp.data_d[rt]);
        // Loading register 14 or 15 must leave both with the same vertex.
        sxy_bookkeeping(rt);
        return;
    }
    if (op == 58) {  // SWC2
        PgxpShadow* m = pgxp_shadow_word(address & ~3u);
        if (!m) return;
        // The source shadow is rebound to the stored value first, so a half that differs loses its
        // flags before the copy.
        copy_live(*m, g_pgxp.data[rt], value);
        ring_append(address, value, 58, rt, m);
        return;
    }
    if (op != 18) return;
    const uint32_t kind = (insn >> 21) & 31;
    const uint32_t n = (insn >> 11) & 31;
    const bool cpu = g_pgxp.cpu_mode;
    PgxpDouble& rd = g_pgxp.reg_d[rt];
    switch (kind) {
    case 0:  // MFC2
    case 2:  // CFC2
        if (rt == 0) return;
        // Control registers receive shadows only in CPU mode, through CTC2 below. Outside it, CFC2
        // gives a plain value.
        if (kind == 0 || cpu) {
            PgxpShadow& src = kind == 0 ? g_pgxp.data[n] : g_pgxp.ctrl[n];
            const PgxpDouble& sd = kind == 0 ? g_pgxp.data_d[n] : g_pgxp.ctrl_d[n];
            copy_live(g_pgxp.reg[rt], src, value);
            // A double goes along only if it is bound to the very value being moved, otherwise it
            // would describe another number.
            if (cpu && pgxp_double_bound(sd, value)) rd = sd;
            else pgxp_double_kill(rd);
        } else {
            pgxp_plain(g_pgxp.reg[rt], value);
            pgxp_double_kill(rd);
        }
        return;
    case 4:  // MTC2
        copy_register(g_pgxp.data[n], rt, value);
        pgxp_double_kill(g_pgxp.data_d[n]);
        // Registers 8 to 11 are the GTE's 16-bit IR registers, so a double is kept there only when
        // the value fits. The other data registers drop theirs.
        if (cpu && n >= 8 && n <= 11 && rt != 0 && pgxp_double_bound(rd, value) && pgxp_fits_s16(value))
            g_pgxp.data_d[n] = rd;
        sxy_bookkeeping(n);
        return;
    case 6:  // CTC2
        if (cpu && rt != 0) {
            copy_register(g_pgxp.ctrl[n], rt, value);
            if (pgxp_double_bound(rd, value)) g_pgxp.ctrl_d[n] = rd;
            else pgxp_double_kill(g_pgxp.ctrl_d[n]);
        } else {
            pgxp_plain(g_pgxp.ctrl[n], value);
            pgxp_double_kill(g_pgxp.ctrl_d[n]);
        }
        return;
    default: return;
    }
}

const PgxpHookTable* pgxp_hook_table() {
    static const PgxpHookTable table = {pgxp_on_load, pgxp_on_store, pgxp_on_alu, pgxp_on_muldiv, pgxp_on_cop2};
    return &table;
}

// ---- Screen vertices ----

void pgxp_copy_sxy_to_memory(uint32_t address, uint32_t n) {
    if (!g_pgxp.active || n < 12 || n > 15) return;
    const PgxpShadow& s = g_pgxp.data[n];
    // With a dead source the memory record is left as it is.
    if (!pgxp_live(s)) return;
    PgxpShadow* m = pgxp_shadow_word(address & ~3u);
    if (!m) return;
    *m = s;
    pgxp_count(k_pgxpc_swc2_copies);
}

// Moves the queue the way the GTE does: the oldest vertex in register 12 drops out, the new one
// enters 14, and 15 mirrors it. The packed integers go along as the value, so that later lookups
// can check whether they still belong together.
void pgxp_push_screen_vertex(int32_t x16, int32_t y16, uint16_t z, uint32_t sxy) {
    if (!g_pgxp.active) return;
    PgxpShadow* f = &g_pgxp.data[12];
    f[0] = f[1];
    f[1] = f[2];
    // Starting from an empty record drops the projection of the vertex that held this slot.
    f[2] = PgxpShadow{};
    f[2].x16 = x16;
    f[2].y16 = y16;
    f[2].z = z;
    // A depth of 0 counts as no depth, so its flag stays off.
    f[2].flags = z != 0 ? (k_pgxp_x | k_pgxp_y | k_pgxp_z) : (k_pgxp_x | k_pgxp_y);
    f[2].value = sxy;
    f[2].generation = g_pgxp.generation;
    f[3] = f[2];
    pgxp_count(k_pgxpc_pushes);
}

// Call this after the push of the same vertex: the projection goes to the newest entry, and
// register 15 must receive it too.
void pgxp_attach_projection(const float record[4]) {
    if (!g_pgxp.active || !g_pgxp.projection_records) return;
    std::memcpy(g_pgxp.data[14].projection, record, sizeof g_pgxp.data[14].projection);
    g_pgxp.data[14].flags |= k_pgxp_proj;
    g_pgxp.data[15] = g_pgxp.data[14];
}

void pgxp_on_sxy_write(uint32_t n, uint32_t value) {
    if (!g_pgxp.active) return;
    PgxpShadow* f = &g_pgxp.data[12];
    // Writing register 15 pushes a vertex onto the queue, while 12 to 14 are replaced in place.
    // Both give plain entries, as the integers come without precise coordinates.
    if (n == 15) {
        f[0] = f[1];
        f[1] = f[2];
        pgxp_plain(f[2], value);
        f[3] = f[2];
    } else if (n >= 12 && n <= 14) {
        pgxp_plain(f[n - 12], value);
        if (n == 14) f[3] = f[2];
    }
}

void pgxp_after_gte_command(uint32_t opcode) {
    if (!g_pgxp.active) return;
    // Register 24 is MAC0, and its double is dropped after every command.
    pgxp_double_kill(g_pgxp.data_d[24]);
    if (opcode == 6 || opcode == 18 || opcode == 45 || opcode == 46) return;
    // IR0 to IR3 and MAC1 to MAC3 lose their doubles except after the four commands above, among
    // them NCLIP, AVSZ3 and AVSZ4, which write none of these registers.
    for (uint32_t n : {8u, 9u, 10u, 11u, 25u, 26u, 27u}) pgxp_double_kill(g_pgxp.data_d[n]);
}

// n counts from register 12, so 3 is the mirror in 15. With check false the value is not compared,
// and the caller must know that the entry fits.
bool pgxp_screen_vertex_shadow_bound(uint32_t n, uint32_t value, bool check, int32_t* x16, int32_t* y16) {
    if (n > 3) return false;
    const PgxpShadow& s = g_pgxp.data[12 + n];
    if (!pgxp_live(s) || (s.flags & 3) != 3 || (check && s.value != value)) return false;
    if (x16) *x16 = s.x16;
    if (y16) *y16 = s.y16;
    return true;
}

bool pgxp_sxy_shadow_get(uint32_t n, PgxpShadow* out) {
    if (n > 3 || !out) return false;
    *out = g_pgxp.data[12 + n];
    return true;
}

void pgxp_sxy_shadow_set(uint32_t n, const PgxpShadow* in) {
    if (n <= 3 && in) g_pgxp.data[12 + n] = *in;
}

// Stores a queue entry for a word whose coordinates were shifted by whole multiples of 2048. It
// needs a live entry with both coordinates and a depth, and writes nothing unless all conditions
// hold.
bool pgxp_copy_sxy_to_moved_word(uint32_t n, uint32_t old_sxy, uint32_t address, uint32_t new_sxy) {
    if (n < 12 || n > 15) return false;
    const PgxpShadow& s = g_pgxp.data[n];
    const uint16_t need = k_pgxp_x | k_pgxp_y | k_pgxp_z;
    if (!pgxp_live(s) || s.value != old_sxy || (s.flags & need) != need || s.z == 0) return false;
    // The low 11 bits of both halves must agree.
    if (((old_sxy ^ new_sxy) & 0x07FF07FFu) != 0) return false;
    PgxpShadow* m = pgxp_shadow_word(address & ~3u);
    if (!m) return false;
    *m = s;
    // An x going from 0x0010 to 0x0810 moves the precise x by 2048 whole pixels; the fraction is
    // kept.
    m->x16 += int32_t(uint32_t(pgxp_lo16(new_sxy) - pgxp_lo16(old_sxy)) << 16);
    m->y16 += int32_t(uint32_t(pgxp_hi16(new_sxy) - pgxp_hi16(old_sxy)) << 16);
    m->value = new_sxy;
    return true;
}

bool pgxp_word_snapshot(uint32_t address, PgxpShadow* out) {
    // Works only inside a checkpoint. Fetching the record journals it, so a later
    // pgxp_word_restore can overwrite it and the rollback still finds the original.
    const PgxpShadow* m = g_cp.nesting > 0 ? pgxp_shadow_word(address & ~3u) : nullptr;
    if (!m || !out) return false;
    *out = *m;
    return true;
}

bool pgxp_word_restore(uint32_t address, const PgxpShadow* in) {
    PgxpShadow* m = g_cp.nesting > 0 && in ? pgxp_shadow_word(address & ~3u) : nullptr;
    if (!m) return false;
    *m = *in;
    return true;
}

// ---- The precision test and the precise winding ----

bool pgxp_half_integer_ok(int32_t p, int32_t integer, uint32_t packed, bool fractional) {
    // Distance in 16.16 steps, in 64 bits because the integer can lie far from p.
    const int64_t d = int64_t(p) - int64_t(integer) * 0x10000;
    // A fractional coordinate may lie from just above one pixel below the integer to just under
    // two above it, the same window in which the store hooks accept a double.
    if (fractional) return d > -0x10000 && d < 0x20000;
    const bool negative = integer < 0;
    const bool b11 = (packed >> 11) & 1, b12 = (packed >> 12) & 1;
    // With projections preserved the window grows to between -4 and 5 pixels, but only away from
    // the edges at -1024 and 1023, and only if bits 11 and 12 repeat the sign.
    if (g_pgxp.preserve_projection && integer > -1024 && integer < 1023 && b11 == negative && b12 == negative)
        return d > -0x40000 && d < 0x50000;
    // Otherwise the integer must be the floor of p: -0.25 belongs to -1, not to 0.
    return (p >> 16) == integer;
}

// Returns 0 for an accepted position, 1 if it contradicts the integers and 2 if it is farther off
// than the tolerance.
int pgxp_precision_test(int32_t x16, int32_t y16, int32_t x, int32_t y, uint32_t packed, uint16_t flags) {
    const bool fx = flags & k_pgxp_x_frac, fy = flags & k_pgxp_y_frac;
    if (!pgxp_half_integer_ok(x16, x, packed & 0xFFFF, fx) || !pgxp_half_integer_ok(y16, y, packed >> 16, fy))
        return 1;
    const float t = g_pgxp.tolerance;
    // A negative or NaN tolerance switches the distance check off.
    if (t < 0 || std::isnan(t)) return 0;
    auto distance = [](int32_t p, int32_t integer, bool fractional) {
        const double d = double(int64_t(p) - (int64_t(integer) << 16)) / 65536.0;
        if (!fractional) return std::fabs(d);
        // A fractional coordinate is measured from the whole pixel, 0 to 1: 0.7 gives 0, 1.5 gives
        // 0.5 and -0.25 gives 0.25.
        return d < 0 ? -d : (d > 1 ? d - 1 : 0.0);
    };
    if (distance(x16, x, fx) > t || distance(y16, y, fy) > t) return 2;
    return 0;
}

bool pgxp_preserve_test(int32_t x16, int32_t y16, uint32_t sxy) {
    const bool ok = pgxp_half_integer_ok(x16, pgxp_lo16(sxy), sxy & 0xFFFF, false) &&
                    pgxp_half_integer_ok(y16, pgxp_hi16(sxy), sxy >> 16, false);
    pgxp_count(ok ? k_pgxpc_preserve_accepted : k_pgxpc_preserve_rejected);
    return ok;
}

// All three queue entries must be live, match their words and pass the precision test. Otherwise
// it returns false with w untouched, and the caller has only the integer winding.
bool pgxp_precise_winding(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int64_t* w) {
    const uint32_t words[3] = {sxy0, sxy1, sxy2};
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        const PgxpShadow& s = g_pgxp.data[12 + i];
        if (!pgxp_live(s) || (s.flags & 3) != 3 || s.value != words[i]) return false;
        if (pgxp_precision_test(s.x16, s.y16, pgxp_lo16(words[i]), pgxp_hi16(words[i]), words[i], s.flags) != 0)
            return false;
        X[i] = s.x16;
        Y[i] = s.y16;
    }
    // The sign follows NCLIP, with 32 fractional bits: the points (0,0), (1,0) and (0,1) give
    // 2^32.
    if (w) *w = (Y[2] - Y[0]) * (X[1] - X[0]) + (X[0] - X[2]) * (Y[1] - Y[0]);
    pgxp_count(k_pgxpc_windings);
    return true;
}

// ---- Lookups for the GPU and the debug commands ----

bool pgxp_lookup_word_projection(uint32_t address, uint32_t value, float out[4]) {
    // Asks for armed rather than active, so lookups still work during a suspension.
    if (!g_pgxp.armed || !g_pgxp.projection_records) return false;
    const PgxpShadow* m = pgxp_shadow_word(address & ~3u);
    const uint16_t need = k_pgxp_x | k_pgxp_y | k_pgxp_proj;
    if (!m || !pgxp_live(*m) || m->value != value || (m->flags & need) != need) return false;
    std::memcpy(out, m->projection, sizeof m->projection);
    return true;
}

bool pgxp_shadow_inspect(int space, uint32_t index, bool* live, uint32_t* value, uint16_t* flags,
                         int32_t* x16, int32_t* y16, uint16_t* z) {
    const PgxpShadow* s = nullptr;
    // Space 0 takes a memory address, 1 a CPU register number and 2 a GTE data register. Dead
    // records are reported too, with live false.
    if (space == 0) s = pgxp_shadow_word(index & ~3u);
    else if (space == 1 && index < 34) s = &g_pgxp.reg[index];
    else if (space == 2 && index < 32) s = &g_pgxp.data[index];
    if (!s) return false;
    if (live) *live = pgxp_live(*s);
    if (value) *value = s->value;
    if (flags) *flags = s->flags;
    if (x16) *x16 = s->x16;
    if (y16) *y16 = s->y16;
    if (z) *z = s->z;
    return true;
}

uint64_t pgxp_store_ring(const PgxpStoreRingEntry** base, uint32_t* capacity) {
    if (base) *base = g_pgxp.ring;
    if (capacity) *capacity = g_pgxp.ring ? k_pgxp_ring_entries : 0;
    // Total number of entries written since the ring was allocated; the ring itself holds only the
    // latest.
    return g_pgxp.ring ? g_pgxp.ring_count : 0;
}

// The pointers are kept and read again at each logged store, so what they point to must outlive
// their use. The first argument feeds context_b, the second context_a.
void pgxp_set_store_ring_context(const uint32_t* p, const uint32_t* q) {
    g_pgxp.ring_context_b = p;
    g_pgxp.ring_context_a = q;
}

// ---- CPU checkpoint ----

// The register shadows with the generation and the suspension state, copied between the live
// engine and the checkpoint (either way).
template <typename To, typename From>
static void copy_register_state(To& to, const From& from) {
    static_assert(sizeof to.reg == sizeof from.reg && sizeof to.data == sizeof from.data &&
                      sizeof to.ctrl == sizeof from.ctrl && sizeof to.reg_d == sizeof from.reg_d &&
                      sizeof to.data_d == sizeof from.data_d && sizeof to.ctrl_d == sizeof from.ctrl_d,
                  "checkpoint and engine keep the same register shadows");
    std::memcpy(to.reg, from.reg, sizeof to.reg);
    std::memcpy(to.data, from.data, sizeof to.data);
    std::memcpy(to.ctrl, from.ctrl, sizeof to.ctrl);
    std::memcpy(to.reg_d, from.reg_d, sizeof to.reg_d);
    std::memcpy(to.data_d, from.data_d, sizeof to.data_d);
    std::memcpy(to.ctrl_d, from.ctrl_d, sizeof to.ctrl_d);
    to.generation = from.generation;
    to.suspension = from.suspension;
    to.deferred = from.deferred;
}

bool pgxp_cpu_checkpoint_open() { return g_cp.nesting > 0; }

void pgxp_cpu_checkpoint_begin() {
    if (g_cp.nesting++ > 0) return;
    g_cp.overflow = false;
    // The bitmap is kept for later checkpoints; the rollback leaves it clear.
    if (!g_cp.bitmap) {
        g_cp.bitmap = static_cast<uint8_t*>(pgxp_alloc_zeroed((k_journal_bits + 7) / 8, 1));
        if (!g_cp.bitmap) g_cp.overflow = true;
    }
    g_cp.arena_epoch = g_pgxp.arena_epoch;
    g_cp.count = 0;
    copy_register_state(g_cp, g_pgxp);
}

void pgxp_cpu_checkpoint_rollback() {
    if (g_cp.nesting == 0) return;
    // An inner rollback only lowers the count; the state goes back when the outermost one ends.
    if (--g_cp.nesting > 0) return;
    // Journal records point into the arena of the checkpoint: when it was freed meanwhile,
    // they are not written back.
    const bool same_arena = g_cp.arena_epoch == g_pgxp.arena_epoch;
    // Read before copy_register_state puts the saved generation back.
    const uint32_t current = g_pgxp.generation;
    for (uint32_t i = g_cp.count; i-- > 0;) {
        const JournalEntry& e = g_cp.journal[i];
        // Scratchpad records live in the engine itself, so they can be written back even when the
        // arena is gone.
        if (same_arena || e.bit >= k_pgxp_arena_records) *e.record = e.old;
        if (g_cp.bitmap) g_cp.bitmap[e.bit >> 3] &= uint8_t(~(1u << (e.bit & 7)));
    }
    g_cp.count = 0;
    copy_register_state(g_pgxp, g_cp);
    // The suspension count was just replaced, so active must be derived again.
    pgxp_update_active();
    if (g_cp.overflow || !same_arena) {
        // Records that could not be restored may carry any generation used inside the
        // checkpoint: the new one must lie beyond all of them.
        g_cp.overflow = false;
        // Saved at 5 and now at 9, the counter goes on from 9, and the reset makes it 10. If the
        // restored state is suspended, that step waits for the last resume.
        if (current > g_pgxp.generation) g_pgxp.generation = current;
        pgxp_reset_shadows();
    }
}
