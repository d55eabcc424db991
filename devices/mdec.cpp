// The motion decoder's registers, commands and DMA: the status word, control resets, the
// collection of parameter words, the three commands (decode, quantisation tables, scale
// table) and the output read-out.
#include "devices/mdec.h"

#include "core/timing.h"
#include "diag/crash.h"
#include "devices/mdec_internal.h"

#include <cstdlib>
#include <cstring>

// The decoder's whole state. Parameter halfwords collect in input until input_count reaches
// expected_halfwords. Decoded bytes wait in output between output_pos and output_size. The two
// buffers are heap blocks that survive a reset, and idct_pairs is derived from scale, so it must
// be rebuilt whenever scale changes.
MdecState g_mdec = {};

namespace {

constexpr uint32_t k_first_input_halfwords = 256;
constexpr uint32_t k_first_output_bytes = 4096;

enum MdecCommandKind : uint32_t {
    CMD_DECODE = 1,
    CMD_QUANT = 2,
    CMD_SCALE = 3,
};

inline bool output_pending()
{
    return g_mdec.output_pos < g_mdec.output_size;
}

inline bool wants_parameters()
{
    // Busy alone is not enough: a command whose parameters are all in is still busy until it has
    // executed.
    return g_mdec.busy && g_mdec.input_count < g_mdec.expected_halfwords;
}

// Grows *buf (element size `unit`) to hold at least `need` elements, doubling from `first`.
bool grow(void** buf, uint32_t* capacity, uint32_t need, uint32_t first, size_t unit)
{
    if (need <= *capacity && *buf != nullptr) return true;
    // Counted in 64 bits so that doubling cannot wrap. A need of 1000 from a capacity of 256 goes
    // to 512, then 1024.
    uint64_t cap = *capacity != 0 ? *capacity : first;
    while (cap < need) cap *= 2;
    if (cap > 0xFFFFFFFFull) return false;
    // The result goes to a separate pointer, so a failed realloc leaves the old buffer and
    // capacity valid.
    void* p = std::realloc(*buf, size_t(cap) * unit);
    if (p == nullptr) return false;
    *buf = p;
    *capacity = uint32_t(cap);
    return true;
}

void end_command()
{
    // Only the collection state is cleared. The command word and output format stay, and the
    // status word goes on reporting that format.
    g_mdec.busy = 0;
    g_mdec.expected_halfwords = 0;
    g_mdec.input_count = 0;
}

void execute_quant()
{
    uint8_t table[128];
    // Reads 64 halfwords even when the command brought only 32. The input buffer starts at 256
    // halfwords, so this stays in range, and the second half of the table is then not used.
    for (uint32_t i = 0; i < 64; i++) {
        table[2 * i] = uint8_t(g_mdec.input[i]);
        table[2 * i + 1] = uint8_t(g_mdec.input[i] >> 8);
    }
    std::memcpy(g_mdec.quant_lum, table, 64);
    // Bit 0 of the command says that a chroma table follows. Without it both tables become the
    // luminance one.
    if (g_mdec.command & 1) std::memcpy(g_mdec.quant_chrom, table + 64, 64);
    else std::memcpy(g_mdec.quant_chrom, g_mdec.quant_lum, 64);
}

void execute_scale()
{
    // Stores the table transposed and drops three fraction bits: 0x5A82 becomes 0x0B50. The shift
    // also limits entries to -4096..4095, which the IDCT relies on to keep its 32-bit sums from
    // overflowing.
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) g_mdec.scale[c * 8 + r] = int16_t(int16_t(g_mdec.input[r * 8 + c]) >> 3);
    mdec_scale_changed();
}

// Appends `bytes` from the decode scratch; false (nothing appended) when the buffer cannot grow.
uint8_t* reserve_output(uint32_t bytes)
{
    // Growing may move the buffer, so a returned pointer holds only until the next call.
    if (!mdec_grow_output(g_mdec.output_size + bytes)) return nullptr;
    uint8_t* at = g_mdec.output + g_mdec.output_size;
    g_mdec.output_size += bytes;
    return at;
}

