// The motion decoder's save-state chunk, its debug snapshot and the FMV activity clock.
#include "devices/mdec.h"

#include "core/state_check.h"
#include "core/timing.h"
#include "devices/mdec_internal.h"

#include <cstring>

namespace {

// Saving writes version 2 and loading takes 1 or 2. The versions differ only in the activity
// field: a never-active decoder is stored as 1000 in version 1 and as -1 in version 2.
constexpr uint32_t k_state_version = 2;
// Must equal OFF_DATA: the activity field starts at 332 and is 8 bytes long, so the
// variable-length data begins at 340.
constexpr uint32_t k_header_bytes = 340;
constexpr uint32_t k_max_saved_halfwords = 0x400000;
constexpr uint32_t k_max_saved_output = 0x800000;
// Activity field of a version-1 chunk that means never.
constexpr int64_t k_v1_never = 1000;
// 10 ms and 5 ms of guest time at 33.8688 MHz.
constexpr int64_t k_cycles_10ms = 338688;
// Half a 10 ms step, added by within() so that an age is rounded to the nearest step.
constexpr int64_t k_cycles_5ms = 169344;

// Offsets of the chunk's fields.
enum MdecChunkOffset : uint32_t {
    OFF_VERSION = 0,
    OFF_COMMAND = 4,
    OFF_EXPECTED = 8,
    OFF_LAST_STATUS = 12,
    OFF_MACROBLOCKS = 16,
    OFF_BLOCKS = 20,
    OFF_STOP_REASON = 24,
    OFF_INPUT_POS = 28,
    OFF_INPUT_END = 32,
    OFF_DMA_IN = 36,
    OFF_DMA_OUT = 40,
    OFF_UNDERFLOWS = 44,
    OFF_OUTPUT_POS = 48,
    // Bytes 52 to 59 are written as 0 by the memset in mdec_save_state and are not read back.
    OFF_RESERVED = 52,
    OFF_BIT15 = 60,
    OFF_SIGNED = 61,
    OFF_DEPTH = 62,
    OFF_BLOCK = 63,
    OFF_BUSY = 64,
    OFF_INPUT_FULL = 65,
    OFF_DMA_IN_ENABLE = 66,
    OFF_DMA_OUT_ENABLE = 67,
    OFF_QUANT_LUM = 68,
    OFF_QUANT_CHROM = 132,
    OFF_SCALE = 196,
    OFF_INPUT_COUNT = 324,
    OFF_OUTPUT_SIZE = 328,
    OFF_ACTIVITY = 332,
    OFF_DATA = 340,
};

// Stores the low byte first whatever the host's byte order, and needs no alignment of p.
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

void put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}

// Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into the
// sign of an int. Bytes 54 01 00 00 give 0x154, which is 340.
uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t get64(const uint8_t* p)
{
    return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32;
}

// The counters as consecutive words of the chunk (OFF_LAST_STATUS to OFF_UNDERFLOWS).
constexpr uint32_t k_counter_words = sizeof(MdecCounters) / 4;
// Nine words, offsets 12 to 44. This catches a counter added or removed, but not two swapped: the
// order of the struct's fields is the order in the chunk.
static_assert(OFF_UNDERFLOWS == OFF_LAST_STATUS + 4 * (k_counter_words - 1), "counters are consecutive words");

void put_counters(uint8_t* p, const MdecCounters& c)
{
    uint32_t words[k_counter_words];
    std::memcpy(words, &c, sizeof(words));
    for (uint32_t i = 0; i < k_counter_words; i++) put32(p + 4 * i, words[i]);
}

MdecCounters get_counters(const uint8_t* p)
{
    uint32_t words[k_counter_words];
    for (uint32_t i = 0; i < k_counter_words; i++) words[i] = get32(p + 4 * i);
    MdecCounters c;
    std::memcpy(&c, words, sizeof(c));
    return c;
}

