// GP0 intake: collects the words of each command, runs complete commands, and follows the
// open-length states (CPU-to-VRAM pixel stream, monochrome and shaded polylines).
#include <cstdio>
#include <cstdlib>

#include "core/dispatch.h"
#include "gpu/gpu_internal.h"
#include "diag/event_ring.h"

namespace {
// Phase-marker value while the GPU handles a GP0 word.
constexpr uint32_t k_phase_gpu_command = 4;
// Event-ring record of an ignored command word: kind DEQ, aux per port, detail the word.
constexpr uint8_t k_event_aux_gp0_ignored = 0xF0;
constexpr uint8_t k_event_aux_gp1_ignored = 0xF1;

// gpu_intake_reset leaves these flags set, so each kind prints one message per process run.
bool g_logged[3];  // first occurrence of each ignored kind already logged

// Polyline terminator: word & F000F000h == 50005000h.
bool is_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

// Draws one polyline segment unless its end points are too far apart; the vertex always becomes
// the previous one.
void polyline_vertex(uint32_t word, bool shaded) {
    int32_t x, y;
    gpu_decode_vertex(word, &x, &y);
    // The offset is added as each vertex arrives. The stored previous point already includes it
    // and must not be offset again.
    x += g_regs.draw_offset_x;
    y += g_regs.draw_offset_y;
    int32_t px = g_regs.polyline_prev_x, py = g_regs.polyline_prev_y;
    // Both limits are inclusive: a horizontal distance of 1023 is drawn, 1024 is skipped. After a
    // skip the next segment still starts from the new vertex.
    if (std::abs(x - px) <= 1023 && std::abs(y - py) <= 511) {
        if (shaded)
            renderer_draw_shaded_line(px, py, g_regs.polyline_prev_c, x, y, g_regs.polyline_color);
        else
            renderer_draw_line(px, py, x, y, g_regs.polyline_color);
    }
    g_regs.polyline_prev_x = x;
    g_regs.polyline_prev_y = y;
}

void store_first_vertex(uint32_t word) {
    int32_t x, y;
    gpu_decode_vertex(word, &x, &y);
    g_regs.polyline_prev_x = x + g_regs.draw_offset_x;
    g_regs.polyline_prev_y = y + g_regs.draw_offset_y;
}

void mono_polyline_word(uint32_t word) {
    // The terminator pattern counts only once two vertices are in; before that, a matching word is
    // taken as a vertex.
    if (is_terminator(word) && g_regs.polyline_has_prev >= 2) {
        g_regs.gp0_state = 0;
        return;
    }
    if (g_regs.polyline_has_prev == 0) {
        store_first_vertex(word);
        g_regs.polyline_has_prev = 1;
        return;
    }
    polyline_vertex(word, false);
    // Stops at 2, which means "at least two vertices", however long the line grows.
    if (g_regs.polyline_has_prev < 2) g_regs.polyline_has_prev++;
}

// polyline_has_prev is the step here: 0 first vertex, 1 second colour, 2 vertex, 3 next colour or
// terminator. Steps 2 and 3 alternate until the terminator, which is recognised only where a
// colour is due.
void shaded_polyline_word(uint32_t word) {
    switch (g_regs.polyline_has_prev) {
    case 0:
        store_first_vertex(word);
        g_regs.polyline_prev_c = g_regs.polyline_color;
        g_regs.polyline_has_prev = 1;
        break;
    case 1:
        g_regs.polyline_color = gpu_color_to_15(word);
        g_regs.polyline_has_prev = 2;
        break;
    case 2:
        polyline_vertex(word, true);
        // Must follow the draw, which shades from the previous colour to the current one.
        g_regs.polyline_prev_c = g_regs.polyline_color;
        g_regs.polyline_has_prev = 3;
        break;
    default:
        if (is_terminator(word)) {
            g_regs.gp0_state = 0;
        } else {
            g_regs.polyline_color = gpu_color_to_15(word);
            g_regs.polyline_has_prev = 2;
        }
        break;
    }
}

void start_command(uint32_t word) {
    uint32_t opcode = word >> 24;
    int length = gpu_gp0_command_length(opcode);
    if (length == 0) {
        gpu_ignore_command(k_ignored_gp0_unknown, opcode, word);
        return;
    }
    // Polylines never pass through gp0_cmd_buf or gpu_execute_gp0, so the render and opcode counts
    // are made here instead.
    if (length < 0) {
        g_regs.polyline_semi_trans = (word >> 25) & 1;
        g_regs.polyline_color = gpu_color_to_15(word);
        g_regs.polyline_prev_c = g_regs.polyline_color;
        g_regs.polyline_has_prev = 0;
        renderer_set_semi_transparency(int32_t((word >> 25) & 1), int32_t(g_regs.semi_transparency));
        // Bit 28 is bit 4 of the opcode: 48h goes to state 3 (monochrome), 58h to state 4
        // (shaded).
        g_regs.gp0_state = (word & (1u << 28)) ? 4 : 3;
        gpu_diag_count_render();
        gpu_diag_count_opcode(opcode);
        return;
    }
    g_regs.gp0_cmd_buf[0] = word;
    // Latched from the first word, because a block write moves gp0_next_source_addr on with every
    // later word.
    g_regs.gp0_cmd_source_addr = g_regs.gp0_next_source_addr;
    if (length == 1) {
        g_regs.gp0_words_collected = g_regs.gp0_words_needed = 1;
        gpu_execute_gp0();
    } else {
        g_regs.gp0_state = 1;
        g_regs.gp0_words_collected = 1;
        g_regs.gp0_words_needed = uint32_t(length);
    }
}

void collect_word(uint32_t word) {
    // The loader keeps collected < needed <= 16; the guard only protects the buffer.
    if (g_regs.gp0_words_collected >= 16) {
        g_regs.gp0_state = 0;
        return;
    }
    g_regs.gp0_cmd_buf[g_regs.gp0_words_collected++] = word;
    if (g_regs.gp0_words_collected >= g_regs.gp0_words_needed) {
        // Returns to idle before the command runs, so a state set by the command itself is not
        // overwritten afterwards.
        g_regs.gp0_state = 0;
        gpu_execute_gp0();
    }
}
}  // namespace

