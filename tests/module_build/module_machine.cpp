// Runs of the guest machine for the module tests: see module_machine.h.
#include "module_machine.h"

#include <cstdio>

#include "core/bios_backend.h"
#include "core/dispatch.h"
#include "core/gen_tables.h"
#include "core/lockstep.h"
#include "core/scheduler.h"
#include "core/timing.h"
#include "gpu/gpu.h"
#include "platform/checksum.h"
#include "tests/guest/guest.h"
#include "tests/guestrun/guest_machine.h"

namespace {

// The two budgets use different units: the interpreter harness is given a count of instructions,
// while a scheduled run is limited in the time that timing_now reports.
constexpr uint64_t k_instruction_budget = 40000000;
constexpr uint64_t k_cycle_budget = 200000000;
constexpr uint32_t k_stop_check_period = 4096;  // cycles between two looks at the marker

// An absolute time, not a duration. run_scheduled sets it before it installs stop_when_done, which
// compares against it.
uint64_t s_stop_at = 0;

// Ends the scheduler once the program finished or the budget is spent.
void stop_when_done(uint64_t now, uint32_t)
{
    // This only asks for a stop. The look comes once per period, so the program can run on a
    // little after its marker or past the deadline.
    if (guest_finished() || now >= s_stop_at) exec_request_stop();
}

void read_outcome(ModuleRunOutcome* o)
{
    // Everything here is read from the live machine, so callers must run this before
    // guest_machine_shutdown. The lists are appended to, so the outcome must come in with them
    // empty.
    o->finished = guest_finished();
    o->tty = guest_tty_text();
    for (uint32_t i = 0; i < GUEST_RESULT_SLOTS; ++i) o->results.push_back(guest_result(i));
    for (uint32_t a = GUEST_KSTATE; a < GUEST_PROCESS_BLOCK; a += 4) o->kernel_state.push_back(guest_read32(a));
    o->vram_crc = crc32(gpu_vram_image(), gpu_vram_bytes());
}

} // namespace

ModuleRunOutcome module_machine_interpreted(const std::string& rom, const std::string& program)
{
    ModuleRunOutcome o;
    if (!guest_machine_boot(rom, guest_read_file(guest_image_path(program)), &o.error)) return o;
    const GuestRunStats st = guest_machine_run(k_instruction_budget);
    read_outcome(&o);
    if (!st.finished) o.error = st.error;
    guest_machine_shutdown();
    return o;
}

namespace {

ModuleRunOutcome run_scheduled(const std::string& rom, const std::string& program, const BiosModule* backend,
                               const GenCodeTree* tree, bool record)
{
    ModuleRunOutcome o;
    if (!guest_machine_boot(rom, guest_read_file(guest_image_path(program)), &o.error)) return o;
    dispatch_range_set(0, 0);
    gen_tree_install(tree);
    // A refused backend undoes the tree installation and the boot, so the next run starts without
    // them.
    if (!bios_backend_activate(backend)) {
        o.error = "the backend cannot be activated";
        gen_tree_install(nullptr);
        guest_machine_shutdown();
        return o;
    }
    exec_scheduler_reset();
    exec_clear_stop();
    // The counter runs on across runs, so the outcome gets the difference from this starting
    // value.
    const uint64_t hits = gen_static_hits;
    s_stop_at = timing_now() + k_cycle_budget;
    timing_set_periodic(k_stop_check_period, stop_when_done);
    // A failed start is only noted: the program still runs, and the check for the marker further
    // down keeps this message instead of replacing it.
    if (record && !shadow_record_begin()) o.error = "the recording cannot start";
    run_guest_scheduler(guest_machine_context());
    if (record) {
        shadow_record_end(nullptr, nullptr);
        uint32_t count = 0;
        const LockstepOp* ops = lockstep_trace_view(&count);
        for (uint32_t i = 0; i < count; i++) {
            // The longest line is 29 characters (a letter, ten digits of size, a space, eight hex
            // digits, '=', eight more), so 48 bytes hold it.
            char line[48];
            std::snprintf(line, sizeof line, "%c%u %08X=%08X", ops[i].kind == 0 ? 'R' : 'W', unsigned(ops[i].size),
                          unsigned(ops[i].address), unsigned(ops[i].value));
            o.trace.push_back(line);
        }
    }
    // Left installed, the callback would go on requesting stops against an old deadline in
    // whatever runs next.
    timing_set_periodic(0, nullptr);
    exec_clear_stop();
    read_outcome(&o);
    o.static_hits = gen_static_hits - hits;
    if (!o.finished && o.error.empty()) o.error = "no FINISHED marker within the cycle budget";
    exec_scheduler_reset();
    bios_backend_activate(nullptr);
    gen_tree_install(nullptr);
    guest_machine_shutdown();
    return o;
}

} // namespace

ModuleRunOutcome module_machine_scheduled(const std::string& rom, const std::string& program,
                                          const BiosModule* backend)
{
    return run_scheduled(rom, program, backend, nullptr, false);
}

ModuleRunOutcome module_machine_recorded(const std::string& rom, const std::string& program,
                                         const BiosModule* backend, const GenCodeTree* tree)
{
    return run_scheduled(rom, program, backend, tree, true);
}
