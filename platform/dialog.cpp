// Message boxes on SDL2 (see dialog.h).
#include "platform/dialog.h"

#include <SDL.h>

#include <string>

namespace {

PlatformMessageBoxHandler g_handler = nullptr;

// Characters (UTF-8 code points) of a byte range.
size_t width_of(const std::string& s, size_t from, size_t to)
{
    size_t n = 0;
    for (size_t i = from; i < to; ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// The byte position after `columns` characters from `from` (never inside a character).
size_t advance(const std::string& s, size_t from, size_t columns)
{
    size_t i = from, n = 0;
    while (i < s.size() && n < columns) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        ++n;
    }
    return i;
}

// One line of the text, wrapped: words move to the next line as a whole; a word longer than a
// line (a path) is cut after a slash where it can be, else at the line's end. Continuation
// lines keep the line's own indentation.
void wrap_line(const std::string& line, size_t columns, std::string* out)
{
    size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    const std::string lead = line.substr(0, indent);
    const size_t room = columns > indent + 1 ? columns - indent : columns;
    std::string current = lead;
    size_t used = 0;  // characters after the indentation
    bool emitted = false;
    auto flush = [&]() {
        *out += current;
        *out += '\n';
        current = lead;
        used = 0;
        emitted = true;
    };
    size_t i = indent;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t end = line.find(' ', i);
        if (end == std::string::npos) end = line.size();
        if (end == i) break;
        std::string word = line.substr(i, end - i);
        i = end;
        while (!word.empty()) {
            const size_t w = width_of(word, 0, word.size());
            if (used > 0 && used + 1 + w <= room) {
                current += ' ' + word;
                used += 1 + w;
                break;
            }
            if (used > 0) flush();
            if (w <= room) {
                current += word;
                used = w;
                break;
            }
            size_t cut = advance(word, 0, room);
            const size_t slash = word.find_last_of("/\\", cut - 1);
            if (slash != std::string::npos && slash > 0) cut = slash + 1;
            current += word.substr(0, cut);
            used = width_of(word, 0, cut);
            word.erase(0, cut);
            flush();
        }
    }
    if (used > 0 || !emitted) flush();
}

} // namespace

std::string platform_wrap_message_text(const char* text, size_t columns)
{
    const std::string s = text ? text : "";
    if (columns == 0) return s;
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t nl = s.find('\n', start);
        const std::string line = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (width_of(line, 0, line.size()) <= columns) out += line + '\n';
        else wrap_line(line, columns, &out);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    out.pop_back();  // the line break the last line did not have
    return out;
}

PlatformMessageBoxHandler platform_set_message_box_handler(PlatformMessageBoxHandler handler)
{
    const PlatformMessageBoxHandler previous = g_handler;
    g_handler = handler;
    return previous;
}

bool platform_show_message_box(PlatformMessageKind kind, const char* title, const char* text)
{
    const Uint32 flags = kind == k_platform_message_error     ? SDL_MESSAGEBOX_ERROR
                         : kind == k_platform_message_warning ? SDL_MESSAGEBOX_WARNING
                                                              : SDL_MESSAGEBOX_INFORMATION;
    // SDL's box is as wide as the text's longest line and does not wrap: a long reason would
    // run off both sides of the screen.
    const std::string wrapped = platform_wrap_message_text(text, k_platform_message_columns);
    // A handler (a test program's) gets the box as it would be shown.
    if (g_handler) return g_handler(kind, title ? title : "", wrapped.c_str());
    return SDL_ShowSimpleMessageBox(flags, title ? title : "", wrapped.c_str(), nullptr) == 0;
}
