/*
 * Compares safe_format with snprintf on the same arguments, row by row, then checks two cases
 * against fixed expectations: pointers, and output that is cut to fit its buffer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "diag/safe_format.h"

namespace {

// The conversions the reports use must print exactly what printf prints.
TEST(SafeFormat, MatchesPrintfForTheReportConversions)
{
    char a[256], b[256];
    struct Check {
        std::string got, want;
    };
    auto both = [&](const char* fmt, auto... args) {
        safe_format(a, sizeof a, fmt, args...);
        std::snprintf(b, sizeof b, fmt, args...);
        // The strings copy the shared buffers here, so the next row can overwrite a and b without
        // changing this one.
        return Check{a, b};
    };
    Check checks[] = {
        both("%s|%d|%u", "x", -42, 42u),
        both("0x%08X|%08x|%X", 0xBEEFu, 0xABCDEFu, 0u),
        both("%llu|%lld|%llX", 18446744073709551615ull, -9223372036854775807ll - 1, 0xFFFFFFFFFFFull),
        both("%lu|0x%08lX|%ld", 4000000000ul, 0xC0000005ul, -7l),
        both("%04lld-%02lld|%5d|%-5d|%05d", 2026ll, 7ll, 42, 42, -42),
        both("%c%c%%", 'o', 'k'),
        both("%s", ""),
        both("%d", 0),
    };
    for (const Check& c : checks) EXPECT_EQ(c.got, c.want);
}

TEST(SafeFormat, PointerIsSixteenUpperCaseDigits)
{
    char out[64];
    safe_format(out, sizeof out, "%p|%p", (void*)0x7F12ab, (void*)nullptr);
    EXPECT_STREQ(out, "00000000007F12AB|0000000000000000");
}

TEST(SafeFormat, TruncatesAndReportsTheFullLength)
{
    char out[8];
    // "abcdef-12345" has 12 characters, but the 8 bytes hold 7 and the terminator. The result is
    // the uncut length, so a value of at least the buffer size means truncation.
    EXPECT_EQ(safe_format(out, sizeof out, "%s-%d", "abcdef", 12345), 12);
    EXPECT_STREQ(out, "abcdef-");
    const char* volatile none = nullptr;  // hidden from the compiler's format check
    EXPECT_EQ(safe_format(out, sizeof out, "%s", none), 6);
    EXPECT_STREQ(out, "(null)");
}

} // namespace
