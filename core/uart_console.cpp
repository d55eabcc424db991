// The BIOS console (see uart_console.h).
#include "core/uart_console.h"

#include <cstdio>

namespace {

constexpr uint32_t k_line_max = 256;

// One line buffer per output register, so that two channels written in turn stay apart.
struct ConsoleLine {
    uint32_t address;
    // The extra byte holds the terminator flush_line writes when length has reached k_line_max.
    char text[k_line_max + 1];
    uint32_t length;
};

ConsoleLine g_lines[] = {{0x1F802023, {}, 0}, {0x1F80202B, {}, 0}, {0x1F802080, {}, 0}};
bool g_enabled = false;

void flush_line(ConsoleLine* l)
{
    l->text[l->length] = 0;
    std::fprintf(stderr, "bios console: %s\n", l->text);
    std::fflush(stderr);
    l->length = 0;
}

void put(ConsoleLine* l, uint8_t c)
{
    if (c == '\n') {
        flush_line(l);
        return;
    }
    if (c == '\r' || c == 0) return;
    // A full line is printed only when another character arrives, so 256 characters followed by a
    // newline print one line, with no empty one after it.
    if (l->length == k_line_max) flush_line(l);
    l->text[l->length++] = char(c);
}

} // namespace

void uart_console_enable(bool on) { g_enabled = on; }
bool uart_console_enabled() { return g_enabled; }

void uart_console_write(uint32_t addr, uint32_t value, uint32_t width)
{
    if (!g_enabled) return;
    for (uint32_t k = 0; k < width && k < 4; ++k) {
        // The mask drops the segment bits, and a wide write is matched byte by byte: a 4-byte
        // write at 0xBF802020 reaches channel A at k = 3, with bits 24 to 31 of value.
        const uint32_t at = (addr + k) & 0x1FFFFFFF;
        for (ConsoleLine& l : g_lines)
            if (l.address == at) put(&l, uint8_t(value >> (8 * k)));
    }
}

void uart_console_flush()
{
    for (ConsoleLine& l : g_lines)
        if (l.length) flush_line(&l);
}
