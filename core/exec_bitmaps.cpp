// Storage of the executed-code bitmaps (written by the dispatcher and the interpreter).
#include "core/exec_bitmaps.h"

#include <cstring>

// Holds the executed-code bitmaps as global arrays, which start out zero, and resets them
// together.
uint32_t interp_exec_page_bits[k_exec_page_words];
uint32_t interp_exec_word_bits[k_exec_word_words];
uint32_t dispatch_exec_word_bits[k_exec_word_words];
uint32_t dispatch_exec_segment_bits[k_exec_seg_count][k_exec_word_words];

void exec_bitmaps_clear()
{
    // These names are arrays, not pointers, so sizeof gives the full byte count, including every
    // segment's row in the last one.
    std::memset(interp_exec_page_bits, 0, sizeof interp_exec_page_bits);
    std::memset(interp_exec_word_bits, 0, sizeof interp_exec_word_bits);
    std::memset(dispatch_exec_word_bits, 0, sizeof dispatch_exec_word_bits);
    std::memset(dispatch_exec_segment_bits, 0, sizeof dispatch_exec_segment_bits);
}
