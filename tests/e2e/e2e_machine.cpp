// Translated runs of guest programs: see e2e_machine.h.
#include "e2e_machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/bios_backend.h"
#include "core/bus.h"
#include "core/code_integrity.h"
#include "core/cpu_context.h"
#include "core/dispatch.h"
#include "core/exe.h"
#include "core/fiber_sched.h"
#include "core/gen_tables.h"
#include "core/irq.h"
#include "core/interp.h"
#include "core/scheduler.h"
#include "core/timing.h"
#include "core/trap.h"
#include "diag/crash.h"
#include "tests/guest/guest.h"

namespace {

// The reference image of the code-integrity tracker: the bus keeps a pointer to it.
std::vector<uint8_t> s_image;
uint64_t s_stop_at = 0;   // cycle budget of the running e2e_run
bool s_active = false;
bool s_hle_scheduler = true;

// Halts of the runtime land here instead of ending the process.
jmp_buf s_halt_jump;
char s_halt_text[512];
std::string s_crash_dir;

void halt_to_test(const char* text)
{
    std::snprintf(s_halt_text, sizeof s_halt_text, "%s", text ? text : "");
    longjmp(s_halt_jump, 1);
}

// run_guest_scheduler under the halt hook: true when it returned, false after a halt. No
// object with a destructor lives in this frame (the halt's long jump lands in it).
bool run_scheduler_guarded(CpuContext* ctx)
{
    s_halt_text[0] = 0;
    exec_set_halt_hook(halt_to_test);
    if (setjmp(s_halt_jump) != 0) {
        exec_set_halt_hook(nullptr);
        // The frames the halt abandoned kept the host-side nesting state.
        exec_scheduler_reset();
        guest_run_depth = 0;
        guest_unwind_pending = 0;
        return false;
    }
    run_guest_scheduler(ctx);
    exec_set_halt_hook(nullptr);
    return true;
}

void crash_dir_enter()
{
    s_crash_dir = std::string(KORV_TEST_BINARY_DIR) + "/e2e_halt_" + std::to_string(getpid());
    mkdir(s_crash_dir.c_str(), 0700);
    exec_set_crash_dir(s_crash_dir.c_str());
    crash_set_report_dir(s_crash_dir.c_str());
}

void crash_dir_leave()
{
    if (s_crash_dir.empty()) return;
    exec_set_crash_dir(nullptr);
    crash_set_report_dir(nullptr);
    std::remove((s_crash_dir + "/psx_crash.txt").c_str());
    std::remove((s_crash_dir + "/psx_last_run_report.json").c_str());
    std::error_code ec;  // a fatal path also leaves a freeze dump there
    for (const auto& e : std::filesystem::directory_iterator(s_crash_dir, ec))
        if (e.path().filename().string().rfind("psx_freeze_", 0) == 0) std::filesystem::remove(e.path(), ec);
    rmdir(s_crash_dir.c_str());
    s_crash_dir.clear();
}

constexpr uint32_t k_stop_check_period = 4096;  // cycles between two looks at the marker
constexpr uint32_t k_nop = 0x00000000;
constexpr uint32_t k_or_zero = 0x00000025;      // or $zero, $zero, $zero

// Periodic slot of the timing core: ends the scheduler once the program finished or the budget
// is spent. The stop request long-jumps out of the guest code that is running, so it waits
// until no interrupt handler runs: a handler abandoned half way would leave the machine
// inside it for the next run (no VBLANK is raised inside a handler).
void stop_when_done(uint64_t now, uint32_t)
{
    if ((guest_finished() || now >= s_stop_at) && !irq_in_handler()) exec_request_stop();
}

// Another encoding of the same operation, or word itself when none is known: a NOP as
// `or $zero, $zero, $zero`; ADDU, AND, OR, XOR, NOR, MULT and MULTU with their two sources
// swapped; ADDIU from $zero with a non-negative immediate as ORI.
uint32_t equivalent_encoding(uint32_t word)
{
    if (word == k_nop) return k_or_zero;
    const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31;
    if (op == 0) {
        const uint32_t funct = word & 0x3F;
        const bool commutative = funct == 0x21 || funct == 0x24 || funct == 0x25 || funct == 0x26 ||
                                 funct == 0x27 || funct == 0x18 || funct == 0x19;
        if (commutative && rs != rt) return (word & ~(0x3FFu << 16)) | (rt << 21) | (rs << 16);
        return word;
    }
    if (op == 9 && rs == 0 && (word & 0x8000) == 0) return (13u << 26) | (word & 0x03FFFFFF);
    return word;
}

// A program named by file name lies in the guest build folder; others are given by path.
std::string program_path(const E2eProgram& program)
{
    return program.exe[0] == '/' ? std::string(program.exe) : guest_image_path(program.exe);
}

PsxExe load_program(const E2eProgram& program, std::string* error)
{
    std::string why;
    PsxExe exe = exe_load_file(program_path(program), why);
    if (!exe.valid) *error = std::string(program.exe) + ": " + why;
    return exe;
}

}  // namespace

static bool finish_boot(const E2eProgram& program, const PsxExe& exe);

