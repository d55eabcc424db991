// The two process-wide cells of the translated-code conventions.
#include "core/cpu_context.h"

uint32_t cpu_store_pc = 0;
uint32_t cpu_current_function = 0;
