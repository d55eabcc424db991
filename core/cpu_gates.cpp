// The gates of the CPU paths (see cpu_gates.h).
#include "core/cpu_gates.h"

bool pgxp_cpu_hooks_live = false;
int datashard_capture_armed = 0;
uint32_t overlay_native_call_depth = 0;
uint32_t overlay_idle_skip_suppression = 0;
int mod_host_gates_present = 0;
uint32_t mod_function_hook_count = 0;
uint32_t mod_instruction_hook_count = 0;
