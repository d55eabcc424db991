// Inert stand-in for the frame pump's cells and reports until the frame pump is built.
#include "app/app.h"

uint64_t host_frame_count = 0;

int host_ram_usage_json(char* buf, int size)
{
    if (buf && size > 0) buf[0] = 0;
    return 0;
}

// Until the start-up file search exists, the configured path is taken as it stands (what the
// search answers when it finds nothing better).
std::string app_locate_bios_file(const std::string& path)
{
    return path;
}
