// Address decoding, the store path with its guards, cache isolation, bus_init, TTY and peeks.
#include "bus_fixture.h"

#include <gmock/gmock.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/cpu_context.h"
#include "core/game_addresses.h"
#include "core/lockstep.h"
#include "diag/diag_rings.h"
#include "tests/support/temp_env.h"

namespace {

// The twelve bytes of these three seed words all differ, so a read from the wrong region or the
// wrong byte lane cannot give the expected value by chance.
constexpr uint32_t k_ram_word = 0x11223344;       // at RAM offset 4
constexpr uint32_t k_high_word = 0x55667788;      // at RAM offset 0x200004 (visible with 8 MiB)
constexpr uint32_t k_scratch_word = 0xCAFEF00D;   // at scratchpad offset 0x10

// Names where a row's bytes should come from. The last two stand for addresses with no storage
// behind them: all ones cut to the access width, or zero.
enum Source { k_src_ram4, k_src_high, k_src_scratch, k_src_rom, k_src_ones, k_src_zero };

struct ReadCase {
    const char* what;
    uint32_t addr;
    uint32_t width;
    Source source;
    uint32_t rom_byte_offset;  // for k_src_rom: byte offset inside the ROM
    bool eight_mb;
};

// Assembles the value byte by byte in little-endian order, so the offset needs no alignment. For
// offset 0x100A and width 2 it takes lanes 2 and 3 of word 0x402, which is that word's upper half.
uint32_t rom_bytes_at(uint32_t off, uint32_t width)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t byte_index = off + i;
        const uint32_t w = test_rom_word(byte_index / 4);
        v |= ((w >> (8 * (byte_index & 3))) & 0xFF) << (8 * i);
    }
    return v;
}

// Picks the addressed lanes out of the seed word: a halfword at 0x80000006 shifts by 16 and gives
// 0x1122, a byte at 0xA0000007 shifts by 24 and gives 0x11. This holds for naturally aligned rows
// only, since a straddling read would also need the next word.
uint32_t expected_value(const ReadCase& c)
{
    const uint32_t mask = c.width == 4 ? 0xFFFFFFFFu : c.width == 2 ? 0xFFFFu : 0xFFu;
    const uint32_t shift = 8 * (c.addr & 3);
    switch (c.source) {
    case k_src_ram4: return (k_ram_word >> shift) & mask;
    case k_src_high: return (k_high_word >> shift) & mask;
    case k_src_scratch: return (k_scratch_word >> shift) & mask;
    case k_src_rom: return rom_bytes_at(c.rom_byte_offset, c.width);
    case k_src_ones: return mask;
    case k_src_zero: return 0;
    }
    return 0;
}

