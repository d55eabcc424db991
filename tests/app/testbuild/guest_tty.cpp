// The test BIOS's TTY ring forwarded to the runtime's guest TTY (see guest_tty.h).
#include "tests/app/testbuild/guest_tty.h"

#include "core/bus.h"
#include "tests/guest/guest.h"

namespace {

uint32_t peek(uint32_t address)
{
    uint32_t v = 0;
    bus_peek32(address, &v);
    return v;
}

} // namespace

void guest_tty_forward(uint32_t* seen)
{
    const uint32_t count = peek(GUEST_TTY_COUNT);
    // A count behind the one seen is the guest's RAM put back by a state load: what it wrote
    // since that state was forwarded already, and what comes next starts from its count.
    if (int32_t(count - *seen) < 0) {
        *seen = count;
        return;
    }
    uint32_t from = *seen;
    if (count - from > GUEST_TTY_SIZE) from = count - GUEST_TTY_SIZE;
    for (uint32_t i = from; i != count; ++i) {
        const uint32_t at = GUEST_TTY_BUFFER + (i % GUEST_TTY_SIZE);
        bus_tty_putc(int((peek(at & ~3u) >> (8 * (at & 3))) & 0xFF));
    }
    *seen = count;
}
