// The CPU loop and the machine set-up of guest_machine.h.
#include "guest_machine.h"

#include <cstdio>
#include <cstring>

#include "cdrom/cdrom.h"
#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/host_window.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/load_timing.h"
#include "core/lockstep.h"
#include "core/probe.h"
#include "core/root_counter.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_backend.h"
#include "platform/text_files.h"
#include "tests/guest/guest.h"

namespace {

// The one CPU state of the process. The bus and interrupt code hold pointers into its cop0 array
// from boot until shutdown, so it has to stay at a fixed address.
CpuContext g_ctx;
// Set as the last step of a successful guest_machine_boot, so a shutdown without a booted machine
// does nothing.
bool g_booted = false;

constexpr uint32_t k_reset_vector = 0xBFC00000;
constexpr uint32_t k_sr_bev = 1u << 22;

// Drops the segment bits, so addresses from different segments compare equal: 0x80010000 and
// 0xA0010000 both give 0x00010000.
uint32_t physical(uint32_t a) { return a & 0x1FFFFFFF; }

// Exception entry as the CPU makes it: Cause code, EPC, the mode/enable stack pushed, and
// the vector chosen by BEV. Load results in flight land first.
void enter_exception(uint32_t code, uint32_t pc)
{
    load_delay_apply(g_ctx.gpr);
    uint32_t* c = g_ctx.cop0;
    // The mask clears the old code (bits 2 to 6) and the branch-delay bit 31 but keeps the
    // pending-interrupt bits 8 to 15. Code 8 then appears in Cause as 0x20.
    c[k_cop0_cause] = (c[k_cop0_cause] & 0x7FFFFF83u) | (code << 2);
    c[k_cop0_epc] = pc;
    // Low SR bits 000001 become 000100: interrupts are off and the CPU is in kernel mode, with the
    // previous pair kept one level up. The oldest pair falls out.
    c[k_cop0_sr] = (c[k_cop0_sr] & ~0x3Fu) | ((c[k_cop0_sr] & 0xF) << 2);
    g_ctx.pc = (c[k_cop0_sr] & k_sr_bev) ? 0xBFC00180u : 0x80000080u;
}

// Register value as the instruction at the loop's PC sees it (a load whose delay slot has
// passed is already visible).
uint32_t reg_value(uint32_t r)
{
    LoadDelayRecord d;
    load_delay_save(&d);
    // A load aimed at register 0 must not show, hence the test on r.
    if (d.pending && d.elapsed && d.reg == r && r != 0) return d.value;
    return g_ctx.gpr[r];
}

// ADD, ADDI and SUB trap on signed overflow (the interpreter computes them as ADDU/SUBU).
bool overflows(uint32_t insn)
{
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    int64_t result;
    // ADDI sign-extends its immediate. The two tests below pick ADD and SUB by function code; the
    // unsigned forms never trap and fall through to false.
    if (op == 8) {
        result = int64_t(int32_t(reg_value(rs))) + int16_t(insn & 0xFFFF);
    } else if (op == 0 && (insn & 0x3F) == 0x20) {
        result = int64_t(int32_t(reg_value(rs))) + int32_t(reg_value(rt));
    } else if (op == 0 && (insn & 0x3F) == 0x22) {
        result = int64_t(int32_t(reg_value(rs))) - int32_t(reg_value(rt));
    } else {
        return false;
    }
    // The 64-bit result is exact, so it differs from its 32-bit truncation just when the signed
    // result does not fit: 0x7FFFFFFF + 1 truncates to a negative number.
    return result != int64_t(int32_t(result));
}

}  // namespace

std::string guest_image_path(const std::string& file)
{
    return std::string(KORV_TEST_BINARY_DIR) + "/guest/" + file;
}

std::vector<uint8_t> guest_read_file(const std::string& path)
{
    std::string text;
    // A failed read and an empty file both give an empty vector, which guest_machine_boot reports
    // as "missing or unreadable".
    if (platform_read_file(path.c_str(), &text) != PLATFORM_READ_OK) return {};
    return std::vector<uint8_t>(text.begin(), text.end());
}

