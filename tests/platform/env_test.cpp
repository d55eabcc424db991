/*
 * Checks how text from environment variables turns into on/off switches and numbers. A table of
 * rule cases feeds two tests, one judging the text directly and one going through setenv, so both
 * routes must give the same answers. Switch and number objects keep their first answer until it is
 * forgotten, which is why the table tests build fresh ones for each row. The parse tests pin down
 * saturation, number bases and the promise that a failed parse leaves the output alone. The tests
 * change the environment of the whole process, so each uses variable names of its own and unsets
 * them at the end.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// One environment text with the verdict expected from each of the four rules.
struct RuleCase {
    const char* value; // null = unset
    bool when_set;     // ENV_ON_WHEN_SET
    bool when_one;     // ENV_ON_WHEN_ONE
    bool unless_zero;  // ENV_ON_UNLESS_ZERO
    bool unless_exact; // ENV_ON_UNLESS_EXACTLY_ZERO
};

// The verdicts of the first three rules follow from the first character, while the last compares
// the whole text. "10" therefore counts as one, "01" is off for three rules but on for
// ENV_ON_UNLESS_EXACTLY_ZERO, and " 0" is not a zero because it starts with a space. Unset and
// empty rows agree: off for the two WHEN rules, on for the two UNLESS rules.
const RuleCase k_rule_cases[] = {
    {nullptr, false, false, true, true},
    {"", false, false, true, true},
    {"0", false, false, false, false},
    {"1", true, true, true, true},
    {"01", false, false, false, true},
    {"10", true, true, true, true},
    {"2", true, false, true, true},
    {"yes", true, false, true, true},
    {"no", true, false, true, true},
    {" 1", true, false, true, true},
    {"00", false, false, false, true},
    {"0x", false, false, false, true},
    {" 0", true, false, true, true},
};

// Judges the text as an argument, without touching the environment; the null row goes in as a null
// pointer.
TEST(PlatformEnv, RulesJudgeTextAsTable)
{
    for (const RuleCase& c : k_rule_cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(platform_env_rule_holds(c.value, ENV_ON_WHEN_SET), c.when_set);
        EXPECT_EQ(platform_env_rule_holds(c.value, ENV_ON_WHEN_ONE), c.when_one);
        EXPECT_EQ(platform_env_rule_holds(c.value, ENV_ON_UNLESS_ZERO), c.unless_zero);
        EXPECT_EQ(platform_env_rule_holds(c.value, ENV_ON_UNLESS_EXACTLY_ZERO), c.unless_exact);
    }
}

TEST(PlatformEnv, SwitchReadsEnvironmentThroughEachRule)
{
    for (const RuleCase& c : k_rule_cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // The row before may have left a value behind, so setenv must overwrite and the null row
        // must remove the variable. The "" row is a different state: set, but empty.
        if (c.value) setenv("KORVINALE_TEST_SWITCH", c.value, 1);
        else unsetenv("KORVINALE_TEST_SWITCH");
        // A switch caches its answer, so one kept across rows would repeat the first row's
        // verdict. Four separate objects also keep the rules from sharing a cache.
        EnvSwitch a = {"KORVINALE_TEST_SWITCH", ENV_ON_WHEN_SET};
        EnvSwitch b = {"KORVINALE_TEST_SWITCH", ENV_ON_WHEN_ONE};
        EnvSwitch u = {"KORVINALE_TEST_SWITCH", ENV_ON_UNLESS_ZERO};
        EnvSwitch x = {"KORVINALE_TEST_SWITCH", ENV_ON_UNLESS_EXACTLY_ZERO};
        EXPECT_EQ(platform_env_switch(a), c.when_set);
        EXPECT_EQ(platform_env_switch(b), c.when_one);
        EXPECT_EQ(platform_env_switch(u), c.unless_zero);
        EXPECT_EQ(platform_env_switch(x), c.unless_exact);
        // The uncached read applies the same rules.
        EXPECT_EQ(platform_env_switch_now("KORVINALE_TEST_SWITCH", ENV_ON_WHEN_SET), c.when_set);
        EXPECT_EQ(platform_env_switch_now("KORVINALE_TEST_SWITCH", ENV_ON_UNLESS_EXACTLY_ZERO), c.unless_exact);
    }
    unsetenv("KORVINALE_TEST_SWITCH");
}

TEST(PlatformEnv, SwitchIsReadOnceUntilForgotten)
{
    setenv("KORVINALE_TEST_ONCE", "1", 1);
    EnvSwitch sw = {"KORVINALE_TEST_ONCE", ENV_ON_WHEN_SET};
    EXPECT_EQ(sw.state.load(), ENV_UNREAD);
    EXPECT_TRUE(platform_env_switch(sw));
    EXPECT_EQ(sw.state.load(), ENV_ON);
    setenv("KORVINALE_TEST_ONCE", "0", 1);
    EXPECT_TRUE(platform_env_switch(sw)); // cached for the run
    // Forgetting makes the next call read the environment again, where "0" is now waiting, so the
    // answer turns to off.
    platform_env_switch_forget(sw);
    EXPECT_FALSE(platform_env_switch(sw));
    EXPECT_EQ(sw.state.load(), ENV_OFF);
    unsetenv("KORVINALE_TEST_ONCE");
}

// Eight threads may meet the switch while it is still unread; whichever reads first, they must all
// get the same answer.
TEST(PlatformEnv, SwitchCacheIsSharedAcrossThreads)
{
    setenv("KORVINALE_TEST_THREADS", "1", 1);
    EnvSwitch sw = {"KORVINALE_TEST_THREADS", ENV_ON_WHEN_ONE};
    std::vector<std::thread> threads;
    // The -1 tells a thread that never stored an answer from one that read "off". Each thread
    // writes its own element, so no lock is needed.
    std::vector<int> answers(8, -1);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&sw, &answers, i] { answers[i] = platform_env_switch(sw) ? 1 : 0; });
    // The answers may be read only after the joins, which order the threads' writes before the
    // checks.
    for (std::thread& t : threads) t.join();
    for (int a : answers) EXPECT_EQ(a, 1);
    unsetenv("KORVINALE_TEST_THREADS");
}

// When ok is false, value is not compared; the output must then keep what it held before.
struct ParseCase {
    const char* text;
    EnvBase base;
    bool ok;
    int64_t value;
};

TEST(PlatformEnv, ParsesDecimalAndBaseDetectedNumbers)
{
    // The same text can differ by base: "010" is 8 with detection and 10 in decimal. Trailing junk
    // ends the number ("12abc" is 12), values out of range stick to the nearest limit, and text
    // without a digit, such as "-", fails.
    const ParseCase cases[] = {
        {"123", ENV_DECIMAL, true, 123},
        {"  -42", ENV_DECIMAL, true, -42},
        {"+7", ENV_DECIMAL, true, 7},
        {"0x10", ENV_DECIMAL, true, 0},  // decimal stops at the 'x'
        {"0x10", ENV_BASE_DETECT, true, 16},
        {"0X1f", ENV_BASE_DETECT, true, 31},
        {"010", ENV_BASE_DETECT, true, 8},
        {"010", ENV_DECIMAL, true, 10},
        {"12abc", ENV_DECIMAL, true, 12},
        {"99999999999999999999", ENV_DECIMAL, true, INT64_MAX},
        {"-99999999999999999999", ENV_DECIMAL, true, INT64_MIN},
        {"", ENV_DECIMAL, false, 0},
        {"-", ENV_DECIMAL, false, 0},
        {"abc", ENV_BASE_DETECT, false, 0},
        {"x10", ENV_BASE_DETECT, false, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects 777, so a failed parse that still writes its output is noticed.
        int64_t v = 777;
        EXPECT_EQ(platform_parse_i64(c.text, c.base, &v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 777);
    }
    int64_t untouched = 5;
    EXPECT_FALSE(platform_parse_i64(nullptr, ENV_DECIMAL, &untouched));
    EXPECT_EQ(untouched, 5);
}

TEST(PlatformEnv, ParsesUnsignedWithBaseDetection)
{
    uint64_t v = 0;
    ASSERT_TRUE(platform_parse_u64("0xFFFFFFFFFFFFFFFF", ENV_BASE_DETECT, &v));
    EXPECT_EQ(v, UINT64_MAX);
    // This number needs more than 64 bits.
    ASSERT_TRUE(platform_parse_u64("0x1FFFFFFFFFFFFFFFF", ENV_BASE_DETECT, &v));
    EXPECT_EQ(v, UINT64_MAX); // saturates
    ASSERT_TRUE(platform_parse_u64("4096", ENV_BASE_DETECT, &v));
    EXPECT_EQ(v, 4096u);
    EXPECT_FALSE(platform_parse_u64("zz", ENV_BASE_DETECT, &v));
}

struct NumberCase {
    const char* value; // null = unset
    int64_t expect;
};

TEST(PlatformEnv, NumberUsesFallbackAndClampsParsedValues)
{
    // Shaped like a stack-size setting in KiB: default 1024, values below 257 give 256.
    const NumberCase cases[] = {
        {nullptr, 1024}, {"", 1024}, {"junk", 1024}, {"100", 256}, {"256", 256},
        {"257", 257},    {"4096", 4096}, {"999999", 65536}, {"-5", 256}, {"0x400", 256}, // decimal reads "0x400" as 0
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) setenv("KORVINALE_TEST_NUMBER", c.value, 1);
        else unsetenv("KORVINALE_TEST_NUMBER");
        // After the name and base come the fallback 1024 and the limits 256 and 65536. Text that
        // does not parse gives the fallback, while a parsed number is clamped: "-5" becomes 256
        // and "999999" becomes 65536. The object is made anew per row because it caches its
        // number.
        EnvNumber n = {"KORVINALE_TEST_NUMBER", ENV_DECIMAL, 1024, 256, 65536};
        EXPECT_EQ(platform_env_number(n), c.expect);
    }
    unsetenv("KORVINALE_TEST_NUMBER");
}

TEST(PlatformEnv, NumberWithBaseDetectionIsCachedUntilForgotten)
{
    setenv("KORVINALE_TEST_HEX", "0x400", 1);
    // The limits leave both 1024 and 7 as they are, and the fallback 16 equals neither, so a wrong
    // result points at the cache or the base.
    EnvNumber n = {"KORVINALE_TEST_HEX", ENV_BASE_DETECT, 16, 0, INT64_MAX};
    EXPECT_EQ(platform_env_number(n), 1024);
    setenv("KORVINALE_TEST_HEX", "7", 1);
    EXPECT_EQ(platform_env_number(n), 1024);
    platform_env_number_forget(n);
    EXPECT_EQ(platform_env_number(n), 7);
    unsetenv("KORVINALE_TEST_HEX");
}

TEST(PlatformEnv, UnsignedNumberReadNowFallsBackOnlyWhenUnsetOrEmpty)
{
    // Unlike EnvNumber, unreadable text gives 0 here and not the fallback: "junk" is 0. "-1" wraps
    // to 0xFFFFFFFF, and a value above 32 bits stops there too.
    const struct {
        const char* value; // null = unset
        uint32_t expect;
    } cases[] = {
        {nullptr, 4096u},   {"", 4096u},           {"0", 0u},           {"0x2000", 0x2000u},
        {"010", 8u},        {"junk", 0u},          {"12abc", 12u},      {"-1", 0xFFFFFFFFu},
        {"0x100000000", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) setenv("KORVINALE_TEST_U32", c.value, 1);
        else unsetenv("KORVINALE_TEST_U32");
        EXPECT_EQ(platform_env_u32_now("KORVINALE_TEST_U32", 4096u), c.expect);
    }
    // Read again each time: no cache.
    setenv("KORVINALE_TEST_U32", "7", 1);
    EXPECT_EQ(platform_env_u32_now("KORVINALE_TEST_U32", 4096u), 7u);
    unsetenv("KORVINALE_TEST_U32");
}

TEST(PlatformEnv, SetGetAndRejectBadNames)
{
    EXPECT_EQ(platform_env_set("KORVINALE_TEST_SET", "abc"), 0);
    ASSERT_NE(platform_env_get("KORVINALE_TEST_SET"), nullptr);
    EXPECT_STREQ(platform_env_get("KORVINALE_TEST_SET"), "abc");
    EXPECT_TRUE(platform_env_is_set_nonempty("KORVINALE_TEST_SET"));
    EXPECT_EQ(platform_env_set("KORVINALE_TEST_SET", ""), 0);
    EXPECT_FALSE(platform_env_is_set_nonempty("KORVINALE_TEST_SET"));
    // A null value removes the variable, whereas the empty string above left it set but empty.
    EXPECT_EQ(platform_env_set("KORVINALE_TEST_SET", nullptr), 0);
    EXPECT_EQ(platform_env_get("KORVINALE_TEST_SET"), nullptr);
    // The '=' separates name from value in an environment entry, so it cannot be part of a name.
    EXPECT_EQ(platform_env_set("BAD=NAME", "x"), -1);
    EXPECT_EQ(platform_env_set("", "x"), -1);
}

} // namespace

namespace {

// The limits must lie at 32 bits even where long has 64, so a plain strtol with a cast would not
// pass: 2147483648 has to give INT32_MAX and not wrap to a negative number.
TEST(PlatformEnv, ThirtyTwoBitParsesBehaveAsWithThirtyTwoBitLong)
{
    struct I32Case {
        const char* text;
        EnvBase base;
        int32_t value;
    };
    const I32Case signed_cases[] = {
        {"2147483647", ENV_DECIMAL, INT32_MAX},
        {"2147483648", ENV_DECIMAL, INT32_MAX},
        {"-2147483649", ENV_DECIMAL, INT32_MIN},
        {"0x7fffffff", ENV_BASE_DETECT, INT32_MAX},
        {"0x80000000", ENV_BASE_DETECT, INT32_MAX},
        {"-0x10", ENV_BASE_DETECT, -16},
        {"017", ENV_BASE_DETECT, 15},
    };
    for (const I32Case& c : signed_cases) {
        SCOPED_TRACE(c.text);
        int32_t v = 0;
        ASSERT_TRUE(platform_parse_i32(c.text, c.base, &v));
        EXPECT_EQ(v, c.value);
    }
    struct U32Case {
        const char* text;
        EnvBase base;
        uint32_t value;
    };
    // A minus sign negates modulo 2^32, so "-2" gives 0xFFFFFFFE. The magnitude is checked first:
    // 4294967296 is already too large, so its negative saturates to 0xFFFFFFFF and does not wrap
    // to 0.
    const U32Case unsigned_cases[] = {
        {"4294967295", ENV_DECIMAL, 0xFFFFFFFFu},
        {"4294967296", ENV_DECIMAL, 0xFFFFFFFFu},
        {"-1", ENV_DECIMAL, 0xFFFFFFFFu},
        {"-2", ENV_DECIMAL, 0xFFFFFFFEu},
        {"-4294967296", ENV_DECIMAL, 0xFFFFFFFFu},
        {"0x80010000zz", ENV_BASE_DETECT, 0x80010000u},
        {" +0X1F", ENV_BASE_DETECT, 31u},
    };
    for (const U32Case& c : unsigned_cases) {
        SCOPED_TRACE(c.text);
        uint32_t v = 0;
        ASSERT_TRUE(platform_parse_u32(c.text, c.base, &v));
        EXPECT_EQ(v, c.value);
    }
    int32_t i = 9;
    uint32_t u = 9;
    EXPECT_FALSE(platform_parse_i32("x", ENV_DECIMAL, &i));
    EXPECT_FALSE(platform_parse_u32("-", ENV_DECIMAL, &u));
    EXPECT_FALSE(platform_parse_u32(nullptr, ENV_DECIMAL, &u));
    EXPECT_EQ(i, 9);
    EXPECT_EQ(u, 9u);
}

} // namespace
