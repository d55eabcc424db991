// MIPS R3000A interpreter: runs one guest instruction at a time on the CpuContext, for
// guest code that has no usable translated counterpart. It keeps translated code's
// conventions: loads, stores and coprocessor moves go through the same bus and timing
// entries, and every result is reported to the precision-geometry hooks.
#pragma once

#include <atomic>
#include <cstdint>

struct CpuContext;

// Runs the instruction insn (the word at pc, read by the caller). Stores pc + 4 in *next
// first. Returns 0 when execution continues at *next; 1 when control moved and the
// context's PC field holds the next PC (branches taken or not, jumps, calls, exceptions,
// interrupts taken after an SR or Cause write). A refused instruction sets the interpreter
// abort and returns 1: callers test interp_abort_pending() before using the result.
int interp_step(CpuContext* ctx, uint32_t pc, uint32_t insn, uint32_t* next);

// The dispatcher's run of sequential flow inside one 4 KiB RAM page that must be
// interpreted: runs interp_step from *pc_io (the page must lie in RAM, below 8 MiB and above
// the kernel's first 64 KiB) until an instruction is refused (abort pending, not counted),
// transfers control (result non-zero), or continues outside the page or at stop_pc, or
// max_steps (at least 1) instructions ran. Every completed instruction is counted in
// g_interp_instructions and in *done. Returns the last instruction's result; *pc_io holds
// its PC and *next the next PC it reported. While no rare condition holds (load delay, mod
// instruction hooks, lockstep replay, precision-geometry recording, widescreen sites, a scaled
// or external clock...), plain instructions run on a lean path that leaves exactly the state
// their full steps leave.
int interp_run_page(CpuContext* ctx, uint32_t* pc_io, uint32_t* next, uint32_t stop_pc, uint64_t max_steps,
                    uint64_t* done);

// The caller's rule for a control transfer of a page run to a word of its own page: follow
// runs with the PC field holding the target and done the instructions the run has completed;
// it decides the transfer's flow as the caller would after the run (event check, owners of
// the target, bounds) and returns true when the run goes on at the target. repeat is true
// when the previous call of this run returned true and only lean steps ran since: they call
// nothing, and change only registers, the issue model, the cycle batch, executed marks and RAM
// words through plain stores (core/gen_store.h), so whatever else follow tested then still holds.
// sequential_stop (null: none) gives the first PC at or after from, in from's page, where the
// caller takes sequential flow over (0: none): the run ends when its next PC reaches it.
// again (null: none) may decide a repeat first, with follow's arguments, while the lean run
// keeps its issue model (the read-absorb credits and the load in flight) and the executed marks
// of its words back: the cycle batch and the instruction count are written out. It must not
// read what is held back, nor change anything a step reads but the batch and the counter (no
// due events, no debug poll); true when the run goes on at the target (follow is not called),
// false to leave the decision to follow.
struct InterpPageFollow {
    bool (*follow)(CpuContext* ctx, void* cookie, uint64_t done, bool repeat);
    void* cookie;
    uint32_t (*sequential_stop)(void* cookie, uint32_t from);
    bool (*again)(CpuContext* ctx, void* cookie, uint64_t done);
};
// interp_run_page that offers such transfers to follow. *followed is true when the run ended
// with a transfer whose flow follow decided (the caller does not decide it again: the flow
// went on at the target when follow returned true, and the run ended there because max_steps
// instructions ran); *pc_io then holds the transfer's PC.
int interp_run_page_follow(CpuContext* ctx, uint32_t* pc_io, uint32_t* next, uint32_t stop_pc, uint64_t max_steps,
                           uint64_t* done, const InterpPageFollow* follow, bool* followed);

// Executes the instruction at pc as the delay slot of the branch at pc - 4. A control
// transfer there is refused ("control-transfer in delay slot").
void interp_exec_delay_slot(CpuContext* ctx, uint32_t pc);

// The primary-opcode / SPECIAL / REGIMM plausibility test shared with the dispatcher.
bool interp_is_plausible_insn(uint32_t word);
// The physical address (RAM mirror applied below 0x800000) is above 0xFFFF and holds code
// that must be interpreted.
bool interp_code_must_run_here(uint32_t address);

// Load-delay state of kernel and ROM code: a loaded value waiting to be written.
struct LoadDelayRecord {
    uint32_t reg;      // destination (0 = none)
    uint32_t value;    // the loaded value
    uint32_t elapsed;  // the delay-slot instruction has started
    uint32_t pending;  // a value is waiting
};
// Writes a pending value now (r0 stays 0).
void load_delay_apply(uint32_t* gpr);
void load_delay_reset();
// Copies the state to or from a record; null is ignored.
void load_delay_save(LoadDelayRecord* out);
void load_delay_restore(const LoadDelayRecord* in);
bool load_delay_pending();