// On failure the reason goes into *error, which must not be null. The two size checks come before
// any machine state is touched.
bool guest_machine_boot(const std::string& rom_path, const std::vector<uint8_t>& exe, std::string* error)
{
    // bus_init ends the process on a bad file: check it here first.
    const std::vector<uint8_t> rom = guest_read_file(rom_path);
    if (rom.size() != k_bus_rom_size) {
        *error = rom_path + ": " + (rom.empty() ? "missing or unreadable" : "not 524,288 bytes");
        return false;
    }
    if (exe.size() > k_bus_exp1_size) {
        *error = "program does not fit the expansion 1 window";
        return false;
    }
    bios_backend_activate(nullptr);
    bus_set_sr_cell(nullptr);
    irq_set_cause_cell(nullptr);
    bus_env_switches_reset();
    cpu_load_switches_reset();
    bus_use_2mb_ram();
    bus_init(rom_path.c_str());
    bus_ext_reset();
    bus_decode_write32(k_bus_cache_control_addr, 0);
    bus_tty_reset();
    if (!exe.empty()) {
        const uint32_t at = bus_alloc_exp1(uint32_t(exe.size()), 4);
        // The copy below goes to the start of the window, so the allocation has to begin at the
        // fixed address GUEST_EXP1_EXE.
        if (physical(at) != GUEST_EXP1_EXE) {
            *error = "the expansion 1 window did not start empty";
            return false;
        }
        std::memcpy(bus_exp1_base(), exe.data(), exe.size());
    }

    timing_set_device_table(nullptr);
    timing_init();
    timing_clock_reset();
    cdrom_init_with_image(nullptr);  // an empty drive; guest_machine_boot_disc mounts one
    load_delay_reset();
    interp_abort_clear();
    interp_set_site_rules(nullptr);
    interp_clear_executed();
    dispatch_reset();
    probe_reset();
    lockstep_reset_all();
    irq_reset();
    vblank_set_pal(0);
    timers_reset();
    dma_reset();
    renderer_use_table(nullptr, k_renderer_software);
    sw_set_scale(1);
    gpu_reset(1);
    sio_reset();
    spu_reset();
    mdec_init();
    // Calls are plain jumps here: the whole address space counts as one range that the
    // interpreter runs itself instead of handing callees to translated code.
    dispatch_range_set(0, 0x20000000);

    std::memset(&g_ctx, 0, sizeof g_ctx);
    // These markers have to follow the memset, which would wipe them.
    g_ctx.last_load_reg = k_no_load_reg;
    g_ctx.pending_load_reg = k_no_load_reg;
    bus_install_callbacks(&g_ctx);
    // With BEV set and the interrupt enable clear, an exception before the kernel is set up goes
    // to the ROM vector and no interrupt is taken.
    g_ctx.cop0[k_cop0_sr] = k_sr_bev;
    g_ctx.pc = k_reset_vector;
    bus_set_sr_cell(&g_ctx.cop0[k_cop0_sr]);
    irq_set_cause_cell(&g_ctx.cop0[k_cop0_cause]);
    g_booted = true;
    return true;
}

bool guest_machine_boot_disc(const std::string& rom_path, const std::string& disc_path, std::string* error)
{
    if (!guest_machine_boot(rom_path, {}, error)) return false;
    // The mount has to come after guest_machine_boot, which empties the drive. If it fails the
    // machine still counts as booted, so shutdown still cleans up.
    if (!cdrom_init(disc_path.c_str())) {
        *error = disc_path + ": the disc image cannot be mounted";
        return false;
    }
    return true;
}

void guest_machine_shutdown()
{
    // Tests may shut down between two runs and again in TearDown; the second call returns here.
    if (!g_booted) return;
    dispatch_range_set(0, 0);
    bus_set_sr_cell(nullptr);
    irq_set_cause_cell(nullptr);
    timing_set_device_table(nullptr);
    cdrom_init_with_image(nullptr);
    g_booted = false;
}

CpuContext* guest_machine_context() { return &g_ctx; }