void decode_colour(uint32_t end)
{
    const bool depth24 = g_mdec.output_depth == 2;
    // 16 x 16 pixels at three or two bytes each.
    const uint32_t mb_bytes = depth24 ? 768 : 512;
    uint32_t pos = 0;
    g_mdec.counters.decode_stop_reason = 1;
    while (pos < end) {
        int8_t blocks[6][64];
        int stopped_in = -1;
        for (int n = 0; n < 6; n++) {
            int16_t coef[64];
            // Blocks 0 and 1 carry chroma, blocks 2 to 5 luminance.
            const uint8_t* quant = n < 2 ? g_mdec.quant_chrom : g_mdec.quant_lum;
            if (!mdec_rle_block(g_mdec.input, end, &pos, quant, coef)) {
                stopped_in = n;
                break;
            }
            g_mdec.counters.decode_blocks++;
            mdec_idct(g_mdec.idct_pairs, coef, blocks[n]);
        }
        if (stopped_in >= 0) {
            // Reason 1 means the input was used up exactly. 2 to 7 name the block that found no
            // data: running out at block 3 gives 5. Padding after the last macroblock is met at
            // block 0 and gives 2.
            g_mdec.counters.decode_stop_reason = uint32_t(stopped_in + 2);
            break;
        }
        uint8_t* out = reserve_output(mb_bytes);
        if (out == nullptr) continue; // no memory: this macroblock is skipped
        if (depth24) mdec_macroblock_24(blocks, g_mdec.output_signed != 0, out);
        else mdec_macroblock_15(blocks, g_mdec.output_signed != 0, g_mdec.output_bit15 != 0, out);
        g_mdec.counters.decode_macroblocks++;
    }
    g_mdec.counters.decode_input_pos = pos;
    // Only colour decodes set the stamp, so monochrome ones do not count as FMV activity.
    g_mdec.active_stamp = int64_t(g_timing.counter);
}

void decode_mono(uint32_t end)
{
    uint32_t pos = 0;
    g_mdec.counters.decode_stop_reason = 1;
    while (pos < end) {
        int16_t coef[64];
        if (!mdec_rle_block(g_mdec.input, end, &pos, g_mdec.quant_lum, coef)) {
            g_mdec.counters.decode_stop_reason = 4;
            break;
        }
        g_mdec.counters.decode_blocks++;
        int8_t block[64];
        mdec_idct(g_mdec.idct_pairs, coef, block);
        const bool four_bit = g_mdec.output_depth == 0;
        uint8_t* out = reserve_output(four_bit ? 32 : 64);
        if (out == nullptr) continue;
        if (four_bit) mdec_mono_block_4bit(block, g_mdec.output_signed != 0, out);
        else mdec_mono_block(block, g_mdec.output_signed != 0, out);
    }
    g_mdec.counters.decode_input_pos = pos;
}

void execute_decode()
{
    g_mdec.decode_count++;
    // Output left over from an earlier decode is dropped here. The buffer itself is kept for
    // reuse.
    g_mdec.output_size = 0;
    g_mdec.output_pos = 0;
    g_mdec.counters.decode_macroblocks = 0;
    g_mdec.counters.decode_blocks = 0;
    g_mdec.counters.decode_stop_reason = 0;
    g_mdec.counters.decode_input_pos = 0;
    g_mdec.counters.decode_input_end = g_mdec.input_count;
    // Depths 0 and 1 are 4-bit and 8-bit monochrome, 2 and 3 are 24-bit and 15-bit colour.
    if (g_mdec.output_depth >= 2) decode_colour(g_mdec.input_count);
    else decode_mono(g_mdec.input_count);
}

void execute_command()
{
    switch (g_mdec.command >> 29) {
    case CMD_DECODE: execute_decode(); break;
    case CMD_QUANT: execute_quant(); break;
    case CMD_SCALE: execute_scale(); break;
    default: break;
    }
    end_command();
}

void start_command(uint32_t word)
{
    g_mdec.command = word;
    // The format bits are taken from every command word, table uploads included.
    g_mdec.output_bit15 = uint8_t((word >> 25) & 1);
    g_mdec.output_signed = uint8_t((word >> 26) & 1);
    g_mdec.output_depth = uint8_t((word >> 27) & 3);
    g_mdec.current_block = 4;
    g_mdec.input_count = 0;
    g_mdec.busy = 1;
    const uint32_t expected = mdec_command_halfwords(word);
    g_mdec.expected_halfwords = expected;
    // An unknown command, or a decode of length zero, ends at once, so the next word is read as a
    // new command. The same happens when the input buffer cannot grow.
    if (expected == 0 || !mdec_grow_input(expected)) end_command();
}

} // namespace

uint32_t mdec_command_halfwords(uint32_t word)
{
    switch (word >> 29) {
    // The low 16 bits count 32-bit words: a length field of 0x120 is 288 words, or 576 halfwords.
    case CMD_DECODE: return 2 * (word & 0xFFFF);
    // Table entries are bytes, two to a halfword: 64 for luminance alone, 128 with chroma.
    case CMD_QUANT: return (word & 1) ? 64 : 32;
    case CMD_SCALE: return 64;
    default: return 0;
    }
}

