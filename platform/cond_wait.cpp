// Timed condition waits (see cond_wait.h).
#include "platform/cond_wait.h"

#include <chrono>

// A negative timeout counts as 0, so the call gives up at once instead of waiting.
bool platform_cond_wait_ms(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, int timeout_ms)
{
    return cond.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms)) == std::cv_status::no_timeout;
}
