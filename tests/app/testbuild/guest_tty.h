// The test BIOS's TTY ring (tests/guest/guest.h) as builds with a frame hook read it: new
// characters go to the runtime's guest TTY, which prints "tty: <line>" on standard error.
// Emulation thread.
#pragma once

#include <cstdint>

// Forwards the characters written since *seen (oldest first; at most the ring's size when more
// came) and moves *seen on to the ring's count. A count that went back (a state load) forwards
// nothing: those characters were forwarded when the guest first wrote them.
void guest_tty_forward(uint32_t* seen);
