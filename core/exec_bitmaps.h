// Bitmaps of guest code that has run: the interpreter's executed pages and words and the
// dispatcher's executed words (by physical address and per segment). Code tracking clears a
// written page's share of them.
#pragma once

#include <cstdint>

constexpr uint32_t k_exec_pages = 2048;                 // 8 MiB of 4 KiB pages
constexpr uint32_t k_exec_page_words = k_exec_pages / 32;
constexpr uint32_t k_exec_word_words = 0x800000 / 4 / 32;  // one bit per RAM word

enum ExecSegment : int { k_exec_seg_kuseg = 0, k_exec_seg_kseg0 = 1, k_exec_seg_kseg1 = 2, k_exec_seg_count = 3 };

extern uint32_t interp_exec_page_bits[k_exec_page_words];
extern uint32_t interp_exec_word_bits[k_exec_word_words];
extern uint32_t dispatch_exec_word_bits[k_exec_word_words];
extern uint32_t dispatch_exec_segment_bits[k_exec_seg_count][k_exec_word_words];

// Clears every executed-code bitmap.
void exec_bitmaps_clear();
