// The tables through which the GPU core calls the floors above it (see gpu_links.h,
// gpu_gl_links.h and gpu_pack_links.h).
#include "gpu/gpu_gl_links.h"
#include "gpu/gpu_links.h"
#include "gpu/gpu_pack_links.h"

GpuLinks gpu_links = {};
GpuGlLinks gpu_gl_links = {};
GpuPackLinks gpu_pack_links = {};
