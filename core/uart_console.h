// The BIOS console: development and open-source BIOSes write their boot log to a UART in
// expansion region 2 (a dual UART at 0x1F802020..0x1F80202F, whose transmit registers are
// 0x1F802023 for channel A and 0x1F80202B for channel B, and a one-byte output port at
// 0x1F802080). When the console is on, every byte written there is collected into lines and
// printed on standard error as "bios console: <line>", so a user sees why a boot fails.
// Off by default: the writes are then ignored as before. Emulation thread.
#pragma once

#include <cstdint>

void uart_console_enable(bool on);
bool uart_console_enabled();
// A write of width bytes (1, 2 or 4, addr aligned to it) into 0x1F802000..0x1F802FFF; value
// holds the written bytes from its low end.
void uart_console_write(uint32_t addr, uint32_t value, uint32_t width);
// Prints any unfinished line (at the end of a run).
void uart_console_flush();
