// The check of a device's save-state block before anything of it is applied: every field must
// hold a value the device itself could have stored, so that the device run afterwards stays
// within its defined behaviour. The first field that does not is named in the reason
// ("voice 3 env_counter=40000 (want 0..32767)").
#pragma once

#include <cstddef>
#include <cstdint>

struct StateCheck {
    char* why;          // reason of the first refusal; may be null
    size_t why_size;
    bool ok;
    // The item the following field names belong to ("voice", 3 gives "voice 3 <field>"); null
    // for none. A negative index leaves the number out.
    const char* item;
    int32_t item_index;

    StateCheck(char* reason, size_t reason_size);

    // value within lo..hi (inclusive); else the first refusal names the field.
    bool range(const char* field, int64_t value, int64_t lo, int64_t hi);
    // A rule other than a range: the text says what is wrong (printf form).
    bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Items of a table: at(name, i) before the checks of item i, at(nullptr, -1) after them.
    void at(const char* name, int32_t index)
    {
        item = name;
        item_index = index;
    }
};
