// Random bytes on getrandom(2).
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

bool platform_random_bytes(void* out, size_t size)
{
    unsigned char* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}
