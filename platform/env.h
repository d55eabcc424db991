// Environment switches and numbers, read once and cached.
//
// A switch or number is described by a record with static storage at the place that
// reads it; the first read looks at the environment and caches the answer, later reads
// cost one atomic load. Reads from several threads are safe: the worst case is that two
// threads evaluate the same variable at once and store the same answer.
//
//   static EnvSwitch s_icache = {"PSX_ICACHE", ENV_ON_UNLESS_ZERO};
//   if (platform_env_switch(s_icache)) ...
//
// The environment itself must not be changed (platform_env_set) while other threads read
// it: start-up imports its INI keys before any other thread exists.
#pragma once

#include <atomic>
#include <cstdint>

// How a variable's text turns into on or off.
enum EnvRule {
    // On when the variable is set, non-empty and its first character is not '0'.
    ENV_ON_WHEN_SET = 0,
    // On only when the first character is '1' ("10" is on, "01", "yes" and "" are off).
    ENV_ON_WHEN_ONE = 1,
    // On unless the variable is set and its first character is '0' (unset and "" are on).
    ENV_ON_UNLESS_ZERO = 2,
    // On unless the variable's whole text is "0" (unset, "", "00" and "0x" are on).
    ENV_ON_UNLESS_EXACTLY_ZERO = 3,
};

// How a number is read: decimal only, or with base detection ("0x" hexadecimal,
// a leading "0" octal, otherwise decimal).
enum EnvBase {
    ENV_BASE_DETECT = 0,
    ENV_DECIMAL = 10,
};

// Cache states of EnvSwitch and EnvNumber.
enum EnvCacheState {
    ENV_UNREAD = 0,
    ENV_OFF = 1,
    ENV_ON = 2,
};

struct EnvSwitch {
    const char* name;           // variable name
    EnvRule rule;               // how its text is judged
    std::atomic<int> state{ENV_UNREAD}; // EnvCacheState
};

struct EnvNumber {
    const char* name;           // variable name
    EnvBase base;               // decimal or base detection
    int64_t fallback;           // answer when unset, empty or not a number (not clamped)
    int64_t min;                // a number below min reads as min
    int64_t max;                // a number above max reads as max
    std::atomic<int> state{ENV_UNREAD}; // ENV_UNREAD until the value is stored
    std::atomic<int64_t> value{0};
};

// Applies `rule` to a variable's text; `value` null means the variable is unset.
bool platform_env_rule_holds(const char* value, EnvRule rule);

// First reads: look at the environment, store the answer and return it.
bool platform_env_switch_read(EnvSwitch& sw);
int64_t platform_env_number_read(EnvNumber& num);

// The switch's answer, read from the environment on the first call and cached. Inline so
// that a cached answer costs one load and no call: dispatch and load paths test switches
// on every guest block.
inline bool platform_env_switch(EnvSwitch& sw)
{
    const int state = sw.state.load(std::memory_order_acquire);
    if (state != ENV_UNREAD) return state == ENV_ON;
    return platform_env_switch_read(sw);
}

// The number's answer, read on the first call and cached.
inline int64_t platform_env_number(EnvNumber& num)
{
    if (num.state.load(std::memory_order_acquire) != ENV_UNREAD)
        return num.value.load(std::memory_order_relaxed);
    return platform_env_number_read(num);
}

// The rule applied to the variable as it is now, without a cache: for values that are
// read at a moment of their own (a start-up decision, a preparation that reads again
// every time) rather than on a hot path.
bool platform_env_switch_now(const char* name, EnvRule rule);

// The variable read now as an unsigned 32-bit number with base detection when it is set
// and non-empty (platform_parse_u32; text without digits reads as 0, as the C library's
// strtoul does); `fallback` when it is unset or empty.
uint32_t platform_env_u32_now(const char* name, uint32_t fallback);

// Forget a cached answer so that the next read looks at the environment again.
void platform_env_switch_forget(EnvSwitch& sw);
void platform_env_number_forget(EnvNumber& num);

// Reads a signed number from the start of `text` (leading blanks skipped, optional sign,
// digits up to the first character that does not fit; the rest is ignored). Results
// beyond the 64-bit range saturate. False, with *out untouched, when no digit is found or
// `text` is null.
bool platform_parse_i64(const char* text, EnvBase base, int64_t* out);

// As platform_parse_i64 for an unsigned 64-bit value; a leading '-' negates modulo 2^64
// as strtoull does, values beyond the range saturate to all ones.
bool platform_parse_u64(const char* text, EnvBase base, uint64_t* out);

// 32-bit forms with the results that the C library gives where `long` is 32 bits (the
// numbers in configuration texts and the debug protocol are defined that way; here
// `long` is 64 bits, so strtol/strtoul would differ above 2^31): platform_parse_i32
// saturates at INT32_MIN / INT32_MAX; platform_parse_u32 gives 0xFFFFFFFF for magnitudes
// beyond 32 bits and negates a '-' value modulo 2^32 ("-1" is 0xFFFFFFFF).
bool platform_parse_i32(const char* text, EnvBase base, int32_t* out);
bool platform_parse_u32(const char* text, EnvBase base, uint32_t* out);

// The variable's text, or null when unset.
const char* platform_env_get(const char* name);

// True when the variable is set and its text is not empty.
bool platform_env_is_set_nonempty(const char* name);

// Sets (overwriting) a variable; value null removes it. 0 on success, -1 on a bad name.
int platform_env_set(const char* name, const char* value);