// Runs from g_ctx.pc and leaves it current, so a later call resumes where this one stopped. The
// statistics cover this call alone. A step can include a branch's delay slot, so more instructions
// than the budget may be counted.
GuestRunStats guest_machine_run(uint64_t max_instructions)
{
    GuestRunStats st;
    const uint64_t start_cycle = timing_now();
    const uint64_t start_count = g_interp_instructions.load();
    uint32_t pc = g_ctx.pc;
    uint64_t steps = 0;
    while (steps < max_instructions) {
        if (guest_finished()) {
            st.finished = true;
            break;
        }
        const uint32_t sr = g_ctx.cop0[k_cop0_sr];
        // Needs the global enable (bit 0) and a line that is both unmasked and pending: SR 0x401
        // with Cause 0x400 qualifies. EPC is then the instruction not yet run, and the handler's
        // first instruction is fetched in this same pass.
        if ((sr & 1) && (sr & g_ctx.cop0[k_cop0_cause] & 0xFF00)) {
            enter_exception(0, pc);
            st.interrupts++;
            pc = g_ctx.pc;
        }
        uint32_t insn = 0;
        if (!dispatch_fetch_code_word(pc, &insn)) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "instruction fetch outside guest memory at %08X", pc);
            st.error = buf;
            break;
        }
        steps++;
        // 0xFF lies outside the six-bit function range, so other opcodes cannot look like SYSCALL
        // (12) or BREAK (13).
        const uint32_t special = insn >> 26 == 0 ? insn & 0x3F : 0xFF;
        if (special == 12 || special == 13) {
            enter_exception(special == 12 ? 8 : 9, pc);
            (special == 12 ? st.syscalls : st.breaks)++;
            pc = g_ctx.pc;
            continue;
        }
        // Tested before the interpreter runs the instruction, so a trapping add leaves its
        // destination register unchanged. The 12 passed below is the overflow cause code, not
        // SYSCALL's function code.
        if (overflows(insn)) {
            enter_exception(12, pc);
            st.overflows++;
            pc = g_ctx.pc;
            continue;
        }
        g_ctx.pc = pc;
        uint32_t next = pc + 4;
        interp_count_instruction();  // as the dispatcher counts its steps; delay slots count themselves
        const int moved = interp_step(&g_ctx, pc, insn, &next);
        if (interp_abort_pending()) {
            InterpAbort a;
            interp_abort_get(&a);
            char buf[160];
            std::snprintf(buf, sizeof buf, "interpreter refused %08X at %08X: %s", a.insn, a.pc, a.reason);
            st.error = buf;
            interp_abort_clear();
            break;
        }
        pc = moved ? g_ctx.pc : next;
        g_ctx.pc = pc;
        // Comes before the next pass tests for interrupts, with the context's PC already up to
        // date.
        timing_flush_pending();
        if (pc == 0) {
            st.error = "the call chain ended (PC 0)";
            break;
        }
    }
    if (!st.finished && st.error.empty()) {
        // The last step allowed by the budget may have set the finish flag, which the loop had no
        // further pass to see.
        if (guest_finished()) st.finished = true;
        else st.error = "instruction budget spent";
    }
    st.pc = pc;
    // Instructions the interpreter ran (its count includes delay slots) plus the ones that
    // raised an exception here before running.
    st.instructions = g_interp_instructions.load() - start_count + st.syscalls + st.breaks + st.overflows;
    st.cycles = timing_now() - start_cycle;
    return st;
}

uint32_t guest_read32(uint32_t address)
{
    uint32_t v = 0;
    // The address is rounded down to a word. An address that cannot be read gives 0, the same as a
    // stored zero.
    return bus_peek32(address & ~3u, &v) ? v : 0;
}

uint16_t guest_read16(uint32_t address)
{
    const uint32_t w = guest_read32(address);
    // Guest memory is little-endian: an address ending in 2 selects the upper half of its word.
    return uint16_t((address & 2) ? w >> 16 : w);
}

std::string guest_tty_text()
{
    const uint32_t count = guest_read32(GUEST_TTY_COUNT);
    const uint32_t kept = count < GUEST_TTY_SIZE ? count : GUEST_TTY_SIZE;
    std::string out;
    out.reserve(kept);
    // The count covers all bytes written, while the buffer is a ring that keeps the latest ones.
    // With a ring of 8 and a count of 10, i runs from 2 to 9 and reads slots 2 to 7, then 0 and 1.
    for (uint32_t i = count - kept; i != count; ++i) {
        const uint32_t a = GUEST_TTY_BUFFER + i % GUEST_TTY_SIZE;
        out.push_back(char(guest_read32(a) >> (8 * (a & 3))));
    }
    return out;
}

bool guest_finished() { return guest_read32(GUEST_KSTATE_FINISHED) == GUEST_FINISHED_VALUE; }

uint32_t guest_result(uint32_t slot) { return guest_read32(GUEST_RESULT_ADDR(slot)); }

GuestExceptionRecord guest_exception_record(uint32_t i)
{
    const uint32_t count = guest_read32(GUEST_KSTATE_EXC_COUNT);
    // Record 0 is the oldest one still kept. Once the count is 3 past the capacity, first is 3 and
    // reading starts at slot 3, wrapping at the end. The caller keeps i below the number of
    // records kept.
    const uint32_t first = count > GUEST_EXC_RECORDS ? count - GUEST_EXC_RECORDS : 0;
    const uint32_t a = GUEST_KSTATE_EXC_RECORDS + ((first + i) % GUEST_EXC_RECORDS) * GUEST_EXC_RECORD_BYTES;
    return {guest_read32(a), guest_read32(a + 4), guest_read32(a + 8), guest_read32(a + 12)};
}
