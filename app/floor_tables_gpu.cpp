// Fills the GPU core's table of the floors above it (gpu/gpu_links.h).
#include "app/floor_tables.h"
#include "app/guest_run.h"
#include "gpu/gpu_links.h"

void floor_tables_install_gpu()
{
    gpu_links = GpuLinks{app_guest_context};
}
