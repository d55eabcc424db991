// Thread names, priorities and ids on pthreads and Linux per-thread niceness.
#include "platform/thread.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

int platform_thread_set_name(const char* name)
{
    if (name == nullptr) return -1;
    char cut[16];
    std::strncpy(cut, name, sizeof cut - 1);
    cut[sizeof cut - 1] = '\0';
    return pthread_setname_np(pthread_self(), cut) == 0 ? 0 : -1;
}

void platform_thread_get_name(char* out, unsigned size)
{
    if (out == nullptr || size == 0) return;
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
    std::strncpy(out, name, size - 1);
    out[size - 1] = '\0';
}

long platform_thread_id()
{
    return long(gettid());
}

int platform_thread_niceness()
{
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, id_t(gettid()));
    return errno == 0 ? nice : 0;
}

int platform_thread_lower_priority(int increment)
{
    if (increment < 0) return -1;
    // On Linux a thread id given to setpriority changes that thread alone.
    long want = long(platform_thread_niceness()) + increment;
    if (want > 19) want = 19;
    return setpriority(PRIO_PROCESS, id_t(gettid()), int(want)) == 0 ? 0 : -1;
}