namespace {

// Stores one parameter word (low halfword first, the high one only while still wanted);
// executes the command when the last one is in.
void take_parameter(uint32_t word)
{
    // Callers make sure that at least one halfword is still wanted, which also guarantees room in
    // the buffer.
    g_mdec.input[g_mdec.input_count++] = uint16_t(word);
    if (g_mdec.input_count < g_mdec.expected_halfwords) g_mdec.input[g_mdec.input_count++] = uint16_t(word >> 16);
    if (g_mdec.input_count >= g_mdec.expected_halfwords) execute_command();
}

// Clears everything but the buffers, the tables, the decode count and the activity stamp.
void reset_state()
{
    // The copy carries the buffer pointers across the wipe; without it both heap blocks would be
    // lost. The transfer and decode counters do restart from zero.
    MdecState keep = g_mdec;
    g_mdec = MdecState{};
    g_mdec.input = keep.input;
    g_mdec.input_capacity = keep.input_capacity;
    g_mdec.output = keep.output;
    g_mdec.output_capacity = keep.output_capacity;
    std::memcpy(g_mdec.quant_lum, keep.quant_lum, 64);
    std::memcpy(g_mdec.quant_chrom, keep.quant_chrom, 64);
    std::memcpy(g_mdec.scale, keep.scale, sizeof(keep.scale));
    std::memcpy(g_mdec.idct_pairs, keep.idct_pairs, sizeof(keep.idct_pairs));
    g_mdec.decode_count = keep.decode_count;
    g_mdec.active_stamp = keep.active_stamp;
    g_mdec.output_depth = 3;
    g_mdec.current_block = 4;
}

void write_control(uint32_t value)
{
    // The reset comes first, so one write can reset the decoder and set the DMA enables:
    // 0xE0000000 does all three.
    if (value & 0x80000000u) reset_state();
    g_mdec.enable_dma_in = uint8_t((value >> 30) & 1);
    g_mdec.enable_dma_out = uint8_t((value >> 29) & 1);
}

} // namespace

bool mdec_grow_input(uint32_t need)
{
    void* p = g_mdec.input;
    // grow works on a copy of the pointer, so g_mdec.input changes only on success.
    if (!grow(&p, &g_mdec.input_capacity, need, k_first_input_halfwords, sizeof(uint16_t))) return false;
    g_mdec.input = static_cast<uint16_t*>(p);
    return true;
}

bool mdec_grow_output(uint32_t need)
{
    void* p = g_mdec.output;
    if (!grow(&p, &g_mdec.output_capacity, need, k_first_output_bytes, 1)) return false;
    g_mdec.output = static_cast<uint8_t*>(p);
    return true;
}

void mdec_scale_changed()
{
    mdec_idct_prepare(g_mdec.scale, g_mdec.idct_pairs);
}

void mdec_init()
{
    // Keeps buffers that are already allocated, so calling this again does not leak them.
    reset_state();
    g_mdec.decode_count = 0;
    g_mdec.active_stamp = k_mdec_never;
    std::memset(g_mdec.quant_lum, 1, 64);
    std::memset(g_mdec.quant_chrom, 1, 64);
    if (!mdec_self_test_idct()) fatal_halt("MDEC self-test failed: the IDCT disagrees with its reference");
    std::memset(g_mdec.scale, 0, sizeof(g_mdec.scale));
    // Rebuilds the pairs from the cleared table, so the two agree before the first scale upload.
    mdec_scale_changed();
    if (!mdec_self_test_colour())
        fatal_halt("MDEC self-test failed: the colour conversion disagrees with its reference");
    g_mdec.output_signed = 0;
    g_mdec.output_depth = 3;
}

uint32_t mdec_status()
{
    const bool pending = output_pending();
    uint32_t s = 0xFFFF;
    if (g_mdec.busy) {
        // The field holds the missing parameter words minus one. With 64 halfwords expected it
        // reads 31 at first and 30 after one word. With nothing missing it wraps to 0xFFFF, the
        // same as when idle.
        const int64_t missing = (int64_t(g_mdec.expected_halfwords) - int64_t(g_mdec.input_count) + 1) / 2 - 1;
        s = uint32_t(missing) & 0xFFFF;
    }
    s |= uint32_t(g_mdec.current_block & 7) << 16;
    s |= uint32_t(g_mdec.output_bit15 & 1) << 23;
    s |= uint32_t(g_mdec.output_signed & 1) << 24;
    s |= uint32_t(g_mdec.output_depth & 3) << 25;
    // Bits 27 and 28 are the DMA requests and need their enable bits; bits 30 (input full) and 31
    // (output empty) do not.
    if (pending && g_mdec.enable_dma_out) s |= 1u << 27;
    if (g_mdec.enable_dma_in && !pending && (!g_mdec.busy || wants_parameters())) s |= 1u << 28;
    if (g_mdec.busy) s |= 1u << 29;
    if (pending || (g_mdec.busy && !wants_parameters())) s |= 1u << 30;
    if (!pending) s |= 1u << 31;
    g_mdec.counters.last_status = s;
    return s;
}

