// The motion decoder (MDEC): run-length coded, quantised DCT macroblocks in, 15-bit or 24-bit
// RGB (or 8-bit luminance) out.
//
// The guest reaches it through two 32-bit registers, 0x1F801820 (command and parameters in,
// decoded data out) and 0x1F801824 (control in, status out), and through DMA channels 0
// (into the decoder) and 1 (out of it). A command's whole output is produced at once when
// its last parameter arrives. Everything runs on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Start-up: clears the state (quantisation tables all 1, depth 15-bit, never active) and
// runs the self-tests of the IDCT and the colour conversion; a decoder that disagrees with
// its reference stops the program.
void mdec_init();

// addr 0x1F801820 (data / command) or 0x1F801824 (status / control).
uint32_t mdec_read_register(uint32_t addr);
void mdec_write_register(uint32_t addr, uint32_t value);
// The control bits as last written (the DMA enables; the reset bit acts and reads 0), for
// narrow writes that merge into the control register.
uint32_t mdec_control_value();
// One command or parameter word.
void mdec_write_word(uint32_t word);
// The status word; the value is also kept as the last status read.
uint32_t mdec_status();

// DMA channel 0: the decoder takes input (no output pending, and idle or wanting parameters).
bool mdec_dma_in_ready();
// DMA channel 1: output is pending.
bool mdec_dma_out_ready();
// Returns how many words the decoder took (it stops when output becomes pending).
uint32_t mdec_dma_in(const uint32_t* words, uint32_t count);
// The next output word (little-endian bytes, zero-filled at the end); 0 and an underflow
// count when nothing is pending.
uint32_t mdec_read_data_word();
// Up to `count` output words; returns how many were copied.
uint32_t mdec_dma_out_read(uint32_t* words, uint32_t count);
// Called by the DMA code after a channel 0 transfer: counts the words moved.
void mdec_add_dma_in_words(uint32_t addr, uint32_t count);
// The name the DMA code's device table uses for the same call (it runs after channel 0).
void mdec_add_dma_out_words(uint32_t addr, uint32_t count);

// DMA trace hooks: tracing of the decoder is not part of this build; they do nothing.
void mdec_trace_dma_begin(int channel, uint32_t addr, uint32_t words);
void mdec_trace_dma(int channel, uint32_t word);
void mdec_trace_dma_end(int channel);
uint32_t mdec_trace_count();
uint32_t mdec_trace_read(void* out, uint32_t max_records); // always 0
void mdec_trace_clear();

// Save-state chunk (version 2, little-endian): 340 bytes of header and tables, the parameter
// halfwords received, then the decoded bytes of the last decode.
uint32_t mdec_state_size(); // 0 when the state does not fit in 32 bits
// Writes mdec_state_size() bytes; nothing for null or an oversized state.
void mdec_save_state(uint8_t* out);
// Whether a chunk (version 1 or 2) is well formed and consistent: sizes that match its data,
// a command still collecting that takes what its command word asks for, flags 0 or 1, scale
// entries the IDCT can sum. Changes nothing; a refusal names the field in why (when given).
bool mdec_state_valid(const uint8_t* data, size_t size, char* why = nullptr, size_t why_size = 0);
// 1 when loaded; 0 when refused, and then nothing has changed.
int mdec_load_state(const uint8_t* data, size_t size);

// Statistics of the last decode and of the transfers, kept by the decoder, shown by its debug
// snapshot and saved in this order.
struct MdecCounters {
    uint32_t last_status;
    uint32_t decode_macroblocks;
    uint32_t decode_blocks;
    uint32_t decode_stop_reason;
    uint32_t decode_input_pos;
    uint32_t decode_input_end;
    uint32_t dma_in_words;
    uint32_t dma_out_words;
    uint32_t dma_read_underflows;
};

// Debug snapshot ("mdec_state", "fmv_state").
struct MdecSnapshot {
    uint32_t command;
    uint32_t expected_halfwords;
    uint32_t input_count;
    uint32_t output_size;
    uint32_t output_pos;
    uint32_t output_depth;
    uint32_t output_signed;
    uint32_t output_bit15;
    uint32_t busy;
    uint32_t input_full;
    uint32_t enable_dma_in;
    uint32_t enable_dma_out;
    MdecCounters counters;
};
void mdec_get_state(MdecSnapshot* out);

// FMV activity: decode commands since start-up, and whether a colour decode ran within the
// last n units of 10 ms of guest time (plus 5 ms).
uint32_t mdec_decode_count();
bool mdec_recently_active(uint32_t n);
// The same question at guest cycle `now`, for a thread other than the emulation thread (the
// hang watchdog): the activity stamp is read without a lock.
bool mdec_recently_active_at(uint64_t now, uint32_t n);
// Guest cycles since the last colour decode; -1 when never (or the clock is behind it).
int64_t mdec_cycles_since_active();
