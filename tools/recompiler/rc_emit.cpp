// Per-instruction emission. Guest registers live in the context (r = ctx->gpr) so that hooks
// that run guest code nested, and the runtime entries, always see the current values.
// Emitted functions hold no objects with destructors: a long jump may leave them.
#include "tools/recompiler/rc_emit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "core/decode.h"
#include "tools/recompiler/rc_discover.h"
#include "tools/recompiler/rc_model.h"

namespace {

// Registers an instruction's issue step touches, by field (1 rs, 2 rt, 4 rd, 8 r31); the
// same credit model the interpreter applies.
const uint8_t k_touch_primary[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  // 0-15
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 16-31
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  // 32-47
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 48-63
};
const uint8_t k_touch_special[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  // 0-15
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  // 16-31
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  // 32-47
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 48-63
};

uint32_t step_mask(const DecodedInsn& d)
{
    uint32_t op = d.word >> 26;
    uint32_t bits = op == 0 ? k_touch_special[d.word & 0x3F] : k_touch_primary[op];
    if (op == 1 && (d.rt & 16)) bits |= 8;
    uint32_t m = 0;
    if (bits & 1) m |= 1u << d.rs;
    if (bits & 2) m |= 1u << d.rt;
    if (bits & 4) m |= 1u << d.rd;
    if (bits & 8) m |= 1u << 31;
    return m;
}

void put(std::string* o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void put(std::string* o, const char* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) o->append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

std::string R(uint32_t n)
{
    if (n == 0) return "0u";
    return "r[" + std::to_string(n) + "]";
}

// State of one function's emission.
struct Fn {
    const RcEmitNames* names;
    const RcFunction* f;
    std::string* o;
    std::set<uint32_t> used_labels;
    bool exit_used = false;
    bool game;
    // The open run of steps (see gen_run_open in core/gen_cycles.h): the masks of the steps
    // not yet counted and their union, the union of every later step's mask since the open,
    // and whether there was any.
    bool run_open = false;
    std::vector<uint32_t> run_masks;
    uint32_t run_cleared = 0;
    uint32_t run_cleared_all = 0;
    bool run_stepped = false;
    bool cycles_held = false;  // q_n may hold cycles not yet handed to the batch
    bool slice_used = false;   // a block-head check reads q_slice
    int loaded = -1;           // target of a word or halfword load just emitted: a hint for the next open
    // Backward branches that close a read-only polling loop: branch PC -> event checks per
    // iteration (see poll_loop_checks).
    std::map<uint32_t, uint32_t> poll_edges;
    // The fast copy of the short loops (core/gen_fast.h): whether it is being emitted, its
    // loops (head -> last instruction, the back edge's delay slot), the points of the full
    // function that get a label although no block starts there (where the fast copy hands a
    // load or store back), the full function's labels that the fast copy hands back at, by
    // index ('L' or 'B' and the PC), and whether the delay slot being emitted was checked at its
    // transfer already.
    bool fast = false;
    std::map<uint32_t, uint32_t> fast_loops;
    std::set<uint32_t> points;
    std::vector<std::pair<char, uint32_t>> handbacks;
    std::set<uint32_t> used_fast;  // labels F_ of the fast copy
    std::set<uint32_t> used_back;  // labels B_ of the full function: a loop head past the entry
    bool slot_checked = false;
    // A static fast copy (static_fast_loop): the loops whose model the translator follows, with
    // each block's state at its head and, per loop, the fields its test and write-backs cover;
    // while one is emitted, the model as the instructions so far leave it and the cycles they
    // charged since the block's head.
    std::map<uint32_t, RcModel> static_entry;
    std::map<uint32_t, uint64_t> static_fields;
    bool fast_static = false;
    uint64_t fields = 0;
    RcModel sim;
    uint32_t sim_cycles = 0;
};

// The step of one instruction: the first of a run in full, later ones only recorded.
void count(Fn& e);
void step(Fn& e, uint32_t mask)
{
    if (e.fast_static) {
        RcModelUse use;
        e.sim_cycles += rc_model_step(&e.sim, mask, &use);
        return;
    }
    if (e.run_open && e.run_masks.size() >= 0xFFF0) count(e);  // step numbers stay 16-bit
    const int loaded = e.loaded;
    e.loaded = -1;
    if (!e.run_open) {
        if (loaded >= 0)
            put(e.o, "    gen_run_open_load(ctx, 0x%Xu, %du, &q_w, &q_c, &q_n);\n", mask, loaded);
        else
            put(e.o, "    gen_run_open(ctx, 0x%Xu, &q_w, &q_c, &q_n);\n", mask);
        e.run_open = true;
        e.cycles_held = true;
        e.run_masks.clear();
        e.run_cleared = 0;
        e.run_cleared_all = 0;
        e.run_stepped = false;
        return;
    }
    e.run_masks.push_back(mask & ~1u);
    e.run_cleared |= mask & ~1u;
    e.run_cleared_all |= mask & ~1u;
    e.run_stepped = true;
}

// Code that counts the steps recorded since the last count into q_c and q_n.
std::string count_text(const Fn& e)
{
    if (!e.run_open || e.run_masks.empty()) return "";
    std::string t = "    { static const uint32_t q_m[] = {";
    for (size_t i = 0; i < e.run_masks.size(); i++) {
        char b[16];
        std::snprintf(b, sizeof b, "%s0x%Xu", i ? ", " : "", e.run_masks[i]);
        t += b;
    }
    t += "}; static const uint16_t q_f[32] = {";
    for (uint32_t r = 0; r < 32; r++) {
        size_t j = 0;
        while (j < e.run_masks.size() && !((e.run_masks[j] >> r) & 1)) j++;
        uint32_t first = j < e.run_masks.size() ? uint32_t(j + 1) : uint32_t(e.run_masks.size());
        t += (r ? ", " : "") + std::to_string(first);
    }
    char b[112];
    std::snprintf(b, sizeof b, "}; gen_run_count(ctx, q_w, &q_c, &q_n, q_m, %zuu, 0x%Xu, q_f); }\n", e.run_masks.size(),
                  e.run_cleared);
    return t + b;
}

void count(Fn& e)
{
    if (e.fast_static) return;
    e.o->append(count_text(e));
    e.run_masks.clear();
    e.run_cleared = 0;
}

// Code that writes the open run's model back (after its count).
std::string store_text(const Fn& e)
{
    if (!e.run_open || !e.run_stepped) return "";
    char b[96];
    std::snprintf(b, sizeof b, "    gen_run_store(ctx, q_w, q_c, 0x%Xu, true);\n", e.run_cleared_all);
    return b;
}

// Code that applies the open run to the context and, with charge, hands the cycles held
// to the batch; the emission state is left as it is (for paths that leave the function).
std::string settle_text(const Fn& e, bool charge)
{
    std::string charge_text = charge && e.cycles_held ? "    gen_run_charge(&q_n);\n" : "";
    return count_text(e) + store_text(e) + charge_text;
}

// Before anything outside the function may look at the load model (and, with charge, at
// guest time).
void settle(Fn& e, bool charge)
{
    e.o->append(settle_text(e, charge));
    e.run_open = false;
    e.run_masks.clear();
    e.run_cleared = 0;
    e.run_cleared_all = 0;
    e.run_stepped = false;
    if (charge) e.cycles_held = false;
}

void leave(Fn& e) { e.exit_used = true; put(e.o, "goto L_exit;"); }

// A path out of the function that branches off the straight-line code (traps): the run is
// applied on that path only.
void settle_cold(Fn& e) { e.o->append(settle_text(e, true)); }

// Whether pc lies in a loop of the fast copy.
bool in_fast_loop(const Fn& e, uint32_t pc)
{
    auto it = e.fast_loops.upper_bound(pc);
    if (it == e.fast_loops.begin()) return false;
    --it;
    return pc <= it->second;
}

// ---- The static fast copy ----
// A fast loop whose every block is always entered with the same model (the loop brings it back
// to its head's state every iteration) runs without model work: the translator follows the
// model (rc_model.h) and emits only the cycles each block charges. Its entry tests that the
// context holds the head's state on every field the loop reads or writes (else the full
// function runs the iteration, after which the model has come round); wherever it leaves, it
// writes the state of that point back.

// The stores that put the fields of the followed model into the context.
std::string static_write_text(const RcModel& m, uint64_t fields)
{
    std::string t;
    char b[64];
    for (uint32_t r = 0; r <= 32; r++) {
        if (!((fields >> r) & 1)) continue;
        std::snprintf(b, sizeof b, " ctx->read_absorb[%u] = %u;", r, m.credit[r]);
        t += b;
    }
    std::snprintf(b, sizeof b, " ctx->absorb_which = %u; ctx->last_load_reg = %u;", m.selected, m.last);
    t += b;
    std::snprintf(b, sizeof b, " ctx->pending_load_reg = %u; ctx->pending_credit = %uu;", m.pending, m.pending_credit);
    t += b;
    return "   " + t + "\n";
}

// The test that the context holds the followed model on the fields.
std::string static_test_text(const RcModel& m, uint64_t fields)
{
    std::string t;
    char b[64];
    for (uint32_t r = 0; r <= 32; r++) {
        if (!((fields >> r) & 1)) continue;
        std::snprintf(b, sizeof b, "%sctx->read_absorb[%u] == %u", t.empty() ? "" : " && ", r, m.credit[r]);
        t += b;
    }
    std::snprintf(b, sizeof b, " && ctx->absorb_which == %u && ctx->last_load_reg == %u", m.selected, m.last);
    t += b;
    std::snprintf(b, sizeof b, " && ctx->pending_load_reg == %u && ctx->pending_credit == %uu", m.pending, m.pending_credit);
    t += b;
    return t;
}

// The model and the cycles of a static block so far, handed to the context and the batch.
std::string static_settle_text(const Fn& e)
{
    std::string t = static_write_text(e.sim, e.fields);
    if (e.sim_cycles != 0) t += "    q_n = " + std::to_string(e.sim_cycles) + "u; gen_run_charge(&q_n);\n";
    return t;
}

// The index of the full function's label at pc that the fast copy hands back at: past the
// fast entry at a loop head (so that the full function then makes progress), else the plain one.
uint32_t handback_index(Fn& e, uint32_t pc)
{
    const std::pair<char, uint32_t> label(e.fast_loops.count(pc) ? 'B' : 'L', pc);
    for (size_t i = 0; i < e.handbacks.size(); i++)
        if (e.handbacks[i] == label) return uint32_t(i);
    e.handbacks.push_back(label);
    if (label.first == 'B') e.used_back.insert(pc);
    else e.used_labels.insert(pc);
    return uint32_t(e.handbacks.size() - 1);
}

// The fast copy's way back to the full function before the instruction at pc: the run applied
// to the context and the batch, then the label's index.
std::string handback_text(Fn& e, uint32_t pc)
{
    char b[32];
    std::snprintf(b, sizeof b, "    return %uu;\n", handback_index(e, pc));
    if (e.fast_static) return static_settle_text(e) + b;
    return settle_text(e, true) + b;
}

void go(Fn& e, uint32_t target)
{
    e.used_labels.insert(target);
    put(e.o, "goto L_%08x;", target);
}

bool fetch_due(const Fn& e, uint32_t pc)
{
    return e.f->heads.count(pc) || (pc & 0xF) == 0 || (pc >> 29) == 5;
}

void set_reg(Fn& e, uint32_t reg, const char* value)
{
    if (reg != 0) put(e.o, " r[%u] = %s;", reg, value);
}

bool is_load_op(uint32_t op)
{
    return op == k_op_lb || op == k_op_lbu || op == k_op_lh || op == k_op_lhu || op == k_op_lw;
}

bool is_store_op(uint32_t op) { return op == k_op_sb || op == k_op_sh || op == k_op_sw; }

// The ALU operations that cannot trap (ADD, ADDI and SUB can).
bool alu_cannot_trap(uint32_t op)
{
    switch (op) {
    case k_op_sll: case k_op_srl: case k_op_sra: case k_op_sllv: case k_op_srlv: case k_op_srav:
    case k_op_addu: case k_op_subu: case k_op_and: case k_op_or: case k_op_xor: case k_op_nor:
    case k_op_slt: case k_op_sltu: case k_op_addiu: case k_op_slti: case k_op_sltiu: case k_op_andi:
    case k_op_ori: case k_op_xori: case k_op_lui:
        return true;
    default:
        return false;
    }
}

// The address of a load or store as the emitted code computes it.
std::string memory_address_text(const DecodedInsn& d)
{
    char imm_text[16];
    std::snprintf(imm_text, sizeof imm_text, "0x%08Xu", d.imm);
    return R(d.rs) + " + " + imm_text;
}

uint32_t store_width(const DecodedInsn& d) { return d.op == k_op_sw ? 4 : d.op == k_op_sh ? 2 : 1; }

// The test of the fast copy that leaves a load or store to the full function (core/gen_fast.h).
std::string fast_refusal(const DecodedInsn& d)
{
    char b[96];
    const std::string addr = memory_address_text(d);
    if (d.op == k_op_lb || d.op == k_op_lbu) std::snprintf(b, sizeof b, "gen_fast_load8_refused(%s)", addr.c_str());
    else if (is_load_op(d.op)) std::snprintf(b, sizeof b, "gen_fast_load_refused(%s, %u)", addr.c_str(), d.op == k_op_lw ? 3 : 1);
    else std::snprintf(b, sizeof b, "gen_fast_store_refused(%s, %u)", addr.c_str(), store_width(d));
    return b;
}

// The fast copy's test that hands the instruction at pc back (see handback_text).
std::string fast_check_text(Fn& e, uint32_t pc, const DecodedInsn& d)
{
    return "    if (" + fast_refusal(d) + ") {\n" + handback_text(e, pc) + "    }\n";
}

// The credits that a load of the fast copy clears: its base register's (a byte load also
// r31's, a word or halfword load not).
uint32_t fast_load_cleared(const DecodedInsn& d)
{
    const bool byte = d.op == k_op_lb || d.op == k_op_lbu;
    return (1u << d.rs) & (byte ? ~1u : 0x7FFFFFFEu);
}

// A load or store of the fast copy: the RAM case alone, anything else handed back before it
// (unless it sits in a delay slot, whose transfer tested it already).
void emit_fast_memory(Fn& e, uint32_t pc, const DecodedInsn& d)
{
    std::string* o = e.o;
    const std::string addr = memory_address_text(d);
    if (is_store_op(d.op)) {
        if (!e.slot_checked)
            o->append(fast_check_text(e, pc, d));
        step(e, step_mask(d));
        count(e);
        put(o, "    cpu_store_pc = 0x%08Xu; gen_fast_store(%s, %u, %s);\n", pc, addr.c_str(), store_width(d),
            R(d.rt).c_str());
        return;
    }
    const bool byte = d.op == k_op_lb || d.op == k_op_lbu;
    if (e.fast_static) {
        // The data alone: the load's model is the translator's (rc_model_load).
        if (!e.slot_checked) o->append(fast_check_text(e, pc, d));
        const char* read = byte ? "gen_ram_byte" : d.op == k_op_lw ? "gen_ram_word" : "gen_ram_half";
        const char* extend = d.op == k_op_lb ? " v = uint32_t(int32_t(int8_t(uint8_t(v))));"
                           : d.op == k_op_lh ? " v = uint32_t(int32_t(int16_t(uint16_t(v))));" : "";
        put(o, "    { uint32_t v = %s((%s) & 0x1FFFFFFFu);%s", read, addr.c_str(), extend);
        set_reg(e, d.rt, "v");
        put(o, " }\n");
        RcModelUse use;
        e.sim_cycles += rc_model_load(&e.sim, d.rt, fast_load_cleared(d), &use);
        return;
    }
    const bool run_load = e.run_open;
    settle(e, false);
    if (!e.slot_checked)
        o->append(fast_check_text(e, pc, d));
    const char* read = byte ? "gen_ram_byte" : d.op == k_op_lw ? "gen_ram_word" : "gen_ram_half";
    const char* extend = d.op == k_op_lb ? " v = uint32_t(int32_t(int8_t(uint8_t(v))));"
                       : d.op == k_op_lh ? " v = uint32_t(int32_t(int16_t(uint16_t(v))));" : "";
    const uint32_t cleared = fast_load_cleared(d);
    put(o, "    { uint32_t addr = %s; uint32_t v = %s(addr & 0x1FFFFFFFu);%s", addr.c_str(), read, extend);
    if (run_load) put(o, " gen_load_model_run(ctx, %u, 0x%Xu, q_w, q_c, &q_n);", d.rt, cleared);
    else put(o, " gen_fast_load_timing(ctx, %u, 0x%Xu, &q_n);", d.rt, cleared);
    e.cycles_held = true;
    set_reg(e, d.rt, "v");
    put(o, " (void)addr; }\n");
    if (!byte) e.loaded = int(d.rt);
}

// The GTE wait of a move inside an open run: in line when it runs nothing (gen_gte_wait_into),
// else cpu_gte_wait with the run applied around it (like the fetch hook).
void emit_gte_wait(Fn& e)
{
    count(e);
    put(e.o, "    if (!gen_gte_wait_into(ctx, &q_n)) {\n");
    e.o->append(store_text(e));
    if (e.cycles_held) put(e.o, "    gen_run_charge(&q_n);\n");
    put(e.o, "    cpu_gte_wait(ctx);\n    gen_run_reload(ctx, &q_w, &q_c);\n    }\n");
}

// Operation of one non-transfer instruction (after its fetch hook); the step is inside.
// Returns false when the instruction ends the flow (trap, BREAK, refused word).
bool emit_operation(Fn& e, uint32_t pc, const DecodedInsn& d)
{
    std::string* o = e.o;
    uint32_t w = d.word;
    uint32_t key = e.game ? pc : rc_canonical_key(*e.names->layout, pc);
    bool is_load = d.op == k_op_lb || d.op == k_op_lbu || d.op == k_op_lh || d.op == k_op_lhu ||
                   d.op == k_op_lw || d.op == k_op_lwl || d.op == k_op_lwr;
    if (e.fast && (is_load_op(d.op) || is_store_op(d.op))) {
        emit_fast_memory(e, pc, d);
        return true;
    }
    if ((e.fast || alu_cannot_trap(d.op)) && ((d.word >> 26) == 0 ? d.rd : d.rt) == 0) {
        // An ALU operation into r0 (a NOP): only its step. No hook sees it (the fast copy has
        // none, and the precision hook ignores a result for r0).
        step(e, step_mask(d));
        return true;
    }
    if ((d.flags & k_dec_refused) || d.op == k_op_unknown) {
        settle(e, true);
        put(o, "    ctx->pc = 0; fail_fast_unknown_dispatch(ctx, 0x%08Xu, 0x%08Xu); ", pc, key);
        leave(e);
        put(o, "\n");
        return false;
    }
    // Loads take their step inside their load routine; every runtime call below sees the
    // model and the time applied (settle), the precision hooks and traps aside.
    // Every load keeps the cycles held (a RAM load observes no time; the slow path hands them
    // over itself).
    const bool byte_load = d.op == k_op_lb || d.op == k_op_lbu;
    const bool held_load = is_load;
    // A word or halfword load inside an open run knows the model the run leaves (no load in
    // flight, the run's slot and credit): its timing is charged from those (gen_load32_run).
    const bool run_load = e.run_open && (d.op == k_op_lw || d.op == k_op_lh || d.op == k_op_lhu || byte_load);
    if (is_load) settle(e, !held_load);
    else step(e, step_mask(d));
    // SB, SH and SW store into RAM inline when the store is a plain one and keep the run open;
    // only their path through the write callback applies the run (like the fetch hook). The
    // store guard of the kernel's card routine is keyed by this PC: that store always calls.
    const bool inline_store = d.op == k_op_sb || d.op == k_op_sh || (d.op == k_op_sw && pc != 0x00001CE4u);
    // The GTE's moves and commands leave the load model alone: MTC2 and CTC2 keep the run open
    // (their wait is a test of the held cycles, see gen_gte_free), a command keeps it open past
    // its call, and MFC2 and CFC2 start a load of their own (below).
    const bool calls = d.op == k_op_syscall || d.op == k_op_break || d.op == k_op_mult || d.op == k_op_multu ||
                       d.op == k_op_div || d.op == k_op_divu || d.op == k_op_rfe ||
                       ((d.flags & k_dec_store) && !inline_store && d.op != k_op_swc2) || d.op == k_op_lwc2;
    if (calls) settle(e, true);
    std::string rs = R(d.rs), rt = R(d.rt);
    char imm_text[16];
    std::snprintf(imm_text, sizeof imm_text, "0x%08Xu", d.imm);
    std::string addr = rs + " + " + imm_text;
    switch (d.op) {
    case k_op_sll: case k_op_srl: case k_op_sra: {
        const char* expr = d.op == k_op_sll ? "b << %u" : d.op == k_op_srl ? "b >> %u" : "uint32_t(int32_t(b) >> %u)";
        put(o, "    { uint32_t b = %s; uint32_t v = ", rt.c_str());
        put(o, expr, d.sa);
        put(o, ";");
        set_reg(e, d.rd, "v");
        put(o, " if (GEN_PGXP_LIVE) pgxp_on_alu(ctx, 0x%08Xu, v, b, %uu); }\n", w, d.sa);
        return true;
    }
    case k_op_sllv: case k_op_srlv: case k_op_srav: {
        const char* expr = d.op == k_op_sllv ? "b << (a & 31)" : d.op == k_op_srlv ? "b >> (a & 31)" : "uint32_t(int32_t(b) >> (a & 31))";
        put(o, "    { uint32_t a = %s, b = %s; uint32_t v = %s;", rs.c_str(), rt.c_str(), expr);
        set_reg(e, d.rd, "v");
        put(o, " if (GEN_PGXP_LIVE) pgxp_on_alu(ctx, 0x%08Xu, v, b, a); }\n", w);
        return true;
    }
    case k_op_syscall:
        put(o, "    ctx->pc = 0x%08Xu; if (handle_syscall(ctx)) ", pc);
        leave(e);
        put(o, " ctx->pc = 0;\n");
        return true;
    case k_op_break:
        put(o, "    ctx->pc = 0; trap_break(ctx, 0x%Xu, 0x%08Xu); ", (w >> 6) & 0xFFFFF, pc);
        leave(e);
        put(o, "\n");
        return false;
    case k_op_mfhi: case k_op_mflo: {
        const char* src = d.op == k_op_mfhi ? "ctx->hi" : "ctx->lo";
        put(o, "    { uint32_t v = %s;", src);
        set_reg(e, d.rd, "v");
        put(o, "\n");
        settle(e, true);
        put(o, "    cpu_muldiv_wait(ctx); if (GEN_PGXP_LIVE) pgxp_on_alu(ctx, 0x%08Xu, v, v, 0u); }\n", w);
        return true;
    }
    case k_op_mthi: case k_op_mtlo:
        put(o, "    { uint32_t a = %s; ctx->%s = a; if (GEN_PGXP_LIVE) pgxp_on_alu(ctx, 0x%08Xu, a, a, 0u); }\n", rs.c_str(),
            d.op == k_op_mthi ? "hi" : "lo", w);
        return true;
    case k_op_mult: case k_op_multu:
        put(o, "    { uint32_t a = %s, b = %s; uint64_t p = %s; ctx->hi = uint32_t(p >> 32); ctx->lo = uint32_t(p);"
               " cpu_muldiv_begin(ctx, %s); if (GEN_PGXP_LIVE) pgxp_on_muldiv(ctx, 0x%08Xu, ctx->hi, ctx->lo, a, b); }\n",
            rs.c_str(), rt.c_str(),
            d.op == k_op_mult ? "uint64_t(int64_t(int32_t(a)) * int64_t(int32_t(b)))" : "uint64_t(a) * uint64_t(b)",
            d.op == k_op_mult ? "cpu_mult_cycles(int32_t(a))" : "cpu_multu_cycles(a)", w);
        return true;
    case k_op_div:
        put(o, "    { uint32_t a = %s, b = %s; int32_t n = int32_t(a), q = int32_t(b);"
               " if (q == 0) { ctx->lo = n >= 0 ? 0xFFFFFFFFu : 1u; ctx->hi = a; }"
               " else if (a == 0x80000000u && q == -1) { ctx->lo = 0x80000000u; ctx->hi = 0; }"
               " else { ctx->lo = uint32_t(n / q); ctx->hi = uint32_t(n %% q); }"
               " cpu_muldiv_begin(ctx, 37); if (GEN_PGXP_LIVE) pgxp_on_muldiv(ctx, 0x%08Xu, ctx->hi, ctx->lo, a, b); }\n",
            rs.c_str(), rt.c_str(), w);
        return true;
    case k_op_divu:
        put(o, "    { uint32_t a = %s, b = %s; if (b == 0) { ctx->lo = 0xFFFFFFFFu; ctx->hi = a; }"
               " else { ctx->lo = a / b; ctx->hi = a %% b; }"
               " cpu_muldiv_begin(ctx, 37); if (GEN_PGXP_LIVE) pgxp_on_muldiv(ctx, 0x%08Xu, ctx->hi, ctx->lo, a, b); }\n",
            rs.c_str(), rt.c_str(), w);
        return true;
    case k_op_add: case k_op_sub: case k_op_addi: {
        bool imm = d.op == k_op_addi;
        std::string b = imm ? std::string(imm_text) : rt;
        uint32_t dst = imm ? d.rt : d.rd;
        bool sub = d.op == k_op_sub;
        put(o, "    { uint32_t a = %s, b = %s; uint32_t v = a %c b;", rs.c_str(), b.c_str(), sub ? '-' : '+');
        put(o, " if ((%s) >> 31) {\n", sub ? "(a ^ b) & (a ^ v)" : "(a ^ v) & (b ^ v)");
        settle_cold(e);
        put(o, "    ctx->pc = 0x%08Xu; trap_overflow(ctx); ", pc);
        leave(e);
        put(o, " }");
        set_reg(e, dst, "v");
        put(o, " if (GEN_PGXP_LIVE) pgxp_on_alu(ctx, 0x%08Xu, v, a, b); }\n", w);
        return true;
    }
    case k_op_addu: case k_op_subu: case k_op_and: case k_op_or: case k_op_xor: case k_op_nor:
    case k_op_slt: case k_op_sltu: {
        const char* expr = d.op == k_op_addu ? "a + b" : d.op == k_op_subu ? "a - b" : d.op == k_op_and ? "a & b"
                         : d.op == k_op_or ? "a | b" : d.op == k_op_xor ? "a ^ b" : d.op == k_op_nor ? "~(a | b)"
                         : d.op == k_op_slt ? "uint32_t(int32_t(a) < int32_t(b))" : "uint32_t(a < b)";
        put(o, "    { uint32_t a = %s, b = %s; uint32_t v = %s;", rs.c_str(), rt.c_str(), expr);
        set_reg(e, d.rd, "v");
        put(o, " if (GEN_PGXP_LIVE) pgxp_on_alu(ctx, 0x%08Xu, v, a, b); }\n", w);
        return true;
    }
    case k_op_special_other:
        return true;
    case k_op_addiu: case k_op_slti: case k_op_sltiu: case k_op_andi: case k_op_ori: case k_op_xori: {
        bool zext = d.op == k_op_andi || d.op == k_op_ori || d.op == k_op_xori;
        uint32_t b = zext ? d.uimm : d.imm;
        const char* expr = d.op == k_op_addiu ? "a + b" : d.op == k_op_slti ? "uint32_t(int32_t(a) < int32_t(b))"
                         : d.op == k_op_sltiu ? "uint32_t(a < b)" : d.op == k_op_andi ? "a & b"
                         : d.op == k_op_ori ? "a | b" : "a ^ b";
        put(o, "    { uint32_t a = %s, b = 0x%08Xu; uint32_t v = %s;", rs.c_str(), b, expr);
        set_reg(e, d.rt, "v");
        put(o, " if (GEN_PGXP_LIVE) pgxp_on_alu(ctx, 0x%08Xu, v, a, b); }\n", w);
        return true;
    }
    case k_op_lui:
        put(o, "    {");
        { char v[16]; std::snprintf(v, sizeof v, "0x%08Xu", d.uimm << 16); set_reg(e, d.rt, v); }
        put(o, " if (GEN_PGXP_LIVE) pgxp_on_alu(ctx, 0x%08Xu, 0x%08Xu, 0u, 0x%Xu); }\n", w, d.uimm << 16, d.uimm);
        return true;
    case k_op_mfc0: case k_op_cfc0:
        put(o, "    {");
        { std::string v = "ctx->cop0[" + std::to_string(d.rd) + "]"; set_reg(e, d.rt, v.c_str()); }
        put(o, " }\n");
        return true;
    case k_op_mtc0: case k_op_ctc0:
        if (d.rd == 13)  // Cause: only the two software-interrupt bits are writable
            put(o, "    ctx->cop0[13] = (ctx->cop0[13] & ~0x300u) | (%s & 0x300u);\n", rt.c_str());
        else
            put(o, "    ctx->cop0[%u] = %s;\n", d.rd, rt.c_str());
        return true;
    case k_op_rfe:
        put(o, "    { uint32_t sr = ctx->cop0[12]; ctx->cop0[12] = (sr & ~0xFu) | ((sr >> 2) & 0xFu); cpu_rfe_hook(); }\n");
        return true;
    case k_op_mfc2: case k_op_cfc2:
        // The move is a load of rt whose credit is the GTE's wait (gen_gte_wait_move).
        settle(e, false);
        put(o, "    if (!gen_gte_wait_move(ctx, &q_n, %u)) {%s cpu_gte_wait_move(ctx, %u); }\n", d.rt,
            e.cycles_held ? " gen_run_charge(&q_n);" : "", d.rt);
        put(o, "    { uint32_t v = %s(ctx, %u);", d.op == k_op_mfc2 ? "gte_move_from_data" : "gte_move_from_control", d.rd);
        set_reg(e, d.rt, "v");
        put(o, " if (GEN_PGXP_LIVE) pgxp_on_cop2(ctx, 0x%08Xu, v, 0u); }\n", w);
        return true;
    case k_op_mtc2: case k_op_ctc2:
        // The wait in line (gen_gte_wait_into), else with the run applied around cpu_gte_wait.
        emit_gte_wait(e);
        put(o, "    { uint32_t v = %s; %s(ctx, %u, v); if (GEN_PGXP_LIVE) pgxp_on_cop2(ctx, 0x%08Xu, v, 0u); }\n",
            rt.c_str(), d.op == k_op_mtc2 ? "gte_move_to_data" : "gte_move_to_control", d.rd, w);
        return true;
    case k_op_cop2_cmd:
        // The command sees the time (its wait and latency) but not the load model: the run is
        // written back and its cycles charged, and it goes on after the call.
        count(e);
        o->append(store_text(e));
        if (e.cycles_held) put(o, "    gen_run_charge(&q_n);\n");
        put(o, "    GEN_GTE_COMMAND(ctx, 0x%08Xu);\n", w & 0x1FFFFFF);
        return true;
    case k_op_lb: case k_op_lbu:
        put(o, "    { uint32_t addr = %s; uint32_t v = %s(ctx, addr, %u, 0x%Xu, %s&q_n); v = %s;", addr.c_str(),
            run_load ? "GEN_LOAD8_RUN" : "GEN_LOAD8", d.rt, 1u << d.rs, run_load ? "q_w, q_c, " : "",
            d.op == k_op_lb ? "uint32_t(int32_t(int8_t(uint8_t(v))))" : "v & 0xFFu");
        e.cycles_held = true;
        set_reg(e, d.rt, "v");
        put(o, " if (GEN_PGXP_LIVE) pgxp_on_load(ctx, 0x%08Xu, addr, v); }\n", w);
        return true;
    case k_op_lh: case k_op_lhu: case k_op_lw: {
        bool word = d.op == k_op_lw;
        put(o, "    { uint32_t addr = %s; if (addr & %u) {%s ctx->pc = 0; trap_address_error(ctx, addr, 0x%08Xu); ",
            addr.c_str(), word ? 3 : 1, e.cycles_held ? " gen_run_charge(&q_n);" : "", pc);
        leave(e);
        put(o, " }");
        const char* routine = word ? (run_load ? "gen_load32_run" : "gen_load32_q")
                                   : (run_load ? "gen_load16_run" : "gen_load16_q");
        put(o, " uint32_t v = %s(ctx, addr, %u, 0x%Xu, %s&q_n);%s", routine, d.rt, 1u << d.rs,
            run_load ? "q_w, q_c, " : "", d.op == k_op_lh ? " v = uint32_t(int32_t(int16_t(uint16_t(v))));" : "");
        e.cycles_held = true;
        set_reg(e, d.rt, "v");
        put(o, " if (GEN_PGXP_LIVE) pgxp_on_load(ctx, 0x%08Xu, addr, v); }\n", w);
        e.loaded = int(d.rt);
        return true;
    }
    case k_op_lwl: case k_op_lwr:
        put(o, "    { uint32_t addr = %s; uint32_t v = %s(ctx, addr, %s, %u, 0x%Xu, &q_n);", addr.c_str(),
            d.op == k_op_lwl ? "gen_lwl_q" : "gen_lwr_q", rt.c_str(), d.rt, 1u << d.rs);
        e.cycles_held = true;
        set_reg(e, d.rt, "v");
        put(o, " if (GEN_PGXP_LIVE) pgxp_on_load(ctx, 0x%08Xu, addr, v); }\n", w);
        return true;
    case k_op_sb: case k_op_sh: case k_op_sw: {
        const uint32_t width = d.op == k_op_sw ? 4 : d.op == k_op_sh ? 2 : 1;
        const char* call = width == 4 ? "ctx->write32(addr, v)" : width == 2 ? "ctx->write16(addr, uint16_t(v))"
                                                                            : "ctx->write8(addr, uint8_t(v))";
        if (inline_store) count(e);
        put(o, "    { uint32_t addr = %s; uint32_t v = %s;", addr.c_str(), rt.c_str());
        if (width > 1) {
            put(o, " if (addr & %u) {\n", width - 1);
            if (inline_store) settle_cold(e);
            put(o, "    ctx->pc = 0; trap_address_error(ctx, addr, 0x%08Xu); ", pc);
            leave(e);
            put(o, " }");
        }
        put(o, " cpu_store_pc = 0x%08Xu;", pc);
        if (inline_store) {
            put(o, " if (!GEN_STORE(%u, addr, v)) {\n", width * 8);
            o->append(store_text(e));
            if (e.cycles_held) put(o, "    gen_run_charge(&q_n);\n");
            put(o, "    %s;\n    gen_run_reload(ctx, &q_w, &q_c);\n    }", call);
        } else {
            put(o, " %s;", call);
        }
        put(o, " if (GEN_PGXP_LIVE) pgxp_on_store(ctx, 0x%08Xu, addr, v); }\n", w);
        return true;
    }
    case k_op_swl: case k_op_swr:
        put(o, "    { uint32_t addr = %s; uint32_t v = %s; cpu_store_pc = 0x%08Xu; %s(ctx, addr, v);"
               " if (GEN_PGXP_LIVE) pgxp_on_store(ctx, 0x%08Xu, addr, v); }\n", addr.c_str(), rt.c_str(), pc,
            d.op == k_op_swl ? "gen_swl" : "gen_swr", w);
        return true;
    case k_op_lwc2:
        put(o, "    { uint32_t addr = %s; cpu_gte_wait(ctx); uint32_t v = cpu_load_lwc2(ctx, addr);"
               " gte_move_to_data(ctx, %u, v); if (GEN_PGXP_LIVE) pgxp_on_cop2(ctx, 0x%08Xu, v, addr); }\n", addr.c_str(), d.rt, w);
        return true;
    case k_op_swc2:
        // Like SW: an aligned plain store into RAM in line with the run kept open, anything else
        // through the write callback with the run applied around it.
        emit_gte_wait(e);
        put(o, "    { uint32_t addr = %s; uint32_t v = gte_move_from_data(ctx, %u); cpu_store_pc = 0x%08Xu;"
               " if ((addr & 3u) != 0 || !GEN_STORE(32, addr, v)) {\n", addr.c_str(), d.rt, pc);
        o->append(store_text(e));
        if (e.cycles_held) put(o, "    gen_run_charge(&q_n);\n");
        put(o, "    ctx->write32(addr, v);\n    gen_run_reload(ctx, &q_w, &q_c);\n    }");
        put(o, " if (GEN_PGXP_LIVE) pgxp_on_cop2(ctx, 0x%08Xu, v, addr);", w);
        if (d.rt >= 12 && d.rt <= 15) put(o, " if (GEN_PGXP_LIVE) pgxp_on_swc2_sxy(addr, %u);", d.rt);
        put(o, " }\n");
        return true;
    default:
        // Anything else the decoder knows changes nothing here (COP0 / COP2 forms without
        // effect); a control transfer never reaches this point.
        return true;
    }
}

// Leaving towards a guest PC outside the body.
void leave_to(Fn& e, uint32_t target)
{
    put(e.o, "ctx->pc = 0x%08Xu; ", target);
    leave(e);
}

// Control continues at target after a block end (flush and branch hook already done).
void continue_at(Fn& e, uint32_t target)
{
    if (e.f->insns.count(target)) go(e, target);
    else leave_to(e, target);
}

// Flow runs on past the last instruction of the body into next.
void emit_fall_through(Fn& e, uint32_t next)
{
    if (e.game) {
        settle(e, true);
        auto it = e.names->game_entries.find(next);
        if (it != e.names->game_entries.end() && !e.names->mod_function_entries.count(next & 0x1FFFFFFFu)) {
            put(e.o, "    if (gen_game_entry_pristine(0x%08Xu)) { %s(ctx); ", next,
                rc_function_name(*e.names, *it->second).c_str());
            leave(e);
            put(e.o, " }\n    ");
        } else {
            put(e.o, "    ");
        }
        leave_to(e, next);
        put(e.o, "\n");
        return;
    }
    settle(e, false);
    put(e.o, "    q_z = gen_run_flush(&q_n); GEN_BRANCH_HOOK_FLUSHED(ctx, 0x%08Xu, q_z); ", next);
    e.cycles_held = false;
    leave_to(e, next);
    put(e.o, "\n");
}

void emit_head_check(Fn& e, uint32_t pc)
{
    if (e.fast || !e.game || e.names->shard || !e.f->heads.count(pc)) return;
    uint32_t n = 1;
    for (uint32_t x = pc + 4; e.f->insns.count(x) && !e.f->heads.count(x); x += 4) n++;
    e.slice_used = true;
    put(e.o, "    if (q_slice && cpu_block_head_check(ctx, 0x%08Xu, %uu, 0u)) ", pc, n);
    leave(e);
    put(e.o, "\n");
}

// The fetch hook changes nothing while the cache model is off or the line holds the word.
// On a miss it charges the line fill and takes the selected credit, so an open run is counted
// first and, on that path only, written back before the call and read again after it. Then
// the mod instruction hooks of a listed site.
void emit_fetch(Fn& e, uint32_t pc)
{
    if (e.fast) return;  // its block head tests every fetch of the block (emit_fast_fetches)
    if (fetch_due(e, pc)) {
        count(e);
        put(e.o, "    if (GEN_FETCH_NEEDED(0x%08Xu)) {\n", pc);
        e.o->append(store_text(e));
        if (e.cycles_held) put(e.o, "    gen_run_charge(&q_n);\n");
        put(e.o, "    cpu_fetch_hook(ctx, 0x%08Xu);\n", pc);
        if (e.run_open) put(e.o, "    gen_run_reload(ctx, &q_w, &q_c);\n");
        put(e.o, "    }\n");
    }
    if (e.game && e.names->mod_instruction_sites.count(pc & 0x1FFFFFFFu)) {
        settle(e, true);  // a mod hook may look at anything
        put(e.o, "    mod_hook_run_instruction_hooks(ctx, 0x%08Xu, 0x%08Xu);\n", pc, rc_word(e.f->region, pc));
    }
}

// An operation; at a widescreen cull site an ALU result goes through the runtime's site
// rules with the operands the instruction read.
bool emit_site_operation(Fn& e, uint32_t pc, const DecodedInsn& d)
{
    bool alu = d.op == k_op_addi || d.op == k_op_addiu || d.op == k_op_slti || d.op == k_op_sltiu ||
               d.op == k_op_ori || d.op == k_op_lui || d.op == k_op_slt || d.op == k_op_sltu || d.op == k_op_sub ||
               d.op == k_op_subu;
    uint32_t dst = d.op == k_op_slt || d.op == k_op_sltu || d.op == k_op_sub || d.op == k_op_subu ? d.rd : d.rt;
    bool load = d.op == k_op_lw || d.op == k_op_lh || d.op == k_op_lhu;
    bool listed = e.game && e.names->ws_sites.count(pc & 0x1FFFFFFFu);
    if (listed && load && d.rt != 0) {
        bool more = emit_operation(e, pc, d);
        put(e.o, "    r[%u] = ws_gen_load_site(0x%08Xu, 0x%08Xu, r[%u]);\n", d.rt, pc, d.word, d.rt);
        return more;
    }
    if (listed && d.op == k_op_sh && d.rt != 0 && d.rt != d.rs) {
        // The stored halfword is the engine's; the register keeps its own value.
        // A misaligned store traps with the register unchanged.
        put(e.o, "    { const uint32_t ws_keep = r[%u]; if (!((%s + 0x%08Xu) & 1u)) r[%u] = ws_gen_store_site(0x%08Xu, ws_keep);\n",
            d.rt, R(d.rs).c_str(), d.imm, d.rt, pc);
        bool more = emit_operation(e, pc, d);
        put(e.o, "    r[%u] = ws_keep; }\n", d.rt);
        return more;
    }
    if (!listed || !alu || dst == 0) return emit_operation(e, pc, d);
    put(e.o, "    { const uint32_t ws_a = %s, ws_b = %s;\n", R(d.rs).c_str(), R(d.rt).c_str());
    bool more = emit_operation(e, pc, d);
    put(e.o, "    r[%u] = ws_gen_alu_site(ctx, 0x%08Xu, 0x%08Xu, ws_a, ws_b, r[%u]); }\n", dst, pc, d.word, dst);
    return more;
}

// Whether the conditional branch at pc closes a read-only polling loop: it branches back to
// head (<= pc); every instruction from head to the delay slot is in the function and is a
// load (LB, LBU, LH, LHU, LW), a plain ALU operation that cannot trap, or a conditional
// branch without link that leaves the loop; and no widescreen or mod instruction site lies
// in it. Such an iteration changes only registers and the load model, so the runtime can
// prove that it repeats (core/poll_jump.h). Returns the number of branches (event checks) per
// iteration, 0 when it is no such loop.
uint32_t poll_loop_checks(const Fn& e, uint32_t pc, const DecodedInsn& d)
{
    if (!(d.flags & k_dec_branch) || (d.flags & k_dec_link)) return 0;
    const uint32_t head = decode_static_target(&d, pc);
    if (head > pc || pc - head > 4 * 32) return 0;
    uint32_t checks = 0;
    for (uint32_t x = head; x <= pc + 4; x += 4) {
        if (!e.f->insns.count(x)) return 0;
        if (e.names->ws_sites.count(x & 0x1FFFFFFFu) || e.names->mod_instruction_sites.count(x & 0x1FFFFFFFu)) return 0;
        DecodedInsn s;
        decode_insn(rc_word(e.f->region, x), &s);
        if (s.flags & k_dec_control) {
            if (x == pc + 4 || !(s.flags & k_dec_branch) || (s.flags & k_dec_link)) return 0;
            const uint32_t t = decode_static_target(&s, x);
            if (x != pc && t >= head && t <= pc + 4) return 0;  // only the back edge stays inside
            checks++;
        } else if (!is_load_op(s.op) && !alu_cannot_trap(s.op) && s.op != k_op_special_other) {
            return 0;
        }
    }
    return checks;
}

// One successor of a block end in the fast copy: on in the fast copy while the event check is
// quiet and no events ran, else the check in full and back to the full function.
void emit_fast_successor(Fn& e, uint32_t target)
{
    if (in_fast_loop(e, target)) {
        e.used_fast.insert(target);
        put(e.o, "if (q_z && gen_branch_quiet(ctx, true)) goto F_%08x; ", target);
    }
    put(e.o, "GEN_BRANCH_HOOK_FLUSHED(ctx, 0x%08Xu, q_z); return %uu;", target, handback_index(e, target));
}

// The end of a block of a static fast copy: its cycles reach the counter in one step when
// that runs nothing (gen_fast_flush_static); then a successor in the copy follows while the
// event check is quiet. Otherwise the model is written back, the cycles flushed with their
// events, the check made in full, and the full function goes on at the successor.
void emit_static_successors(Fn& e, uint32_t target, uint32_t next)
{
    put(e.o, "    q_z = gen_fast_flush_static(%uu);\n", e.sim_cycles);
    const std::string back = static_write_text(e.sim, e.fields);
    for (uint32_t succ : {target, next}) {
        put(e.o, "    %s{\n", succ == target ? "if (taken) " : "");
        if (in_fast_loop(e, succ)) {
            e.used_fast.insert(succ);
            put(e.o, "    if (q_z && gen_branch_quiet(ctx, true)) goto F_%08x;\n", succ);
        }
        e.o->append(back);
        put(e.o, "    if (!q_z) { q_n = %uu; q_z = gen_run_flush_plain(&q_n); }\n", e.sim_cycles);
        put(e.o, "    GEN_BRANCH_HOOK_FLUSHED(ctx, 0x%08Xu, q_z); return %uu;\n    }\n", succ, handback_index(e, succ));
    }
    put(e.o, "    }\n");
}

// A branch or jump at pc with its delay slot.
void emit_transfer(Fn& e, uint32_t pc, const DecodedInsn& d)
{
    std::string* o = e.o;
    if (e.fast && e.f->insns.count(pc + 4)) {
        // A load or store in the delay slot is tested before the transfer: the slot cannot
        // hand back by itself.
        DecodedInsn sd;
        decode_insn(rc_word(e.f->region, pc + 4), &sd);
        if (is_load_op(sd.op) || is_store_op(sd.op))
            o->append(fast_check_text(e, pc, sd));
    }
    step(e, step_mask(d));
    put(o, "    {\n");
    std::string rs = R(d.rs), rt = R(d.rt);
    uint32_t target = decode_static_target(&d, pc);
    switch (d.op) {
    case k_op_beq:
    case k_op_bne:
        if (d.rs == d.rt) put(o, "    bool taken = %s;\n", d.op == k_op_beq ? "true" : "false");
        else put(o, "    bool taken = %s %s %s;\n", rs.c_str(), d.op == k_op_beq ? "==" : "!=", rt.c_str());
        break;
    case k_op_blez: put(o, "    bool taken = int32_t(%s) <= 0;\n", rs.c_str()); break;
    case k_op_bgtz: put(o, "    bool taken = int32_t(%s) > 0;\n", rs.c_str()); break;
    case k_op_bltz: case k_op_bltzal: put(o, "    bool taken = int32_t(%s) < 0;\n", rs.c_str()); break;
    case k_op_bgez: case k_op_bgezal: put(o, "    bool taken = int32_t(%s) >= 0;\n", rs.c_str()); break;
    case k_op_jr: case k_op_jalr: put(o, "    uint32_t target = %s;\n", rs.c_str()); break;
    default: break;
    }
    bool ws_branch = d.op == k_op_beq || d.op == k_op_bne || d.op == k_op_blez || d.op == k_op_bgtz ||
                     d.op == k_op_bltz || d.op == k_op_bgez;
    if (ws_branch && e.game && e.names->ws_sites.count(pc & 0x1FFFFFFFu))
        put(o, "    taken = ws_gen_branch_site(0x%08Xu, 0x%08Xu, %s, taken);\n", pc, d.word, rs.c_str());
    if (d.op == k_op_bltzal || d.op == k_op_bgezal || d.op == k_op_jal) put(o, "    r[31] = 0x%08Xu;\n", pc + 8);
    if (d.op == k_op_jalr && d.rd != 0) put(o, "    r[%u] = 0x%08Xu;\n", d.rd, pc + 8);

    // Delay slot.
    uint32_t slot = pc + 4;
    if (e.f->insns.count(slot)) {
        DecodedInsn sd;
        decode_insn(rc_word(e.f->region, slot), &sd);
        emit_fetch(e, slot);
        if (sd.flags & k_dec_control) {
            uint32_t key = e.game ? slot : rc_canonical_key(*e.names->layout, slot);
            settle_cold(e);
            put(o, "    ctx->pc = 0; fail_fast_unknown_dispatch(ctx, 0x%08Xu, 0x%08Xu); ", slot, key);
            leave(e);
            put(o, "\n");
        } else {
            e.slot_checked = e.fast;
            emit_site_operation(e, slot, sd);
            e.slot_checked = false;
        }
    }
    if (e.fast_static) {
        emit_static_successors(e, target, pc + 8);
        return;
    }
    settle(e, false);
    put(o, "    q_z = %s(&q_n);\n", e.fast ? "gen_run_flush_plain" : "gen_run_flush");
    e.cycles_held = false;
    if (e.fast) {
        // Only conditional branches end the blocks of a fast copy (fast_loop_fits).
        put(o, "    if (taken) { ");
        emit_fast_successor(e, target);
        put(o, " }\n    ");
        emit_fast_successor(e, pc + 8);
        put(o, "\n    }\n");
        return;
    }
    if (d.flags & k_dec_branch) {
        put(o, "    if (taken) { GEN_BRANCH_HOOK_FLUSHED(ctx, 0x%08Xu, q_z); ", target);
        auto poll = e.poll_edges.find(pc);
        if (poll != e.poll_edges.end())
            put(o, "%sGEN_POLL_LOOP(ctx, 0x%08Xu, 0x%08Xu, %uu); ", e.slice_used ? "if (!q_slice) " : "", target, pc,
                poll->second);
        continue_at(e, target);
        put(o, " }\n    GEN_BRANCH_HOOK_FLUSHED(ctx, 0x%08Xu, q_z); ", pc + 8);
        continue_at(e, pc + 8);
        put(o, "\n    }\n");
        return;
    }
    if (d.op == k_op_j || d.op == k_op_jal) {
        put(o, "    GEN_BRANCH_HOOK_FLUSHED(ctx, 0x%08Xu, q_z); ", target);
        leave_to(e, target);
        put(o, "\n    }\n");
        return;
    }
    // JR, JALR
    put(o, "    GEN_BRANCH_HOOK_FLUSHED(ctx, target, q_z); ctx->pc = target;");
    if (!e.game && e.names->exception_returns.count(pc)) put(o, " irq_handler_return();");
    put(o, " ");
    leave(e);
    put(o, "\n    }\n");
}

// Loops that get a fast copy: at most 64 instructions that cover at most 40% of their
// function, or at most 24 in any function (so no large function is copied whole).
constexpr uint32_t k_fast_loop_max = 64;
constexpr uint32_t k_fast_loop_any = 24;

// Whether the instructions head..last (last: the delay slot of the back edge) form a loop that
// the fast copy can hold: every one in the function, cached, in no widescreen or mod site and
// no polling loop; only ALU operations that cannot trap, the loads and stores of the RAM fast
// path, and conditional branches without link whose two successors start blocks of the
// function, with no transfer in a delay slot.
bool fast_loop_fits(const Fn& e, uint32_t head, uint32_t last)
{
    const RcFunction& f = *e.f;
    const uint32_t size = (last - head) / 4 + 1;
    if (size > k_fast_loop_max || (size > k_fast_loop_any && size * 10 > f.insns.size() * 4)) return false;
    if (!f.heads.count(head)) return false;
    for (uint32_t x = head; x <= last; x += 4) {
        if (!f.insns.count(x) || (x >> 29) == 5 || e.poll_edges.count(x)) return false;
        if (e.names->ws_sites.count(x & 0x1FFFFFFFu) || e.names->mod_instruction_sites.count(x & 0x1FFFFFFFu))
            return false;
        DecodedInsn s;
        decode_insn(rc_word(f.region, x), &s);
        if (s.flags & k_dec_refused) return false;
        if (s.flags & k_dec_control) {
            if (x == last || !(s.flags & k_dec_branch) || (s.flags & k_dec_link)) return false;
            const uint32_t t = decode_static_target(&s, x);
            if (!f.heads.count(t) || !f.insns.count(t) || !f.heads.count(x + 8) || !f.insns.count(x + 8)) return false;
            DecodedInsn sd;
            decode_insn(rc_word(f.region, x + 4), &sd);
            if (sd.flags & k_dec_control) return false;
            continue;
        }
        if (s.op == k_op_sw && x == 0x00001CE4u) return false;  // the guarded store always calls (emit_operation)
        if (!is_load_op(s.op) && !is_store_op(s.op) && !alu_cannot_trap(s.op) && s.op != k_op_special_other)
            return false;
    }
    return true;
}

// Whether the instruction at pc is emitted on its own (not only as the delay slot of the
// transfer before it).
bool emitted_alone(const RcFunction& f, uint32_t pc)
{
    if (f.heads.count(pc) || !f.insns.count(pc - 4)) return true;
    DecodedInsn pd;
    decode_insn(rc_word(f.region, pc - 4), &pd);
    return (pd.flags & k_dec_control) == 0;
}

// The loops of the fast copy, outer ones first and none overlapping, and the full function's
// points where it may hand a load or store back.
void choose_fast_loops(Fn& e)
{
    const RcFunction& f = *e.f;
    std::vector<std::pair<uint32_t, uint32_t>> loops;
    for (uint32_t pc : f.insns) {
        DecodedInsn d;
        decode_insn(rc_word(f.region, pc), &d);
        if (!(d.flags & k_dec_branch) || (d.flags & (k_dec_link | k_dec_refused))) continue;
        const uint32_t head = decode_static_target(&d, pc);
        if (head <= pc && fast_loop_fits(e, head, pc + 4)) loops.push_back({head, pc + 4});
    }
    std::stable_sort(loops.begin(), loops.end(), [](const std::pair<uint32_t, uint32_t>& a,
                                                    const std::pair<uint32_t, uint32_t>& b) {
        return a.second - a.first > b.second - b.first;
    });
    for (const auto& l : loops) {
        bool overlaps = false;
        for (const auto& k : e.fast_loops) overlaps = overlaps || (l.first <= k.second && k.first <= l.second);
        if (!overlaps) e.fast_loops[l.first] = l.second;
    }
    for (const auto& l : e.fast_loops) {
        for (uint32_t x = l.first; x <= l.second; x += 4) {
            if (!emitted_alone(f, x)) continue;
            DecodedInsn d;
            decode_insn(rc_word(f.region, x), &d);
            if (is_load_op(d.op) || is_store_op(d.op)) e.points.insert(x);
            if (d.flags & k_dec_control) {  // its delay slot is tested at the transfer
                DecodedInsn sd;
                decode_insn(rc_word(f.region, x + 4), &sd);
                if (is_load_op(sd.op) || is_store_op(sd.op)) e.points.insert(x);
            }
        }
    }
}

// The model through the block of the fast loop head..last that starts at b, as the fast copy
// runs it (rc_model.h); the block's successors inside the loop in *next.
void follow_fast_block(const Fn& e, uint32_t b, uint32_t head, uint32_t last, RcModel* m, RcModelUse* use,
                       std::vector<uint32_t>* next)
{
    const RcFunction& f = *e.f;
    next->clear();
    auto apply = [&](const DecodedInsn& d) {
        if (is_load_op(d.op)) rc_model_load(m, d.rt, fast_load_cleared(d), use);
        else rc_model_step(m, step_mask(d), use);
    };
    for (uint32_t pc = b;; pc += 4) {
        DecodedInsn d;
        decode_insn(rc_word(f.region, pc), &d);
        if (d.flags & k_dec_control) {
            rc_model_step(m, step_mask(d), use);
            DecodedInsn sd;
            decode_insn(rc_word(f.region, pc + 4), &sd);
            apply(sd);
            for (uint32_t s : {decode_static_target(&d, pc), pc + 8})
                if (s >= head && s <= last) next->push_back(s);
            return;
        }
        apply(d);
        if (f.heads.count(pc + 4)) {
            if (pc + 4 <= last) next->push_back(pc + 4);
            return;
        }
    }
}

// Whether the fast loop head..last keeps a static model: with at least one load in it, every
// block of the loop is entered with one and the same model (the loop's fixed point, found by
// following it from any state until it no longer changes). Then the model at each block's head
// in *entry and, in *fields, every field the loop reads before writing it or writes.
bool static_fast_loop(const Fn& e, uint32_t head, uint32_t last, std::map<uint32_t, RcModel>* entry,
                      uint64_t* fields)
{
    constexpr uint64_t k_all = ((1ull << 33) - 1) | k_rc_model_fields;
    entry->clear();
    (*entry)[head] = RcModel{};
    RcModelUse use;
    std::map<uint32_t, uint32_t> revisions;
    std::vector<uint32_t> work = {head}, next;
    while (!work.empty()) {
        const uint32_t b = work.back();
        work.pop_back();
        RcModel m = entry->at(b);
        follow_fast_block(e, b, head, last, &m, &use, &next);
        for (uint32_t s : next) {
            auto it = entry->find(s);
            if (it != entry->end() && rc_model_same(it->second, m, k_all)) continue;
            if (it != entry->end() && ++revisions[s] > 8) return false;
            (*entry)[s] = m;
            work.push_back(s);
        }
    }
    if (!(use.written & k_rc_model_selected) || !(use.written & (1ull << 32))) return false;
    // Every block the copy emits has its model (a block that the loop's own edges never reach
    // is entered from outside only).
    for (uint32_t pc = head; pc <= last; pc += 4)
        if (e.f->heads.count(pc) && emitted_alone(*e.f, pc) && !entry->count(pc)) return false;
    // The fixed point: every edge of the loop delivers its target's model.
    for (const auto& b : *entry) {
        RcModel m = b.second;
        RcModelUse u;
        follow_fast_block(e, b.first, head, last, &m, &u, &next);
        for (uint32_t s : next)
            if (!rc_model_same(entry->at(s), m, k_all)) return false;
    }
    // A load of the fast copy reads the selected slot whatever the state: the whole loop's
    // reads were noted from its head's state.
    *fields = use.read | use.written | k_rc_model_fields;
    return true;
}

// At a block head of the fast copy: every fetch of the block (its delay slot's too) tested at
// once, and the block handed back whole when the cache model must see one. Nothing inside the
// block changes the cache, so the outcome is the same as testing each in turn.
void emit_fast_fetches(Fn& e, uint32_t head)
{
    const RcFunction& f = *e.f;
    std::string tests;
    for (uint32_t x = head; f.insns.count(x) && (x == head || !f.heads.count(x)); x += 4) {
        DecodedInsn d;
        decode_insn(rc_word(f.region, x), &d);
        const bool transfer = (d.flags & k_dec_control) != 0;
        for (uint32_t y : {x, x + 4}) {
            if (y == x + 4 && !transfer) break;
            if (!fetch_due(e, y)) continue;
            char b[48];
            std::snprintf(b, sizeof b, "%sGEN_FETCH_NEEDED(0x%08Xu)", tests.empty() ? "" : " || ", y);
            tests += b;
        }
        if (transfer) break;
    }
    if (tests.empty()) return;
    if (e.fast_static)
        put(e.o, "    if (%s) {\n%s    return %uu;\n    }\n", tests.c_str(), static_write_text(e.sim, e.fields).c_str(),
            handback_index(e, head));
    else
        put(e.o, "    if (%s) return %uu;\n", tests.c_str(), handback_index(e, head));
}

// The body of the fast copy: the loops' blocks in address order, as the full function emits
// them but on the footing of core/gen_fast.h.
std::string emit_fast_body(Fn& e)
{
    const RcFunction& f = *e.f;
    std::string body;
    e.o = &body;
    e.fast = true;
    e.run_open = false;
    e.cycles_held = false;
    e.loaded = -1;
    for (const auto& l : e.fast_loops) {
        auto fields = e.static_fields.find(l.first);
        e.fast_static = fields != e.static_fields.end();
        e.fields = e.fast_static ? fields->second : 0;
        bool falls = false;  // the instruction before falls through into the next
        for (uint32_t pc = l.first; pc <= l.second; pc += 4) {
            if (!emitted_alone(f, pc)) continue;
            DecodedInsn d;
            decode_insn(rc_word(f.region, pc), &d);
            if (f.heads.count(pc)) {
                if (e.fast_static) {
                    // Flow from the block before hands its cycles to the batch; the model is
                    // this block's (static_fast_loop checked that it is the same).
                    if (falls && e.sim_cycles != 0) put(&body, "    q_n = %uu; gen_run_charge(&q_n);\n", e.sim_cycles);
                    e.sim = e.static_entry.at(pc);
                    e.sim_cycles = 0;
                } else {
                    settle(e, true);
                }
                put(&body, "@@F%08x@@\n", pc);
                emit_fast_fetches(e, pc);
            }
            put(&body, "    // %08x: %08x %s\n", pc, d.word, decode_op_name(d.op));
            if (d.flags & k_dec_control) emit_transfer(e, pc, d);
            else emit_operation(e, pc, d);
            falls = (d.flags & k_dec_control) == 0;
        }
        e.fast_static = false;
    }
    e.fast = false;
    // The fast copy runs with the precision hooks off: their calls leave its text.
    const std::string hook = " if (GEN_PGXP_LIVE) ";
    for (size_t at = body.find(hook); at != std::string::npos; at = body.find(hook, at))
        body.erase(at, body.find(';', at) + 1 - at);
    return body;
}

// Appends body with its label markers (@@ letter PC @@) made into labels where used.
void place_labels(const Fn& e, const std::string& body, std::string* o)
{
    size_t pos = 0;
    while (pos < body.size()) {
        size_t at = body.find("@@", pos);
        if (at == std::string::npos) {
            o->append(body, pos, std::string::npos);
            break;
        }
        o->append(body, pos, at - pos);
        const char kind = body[at + 2];
        uint32_t x = uint32_t(std::strtoul(body.c_str() + at + 3, nullptr, 16));
        size_t end = body.find("@@\n", at + 3) + 3;
        const std::set<uint32_t>& used = kind == 'F' ? e.used_fast : kind == 'B' ? e.used_back : e.used_labels;
        if (used.count(x)) put(o, "%c_%08x:;\n", kind, x);
        pos = end;
    }
}

} // namespace

std::set<uint32_t> rc_listed_game_functions(const RcProgram& prog, const std::vector<uint32_t>& list,
                                            const char* what, bool strict, std::vector<std::string>* warnings)
{
    std::set<uint32_t> entries, out;
    for (const RcFunction& f : prog.functions)
        if (f.side == k_rc_game) entries.insert(f.entry & 0x1FFFFFFFu);
    for (uint32_t a : list) {
        if (entries.count(a & 0x1FFFFFFFu)) {
            out.insert(a & 0x1FFFFFFFu);
            continue;
        }
        char b[128];
        std::snprintf(b, sizeof b, "%s: 0x%08X is not the entry of a translated game function", what, a);
        if (strict) throw RcError(b);
        warnings->push_back(std::string(b) + "; ignored");
    }
    return out;
}

std::string rc_function_name(const RcEmitNames& n, const RcFunction& f)
{
    char b[32];
    std::snprintf(b, sizeof b, "_%c%08x", f.side == k_rc_game ? 'g' : 'b', f.key);
    if (f.side == k_rc_bios && n.shared_bios_keys.count(f.key)) return n.shared_bios_prefix + b;
    return n.fn_prefix + b;
}

std::string rc_reentry_name(const RcEmitNames& n, uint32_t key)
{
    char b[32];
    std::snprintf(b, sizeof b, "_r%08x", key);
    return n.fn_prefix + b;
}

std::string rc_shard_refuse_name(const RcEmitNames& n) { return n.fn_prefix + "_refuse_resume"; }

std::string rc_missing_name(const RcEmitNames& n, uint32_t key)
{
    char b[32];
    std::snprintf(b, sizeof b, "_m%08x", key);
    return n.fn_prefix + b;
}

uint32_t rc_resume_key(const RcFunction& f, uint32_t run_address)
{
    if (f.side == k_rc_game) return run_address;
    return 0xA0000000u | (f.region->rom_source + (run_address - f.region->run_base));
}

void rc_emit_function(const RcEmitNames& n, const RcFunction& f, std::string* out)
{
    Fn e;
    e.names = &n;
    e.f = &f;
    e.game = f.side == k_rc_game;
    const bool hot = e.game && n.hot_funcs.count(f.entry & 0x1FFFFFFFu);
    std::string body;
    e.o = &body;
    for (uint32_t pc : f.insns) {
        DecodedInsn d;
        decode_insn(rc_word(f.region, pc), &d);
        if (const uint32_t checks = poll_loop_checks(e, pc, d)) e.poll_edges[pc] = checks;
    }
    if (n.fast_copies && !n.shard) {
        choose_fast_loops(e);
        for (const auto& l : e.fast_loops) {
            std::map<uint32_t, RcModel> entry;
            uint64_t fields = 0;
            if (!static_fast_loop(e, l.first, l.second, &entry, &fields)) continue;
            e.static_entry.insert(entry.begin(), entry.end());
            e.static_fields[l.first] = fields;
        }
    }
    const std::string name = rc_function_name(n, f);

    // Instructions in address order; a delay slot is emitted with its transfer, and once more
    // on its own only when control also arrives there directly.
    for (auto it = f.insns.begin(); it != f.insns.end(); ++it) {
        uint32_t pc = *it;
        bool slot_of_prev = false;
        if (f.insns.count(pc - 4)) {
            DecodedInsn pd;
            decode_insn(rc_word(f.region, pc - 4), &pd);
            slot_of_prev = (pd.flags & k_dec_control) != 0;
        }
        if (slot_of_prev && !f.heads.count(pc)) continue;
        DecodedInsn d;
        decode_insn(rc_word(f.region, pc), &d);
        if (f.heads.count(pc) || e.points.count(pc)) {
            settle(e, true);  // control also arrives here from elsewhere
            put(&body, "@@L%08x@@\n", pc);
        }
        put(&body, "    // %08x: %08x %s\n", pc, d.word, decode_op_name(d.op));
        emit_head_check(e, pc);
        if (e.fast_loops.count(pc)) {
            put(&body, "    if (%sgen_fast_modes_hold()) { q_at = %s_f(ctx, %uu); goto L_fast_back; }\n@@B%08x@@\n",
                e.slice_used ? "!q_slice && " : "", name.c_str(),
                uint32_t(std::distance(e.fast_loops.begin(), e.fast_loops.find(pc))), pc);
        }
        emit_fetch(e, pc);
        if ((d.flags & k_dec_control) && !(d.flags & k_dec_refused)) {
            emit_transfer(e, pc, d);
            continue;
        }
        if (!emit_site_operation(e, pc, d)) {
            e.run_open = false;  // the flow has left the function
            e.cycles_held = false;
            continue;
        }
        uint32_t next = pc + 4;
        bool next_emitted = f.insns.count(next) != 0;
        if (next_emitted) {
            // The next instruction is emitted right after this one unless it is a delay slot
            // that was folded into its transfer (it cannot be: this is no transfer).
            continue;
        }
        emit_fall_through(e, next);
    }

    std::string* o = out;
    if (!e.fast_loops.empty()) {
        const std::string fast = emit_fast_body(e);
        put(o, "static __attribute__((noinline)) uint32_t %s_f(CpuContext* ctx, uint32_t at)\n{\n"
               "    uint32_t* const r = ctx->gpr;\n    (void)r;\n"
               "    uint32_t q_w = 0, q_c = 0, q_n = 0;\n    bool q_z = false;\n    (void)q_w;\n    (void)q_c;\n"
               "    (void)q_z;\n    switch (at) {\n", name.c_str());
        uint32_t k = 0;
        for (const auto& l : e.fast_loops) {
            e.used_fast.insert(l.first);
            put(o, "    %s:", ++k == e.fast_loops.size() ? "default" : ("case " + std::to_string(k - 1) + "u").c_str());
            // A static loop starts only from its head's model; else the full function runs the
            // iteration.
            auto fields = e.static_fields.find(l.first);
            if (fields != e.static_fields.end())
                put(o, " if (!(%s)) return %uu;", static_test_text(e.static_entry.at(l.first), fields->second).c_str(),
                    handback_index(e, l.first));
            put(o, " goto F_%08x;\n", l.first);
        }
        put(o, "    }\n");
        place_labels(e, fast, o);
        put(o, "}\n\n");
    }
    put(o, "%svoid %s(CpuContext* ctx)\n{\n    uint32_t* const r = ctx->gpr;\n    (void)r;\n",
        hot ? "__attribute__((hot)) " : "", name.c_str());
    // The open run of steps: slot and credit of the selected register, cycles not yet batched.
    put(o, "    uint32_t q_w = 0, q_c = 0, q_n = 0;\n    bool q_z = false;\n    (void)q_w;\n    (void)q_c;\n    (void)q_n;\n    (void)q_z;\n    gen_fn_enter();\n");
    // The label index that the fast copy hands back.
    if (!e.fast_loops.empty()) put(o, "    uint32_t q_at = 0;\n");
    if (!e.game) put(o, "    cpu_current_function = 0x%08Xu;\n", f.key);
    // The precise-slice switch changes only when the dispatcher is reset, never while guest
    // code runs: read once per entry instead of once per block.
    if (e.slice_used) put(o, "    const bool q_slice = slice_enabled();\n");
    std::vector<uint32_t> resumes;
    for (uint32_t x : f.resumes)
        if (x != f.entry) resumes.push_back(x);
    if (n.shard) {
        // A shard function is entered with the PC field 0 or its entry, or at one of its
        // resume points; any other PC is handed back to the runtime untouched.
        put(o, "    if (ctx->pc != 0 && ctx->pc != 0x%08Xu) {\n        uint32_t key = ctx->pc;\n        ctx->pc = 0;\n"
               "        switch (key) {\n", f.entry);
        for (uint32_t x : resumes) {
            put(o, "        case 0x%08Xu: goto L_%08x;\n", rc_resume_key(f, x), x);
            e.used_labels.insert(x);
        }
        put(o, "        default: ctx->pc = key; %s(ctx); gen_fn_leave(); return;\n        }\n    }\n    ctx->pc = 0;\n",
            rc_shard_refuse_name(n).c_str());
    } else if (!resumes.empty()) {
        put(o, "    if (ctx->pc != 0) {\n        uint32_t key = ctx->pc;\n        ctx->pc = 0;\n        switch (key) {\n");
        for (uint32_t x : resumes) {
            put(o, "        case 0x%08Xu: goto L_%08x;\n", rc_resume_key(f, x), x);
            e.used_labels.insert(x);
        }
        put(o, "        default: break;\n        }\n    }\n");
    } else {
        put(o, "    ctx->pc = 0;\n");
    }
    if (e.game) put(o, "    cpu_current_function = 0x%08Xu;\n", f.entry);
    if (*f.insns.begin() != f.entry) {
        put(o, "    goto L_%08x;\n", f.entry);
        e.used_labels.insert(f.entry);
    }

    // Labels only where something jumps.
    place_labels(e, body, o);
    if (!e.fast_loops.empty()) {
        // Where the fast copy hands back: the label of the index it returned.
        put(o, "    goto L_exit;\nL_fast_back:\n    switch (q_at) {\n");
        for (size_t i = 0; i < e.handbacks.size(); i++)
            put(o, "    %s: goto %c_%08x;\n", i + 1 == e.handbacks.size() ? "default" : ("case " + std::to_string(i) + "u").c_str(),
                e.handbacks[i].first, e.handbacks[i].second);
        put(o, "    }\n");
        e.exit_used = true;
    }
    if (e.exit_used) put(o, "L_exit:\n");
    put(o, "    gen_fn_leave();\n}\n\n");
}
