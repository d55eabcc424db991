// Forwarding calls to neighbours that have not landed yet; each body is inert. See
// pending_links.h.
#include "core/pending_links.h"

void pending_pgxp_invalidate_word(uint32_t) {}