// Interpreter abort: set when an instruction is refused; the dispatcher reads and clears it.
struct InterpAbort {
    bool set;
    uint32_t pc;         // refused PC
    uint32_t insn;       // refused instruction word
    const char* reason;  // "control-transfer in delay slot", "REGIMM rt", "COP0 op", "COP2 op",
                         // "primary opcode", "instruction fetch outside guest memory"
};
extern InterpAbort g_interp_abort;
inline bool interp_abort_pending() { return g_interp_abort.set; }
void interp_abort_get(InterpAbort* out);
void interp_abort_clear();
// Sets the abort (also used by the dispatcher for a refused fetch) and counts it.
void interp_abort_raise(uint32_t pc, uint32_t insn, const char* reason);
uint64_t interp_abort_count();

// Every instruction the interpreter has executed (dispatcher, block check, range runs,
// lockstep replays and delay slots count). Read by the watchdog and the debug server.
extern std::atomic<uint64_t> g_interp_instructions;
inline void interp_count_instruction() {
    g_interp_instructions.store(g_interp_instructions.load(std::memory_order_relaxed) + 1,
                                std::memory_order_relaxed);
}

// Executed-code bitmaps: one bit per RAM word that the interpreter executed, one bit per
// 4 KiB page. Return false for addresses outside RAM.
bool interp_word_executed(uint32_t physical);
bool interp_page_executed(uint32_t physical);
void interp_clear_executed();

// Call ring: interpreted JALR calls whose target lies in the watched window [low, high)
// (set by the debug server; [0, 0) watches nothing), the newest k_interp_call_ring_size kept.
constexpr uint32_t k_interp_call_ring_size = 64;
struct InterpCallRecord {
    uint64_t sequence;
    // At the call.
    uint64_t cycle;          // guest cycle counter
    uint64_t frame;          // host frame counter
    uint32_t target, ret;    // callee and return address
    uint32_t r29, r31, r16, r19;
    uint64_t static_hits;    // BIOS-table hits so far
    uint64_t handoffs;       // dispatcher hand-backs so far
    uint32_t cycles_to_irq;  // cycles to the next enabled interrupt event
    // When the call rules are done.
    uint32_t done;           // 1 once the fields below are filled
    uint32_t outcome;        // 1 plain jump, 14 interpreted callee, 4/9 translated/native callee
                             // (minus 2 unwinding, minus 1 PC field set), 5/10 + 256 x result
                             // after the return check, 11-13 nested call (+256 when 13 gave 1)
    uint32_t pc_field;
    uint32_t end_r31, end_r29, end_r16, end_r19, end_r2;
    uint32_t unwind_pending;
    uint32_t rfe_hook_armed;
    uint32_t handler_exit_kind;
    uint32_t in_handler;
    uint64_t delta_cycles, delta_static_hits, delta_handoffs;
    uint32_t last_bios_dispatch;  // canonical key of the last BIOS-table dispatch
};
void interp_call_ring_set_window(uint32_t low, uint32_t high);
void interp_call_ring_window(uint32_t* low, uint32_t* high);
bool interp_call_ring_watched(uint32_t target);
// Records written so far, and a copy of one (false when not yet written or overwritten).
uint64_t interp_call_ring_count();
bool interp_call_ring_entry(uint64_t sequence, InterpCallRecord* out);
// Clears the ring and the window.
void interp_call_ring_reset();
// The interpreter's two halves of a record: begin returns its sequence number.
uint64_t interp_call_ring_begin(CpuContext* ctx, uint32_t target, uint32_t ret);
void interp_call_ring_end(CpuContext* ctx, uint64_t sequence, uint32_t outcome);