// Each row becomes one test whose name is built from `what`, so the texts have to stay distinct
// even after punctuation and spaces turn into underscores.
const ReadCase k_read_cases[] = {
    {"RAM KUSEG", 0x00000004, 4, k_src_ram4, 0, false},
    {"RAM KSEG0", 0x80000004, 4, k_src_ram4, 0, false},
    {"RAM KSEG1", 0xA0000004, 4, k_src_ram4, 0, false},
    {"RAM halfword high", 0x80000006, 2, k_src_ram4, 0, false},
    {"RAM byte", 0xA0000007, 1, k_src_ram4, 0, false},
    {"2 MiB mirror at 0x200004", 0x80200004, 4, k_src_ram4, 0, false},
    {"2 MiB mirror at 0x600004", 0x00600004, 4, k_src_ram4, 0, false},
    {"8 MiB sees 0x200004", 0x80200004, 4, k_src_high, 0, true},
    {"8 MiB does not mirror 0x4", 0xA0000004, 4, k_src_ram4, 0, true},
    {"ROM KSEG1", 0xBFC00008, 4, k_src_rom, 8, false},
    {"ROM KSEG0", 0x9FC00008, 4, k_src_rom, 8, false},
    {"ROM KUSEG", 0x1FC00008, 4, k_src_rom, 8, false},
    {"ROM last word", 0xBFC7FFFC, 4, k_src_rom, 0x7FFFC, false},
    {"ROM halfword", 0xBFC0100A, 2, k_src_rom, 0x100A, false},
    {"ROM byte", 0xBFC01003, 1, k_src_rom, 0x1003, false},
    {"just past ROM", 0xBFC80000, 4, k_src_zero, 0, false},
    {"scratchpad", 0x1F800010, 4, k_src_scratch, 0, false},
    {"scratchpad KSEG0", 0x9F800010, 4, k_src_scratch, 0, false},
    {"scratchpad byte", 0x1F800011, 1, k_src_scratch, 0, false},
    {"exp1 open bus word", 0x1F000000, 4, k_src_ones, 0, false},
    {"exp1 open bus half", 0xBF000100, 2, k_src_ones, 0, false},
    {"exp1 open bus byte", 0x1F7FFFFF, 1, k_src_ones, 0, false},
    {"extra RAM window unallocated", 0x80800000, 4, k_src_zero, 0, false},
    {"unmapped region", 0x1FA00000, 4, k_src_zero, 0, false},
    {"KSEG2", 0xC0000000, 4, k_src_zero, 0, false},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's text in a failure
// instead of the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class BusReadTable : public BusTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(BusReadTable, DecodesToRegion)
{
    const ReadCase& c = GetParam();
    // SetUp has already booted with 2 MiB. This second boot selects the row's RAM size, and the
    // seeds follow it so that they land in the machine under test.
    boot(c.eight_mb);
    poke32(4, k_ram_word);
    // Written straight into storage for the 2 MiB rows too. There a read of 0x80200004 has to
    // return the word at offset 4; getting 0x55667788 would mean the address was not folded.
    poke32(0x200004, k_high_word);
    // memcpy keeps host byte order, while expected_value counts lanes from the low byte, so the
    // scratchpad rows assume a little-endian host.
    std::memcpy(bus_scratchpad_base() + 0x10, &k_scratch_word, 4);
    const uint32_t want = expected_value(c);
    const uint32_t got = c.width == 4 ? bus_read32(c.addr) : c.width == 2 ? bus_read16(c.addr) : bus_read8(c.addr);
    EXPECT_EQ(got, want) << c.what;
    // The decode functions are a second way to the same data and must agree with the bus_read
    // functions for every row.
    const uint32_t decoded = c.width == 4 ? bus_decode_read32(c.addr)
                             : c.width == 2 ? bus_decode_read16(c.addr) : bus_decode_read8(c.addr);
    EXPECT_EQ(decoded, want) << c.what;
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so "RAM byte"
// becomes "RAM_byte". The cast matters because isalnum is undefined for negative char values.
std::string case_name(const char* what)
{
    std::string n;
    for (const char* p = what; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Regions, BusReadTable, ::testing::ValuesIn(k_read_cases),
                         [](const auto& info) { return case_name(info.param.what); });

TEST_F(BusTest, Kseg2AccessesAreOnlyCounted)
{
    // A copy of the counters, not a pointer to them, so the increments below can be measured
    // against it whatever was counted earlier in the process.
    const BusCounters before = *bus_counters();
    EXPECT_EQ(bus_read32(0xFFFF0000), 0u);
    bus_write32(0xC0001000, 0x12345678);
    EXPECT_EQ(bus_counters()->kseg2_reads, before.kseg2_reads + 1);
    EXPECT_EQ(bus_counters()->kseg2_writes, before.kseg2_writes + 1);
}

TEST_F(BusTest, CacheControlRegisterReadsBackTheLastWrite)
{
    // The value must come back both through a guest read and through the host accessor.
    bus_write32(k_bus_cache_control_addr, 0x0001E988);
    EXPECT_EQ(bus_read32(k_bus_cache_control_addr), 0x0001E988u);
    EXPECT_EQ(bus_cache_control(), 0x0001E988u);
}

// For rows of region 2 the offset is unused, because the test returns before looking at storage.
struct StoreCase {
    const char* what;
    uint32_t addr;
    uint32_t width;
    int region;        // 0 RAM, 1 scratchpad, 2 dropped
    uint32_t offset;   // storage offset where the bytes land
};

// The mirror rows fold into 2 MiB: 0x80600102 has physical address 0x600102, and masking with
// 0x1FFFFF leaves offset 0x102.
const StoreCase k_store_cases[] = {
    {"RAM word KSEG1", 0xA0000100, 4, 0, 0x100},
    {"RAM word KUSEG mirror", 0x00200100, 4, 0, 0x100},
    {"RAM half KSEG0 mirror", 0x80600102, 2, 0, 0x102},
    {"RAM byte", 0x80000103, 1, 0, 0x103},
    {"scratchpad word", 0x1F800020, 4, 1, 0x20},
    {"scratchpad byte KSEG0", 0x9F800021, 1, 1, 0x21},
    {"ROM is read-only", 0xBFC00010, 4, 2, 0},
    {"exp1 region is dropped", 0x1F000010, 4, 2, 0},
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.what; }

class BusStoreTable : public BusTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(BusStoreTable, StoresLandWhereDecoded)
{
    const StoreCase& c = GetParam();
    // Cut to the width so that it can be compared with the landed bytes: 0xC3D4 for a halfword,
    // 0xD4 for a byte.
    const uint32_t value = 0xA1B2C3D4 & (c.width == 4 ? 0xFFFFFFFFu : c.width == 2 ? 0xFFFFu : 0xFFu);
    const uint32_t rom_before = bus_read32(0xBFC00010);
    const uint64_t stores_before = bus_guest_store_count();
    if (c.width == 4) bus_write32(c.addr, value);
    else if (c.width == 2) bus_write16(c.addr, uint16_t(value));
    else bus_write8(c.addr, uint8_t(value));
    // The count rises by one for dropped stores as well, so it tells how many stores were issued,
    // not how many changed memory.
    EXPECT_EQ(bus_guest_store_count(), stores_before + 1);
    if (c.region == 2) {
        EXPECT_EQ(bus_read32(0xBFC00010), rom_before) << c.what;
        // The expansion row reads back as open bus, all ones. The other dropped row targets the
        // very ROM word saved in rom_before, so it must read back unchanged.
        EXPECT_EQ(bus_read32(c.addr), c.addr >= 0x1F000000 && c.addr < 0x1F800000 ? 0xFFFFFFFFu : rom_before)
            << c.what;
        return;
    }
    const uint8_t* base = c.region == 0 ? bus_ram_base() : bus_scratchpad_base();
    uint32_t landed = 0;
    // Only the stored width is copied into a zeroed word, so neighbouring bytes in storage cannot
    // affect the comparison.
    std::memcpy(&landed, base + c.offset, c.width);
    EXPECT_EQ(landed, value) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Regions, BusStoreTable, ::testing::ValuesIn(k_store_cases),
                         [](const auto& info) { return case_name(info.param.what); });

TEST_F(BusTest, MisalignedAccessesAtBufferEndsStayInsideStorage)
{
    // With 8 MiB, offset 0x7FFFFF is the last visible RAM byte, so a misaligned word there really
    // runs over the end. Only the low byte of such a read is checked, because the other three are
    // not guest data.
    boot(true);
    bus_ram_base()[0x7FFFFF] = 0x9C;
    // The bytes past the end come from padding or the next buffer, never from outside storage.
    EXPECT_EQ(bus_decode_read32(0x807FFFFF) & 0xFF, 0x9Cu);
    EXPECT_EQ(bus_decode_read32(0xBFC7FFFF) & 0xFF, rom_bytes_at(0x7FFFF, 1));
    // The word starts three bytes before the end: 0xAA, 0xBB and 0xCC fill offsets 0x7FFFFD to
    // 0x7FFFFF, and 0xDD falls past visible RAM, so it is not checked.
    bus_decode_write32(0x807FFFFD, 0xDDCCBBAA);
    EXPECT_EQ(bus_ram_base()[0x7FFFFD], 0xAA);
    EXPECT_EQ(bus_ram_base()[0x7FFFFF], 0xCC);
}

TEST_F(BusTest, IsolatedCacheKeepsStoresOutOfRam)
{
    CpuContext ctx{};
    ctx.cop0[k_cop0_sr] = 0x10000;
    // The bus reads SR through this pointer. Later assignments to ctx.cop0 therefore take effect
    // without another call, and the test relies on that when it turns isolation off and on again.
    bus_set_sr_cell(&ctx.cop0[k_cop0_sr]);
    EXPECT_EQ(bus_read_sr(), 0x10000u);
    poke32(0x40, 0x01020304);
    bus_write32(0x80000040, 0xFFFFFFFF);
    bus_write16(0x80000040, 0xFFFF);
    bus_write8(0x80000040, 0xFF);
    EXPECT_EQ(peek_ram32(0x40), 0x01020304u);

    // With cache control 0x80 the bytes land in the scratchpad at address & 0x3FF.
    ctx.cop0[k_cop0_sr] = 0;
    bus_write32(k_bus_cache_control_addr, 0x80);
    ctx.cop0[k_cop0_sr] = 0x10000;
    // 0xBFE & 0x3FF is 0x3FE, so the low two bytes fill the end of the scratchpad and the next two
    // continue at offset 0. The RAM word at 0xBFC, which holds the unmasked target of the first
    // two bytes, has to stay zero.
    bus_write32(0x80000BFE, 0x44332211);
    const uint8_t* s = bus_scratchpad_base();
    EXPECT_EQ(s[0x3FE], 0x11);
    EXPECT_EQ(s[0x3FF], 0x22);
    EXPECT_EQ(s[0x000], 0x33);  // wraps inside the scratchpad
    EXPECT_EQ(s[0x001], 0x44);
    EXPECT_EQ(peek_ram32(0xBFC), 0u);

    // A host write is never isolated.
    bus_host_write32(0x80000040, 0xA5A5A5A5);
    EXPECT_EQ(peek_ram32(0x40), 0xA5A5A5A5u);
    // ctx is a local variable, so the bus must let go of its SR cell before the test returns. With
    // no cell, SR reads as 0, which means not isolated.
    bus_set_sr_cell(nullptr);
    EXPECT_EQ(bus_read_sr(), 0u);
}

TEST_F(BusTest, ReplayingLockstepPerformsNoStore)
{
    poke32(0x80, 0x12345678);
    lockstep_engine_state = k_lockstep_replaying;
    bus_write32(0x80000080, 0);
    // The engine state is a global. It goes back to idle before the check so that stores in later
    // tests of this process are performed again.
    lockstep_engine_state = k_lockstep_idle;
    EXPECT_EQ(peek_ram32(0x80), 0x12345678u);
}

// ---- Game write guards ------------------------------------------------------------------

psx_bios_image g_guard_image{};
// Namespace-scope objects, so the module pointer given to bios_backend_activate and the image
// pointer inside it stay valid after activate_bios returns.
BiosModule g_guard_module{};

// The CRC is stated, not computed from the generated image, so a test can pose as the BIOS the
// guards accept or as a different one.
void activate_bios(uint32_t crc)
{
    g_guard_image = {};
    g_guard_image.crc32 = crc;
    g_guard_image.size = k_bus_rom_size;
    g_guard_module = {};
    g_guard_module.image = &g_guard_image;
    bios_backend_activate(&g_guard_module);
}

// Makes the RAM copy of the code at a kernel or shell PC equal its ROM source word.
void copy_code_word_from_rom(uint32_t pc)
{
    // Drops the segment bits and the byte offset, so 0x80056EB4 becomes 0x56EB4.
    const uint32_t p = pc & 0x1FFFFFFC;
    const bool kernel = p >= 0x500 && p < 0x10000, shell = p >= 0x30000 && p < 0x98000;
    // Game code such as 0x80012434 and ROM code such as 0xBFC04E90 lie in neither range and have
    // no RAM copy to prepare, so the guard table can call this for any store PC.
    if (!kernel && !shell) return;
    // Both areas sit at a fixed distance from their ROM source: kernel 0xF00 comes from ROM offset
    // 0x10A00, shell 0x56EB4 from 0x3EEB4.
    const uint32_t rom_off = kernel ? p + 0xFB00 : p - 0x18000;
    const uint32_t w = test_rom_word(rom_off / 4);
    std::memcpy(bus_ram_base() + p, &w, 4);
}

// The guest addresses a game names in game.toml, as its translated tree would carry them.
const GameAddresses k_game_addresses = {
    {0x80046264, 0x8001A954}, 0x80079D44, {0x8006CD54, 0x800768C8},
    {0x80012434, 0x800125AC}, {0x80056EB4, 0x800585E4, 0x80058788, 0x80059C50},
};

// Installs a game's addresses for one test; the build's own record afterwards.
struct GameAddressesScope {
    explicit GameAddressesScope(const GameAddresses* record) { game_addresses_install(record); }
    // Being a destructor, this also runs when a failed ASSERT leaves the test body early, so the
    // record cannot leak into the next test.
    ~GameAddressesScope() { game_addresses_install(nullptr); }
};

// One 32-bit store of zero, described by the PC it claims to come from and the state of the
// machine. `dropped` tells whether the old word must survive.
struct GuardCase {
    const char* what;
    uint32_t store_pc;
    uint32_t addr;
    bool boot_reached;
    bool rom_verified;  // supported BIOS active and code word copied from ROM
    bool dropped;
};

// Game and ROM stores are dropped once boot is reached, whatever the BIOS; kernel and shell stores
// also need the verified BIOS. The last row uses the instruction right after a listed one, which
// shows that the PC has to match exactly.
const GuardCase k_guard_cases[] = {
    {"game code before boot", 0x80012434, 0x80000000, false, false, false},
    {"game code after boot", 0x80012434, 0x80000000, true, false, true},
    {"second game store after boot", 0x800125AC, 0xA0000000, true, false, true},
    {"game code to word 4 is not guarded", 0x80012434, 0x80000004, true, false, false},
    {"ROM code after boot", 0xBFC04E90, 0x00000000, true, false, true},
    {"ROM code 0xBFC0D634 after boot", 0xBFC0D634, 0x80000000, true, false, true},
    {"kernel 0xF00 verified", 0x00000F00, 0x80000008, true, true, true},
    {"kernel 0xF00 unverified", 0x00000F00, 0x80000008, true, false, false},
    {"kernel 0xF00 verified past word 15", 0x00000F00, 0x80000010, true, true, false},
    {"shell code verified", 0x80056EB4, 0x80000000, true, true, true},
    {"shell code unverified", 0x80058788, 0x80000000, true, false, false},
    {"shell code verified before boot", 0x80059C50, 0x80000000, false, true, false},
    {"unlisted store PC", 0x80012438, 0x80000000, true, true, false},
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.what; }

class BusGuardTable : public BusTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(BusGuardTable, DropsOnlyGuardedStores)
{
    const GuardCase& c = GetParam();
    GameAddressesScope game(&k_game_addresses);
    // Folds the guest address to an offset in 2 MiB RAM, so 0xA0000000 and 0x80000000 both check
    // word 0.
    const uint32_t target = c.addr & 0x1FFFFF;
    poke32(target, 0xDEADBEEF);
    // One flipped bit makes the CRC a mismatch. The code word is copied in either case, so the
    // unverified rows depend on the CRC alone; a changed code word has its own test below.
    activate_bios(c.rom_verified ? k_bus_guard_bios_crc32 : k_bus_guard_bios_crc32 ^ 1);
    copy_code_word_from_rom(c.store_pc);
    probe_set_boot_reached(c.boot_reached);
    // The bus learns which instruction is storing from this global, so a test that calls the bus
    // directly has to set it first.
    cpu_store_pc = c.store_pc;
    bus_write32(c.addr, 0);
    EXPECT_EQ(peek_ram32(target), c.dropped ? 0xDEADBEEFu : 0u) << c.what;
    // Guards cover 32-bit stores only.
    poke32(target, 0xDEADBEEF);
    // The halfword store clears the low half in every row, including those whose word store was
    // dropped, hence 0xDEAD0000.
    bus_write16(c.addr, 0);
    EXPECT_EQ(peek_ram32(target), 0xDEAD0000u) << c.what;
    probe_set_boot_reached(false);
}

INSTANTIATE_TEST_SUITE_P(Guards, BusGuardTable, ::testing::ValuesIn(k_guard_cases),
                         [](const auto& info) { return case_name(info.param.what); });

TEST_F(BusTest, RomVerifiedGuardNeedsTheRamCopyToMatchRom)
{
    activate_bios(k_bus_guard_bios_crc32);
    copy_code_word_from_rom(0xF00);
    // The BIOS CRC still matches here. One changed bit in the RAM copy is enough to switch the
    // guard off, and the store goes through.
    bus_ram_base()[0xF00] ^= 1;  // the kernel code was changed
    probe_set_boot_reached(true);
    cpu_store_pc = 0xF00;
    poke32(8, 0xDEADBEEF);
    bus_write32(8, 0);
    EXPECT_EQ(peek_ram32(8), 0u);
    probe_set_boot_reached(false);
}

// Prepares a store that meets the guard's conditions except for the environment switch: the
// accepted BIOS, boot reached, a kernel store PC whose RAM copy matches ROM, and a block of four
// words around k_status. Each test then sets or spoils what it needs.
class BusCardGuard : public BusTest {
protected:
    static constexpr uint32_t k_status = 0x7000;
    void SetUp() override
    {
        // The base SetUp boots the machine, so the words and the guard state have to be set after
        // it.
        BusTest::SetUp();
        poke32(k_status - 4, 0xF0000011);
        poke32(k_status, 0x4000);
        poke32(k_status + 4, 0x100);
        poke32(k_status + 8, 0x2000);
        activate_bios(k_bus_guard_bios_crc32);
        copy_code_word_from_rom(0x1CE4);
        probe_set_boot_reached(true);
        cpu_store_pc = 0x1CE4;
    }
    void TearDown() override
    {
        probe_set_boot_reached(false);
        // The test body and its ScopedEnv are gone by now, so this reset keeps a switch setting
        // seen during the test from carrying over into the next one.
        bus_env_switches_reset();
    }
};

TEST_F(BusCardGuard, ReadyEventIsKeptWhenProtected)
{
    ScopedEnv protect("PSX_KELM_CARD_EVCB_PROTECT", "1");
    // The variable is set first and the switches are reset after it, so that the store below is
    // judged by the new environment.
    bus_env_switches_reset();
    bus_write32(0x80000000 + k_status, 0x2000);
    EXPECT_EQ(peek_ram32(k_status), 0x4000u);
}

TEST_F(BusCardGuard, StoreProceedsWithoutTheSwitchOrWhenNotReady)
{
    bus_write32(0x80000000 + k_status, 0x2000);
    EXPECT_EQ(peek_ram32(k_status), 0x2000u);

    ScopedEnv protect("PSX_KELM_CARD_EVCB_PROTECT", "1");
    bus_env_switches_reset();
    // The store above already replaced the status with 0x2000. It has to be 0x4000 again, or the
    // second half would pass without testing anything.
    poke32(k_status, 0x4000);
    poke32(k_status + 4, 0x3);  // not one of the ready class values
    bus_write32(0x80000000 + k_status, 0x2000);
    EXPECT_EQ(peek_ram32(k_status), 0x2000u);
}

// ---- bus_init ---------------------------------------------------------------------------

TEST_F(BusTest, InitComputesTheWordSumAndClearsRam)
{
    uint32_t sum = 0;
    // Adds 131,072 words modulo 2^32; unsigned wrap-around is defined and is part of the expected
    // sum.
    for (uint32_t i = 0; i < k_bus_rom_size / 4; ++i) sum += test_rom_word(i);
    poke32(0x1000, 0x12345678);
    bus_init(test_bios_file().c_str());
    EXPECT_EQ(bus_bios_wordsum(), sum);
    EXPECT_EQ(peek_ram32(0x1000), 0u);
}

TEST_F(BusTest, InitClearsAllRamStorageAndTheScratchpadAndRamStaysWritable)
{
    boot(true);  // 8 MiB: the whole storage is visible
    // The offsets take both sides of a 4 KiB boundary, the end of the first 2 MiB, the middle of
    // storage and its very last byte, so a clear that stops short or skips a block shows up.
    const uint32_t offsets[] = {0, 1, 0xFFF, 0x1000, 0x1FFFFF, 0x400000, k_bus_ram_storage - 1};
    for (uint32_t off : offsets) ram()[off] = 0xA5;
    bus_write8(0x1F8003FF, 0x5A);
    // Proves that the scratchpad byte was really set; otherwise the zero after bus_init would say
    // nothing.
    ASSERT_EQ(bus_read8(0x1F8003FF), 0x5Au);
    bus_init(test_bios_file().c_str());
    for (uint32_t off : offsets) EXPECT_EQ(ram()[off], 0u) << std::hex << off;
    EXPECT_EQ(bus_read8(0x1F8003FF), 0u);
    bus_write32(0x80002000, 0xCAFEBABE);
    EXPECT_EQ(peek_ram32(0x2000), 0xCAFEBABEu);
    // Returns to the 2 MiB size that the fixture boots with.
    bus_set_8mb_ram(false);
}

TEST_F(BusTest, InstalledCallbacksReachTheBusAtEachWidth)
{
    CpuContext ctx{};
    bus_install_callbacks(&ctx);
    ctx.write32(0x80001000, 0x11223344);
    ctx.write16(0x80001004, 0x5566);
    ctx.write8(0x80001007, 0x77);
    EXPECT_EQ(peek_ram32(0x1000), 0x11223344u);
    // 0x5566 fills the low half and 0x77 the top byte at 0x1007. The byte at 0x1006 was not
    // written and is still zero.
    EXPECT_EQ(peek_ram32(0x1004), 0x77005566u);
    EXPECT_EQ(ctx.read32(0x80001000), 0x11223344u);
    // Offset 2 selects the upper half of 0x11223344, and the byte at offset 1 is 0x33.
    EXPECT_EQ(ctx.read16(0x80001002), 0x1122u);
    EXPECT_EQ(ctx.read8(0x80001001), 0x33u);
}

using BusInitDeathTest = BusTest;

TEST_F(BusInitDeathTest, ShortBiosFileEndsWithItsNameAndSize)
{
    const std::string path = test_write_file("short_bios.bin", std::vector<uint8_t>(k_bus_rom_size - 1, 0x11));
    // EXPECT_EXIT runs bus_init in a child process, so its exit with status 1 does not end the
    // test run. The pattern's wildcard covers the directory and the process id in front of the
    // file name.
    EXPECT_EXIT(bus_init(path.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file .*short_bios\\.bin is 524287 bytes \\(expected 524288\\)");
}

TEST_F(BusInitDeathTest, LongBiosFileEndsWithItsNameAndSize)
{
    // A file with 100 extra bytes must be refused too, not cut to size, and the message has to
    // give its full length.
    const std::string path = test_write_file("long_bios.bin", std::vector<uint8_t>(k_bus_rom_size + 100, 0x22));
    EXPECT_EXIT(bus_init(path.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file .*long_bios\\.bin is 524388 bytes \\(expected 524288\\)");
}

TEST_F(BusInitDeathTest, EmptyAndMissingBiosFilesEndTheProcess)
{
    const std::string empty = test_write_file("empty_bios.bin", {});
    // An empty file opens normally and fails on its size, while a missing one fails on opening, so
    // the two messages differ.
    EXPECT_EXIT(bus_init(empty.c_str()), ::testing::ExitedWithCode(1), "empty_bios\\.bin is 0 bytes");
    const std::string missing = std::string(KORV_TEST_BINARY_DIR) + "/no_such_bios.bin";
    EXPECT_EXIT(bus_init(missing.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: .*no_such_bios\\.bin");
}

// ---- peek, low RAM, d44 -----------------------------------------------------------------

struct PeekCase {
    uint32_t addr;
    bool ok;
};

TEST_F(BusTest, PeekReadsOnlyAlignedRamScratchpadAndRom)
{
    poke32(0x100, 0x0BADF00D);
    // The refused rows are a misaligned address, an I/O register, the expansion region, KSEG2, the
    // first address past ROM and the first past 8 MiB of RAM.
    const PeekCase cases[] = {
        {0x80000100, true}, {0x00200100, true}, {0x1F8003FC, true}, {0xBFC7FFFC, true},
        {0x80000102, false}, {0x1F801070, false}, {0x1F000000, false}, {0xC0000000, false},
        {0xBFC80000, false}, {0x80800000, false},
    };
    for (const PeekCase& c : cases) {
        uint32_t v = 0xFFFFFFFF;
        EXPECT_EQ(bus_peek32(c.addr, &v), c.ok) << std::hex << c.addr;
        const uint32_t want = c.ok ? bus_decode_read32(c.addr) : 0xFFFFFFFFu;  // untouched when refused
        EXPECT_EQ(v, want) << std::hex << c.addr;
    }
    // A null result pointer is allowed; the call then only answers whether the address can be
    // peeked.
    EXPECT_TRUE(bus_peek32(0x80000100, nullptr));
}

TEST_F(BusTest, ClearLowRamZeroesExactlySixteenBytes)
{
    // The fill values 1 to 20 contain no zero, so every cleared byte is visible, and byte 16 must
    // keep its 17.
    for (uint32_t i = 0; i < 20; ++i) bus_ram_base()[i] = uint8_t(i + 1);
    bus_clear_low_ram16();
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(bus_ram_base()[i], 0) << i;
    EXPECT_EQ(bus_ram_base()[16], 17);
}

TEST_F(BusTest, D44RingRecordsStoresToItsWord)
{
    GameAddressesScope game(&k_game_addresses);
    // The physical form of 0x80079D44 in k_game_addresses, the word whose stores the ring records.
    const uint32_t k_bus_d44_offset = 0x79D44;
    uint64_t before = 0;
    bus_d44_ring(&before);
    // poke32 writes storage directly and adds no ring entry; it only supplies the old value that
    // the recorded store should report.
    poke32(k_bus_d44_offset, 0x1111);
    cpu_store_pc = 0x80031234;
    bus_write32(0x80000000 + k_bus_d44_offset, 0x2222);
    bus_write32(0x80000000 + k_bus_d44_offset + 4, 0x3333);  // a neighbour is not recorded
    uint64_t after = 0;
    const BusD44Entry* ring = bus_d44_ring(&after);
    ASSERT_EQ(after, before + 1);
    // The total doubles as the next sequence number, so the new entry sits at the earlier total
    // modulo the ring size.
    const BusD44Entry& e = ring[before % k_bus_d44_entries];
    EXPECT_EQ(e.sequence, before);
    EXPECT_EQ(e.old_value, 0x1111u);
    EXPECT_EQ(e.new_value, 0x2222u);
    EXPECT_EQ(e.store_pc, 0x80031234u);
}

// Without the game's addresses (a build of other or no translated code) none of its store
// guards drops a store and the store ring keeps nothing.
TEST_F(BusTest, GameGuardsAreOffWithoutTheGamesAddresses)
{
    GameAddressesScope none(nullptr);
    probe_set_boot_reached(true);
    // These two PCs have their stores to word 0 dropped in the guard table once boot is reached.
    // Here boot is reached as well, so only the absent addresses let the stores land.
    for (uint32_t pc : {0x80012434u, 0x800125ACu}) {
        poke32(0, 0xDEADBEEF);
        cpu_store_pc = pc;
        bus_write32(0x80000000, 0);
        EXPECT_EQ(peek_ram32(0), 0u) << std::hex << pc;
    }
    probe_set_boot_reached(false);
    uint64_t before = 0, after = 0;
    bus_d44_ring(&before);
    // Offset 0x79D44 would add a ring entry if the game's addresses were installed.
    for (uint32_t offset : {0x79D44u, 0u}) bus_write32(0x80000000 + offset, 0x2222);
    bus_d44_ring(&after);
    EXPECT_EQ(after, before);
}

// ---- TTY --------------------------------------------------------------------------------

TEST_F(BusTest, TtyDropsCarriageReturnsAndSplitsLongLines)
{
    // Starts from an empty total and no half-finished line, which the exact counts and text below
    // depend on.
    bus_tty_reset();
    ::testing::internal::CaptureStderr();
    for (const char* p = "ab\rc\n"; *p; ++p) bus_tty_putc(*p);
    for (int i = 0; i < 300; ++i) bus_tty_putc('a' + i % 26);
    bus_tty_putc('\n');
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::string first300;
    for (int i = 0; i < 300; ++i) first300 += char('a' + i % 26);
    // A line is cut after 256 characters, so the 300 come out as 256 and 44, each with its own
    // prefix.
    const std::string expected = "tty: abc\ntty: " + first300.substr(0, 256) + "\ntty: " + first300.substr(256) + "\n";
    EXPECT_EQ(err, expected);

    char buf[8] = {};
    uint64_t total = 0;
    EXPECT_EQ(bus_tty_read(buf, 3, &total), 3u);
    // The total counts characters as they were put in: the carriage return is included, the line
    // break added by the split is not.
    EXPECT_EQ(total, 5u + 300u + 1u);
    // A short read returns the newest characters: the last two letters and the newline.
    EXPECT_EQ(std::string(buf, 3), first300.substr(298) + "\n");
}

TEST_F(BusTest, TtyReadIsLimitedByTheTotal)
{
    bus_tty_reset();
    bus_tty_putc('x');
    char buf[16];
    uint64_t total = 0;
    EXPECT_EQ(bus_tty_read(buf, sizeof buf, &total), 1u);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(buf[0], 'x');
    ::testing::internal::CaptureStderr();
    // Completes the pending line while stderr is captured, so the "x" neither clutters the test
    // output nor stays behind for a later test.
    bus_tty_putc('\n');
    ::testing::internal::GetCapturedStderr();
}

} // namespace

// The plain RAM store path tests one flag for both diagnostics: armed, they still see CPU
// stores; disarmed (the card log disarms itself after one match), they see nothing.
TEST_F(BusTest, CpuStoresReachTheArmedStoreWatchAndCardLog)
{
    card_write_log_reset();
    card_write_log_arm(0x5A, 7, 1, 0);
    cpu_store_pc = 0x80012340;
    bus_write8(0x80030000, 0x11);         // other byte: not logged
    // The log is armed for the byte 0x5A, and the low byte of this word matches it. The entry
    // holds the whole word, its width and the address without segment bits.
    bus_write32(0x80030004, 0x1234565A);  // logged, and the log disarms
    bus_write8(0x80030008, 0x5A);         // disarmed: not logged
    CardWriteRecord cards[k_card_write_capacity];
    uint64_t total = 0;
    ASSERT_EQ(card_write_log_get(cards, &total, nullptr), 1);
    EXPECT_EQ(cards[0].addr, 0x30004u);
    EXPECT_EQ(cards[0].value, 0x1234565Au);
    EXPECT_EQ(cards[0].width, 4u);
    EXPECT_EQ(card_write_log_armed_flag, 0);

    const uint32_t watch[] = {0x80030010};
    trace_thread_ring_reset();
    trace_thread_ring_configure(0, 0, 0x88, 0, watch, 1);
    auto read_ram = [](void*, uint32_t addr) -> uint32_t { return bus_read32(addr); };
    ASSERT_EQ(trace_thread_ring_arm(1), 0);
    cpu_store_pc = 0x80012350;
    // The halfword goes into the upper half of the watched word at 0x80030010, so that word then
    // reads 0xBEEF0000.
    bus_write16(0x80030012, 0xBEEF);  // inside the watched word
    cpu_store_pc = 0x80012360;
    bus_write32(0x80030020, 1);  // elsewhere
    // Takes a snapshot: the watched word is read through read_ram at this moment, while the PC
    // beside it is the one noted when the armed watch saw a store.
    trace_thread_ring_record(k_thread_dispatch, 1, 0, 0, 1, read_ram, nullptr);
    trace_thread_ring_arm(0);
    cpu_store_pc = 0x80012370;
    bus_write32(0x80030010, 2);  // disarmed: not seen
    ThreadSwitchRecord r;
    ASSERT_EQ(trace_thread_ring_copy(&r, 1), 1);
    EXPECT_EQ(r.wwpc[0], 0x80012350u);
    EXPECT_EQ(r.w[0], 0xBEEF0000u);
    ASSERT_EQ(trace_thread_ring_arm(1), 0);
    trace_thread_ring_record(k_thread_dispatch, 2, 0, 0, 2, read_ram, nullptr);
    trace_thread_ring_arm(0);
    ThreadSwitchRecord both[2];
    ASSERT_EQ(trace_thread_ring_copy(both, 2), 2);
    // The disarmed store changed memory to 2 but left the noted PC alone, so the second snapshot
    // pairs the new value with the older PC.
    EXPECT_EQ(both[1].wwpc[0], 0x80012350u);
    EXPECT_EQ(both[1].w[0], 2u);
    // Both diagnostics keep global state, so they are reset to leave later tests without old
    // records or an armed watch.
    trace_thread_ring_reset();
    card_write_log_reset();
}