uint32_t mdec_read_register(uint32_t addr)
{
    // Bit 2 of the address tells the two registers apart: it is set in 0x1F801824 and clear in
    // 0x1F801820.
    if (addr & 4) return mdec_status();
    return mdec_read_data_word();
}

void mdec_write_register(uint32_t addr, uint32_t value)
{
    if (addr & 4) write_control(value);
    else mdec_write_word(value);
}

uint32_t mdec_control_value()
{
    return uint32_t(g_mdec.enable_dma_in) << 30 | uint32_t(g_mdec.enable_dma_out) << 29;
}

void mdec_write_word(uint32_t word)
{
    // While parameters are wanted any word is data, even if its top bits look like a command.
    if (wants_parameters()) take_parameter(word);
    else start_command(word);
}

bool mdec_dma_in_ready()
{
    // Input is held off while output is pending, because the next decode would discard the unread
    // bytes.
    return !output_pending() && (!g_mdec.busy || wants_parameters());
}

bool mdec_dma_out_ready()
{
    return output_pending();
}

uint32_t mdec_dma_in(const uint32_t* words, uint32_t count)
{
    if (words == nullptr) return 0;
    uint32_t taken = 0;
    while (taken < count) {
        // Checked before each run, since the previous one may have completed a decode and made
        // output pending. The words not taken are left to the caller.
        if (output_pending() || (g_mdec.busy && !wants_parameters())) break;
        if (!g_mdec.busy) {
            start_command(words[taken++]);
            continue;
        }
        // Copy as many words as the command still wants in one run.
        const uint32_t want_words = (g_mdec.expected_halfwords - g_mdec.input_count + 1) / 2;
        uint32_t run = count - taken;
        if (run > want_words) run = want_words;
        // Every word before the last of the run fills two wanted halfwords, so it can be stored
        // directly. The last goes through take_parameter, which executes the command once it is
        // complete.
        for (uint32_t i = 0; i + 1 < run; i++) {
            const uint32_t w = words[taken + i];
            g_mdec.input[g_mdec.input_count++] = uint16_t(w);
            g_mdec.input[g_mdec.input_count++] = uint16_t(w >> 16);
        }
        take_parameter(words[taken + run - 1]);
        taken += run;
    }
    return taken;
}

uint32_t mdec_read_data_word()
{
    if (!output_pending()) {
        g_mdec.counters.dma_read_underflows++;
        return 0;
    }
    const uint32_t left = g_mdec.output_size - g_mdec.output_pos;
    const uint8_t* p = g_mdec.output + g_mdec.output_pos;
    uint32_t w = 0;
    // One to three leftover bytes still make a word, with its upper bytes zero.
    const uint32_t n = left < 4 ? left : 4;
    for (uint32_t i = 0; i < n; i++) w |= uint32_t(p[i]) << (8 * i);
    g_mdec.output_pos += n;
    g_mdec.counters.dma_out_words++;
    // Reading the last byte resets both positions, which lets DMA input start again.
    if (g_mdec.output_pos >= g_mdec.output_size) g_mdec.output_size = g_mdec.output_pos = 0;
    return w;
}

uint32_t mdec_dma_out_read(uint32_t* words, uint32_t count)
{
    if (words == nullptr) return 0;
    uint32_t n = 0;
    // Whole words at once (the output bytes are little-endian like the words), except the last.
    const uint32_t whole = output_pending() ? (g_mdec.output_size - g_mdec.output_pos) / 4 : 0;
    // Stops one whole word short, so that the final one goes through mdec_read_data_word and its
    // position reset. With 768 bytes pending and 200 words asked for, 191 are copied here, one
    // follows below, and 192 is returned.
    const uint32_t bulk = whole > 0 ? (whole - 1 < count ? whole - 1 : count) : 0;
    if (bulk > 0) {
        for (uint32_t i = 0; i < bulk; i++) {
            const uint8_t* p = g_mdec.output + g_mdec.output_pos + 4 * i;
            words[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
        g_mdec.output_pos += 4 * bulk;
        g_mdec.counters.dma_out_words += bulk;
        n = bulk;
    }
    while (n < count && output_pending()) words[n++] = mdec_read_data_word();
    return n;
}

void mdec_add_dma_in_words(uint32_t, uint32_t count)
{
    g_mdec.counters.dma_in_words += count;
}

void mdec_add_dma_out_words(uint32_t addr, uint32_t count)
{
    // Counts as input in spite of the name; words going out are counted where they are read.
    mdec_add_dma_in_words(addr, count);
}

void mdec_trace_dma_begin(int, uint32_t, uint32_t) {}
void mdec_trace_dma(int, uint32_t) {}
void mdec_trace_dma_end(int) {}
uint32_t mdec_trace_count() { return 0; }
uint32_t mdec_trace_read(void*, uint32_t) { return 0; }
void mdec_trace_clear() {}