uint64_t state_size64()
{
    // Summed in 64 bits because doubling the count could wrap in 32. With 100 halfwords and 768
    // output bytes the chunk takes 340 + 200 + 768 = 1308 bytes.
    return uint64_t(k_header_bytes) + 2ull * g_mdec.input_count + g_mdec.output_size;
}

} // namespace

// Returns 0 when the size does not fit 32 bits, which mdec_save_state takes as a reason to write
// nothing.
uint32_t mdec_state_size()
{
    const uint64_t size = state_size64();
    return size > 0xFFFFFFFFull ? 0 : uint32_t(size);
}

// The caller provides mdec_state_size() bytes, and the decoder must not run between the two calls,
// since both counts feed the size. The idct_pairs table is left out because loading recomputes it.
void mdec_save_state(uint8_t* out)
{
    if (out == nullptr || mdec_state_size() == 0) return;
    std::memset(out, 0, k_header_bytes);
    put32(out + OFF_VERSION, k_state_version);
    put32(out + OFF_COMMAND, g_mdec.command);
    put32(out + OFF_EXPECTED, g_mdec.expected_halfwords);
    put_counters(out + OFF_LAST_STATUS, g_mdec.counters);
    put32(out + OFF_OUTPUT_POS, g_mdec.output_pos);
    out[OFF_BIT15] = g_mdec.output_bit15;
    out[OFF_SIGNED] = g_mdec.output_signed;
    out[OFF_DEPTH] = g_mdec.output_depth;
    out[OFF_BLOCK] = g_mdec.current_block;
    out[OFF_BUSY] = g_mdec.busy;
    out[OFF_INPUT_FULL] = g_mdec.input_full;
    out[OFF_DMA_IN_ENABLE] = g_mdec.enable_dma_in;
    out[OFF_DMA_OUT_ENABLE] = g_mdec.enable_dma_out;
    std::memcpy(out + OFF_QUANT_LUM, g_mdec.quant_lum, 64);
    std::memcpy(out + OFF_QUANT_CHROM, g_mdec.quant_chrom, 64);
    for (int i = 0; i < 64; i++) {
        out[OFF_SCALE + 2 * i] = uint8_t(g_mdec.scale[i]);
        out[OFF_SCALE + 2 * i + 1] = uint8_t(uint16_t(g_mdec.scale[i]) >> 8);
    }
    put32(out + OFF_INPUT_COUNT, g_mdec.input_count);
    put32(out + OFF_OUTPUT_SIZE, g_mdec.output_size);
    // Stored as an age, not as a stamp, so that it still makes sense against another value of the
    // timing counter. Never is -1 and survives the trip through uint64_t.
    put64(out + OFF_ACTIVITY, uint64_t(mdec_cycles_since_active()));
    uint8_t* p = out + OFF_DATA;
    for (uint32_t i = 0; i < g_mdec.input_count; i++) {
        p[2 * i] = uint8_t(g_mdec.input[i]);
        p[2 * i + 1] = uint8_t(g_mdec.input[i] >> 8);
    }
    p += 2 * size_t(g_mdec.input_count);
    if (g_mdec.output_size != 0) std::memcpy(p, g_mdec.output, g_mdec.output_size);
}