bool e2e_boot(const E2eProgram& program, const std::vector<uint8_t>& exe_file, std::string* error)
{
    const PsxExe exe = load_program(program, error);
    if (!exe.valid) return false;
    if (!guest_machine_boot(guest_image_path("testbios.rom"), exe_file, error)) return false;
    return finish_boot(program, exe);
}

bool e2e_boot_disc(const E2eProgram& program, const std::string& disc_path, std::string* error)
{
    const PsxExe exe = load_program(program, error);
    if (!exe.valid) return false;
    if (!guest_machine_boot_disc(guest_image_path("testbios.rom"), disc_path, error)) return false;
    return finish_boot(program, exe);
}

static bool finish_boot(const E2eProgram& program, const PsxExe& exe)
{
    // Calls go to translated code again (the harness keeps the interpreter on every address).
    dispatch_range_set(0, 0);
    s_image = exe.payload;
    bus_set_code_image(exe_header_word(exe, EXE_OFF_LOAD_ADDRESS) & 0x1FFFFFFF, s_image.data(),
                       uint32_t(s_image.size()));
    gen_tree_install(program.tree);
    bios_backend_activate(program.module);
    exec_scheduler_reset();
    fiber_sched_reset();
    exec_set_hle_scheduler_default(s_hle_scheduler);
    exec_clear_stop();
    guest_run_depth = 0;
    guest_unwind_pending = 0;
    crash_dir_enter();
    s_active = true;
    return true;
}

E2eRunStats e2e_run(uint64_t max_cycles)
{
    E2eRunStats st;
    CpuContext* ctx = guest_machine_context();
    const uint64_t start = timing_now();
    const uint64_t interpreted = g_interp_instructions.load();
    s_stop_at = start + max_cycles;
    timing_set_periodic(k_stop_check_period, stop_when_done);
    const bool returned = run_scheduler_guarded(ctx);
    timing_set_periodic(0, nullptr);
    st.halted = !returned;
    st.halt_text = s_halt_text;
    st.returned = returned && !exec_stop_requested();
    exec_clear_stop();
    st.finished = guest_finished();
    st.cycles = timing_now() - start;
    st.interpreted = g_interp_instructions.load() - interpreted;
    return st;
}

void e2e_shutdown()
{
    if (!s_active) return;
    timing_set_periodic(0, nullptr);
    exec_clear_stop();
    exec_scheduler_reset();
    fiber_sched_reset();
    bios_backend_activate(nullptr);
    gen_tree_install(nullptr);
    guest_machine_shutdown();
    crash_dir_leave();
    s_active = false;
}

void e2e_use_hle_scheduler(bool on) { s_hle_scheduler = on; }

std::vector<uint8_t> e2e_exe_rewritten(const E2eProgram& program, uint32_t* rewritten)
{
    *rewritten = 0;
    std::vector<uint8_t> file = guest_read_file(program_path(program));
    if (file.size() < EXE_HEADER_SIZE) return file;
    uint32_t load = 0;
    std::memcpy(&load, file.data() + EXE_OFF_LOAD_ADDRESS, 4);
    load &= 0x1FFFFFFF;
    const GenCodeTree* t = program.tree;
    for (uint32_t i = 0; i < t->game_range_count; ++i) {
        const uint32_t start = t->game_ranges[i].start & 0x1FFFFFFF;
        for (uint32_t a = start; a < start + t->game_ranges[i].length; a += 4) {
            const uint64_t at = uint64_t(EXE_HEADER_SIZE) + (a - load);
            if (a < load || at + 4 > file.size()) continue;
            uint32_t word = 0;
            std::memcpy(&word, file.data() + at, 4);
            const uint32_t same = equivalent_encoding(word);
            if (same == word) continue;
            std::memcpy(file.data() + at, &same, 4);
            ++*rewritten;
        }
    }
    return file;
}

uint32_t e2e_pristine_functions(const GenCodeTree* tree)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < tree->game_row_count; ++i)
        if (tree->game_rows[i].resume_key == 0 && gen_game_entry_pristine(tree->game_rows[i].pc)) ++n;
    return n;
}

E2eOutcome e2e_outcome()
{
    E2eOutcome o;
    o.tty = guest_tty_text();
    for (uint32_t i = 0; i < GUEST_RESULT_SLOTS; ++i) o.results.push_back(guest_result(i));
    for (uint32_t a = GUEST_KSTATE; a < GUEST_PROCESS_BLOCK; a += 4) o.kernel_state.push_back(guest_read32(a));
    return o;
}

bool e2e_main_call(const E2eProgram& program, uint32_t* main_pc, uint32_t* return_pc)
{
    std::string error;
    const PsxExe exe = load_program(program, &error);
    if (!exe.valid) return false;
    const uint32_t load = exe_header_word(exe, EXE_OFF_LOAD_ADDRESS);
    const uint32_t entry = exe_header_word(exe, EXE_OFF_INITIAL_PC);
    for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t pc = entry + 4 * i;
        const uint64_t at = uint64_t(pc - load);
        if (pc < load || at + 4 > exe.payload.size()) return false;
        uint32_t word = 0;
        std::memcpy(&word, exe.payload.data() + at, 4);
        if (word >> 26 != 3) continue;
        *main_pc = (pc & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
        *return_pc = pc + 8;
        return true;
    }
    return false;
}
