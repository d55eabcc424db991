// Inert stand-in for the frame pump's reports until the frame pump is built.
#include "app/app.h"

int host_ram_usage_json(char* buf, int size)
{
    if (buf && size > 0) buf[0] = 0;
    return 0;
}
