// The translated trees of the guest programs that the end-to-end suite builds (see
// CMakeLists.txt): each program's code table and the BIOS module translated with it.
#pragma once

#include "core/bios_backend.h"
#include "core/gen_tables.h"

#define E2E_TREE(stem)                    \
    extern const GenCodeTree stem##_tree; \
    extern const BiosModule stem##_bios_module;

E2E_TREE(e2ealu)
E2E_TREE(e2eexc)
E2E_TREE(e2etim)
E2E_TREE(e2ethr)
E2E_TREE(e2edma)
E2E_TREE(e2eregs)
E2E_TREE(e2egpu)
E2E_TREE(e2ehang)
E2E_TREE(e2ealur)

#undef E2E_TREE
