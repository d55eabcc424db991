// CPU traps and the handler of dispatch targets without translated code. A trap ends the
// run with a one-line report in psx_crash.txt; an unknown target is followed through the
// simple jump thunks that code in RAM uses before it is reported. Emulation thread only;
// frames here hold plain values only (the sentinel case long-jumps out of a handler run).
#include "core/trap.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/bios_run_loop.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "diag/crash.h"
#include "diag/trace.h"
#include "platform/env.h"
#include "platform/files.h"

// ---- Module state ----

static uint32_t s_address_errors;        // address-error reports so far
static uint64_t s_sentinel_dispatches;   // sentinel targets seen outside a handler
static char s_crash_dir[512];            // "" = working directory
static void (*s_halt_hook)(const char* text);
static EnvSwitch s_env_fail_fast = {"PSX_FAIL_FAST_UNKNOWN_DISPATCH", ENV_ON_UNLESS_ZERO};

// Report buffers: static, so a halt deep in guest code needs no stack for them.
static char s_short_report[1024];
constexpr size_t k_misaligned_report_size = 16384;
static char s_misaligned_report[k_misaligned_report_size];

constexpr uint32_t k_sentinel = 0x80000048;
constexpr uint32_t k_idle_target_canonical = 0x00000E10;
constexpr uint32_t k_callback_table = 0x800DFEE0;
constexpr uint32_t k_callback_mask = 0x800DFF0C;

// ---- Helpers ----

// Appends formatted text at *pos when it fits completely; returns whether it did.
static bool append(char* buf, size_t size, size_t* pos, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
static bool append(char* buf, size_t size, size_t* pos, const char* fmt, ...)
{
    if (*pos >= size) return false;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf + *pos, size - *pos, fmt, ap);
    va_end(ap);
    if (n < 0 || size_t(n) >= size - *pos) {
        buf[*pos] = 0;  // drop the piece that did not fit
        return false;
    }
    *pos += size_t(n);
    return true;
}

static uint32_t sext16(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }
static uint32_t op_of(uint32_t w) { return w >> 26; }
static uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
static uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
static uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
static uint32_t sa_of(uint32_t w) { return (w >> 6) & 31; }
static uint32_t fn_of(uint32_t w) { return w & 63; }
static bool is_jr(uint32_t w, uint32_t reg) { return op_of(w) == 0 && fn_of(w) == 8 && rs_of(w) == reg; }

// LUI rt, hi followed by ORI or ADDIU rt, rt, lo: true with the register and the value.
static bool lui_pair(uint32_t w0, uint32_t w1, uint32_t* reg, uint32_t* value)
{
    if (op_of(w0) != 0x0F) return false;
    uint32_t rt = rt_of(w0);
    if (rs_of(w1) != rt || rt_of(w1) != rt) return false;
    if (op_of(w1) == 0x0D) *value = (w0 << 16) | (w1 & 0xFFFF);
    else if (op_of(w1) == 0x09) *value = (w0 << 16) + sext16(w1);
    else return false;
    *reg = rt;
    return true;
}

// Follows the thunk at address: true with the PC field set to where it leads.
static bool follow_thunk(CpuContext* ctx, uint32_t a)
{
    uint32_t w[7];
    for (uint32_t i = 0; i < 7; i++) w[i] = dispatch_read_code_word(a + 4 * i);
    // JR rs (the delay slot is not run).
    if (op_of(w[0]) == 0 && fn_of(w[0]) == 8) {
        ctx->pc = ctx->gpr[rs_of(w[0])];
        return true;
    }
    if (op_of(w[0]) == 0x02) {
        ctx->pc = (a & 0xF0000000u) | ((w[0] & 0x3FFFFFF) << 2);
        return true;
    }
    // ADDIU rt, r0, imm / JR rt, with an optional ADDIU rt2, r0, imm2 in the delay slot.
    if (op_of(w[0]) == 0x09 && rs_of(w[0]) == 0 && is_jr(w[1], rt_of(w[0]))) {
        ctx->pc = sext16(w[0]);
        if (op_of(w[2]) == 0x09 && rs_of(w[2]) == 0 && rt_of(w[2]) != 0) ctx->gpr[rt_of(w[2])] = sext16(w[2]);
        return true;
    }
    uint32_t rt = 0, value = 0;
    if (!lui_pair(w[0], w[1], &rt, &value)) return false;
    if (is_jr(w[2], rt)) {
        ctx->pc = value;
        return true;
    }
    // Jump table: SLL rd, ri, 2 / ADD(U) rt, rt, rd / LW rt, off(rt) / [NOP] / JR rt.
    bool sll = op_of(w[2]) == 0 && fn_of(w[2]) == 0 && rs_of(w[2]) == 0 && sa_of(w[2]) == 2;
    uint32_t rd = rd_of(w[2]), ri = rt_of(w[2]);
    bool add = op_of(w[3]) == 0 && (fn_of(w[3]) == 0x20 || fn_of(w[3]) == 0x21) && sa_of(w[3]) == 0 &&
               rd_of(w[3]) == rt &&
               ((rs_of(w[3]) == rt && rt_of(w[3]) == rd) || (rs_of(w[3]) == rd && rt_of(w[3]) == rt));
    bool lw = op_of(w[4]) == 0x23 && rs_of(w[4]) == rt && rt_of(w[4]) == rt;
    bool jr = is_jr(w[5], rt) || (w[5] == 0 && is_jr(w[6], rt));
    if (!(sll && add && lw && jr)) return false;
    ctx->pc = dispatch_read_code_word(value + ctx->gpr[ri] * 4 + sext16(w[4]));
    return true;
}