namespace {
// Total words including the command word; 0 marks an opcode to ignore, -1 a polyline of open
// length.
constexpr int command_length(uint32_t opcode) {
    if (opcode <= 0x01) return 1;
    if (opcode == 0x02) return 3;
    if (opcode <= 0x1F) return 1;
    if (opcode <= 0x3F) {
        // 1 + vertices x (1 + textured + shaded) words, the first colour being the command word.
        int vertices = (opcode & 0x08) ? 4 : 3;
        int per_vertex = 1 + ((opcode >> 2) & 1) + ((opcode >> 4) & 1);
        // The subtraction removes the first colour, already counted as the command word. 2Ch: 1 +
        // 4 x 2 - 0 = 9 words; 3Ch: 1 + 4 x 3 - 1 = 12.
        return 1 + vertices * per_vertex - ((opcode >> 4) & 1);
    }
    if (opcode <= 0x47) return 3;
    if (opcode <= 0x4F) return -1;
    if (opcode <= 0x57) return 4;
    if (opcode <= 0x5F) return -1;
    if (opcode <= 0x7F) {
        int size = (opcode >> 3) & 3;
        int textured = (opcode >> 2) & 1;
        // Size 0 carries its dimensions in an extra word: 64h takes 3 + 1 = 4 words, 74h (size 2)
        // takes 2 + 1 = 3.
        return (size == 0 ? 3 : 2) + textured;
    }
    if (opcode <= 0x9F) return 4;
    // For A0h-BFh this covers the header only; the pixel words are taken in state 2.
    if (opcode <= 0xDF) return 3;
    if (opcode <= 0xEF) return 1;
    if (opcode <= 0xFE) return 0;
    return 1;
}

struct CommandLengths {
    int8_t v[256];
};
constexpr CommandLengths make_lengths() {
    CommandLengths t{};
    for (uint32_t op = 0; op < 256; ++op) t.v[op] = int8_t(command_length(op));
    return t;
}
// Built at compile time, so the lookup for each command is a single array read.
constexpr CommandLengths k_lengths = make_lengths();
}  // namespace

