/*
 * Tests saved values one at a time and keeps the text of the first refusal in the caller's buffer.
 * Nothing here sets ok back to true, so a caller can run a series of checks and look at ok once at
 * the end. Both kinds of check put the current item in front of their text, so the item must be
 * set before them.
 */
#include "core/state_check.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

StateCheck::StateCheck(char* reason, size_t reason_size)
    : why(reason), why_size(reason_size), ok(true), item(nullptr), item_index(-1)
{
    if (why && why_size) why[0] = '\0';
}

namespace {

// "voice 3 " or "" in front of a field name.
void item_prefix(const StateCheck& c, char* out, size_t n)
{
    out[0] = '\0';
    if (!c.item) return;
    if (c.item_index >= 0) std::snprintf(out, n, "%s %d ", c.item, int(c.item_index));
    else std::snprintf(out, n, "%s ", c.item);
}

}  // namespace

bool StateCheck::range(const char* field, int64_t value, int64_t lo, int64_t hi)
{
    if (value >= lo && value <= hi) return true;
    // ok is still true only at the first refusal, so it must be tested before it is cleared below.
    if (ok && why && why_size) {
        char prefix[48];
        item_prefix(*this, prefix, sizeof prefix);
        // Addresses and other wide values read better in hexadecimal.
        if (hi > 0xFFFF && lo >= 0 && value >= 0)
            std::snprintf(why, why_size, "%s%s=0x%" PRIX64 " (want 0x%" PRIX64 "..0x%" PRIX64 ")", prefix, field,
                          uint64_t(value), uint64_t(lo), uint64_t(hi));
        else
            std::snprintf(why, why_size, "%s%s=%" PRId64 " (want %" PRId64 "..%" PRId64 ")", prefix, field, value,
                          lo, hi);
    }
    ok = false;
    return false;
}

bool StateCheck::fail(const char* format, ...)
{
    if (ok && why && why_size) {
        char prefix[48];
        item_prefix(*this, prefix, sizeof prefix);
        char text[200];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::snprintf(why, why_size, "%s%s", prefix, text);
    }
    ok = false;
    return false;
}
