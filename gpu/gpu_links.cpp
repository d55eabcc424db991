// The table through which the GPU core calls the floors above it (see gpu_links.h).
#include "gpu/gpu_links.h"

GpuLinks gpu_links = {};