int gpu_gp0_command_length(uint32_t opcode) { return k_lengths.v[opcode & 0xFF]; }

void gpu_set_gp0_source(uint32_t address) { g_regs.gp0_next_source_addr = address; }

namespace {
void take_word(uint32_t word) {
    // States: 0 idle, 1 collecting a fixed-length command, 2 pixel stream, 3 monochrome polyline,
    // 4 shaded polyline. An unexpected value drops the word and returns to idle.
    switch (g_regs.gp0_state) {
    case 0: start_command(word); break;
    case 1: collect_word(word); break;
    case 2: gpu_stream_word(word); break;
    case 3: mono_polyline_word(word); break;
    case 4: shaded_polyline_word(word); break;
    default: g_regs.gp0_state = 0; break;
    }
}
}  // namespace

void gpu_write_gp0(uint32_t word) {
    gpu_diag_count_gp0_word();
    // The caller's phase is put back afterwards rather than cleared.
    uint32_t saved_phase = exec_phase_set(k_phase_gpu_command);
    take_word(word);
    exec_phase_set(saved_phase);
}

// Takes the same path as gpu_write_gp0 but switches the phase once for the whole block. A command
// may begin in one block and finish in another, since its progress lives in g_regs.
void gpu_write_gp0_block(uint32_t source, const uint32_t* words, uint32_t count) {
    uint32_t saved_phase = exec_phase_set(k_phase_gpu_command);
    for (uint32_t i = 0; i < count; i++) {
        gpu_diag_count_gp0_word();
        // Set before take_word, which may latch it as the command's address. With source 1000h,
        // the third word gets 1008h.
        g_regs.gp0_next_source_addr = source + 4 * i;
        take_word(words[i]);
    }
    exec_phase_set(saved_phase);
}

// The kind's value indexes both the formats and g_logged, so it must stay within 0-2 and in the
// order of the messages. Every occurrence is counted and recorded; only the printed message is
// limited to the first.
void gpu_ignore_command(GpuIgnoredKind kind, uint32_t command, uint32_t word) {
    static const char* const k_formats[3] = {
        "korvinale: GPU GP0 unknown command 0x%02X (word 0x%08X) ignored\n",
        "korvinale: GPU GP0 unimplemented command 0x%02X (word 0x%08X) ignored\n",
        "korvinale: GPU GP1 unknown command 0x%02X (word 0x%08X) ignored\n",
    };
    bool gp1 = kind == k_ignored_gp1_unknown;
    gpu_diag_count_ignored(gp1);
    event_ring_record(EventKind::DEQ, gp1 ? k_event_aux_gp1_ignored : k_event_aux_gp0_ignored,
                               word);
    if (!g_logged[kind]) {
        g_logged[kind] = true;
        std::fprintf(stderr, k_formats[kind], command, word);
    }
}

// Abandons a half-collected command, pixel stream or polyline; the next word is read as a new
// command.
void gpu_intake_reset() {
    g_regs.gp0_state = 0;
    g_regs.gp0_words_collected = 0;
    g_regs.gp0_words_needed = 0;
    for (uint32_t& w : g_regs.gp0_cmd_buf) w = 0;
    g_regs.gp0_next_source_addr = 0xFFFFFFFFu;
    g_regs.gp0_cmd_source_addr = 0xFFFFFFFFu;
    g_regs.polyline_color = 0;
    g_regs.polyline_prev_x = 0;
    g_regs.polyline_prev_y = 0;
    g_regs.polyline_prev_c = 0;
    g_regs.polyline_semi_trans = 0;
    g_regs.polyline_has_prev = 0;
}