// The widescreen engine's patch sites, applied to interpreted code at the guest PC. With
// no table installed (the default) no instruction is a site.
enum InterpSiteKind : uint32_t {
    k_site_negsub = 1u << 0,          // SUB/SUBU rd, r0, rt: -rt - cull margin
    k_site_slt_scale = 1u << 1,       // SLT/SLTU result from the scale rule
    k_site_aspect_cone = 1u << 2,     // SLT/SLTI result from the aspect cone
    k_site_keep = 1u << 3,            // SLT/SLTU/SLTI/SLTIU result kept by the engine
    k_site_bltz = 1u << 4,            // BLTZ outcome
    k_site_bgez = 1u << 5,            // BGEZ outcome
    k_site_branch_keep = 1u << 6,     // a taken branch is not taken while the cull margin > 0
    k_site_branch_outcome = 1u << 7,  // BNE / REGIMM / BLEZ / BGTZ outcome filter
    k_site_angle = 1u << 8,           // ADDI/ADDIU value
    k_site_bias = 1u << 9,            // ADDI/ADDIU + bias
    k_site_lower_bias = 1u << 10,     // ADDI/ADDIU - bias
    k_site_signed_x_bound = 1u << 11, // ADDIU/ORI from r0 widened, LUI extent scaled
    k_site_depth = 1u << 12,          // SLTI/SLTIU immediate from the depth rule
    k_site_slti_lower = 1u << 13,     // SLTI lower-bound immediate
    k_site_slti = 1u << 14,           // SLTI screen-width immediate
    k_site_vxrange = 1u << 15,        // SLTIU vertex-range immediate
    k_site_range = 1u << 16,          // SLTIU rs < imm + 2 x bias
    k_site_screen_x_imm = 1u << 17,   // SLTIU screen-x immediate
    k_site_clip_edge = 1u << 18,      // LH/LW clip-edge x load
    k_site_viewport_width = 1u << 19, // LW local viewport width
    k_site_plane_nx = 1u << 20,       // LW plane normal x
    k_site_xclip = 1u << 21,          // LW x-clip load
    k_site_backdrop_x = 1u << 22,     // SH backdrop x value
};
struct InterpSiteRules {
    // Site kinds that hold at guest PC pc (0 = none). Asked only for opcodes that can be
    // sites; must be cheap.
    uint32_t (*sites_at)(uint32_t pc);
    // The replacement of one site kind: a and b are the operands the kind names (register
    // values, immediates, the outcome so far); returns the new result, immediate or outcome.
    uint32_t (*value)(CpuContext* ctx, uint32_t kind, uint32_t pc, uint32_t insn, uint32_t a, uint32_t b);
    int32_t (*cull_margin)();
    uint32_t (*bias_amount)();
    // Automatic screen-x detection (null or false: off): BLTZ and SLTI/SLTIU sites found by
    // testing the window of guest words around the PC (at most 257 words, PC - 512 to PC + 512).
    bool (*auto_screen_x_active)();
    // The window holds SLTI/SLTIU instructions with immediates from both screen lists.
    bool (*auto_window_has_screen_imms)(const uint32_t* words, uint32_t count);
    // The BLTZ pattern of screen-x code is at words[at] (at = the PC's index).
    bool (*auto_bltz_pattern_at)(const uint32_t* words, uint32_t count, uint32_t at);
    // Automatic backdrop scaling: the idiom scanner and its sites work while this is true.
    bool (*auto_backdrop_active)();
    // The value of a backdrop site: second = the site with the larger immediate (kind 2).
    uint32_t (*auto_backdrop_value)(uint32_t input, bool second, int32_t distance);
    // Receives each applied backdrop site (null: not recorded).
    void (*record_backdrop_event)(const struct InterpBackdropEvent* event);
    // The guest bounds [low, high) of the backdrop data found at a site (null: ignored).
    void (*set_backdrop_bounds)(uint32_t low, uint32_t high);
};

// An applied backdrop site: what the widescreen engine records of it.
struct InterpBackdropEvent {
    uint32_t pc;          // physical PC of the site
    uint32_t kind;        // 1 smaller immediate, 2 larger
    int32_t distance;     // difference of the two immediates
    uint32_t input, result;
    uint32_t r23_low;     // low half of r23
    uint32_t scratch_high;  // upper half of the scratchpad word at 0x1F800174
    uint32_t r16_byte;    // byte (w >> ((r16 * 8 - 8) & 31)) & 0xFF of the word w at (r16 + 3) & ~3
    uint32_t r20, r16;
};

// A site found by the backdrop idiom scanner.
struct InterpBackdropSite {
    uint32_t pc;  // physical (RAM offset)
    uint8_t kind;
    int16_t distance;
};
// Scans a window of guest words (words[0] at RAM offset base) for the backdrop scaling idiom:
// MULT of 0x66666667 and the scratchpad halfword 0x1F800176, MFHI, SRA by 5, then two
// additions of different immediates to the result. Returns the sites found (at most max).
uint32_t interp_backdrop_scan(const uint32_t* words, uint32_t count, uint32_t base, InterpBackdropSite* sites,
                              uint32_t max);
// The constant that reg holds before words[index], found by walking back to floor over at
// most `steps` writers (LUI, ORI, ADDIU, moves); a point that code above does not fall
// through to is reached from the one conditional branch that targets it.
bool interp_trace_constant(const uint32_t* words, uint32_t count, int index, int floor, uint32_t reg, int steps,
                           uint32_t* out);
// reg holds, before words[index], a halfword loaded from the scratchpad address 0x1F800176,
// through at most `steps` moves and additions.
bool interp_trace_scratch_load(const uint32_t* words, uint32_t count, int index, int floor, uint32_t reg,
                               int steps);
// The automatic BLTZ and SLTI/SLTIU tests at pc, cached per PC (valid while the bus's code
// generation and the word at pc are unchanged).
bool interp_auto_bltz_site(uint32_t pc);
bool interp_auto_slti_site(uint32_t pc);
// Forgets every cached site answer.
void interp_site_caches_clear();
// Installs the site table (null removes it) and forgets cached site answers. The table must
// outlive its use.
void interp_set_site_rules(const InterpSiteRules* rules);