bool mdec_state_valid(const uint8_t* data, size_t size, char* why, size_t why_size)
{
    StateCheck c(why, why_size);
    // Comes before any field is read, because the checks below read at fixed offsets inside the
    // header.
    if (data == nullptr || size < k_header_bytes) return c.fail("size %zu (want %u or more)", size, k_header_bytes);
    c.range("version", get32(data + OFF_VERSION), 1, 2);
    const uint32_t n = get32(data + OFF_INPUT_COUNT);
    const uint32_t m = get32(data + OFF_OUTPUT_SIZE);
    c.range("input_count", n, 0, k_max_saved_halfwords);
    c.range("output_size", m, 0, k_max_saved_output);
    c.range("output_pos", get32(data + OFF_OUTPUT_POS), 0, m);
    // The subtraction cannot wrap, as size is at least the header here. Extra bytes after the data
    // are accepted; only a shortage fails.
    if (c.ok && uint64_t(size) - k_header_bytes < uint64_t(m) + 2ull * n)
        return c.fail("size %zu (want at least %llu for its data)", size,
                      static_cast<unsigned long long>(k_header_bytes + uint64_t(m) + 2ull * n));
    // The parameter counts must describe a command the decoder can finish: no command takes
    // more than a full decode, none has collected more than it takes, and a command still
    // collecting takes what its command word asks for and wants at least one more halfword
    // (else it would wait forever).
    const uint32_t expected = get32(data + OFF_EXPECTED);
    c.range("expected_halfwords", expected, 0, k_mdec_max_halfwords);
    c.range("input_count", n, 0, expected);
    c.range("busy", data[OFF_BUSY], 0, 1);
    if (c.ok && data[OFF_BUSY] != 0) {
        const uint32_t wants = mdec_command_halfwords(get32(data + OFF_COMMAND));
        // Equal bounds make this a test for equality.
        c.range("expected_halfwords", expected, wants, wants);
        // The cast keeps expected - 1 signed: for a command that takes 0 halfwords the upper bound
        // becomes -1, which no count meets, instead of wrapping to 0xFFFFFFFF.
        c.range("input_count", n, 0, int64_t(expected) - 1);
    }
    c.range("output_depth", data[OFF_DEPTH], 0, 3);
    c.range("output_bit15", data[OFF_BIT15], 0, 1);
    c.range("output_signed", data[OFF_SIGNED], 0, 1);
    c.range("input_full", data[OFF_INPUT_FULL], 0, 1);
    c.range("dma_in_enable", data[OFF_DMA_IN_ENABLE], 0, 1);
    c.range("dma_out_enable", data[OFF_DMA_OUT_ENABLE], 0, 1);
    // The scale command stores halfwords shifted right by 3; larger entries would overflow
    // the IDCT's 32-bit sums.
    for (int i = 0; i < 64 && c.ok; i++) {
        // Joined as unsigned and then reinterpreted, so bytes 00 F0 give 0xF000, which is -4096,
        // the lowest entry allowed.
        const int16_t v = int16_t(uint16_t(data[OFF_SCALE + 2 * i] | data[OFF_SCALE + 2 * i + 1] << 8));
        c.at("scale", i);
        c.range("entry", v, -4096, 4095);
    }
    return c.ok;
}

