// Calls into neighbours whose code is still being written (the precision shadow). Each
// forwards to the named neighbour function once it exists; until then the bodies in
// pending_links.cpp do nothing.
#pragma once

#include <cstdint>

// Precision shadow: pgxp_invalidate_word, dropping the shadow of a memory word that a DMA
// transfer or a host write changed.
void pending_pgxp_invalidate_word(uint32_t physical);
