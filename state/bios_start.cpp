// The BIOS start decision (see state.h): pure, so start-up and the netplay rules can share it.
#include "state/state.h"

BiosStartDecision bios_start_decision(int hle_requested, int keep_intro, int fast_boot, int has_deliver_event_anchor,
                                      int has_shell_entry_anchor, int has_entry_pc)
{
    BiosStartDecision d = {0, 0, 0, 0};
    if (hle_requested) {
        if (has_deliver_event_anchor)
            d.kernel_calls = 1;
        else
            d.kernel_calls_warning = 1;
    }
    const bool skip_wanted = ((hle_requested && !keep_intro) || fast_boot) && has_entry_pc;
    if (skip_wanted) {
        if (has_shell_entry_anchor)
            d.boot_skip = 1;
        else
            d.boot_skip_warning = 1;
    }
    return d;
}