// Returns 1 when loaded and 0 otherwise. Validation and both allocations come before the first
// assignment, so a refused chunk leaves the decoder's registers, tables and data as they were.
int mdec_load_state(const uint8_t* data, size_t size)
{
    if (!mdec_state_valid(data, size)) return 0;
    const uint32_t n = get32(data + OFF_INPUT_COUNT);
    const uint32_t m = get32(data + OFF_OUTPUT_SIZE);
    const uint32_t expected = get32(data + OFF_EXPECTED);
    // Room first: the parameter buffer must also hold the rest of the command being collected.
    const uint32_t need_in = expected > n ? expected : n;
    // At least one element is requested even for empty data, so both buffers exist after a load.
    if (!mdec_grow_input(need_in > 0 ? need_in : 1) || !mdec_grow_output(m > 0 ? m : 1)) return 0;

    g_mdec.command = get32(data + OFF_COMMAND);
    g_mdec.expected_halfwords = expected;
    g_mdec.counters = get_counters(data + OFF_LAST_STATUS);
    g_mdec.output_pos = get32(data + OFF_OUTPUT_POS);
    g_mdec.output_bit15 = data[OFF_BIT15];
    g_mdec.output_signed = data[OFF_SIGNED];
    g_mdec.output_depth = data[OFF_DEPTH];
    g_mdec.current_block = data[OFF_BLOCK];
    g_mdec.busy = data[OFF_BUSY];
    g_mdec.input_full = data[OFF_INPUT_FULL];
    g_mdec.enable_dma_in = data[OFF_DMA_IN_ENABLE];
    g_mdec.enable_dma_out = data[OFF_DMA_OUT_ENABLE];
    std::memcpy(g_mdec.quant_lum, data + OFF_QUANT_LUM, 64);
    std::memcpy(g_mdec.quant_chrom, data + OFF_QUANT_CHROM, 64);
    for (int i = 0; i < 64; i++)
        g_mdec.scale[i] = int16_t(uint16_t(data[OFF_SCALE + 2 * i] | data[OFF_SCALE + 2 * i + 1] << 8));
    // Has to follow the loop above: idct_pairs is derived from the scale table and would otherwise
    // still belong to the old one.
    mdec_scale_changed();

    const uint8_t* p = data + OFF_DATA;
    for (uint32_t i = 0; i < n; i++) g_mdec.input[i] = uint16_t(p[2 * i] | p[2 * i + 1] << 8);
    p += 2 * size_t(n);
    if (m != 0) std::memcpy(g_mdec.output, p, m);
    g_mdec.input_count = n;
    g_mdec.output_size = m;

    const int64_t since = int64_t(get64(data + OFF_ACTIVITY));
    const int64_t now = int64_t(g_timing.counter);
    // An age greater than the counter would give a stamp before time 0, and could even hit the
    // marker itself: now 500 and age 1500 give -1000. Such ages count as never.
    const bool never = since < 0 || (get32(data + OFF_VERSION) == 1 && since == k_v1_never) || now < since;
    // Relative to the counter as it stands now, so the timing state must be restored before this
    // runs. With now 1000000 and age 338688 the stamp is 661312.
    g_mdec.active_stamp = never ? k_mdec_never : now - since;
    return 1;
}

void mdec_get_state(MdecSnapshot* out)
{
    if (out == nullptr) return;
    out->command = g_mdec.command;
    out->expected_halfwords = g_mdec.expected_halfwords;
    out->input_count = g_mdec.input_count;
    out->output_size = g_mdec.output_size;
    out->output_pos = g_mdec.output_pos;
    out->output_depth = g_mdec.output_depth;
    out->output_signed = g_mdec.output_signed;
    out->output_bit15 = g_mdec.output_bit15;
    out->busy = g_mdec.busy;
    out->input_full = g_mdec.input_full;
    out->enable_dma_in = g_mdec.enable_dma_in;
    out->enable_dma_out = g_mdec.enable_dma_out;
    out->counters = g_mdec.counters;
}

// Not part of the chunk, so loading a state does not turn it back.
uint32_t mdec_decode_count()
{
    return g_mdec.decode_count;
}

namespace {

int64_t cycles_since(int64_t now, int64_t stamp)
{
    // A stamp ahead of the clock is treated like never, so callers see either an age of 0 or more,
    // or -1.
    if (stamp == k_mdec_never || now < stamp) return -1;
    return now - stamp;
}

bool within(int64_t since, uint32_t n)
{
    // For n = 3 the limit is 3 * 338688 + 169344 = 1185408 cycles, or 35 ms; n = 0 still allows 5
    // ms. The product is taken in 64 bits, since n = 6341 would already exceed a signed 32-bit
    // result.
    return since >= 0 && since <= int64_t(n) * k_cycles_10ms + k_cycles_5ms;
}

} // namespace

int64_t mdec_cycles_since_active()
{
    return cycles_since(int64_t(g_timing.counter), g_mdec.active_stamp);
}

bool mdec_recently_active(uint32_t n)
{
    return within(mdec_cycles_since_active(), n);
}

// For callers outside the emulation thread: the time is passed in, so g_timing is not touched
// here. If the stamp is already later than `now`, the answer is false.
bool mdec_recently_active_at(uint64_t now, uint32_t n)
{
    // Read once as the emulation thread last left it: a moment old at worst, never torn.
    const int64_t stamp = __atomic_load_n(&g_mdec.active_stamp, __ATOMIC_RELAXED);
    return within(cycles_since(int64_t(now), stamp), n);
}