// Appends up to 16 lines naming the RAM words equal to value.
static void ram_scan(size_t* pos, uint32_t value)
{
    char* buf = s_misaligned_report;
    append(buf, k_misaligned_report_size, pos, "\n  RAM scan for 0x%08X:\n", value);
    const uint8_t* ram = bus_ram_view.base;
    uint32_t size = ram ? bus_ram_size() : 0;
    uint32_t found = 0;
    for (uint32_t off = 0; off + 4 <= size && found < 16; off += 4) {
        uint32_t w;
        std::memcpy(&w, ram + off, 4);
        if (w != value) continue;
        append(buf, k_misaligned_report_size, pos, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w);
        found++;
    }
    if (found == 0) append(buf, k_misaligned_report_size, pos, "    (not found in live PSX RAM)\n");
}

static const char* misaligned_report(CpuContext* ctx, uint32_t a, uint32_t canonical)
{
    char* buf = s_misaligned_report;
    const size_t size = k_misaligned_report_size;
    size_t pos = 0;
    buf[0] = 0;
    const uint32_t* r = ctx->gpr;
    append(buf, size, &pos,
           "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
           "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
           "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
           "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
           a, a & ~3u, canonical, ctx->pc, r[31], r[25], r[2], r[4], r[5], r[6], r[7], ctx->cop0[k_cop0_epc],
           ctx->cop0[k_cop0_sr], ctx->cop0[k_cop0_cause]);
    uint64_t total = dispatch_tail_count();
    uint64_t shown = total < 32 ? total : 32;
    append(buf, size, &pos, "\n  dispatch_tail (last %d of %llu):\n", int(shown), (unsigned long long)total);
    for (uint64_t i = 0; i < shown && pos <= 16336; i++) {
        uint32_t entry = dispatch_tail_entry(uint16_t(total - shown + i));
        append(buf, size, &pos, "    [%3d] 0x%08X\n", int(i), entry);
    }
    ram_scan(&pos, a);
    ram_scan(&pos, a & ~3u);
    return buf;
}

// ---- Public functions ----

void exec_set_crash_dir(const char* dir)
{
    std::snprintf(s_crash_dir, sizeof s_crash_dir, "%s", dir ? dir : "");
}

void exec_set_halt_hook(void (*hook)(const char* text)) { s_halt_hook = hook; }

void exec_crash_halt(const char* text)
{
    static char path[600];
    if (s_crash_dir[0]) std::snprintf(path, sizeof path, "%s/psx_crash.txt", s_crash_dir);
    else std::snprintf(path, sizeof path, "psx_crash.txt");
    // Published whole (a unique temporary file, synced, renamed): a reader never finds a
    // half-written crash file. A halt on another thread while one is written skips it.
    static PlatformRawPublish crash_file;
    static std::atomic<bool> writing{false};
    if (!writing.exchange(true)) {
        if (platform_raw_publish_begin(&crash_file, path) == 0) {
            const char* body = text ? text : "";
            platform_raw_publish_write(&crash_file, body, std::strlen(body));
            platform_raw_publish_write(&crash_file, "\n", 1);
            platform_raw_publish_commit(&crash_file, true);
        }
        writing.store(false);
    }
    if (s_halt_hook) s_halt_hook(text);
    fatal_halt(text);
}

