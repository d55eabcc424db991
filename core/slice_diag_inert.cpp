// Inert precise-slice counters: the slice does not keep them yet, so every field reads 0.
#include "core/slice_diag.h"

#include <cstring>

void slice_diag(SliceDiag* out)
{
    if (out) std::memset(out, 0, sizeof *out);
}
