// The guest frame number (see frame_count.h).
#include "core/frame_count.h"

uint64_t host_frame_count = 0;
