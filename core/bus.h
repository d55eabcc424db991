// The guest memory bus: main RAM (8 MiB of storage, 2 MiB or 8 MiB visible), the scratchpad,
// the 512 KiB BIOS ROM, the I/O window and the two host-allocated windows. Guest addresses
// are reduced to physical ones (address & 0x1FFFFFFF), so KUSEG, KSEG0 and KSEG1 forms of one
// location are one address.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t k_bus_ram_storage = 0x800000;    // RAM storage, whatever the visible size
constexpr uint32_t k_bus_extra_ram_size = 0x800000; // extra RAM window at physical 0x800000
constexpr uint32_t k_bus_exp1_size = 0x100000;      // exp1 window at physical 0x1F000000
constexpr uint32_t k_bus_scratchpad_size = 0x400;
constexpr uint32_t k_bus_rom_size = 0x80000;
constexpr uint32_t k_bus_cache_control_addr = 0xFFFE0130;

// RAM view for inline fast paths: storage base, mirror mask and visible size. The base points
// at one block holding RAM followed by the extra RAM window (plus padding), so any offset
// returned by bus_ram_word_offset stays inside the block.
struct BusRamView {
    uint8_t* base;
    uint32_t mask;  // 0x1FFFFF with 2 MiB, 0x7FFFFF with 8 MiB
    uint32_t size;  // 0x200000 or 0x800000
};
extern BusRamView bus_ram_view;

// Read callbacks of CpuContext: hooks, then decoding. 16/8-bit values are zero-extended.
uint32_t bus_read32(uint32_t addr);
uint16_t bus_read16(uint32_t addr);
uint8_t bus_read8(uint32_t addr);
// Write callbacks of CpuContext: hooks, then decoding.
void bus_write32(uint32_t addr, uint32_t value);
void bus_write16(uint32_t addr, uint16_t value);
void bus_write8(uint32_t addr, uint8_t value);

struct CpuContext;
// Points the six access callbacks of ctx (read32/16/8, write32/16/8) at the ones above.
void bus_install_callbacks(CpuContext* ctx);

// Decoding only (no lockstep, no data-shard hooks).
uint32_t bus_decode_read32(uint32_t addr);
uint32_t bus_decode_read16(uint32_t addr);
uint32_t bus_decode_read8(uint32_t addr);
// Decoding and the RAM store path (guards, tracking, hooks).
void bus_decode_write32(uint32_t addr, uint32_t value);
void bus_decode_write16(uint32_t addr, uint32_t value);
void bus_decode_write8(uint32_t addr, uint32_t value);

// Writes made by the host (DMA helpers, mods, shortcuts): never cache-isolated, and treated as
// non-CPU writes by the precision shadow.
void bus_host_write32(uint32_t addr, uint32_t value);
void bus_host_write16(uint32_t addr, uint32_t value);
void bus_host_write8(uint32_t addr, uint32_t value);

// Side-effect-free aligned word read of RAM, scratchpad or ROM; false for anything else.
bool bus_peek32(uint32_t addr, uint32_t* out);

// Guest address to a word-aligned storage offset from bus_ram_base(): the extra RAM window
// when bits 23..28 of addr are 1 and the word is allocated, else the mirrored RAM offset.
uint32_t bus_ram_word_offset(uint32_t addr);
// The same, but any address with a bit of 23..31 set is tried against the window.
uint32_t bus_ram_word_offset_loose(uint32_t addr);

uint8_t* bus_ram_base();
// The scratchpad (1 KiB), directly followed by the ROM image (512 KiB).
uint8_t* bus_scratchpad_base();

// RAM size option; settled before bus_init.
uint32_t bus_ram_size();
uint32_t bus_ram_mask();
bool bus_has_8mb_ram();
void bus_set_8mb_ram(bool on);
void bus_use_2mb_ram();
void bus_apply_ram_size();

// The COP0 status word of the running context; bit 16 isolates the cache.
void bus_set_sr_cell(uint32_t* cell);
uint32_t bus_read_sr();

// Clears memory and tracking state and loads the 524,288-byte BIOS file. A missing or short
// file ends the process with status 1 and a FATAL line on standard error.
void bus_init(const char* path);
// 32-bit sum of the loaded image's little-endian words.
uint32_t bus_bios_wordsum();
// Zeroes RAM bytes 0..15.
void bus_clear_low_ram16();

// The cache control register (0xFFFE0130).
uint32_t bus_cache_control();

// Guest TTY ring (65,536 bytes) with a 256-character line buffer flushed to standard error.
void bus_tty_putc(int ch);
// Copies the newest min(len, total, 65536) bytes in order; stores the total count.
size_t bus_tty_read(char* buf, size_t len, uint64_t* total_out);
void bus_tty_reset();

// Counters, only ever incremented.
struct BusCounters {
    uint64_t kseg2_reads;
    uint64_t kseg2_writes;
    uint64_t unmapped_io_reads;
    uint64_t unmapped_io_writes;
    uint64_t io_accesses;
    uint64_t guest_stores;  // every store that reaches the decoder
};
const BusCounters* bus_counters();
uint64_t bus_guest_store_count();
uint64_t bus_io_access_count();

// The ring of 32-bit stores to the game's status word (GameAddresses::status_word; debug
// command d44_ring). Empty while the game names none.
constexpr uint32_t k_bus_d44_entries = 32;
struct BusD44Entry {
    uint64_t sequence;
    uint32_t old_value;
    uint32_t new_value;
    uint32_t store_pc;
    uint32_t dma_depth;
    uint32_t dma_channel;
    uint32_t dma_address;
    uint32_t dma_words;
    uint32_t frame;
};
// The ring (k_bus_d44_entries entries, entry = sequence % 32); *count_out = sequences so far.
const BusD44Entry* bus_d44_ring(uint64_t* count_out);

// Forgets the cached environment switches of the bus and code tracking, so that the next use
// reads the environment again (switches are otherwise read once per run).
void bus_env_switches_reset();

// CRC-32 of the BIOS image the game write guards were made for.
constexpr uint32_t k_bus_guard_bios_crc32 = 0x37157331;
