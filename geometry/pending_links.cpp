// Forwarding functions to the guest machine core's GTE timing, which is being written now.
// Until it lands, GTE commands are not timed.
#include "geometry/pending_links.h"

void gte_link_gte_begin(CpuContext*, uint32_t) {}

uint32_t gte_link_command_cycles(uint32_t) { return 0; }

uint32_t gte_link_current_function() { return 0; }