void trap_break(CpuContext*, uint32_t code, uint32_t pc)
{
    std::snprintf(s_short_report, sizeof s_short_report, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    exec_crash_halt(s_short_report);
}

void trap_overflow(CpuContext* ctx)
{
    std::snprintf(s_short_report, sizeof s_short_report, "OVERFLOW @ PC=0x%08X", ctx->pc);
    exec_crash_halt(s_short_report);
}

void trap_address_error(CpuContext* ctx, uint32_t address, uint32_t pc)
{
    s_address_errors++;
    char* buf = s_short_report;
    const size_t size = sizeof s_short_report;
    size_t pos = 0;
    buf[0] = 0;
    const uint32_t* r = ctx->gpr;
    append(buf, size, &pos,
           "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
           "  Callback table at 0x800DFEE0:",
           address, pc, r[31], r[2], r[4], r[25], int(s_address_errors));
    for (uint32_t i = 0; i < 11; i++)
        append(buf, size, &pos, " [%d]=0x%08X", int(i), dispatch_read_code_word(k_callback_table + 4 * i));
    append(buf, size, &pos, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", dispatch_read_code_word(k_callback_mask),
           r[16], r[17], r[18]);
    exec_crash_halt(buf);
}

namespace {
// How far into the translated function the jump to an unknown target is looked for: the
// translator never emits a function longer than this.
constexpr uint32_t k_jump_site_scan_words = 8192;

// The indirect jump that went to a: a JR or JALR of the translated function entered last (every
// translated function names itself on entry, and every jump out of one returns to the run loop
// first), found as the first such jump in its code whose register still holds a; nothing ran
// since. 0 when none is found; *function receives the function's address (0 when none ran).
uint32_t jump_site_of(const CpuContext* ctx, uint32_t a, uint32_t* function)
{
    const uint32_t fn = cpu_current_function;
    *function = 0;
    if (fn == 0) return 0;
    // Game functions name their entry (a KSEG address), BIOS functions their table key.
    uint32_t start = fn >= 0x20000000u ? fn : bios_run_loop::key_address(gen_tree(), fn);
    if (start == 0) return 0;
    if (start < 0x800000u) start |= 0x80000000u;
    *function = start;
    for (uint32_t i = 0; i < k_jump_site_scan_words; i++) {
        const uint32_t pc = start + 4 * i;
        uint32_t w = 0;
        if (!bus_peek32(pc, &w)) break;
        const uint32_t rs = (w >> 21) & 31, funct = w & 0x3F;
        if ((w >> 26) == 0 && (funct == 8 || funct == 9) && rs != 0 && ctx->gpr[rs] == a) return pc;
    }
    return 0;
}
} // namespace

void fail_fast_unknown_dispatch(CpuContext* ctx, uint32_t a, uint32_t canonical)
{
    if (a == k_sentinel) {
        if (irq_in_handler()) {
            ctx->pc = 0;
            irq_abort_to_frame();
        }
        s_sentinel_dispatches++;
    }
    if (a == 0 || canonical == k_idle_target_canonical) {
        ctx->pc = 0;
        return;
    }
    if ((a & 3) != 0) {
        const char* report = misaligned_report(ctx, a, canonical);
        std::fputs(report, stderr);
        std::fflush(stderr);
        exec_crash_halt(report);
    }
    if (follow_thunk(ctx, a)) return;
    const uint32_t* r = ctx->gpr;
    dbg_record_dispatch_miss(a, canonical, r[31], r[4], r[5]);
    if (!platform_env_switch(s_env_fail_fast)) {
        ctx->pc = 0;
        return;
    }
    write_last_run_report("fail_fast_unknown_dispatch", nullptr);
    uint32_t function = 0;
    const uint32_t site = jump_site_of(ctx, a, &function);
    char from[96];
    if (site != 0)
        std::snprintf(from, sizeof from, "jumped from 0x%08X in the function at 0x%08X", site, function);
    else if (function != 0)
        std::snprintf(from, sizeof from, "reached from the function at 0x%08X", function);
    else
        std::snprintf(from, sizeof from, "reached from no translated function");
    std::snprintf(s_short_report, sizeof s_short_report,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X (%s) "
                  "\xE2\x80\x94 see psx_last_run_report.json\n(translator discovery gap: give addr as a seed "
                  "\xE2\x80\x94 korv_recompiler --seed ADDR, a --seeds-file, or the seeds file of the BIOS profile or "
                  "game.toml \xE2\x80\x94 and translate again; the translator's warnings name the indirect jumps it "
                  "could not follow; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
                  a, canonical, r[31], r[4], r[5], from);
    exec_crash_halt(s_short_report);
}

uint32_t trap_address_error_count() { return s_address_errors; }
uint64_t trap_sentinel_dispatch_count() { return s_sentinel_dispatches; }
void trap_env_forget() { platform_env_switch_forget(s_env_fail_fast); }
