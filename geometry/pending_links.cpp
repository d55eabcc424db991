// Forwarding functions to the guest machine core, which is being written now.
#include "geometry/pending_links.h"

// The current guest function address is not published yet: per-function NCLIP statistics
// fall into the slot of key 1 until it is.
uint32_t gte_link_current_function() { return 0; }
