// Message boxes for refusals the user must see in a windowed run. Callers decide whether a
// box may be shown at all (never in headless, hidden-window or test runs): a box blocks until
// the user closes it.
#pragma once

#include <cstddef>
#include <string>

enum PlatformMessageKind {
    k_platform_message_info = 0,
    k_platform_message_warning = 1,
    k_platform_message_error = 2,
};

// Shows a modal box with the title and text, without a parent window. False when no box could
// be shown (no display, for instance); the caller has already written the text to standard
// error.
bool platform_show_message_box(PlatformMessageKind kind, const char* title, const char* text);

// The widest line a box shows, in characters: longer lines are wrapped.
constexpr size_t k_platform_message_columns = 76;
// The text with every line longer than `columns` characters (UTF-8 code points) wrapped at
// spaces; a word longer than a line (a path) is cut after a slash, else at the line's end, and
// continuation lines keep the line's indentation. Line breaks of the text stay; columns 0 leaves
// the text as it is.
std::string platform_wrap_message_text(const char* text, size_t columns);

// What platform_show_message_box calls instead of showing a real box: a test program answers
// boxes itself (and fails a test that would block on one). Null puts the real box back.
// Returns the handler it replaces.
using PlatformMessageBoxHandler = bool (*)(PlatformMessageKind kind, const char* title, const char* text);
PlatformMessageBoxHandler platform_set_message_box_handler(PlatformMessageBoxHandler handler);
