// The debug commands' table of the frame pump and host bring-up (see host_links.h).
#include "debug/host_links.h"

DebugHostLinks debug_host_links = {};
