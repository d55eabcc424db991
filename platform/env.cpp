// Environment switches and numbers with a thread-safe read-once cache.
#include "platform/env.h"

#include <cstdlib>
#include <cstring>

namespace {

// Shared parser front: at least one digit must follow the blanks and the sign, so that
// "", "-" and "abc" are rejected rather than read as 0. ("0x" alone reads as 0, like strtol.)
bool has_digits(const char* text)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    if (*p == '+' || *p == '-') ++p;
    return *p >= '0' && *p <= '9';
}

} // namespace

bool platform_env_rule_holds(const char* value, EnvRule rule)
{
    // The tests differ on "01": ENV_ON_WHEN_SET and ENV_ON_UNLESS_ZERO look at the first character
    // and say off, while ENV_ON_UNLESS_EXACTLY_ZERO compares the whole text and says on.
    switch (rule) {
    case ENV_ON_WHEN_SET:
        return value != nullptr && value[0] != '\0' && value[0] != '0';
    case ENV_ON_WHEN_ONE:
        return value != nullptr && value[0] == '1';
    case ENV_ON_UNLESS_ZERO:
        return value == nullptr || value[0] != '0';
    case ENV_ON_UNLESS_EXACTLY_ZERO:
        return value == nullptr || std::strcmp(value, "0") != 0;
    }
    // Reached only by a value outside the four enumerators, which reads as off.
    return false;
}

bool platform_env_switch_read(EnvSwitch& sw)
{
    const int state = platform_env_rule_holds(std::getenv(sw.name), sw.rule) ? ENV_ON : ENV_OFF;
    sw.state.store(state, std::memory_order_release);
    return state == ENV_ON;
}

int64_t platform_env_number_read(EnvNumber& num)
{
    // Starting from the fallback keeps it outside the clamp. With fallback 0, min 1 and max 8, an
    // unset variable or "abc" gives 0, "0" gives 1 and "99" gives 8.
    int64_t v = num.fallback;
    const char* text = std::getenv(num.name);
    int64_t parsed = 0;
    if (text != nullptr && text[0] != '\0' && platform_parse_i64(text, num.base, &parsed)) {
        v = parsed;
        if (v < num.min) v = num.min;
        if (v > num.max) v = num.max;
    }
    // The value goes in before the state: the release store below pairs with the acquire load in
    // platform_env_number, so a reader that sees the state set also sees this value. In the other
    // order it could return the initial 0.
    num.value.store(v, std::memory_order_relaxed);
    // ENV_ON only means "stored" here; a cached number 0 has this state too.
    num.state.store(ENV_ON, std::memory_order_release);
    return v;
}

bool platform_env_switch_now(const char* name, EnvRule rule)
{
    return platform_env_rule_holds(std::getenv(name), rule);
}

uint32_t platform_env_u32_now(const char* name, uint32_t fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] == '\0') return fallback;
    uint32_t v = 0;
    return platform_parse_u32(text, ENV_BASE_DETECT, &v) ? v : 0;
}

void platform_env_switch_forget(EnvSwitch& sw)
{
    sw.state.store(ENV_UNREAD, std::memory_order_release);
}

void platform_env_number_forget(EnvNumber& num)
{
    // The old value stays in the record but is not used again, since readers test the state first.
    num.state.store(ENV_UNREAD, std::memory_order_release);
}

bool platform_parse_i64(const char* text, EnvBase base, int64_t* out)
{
    if (text == nullptr || !has_digits(text)) return false;
    // The base decides how prefixes read: "010" is 8 with ENV_BASE_DETECT and 10 with ENV_DECIMAL;
    // "0x10" is 16 and 0.
    long long v = std::strtoll(text, nullptr, int(base));
    *out = int64_t(v); // strtoll saturates at LLONG_MIN / LLONG_MAX on overflow
    return true;
}

bool platform_parse_u64(const char* text, EnvBase base, uint64_t* out)
{
    if (text == nullptr || !has_digits(text)) return false;
    unsigned long long v = std::strtoull(text, nullptr, int(base));
    *out = uint64_t(v);
    return true;
}

bool platform_parse_i32(const char* text, EnvBase base, int32_t* out)
{
    int64_t v = 0;
    if (!platform_parse_i64(text, base, &v)) return false;
    // Clamping happens in 64 bits, before the narrowing cast: "3000000000" becomes 2147483647
    // instead of wrapping to a negative number.
    if (v < INT32_MIN) v = INT32_MIN;
    if (v > INT32_MAX) v = INT32_MAX;
    *out = int32_t(v);
    return true;
}

bool platform_parse_u32(const char* text, EnvBase base, uint32_t* out)
{
    if (text == nullptr || !has_digits(text)) return false;
    // Read the magnitude without the sign so that range and negation are decided here.
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const unsigned long long magnitude = std::strtoull(p, nullptr, int(base));
    // Tested before the sign is applied, so "-4294967296" also gives 0xFFFFFFFF, not 0. Magnitudes
    // beyond 64 bits arrive saturated and end here too.
    if (magnitude > 0xFFFFFFFFull) {
        *out = 0xFFFFFFFFu;
        return true;
    }
    // The magnitude now fits, and unsigned subtraction wraps by definition: "-2" gives 0 - 2 =
    // 0xFFFFFFFE.
    const uint32_t m = uint32_t(magnitude);
    *out = negative ? uint32_t(0u - m) : m;
    return true;
}

const char* platform_env_get(const char* name)
{
    return std::getenv(name);
}

bool platform_env_is_set_nonempty(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
}

int platform_env_set(const char* name, const char* value)
{
    // The null test must come first, because strchr needs a valid string. A '=' would blur where
    // the name ends in a "name=value" entry.
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr) return -1;
    if (value == nullptr) return unsetenv(name) == 0 ? 0 : -1;
    return setenv(name, value, 1) == 0 ? 0 : -1;
}
