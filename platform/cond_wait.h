// Timed waits on a condition variable, so that code outside platform/ needs no clock types.
#pragma once

#include <condition_variable>
#include <mutex>

// Waits on cond (lock held by the caller, released while waiting) for at most timeout_ms
// milliseconds: true when woken before the time ran out (callers re-check their condition:
// wake-ups may be spurious), false when the time ran out.
bool platform_cond_wait_ms(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, int timeout_ms);
